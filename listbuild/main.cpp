// ListBuild: compiles a nodelist or a point list into Nodes.Dat, Nodes.NDX and Nodes.ADX in
// the current directory.
#include "listbuild/listbuild.h"
#include "platform/host_file.h"

int main(int argc, char** argv) {
    // A file opened while a standard handle is closed would take its number: output meant
    // for the terminal would land in it.
    host_open_standard_handles();
    return listbuild_run(argc, argv);
}
