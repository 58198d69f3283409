// CfgLift: upgrades a Karvel configuration file to the new layout, keeping the old one as
// its backup.
#include "cfglift/cfglift.h"

int main(int argc, char** argv) {
    return cfglift_run(argc, argv);
}
