// CfgLift: upgrades a Karvel configuration file to the new layout, keeping the old one as
// its backup.
#include "cfglift/cfglift.h"
#include "platform/host_file.h"

int main(int argc, char** argv) {
    // A file opened while a standard handle is closed would take its number: output meant
    // for the terminal would land in it.
    host_open_standard_handles();
    return cfglift_run(argc, argv);
}
