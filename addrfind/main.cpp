// AddrFind: one address, name or macro query against the node database in the current
// directory.
#include "addrfind/addrfind.h"

int main(int argc, char** argv) {
    return addrfind_run(argc, argv);
}
