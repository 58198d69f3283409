// AddrFind: one address, name or macro query against the node database in the current
// directory.
#include <cstdio>

#include "addrfind/addrfind.h"
#include "platform/host_file.h"

int main(int argc, char** argv) {
    // A file opened while a standard handle is closed would take its number: output meant
    // for the terminal would land in it.
    host_open_standard_handles();
    return addrfind_run(argc, argv, {stdout, stderr, false});
}
