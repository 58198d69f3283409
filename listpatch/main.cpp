// ListPatch: applies the week's nodelist difference to last week's nodelist and keeps the new
// list only when its CRC matches its header.
#include "listpatch/listpatch.h"
#include "platform/host_file.h"

int main(int argc, char** argv) {
    // A file opened while a standard handle is closed would take its number: output meant
    // for the terminal would land in it.
    host_open_standard_handles();
    return listpatch_run(argc, argv);
}
