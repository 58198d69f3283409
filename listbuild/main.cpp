// ListBuild: compiles a nodelist or a point list into Nodes.Dat, Nodes.NDX and Nodes.ADX in
// the current directory.
#include "listbuild/listbuild.h"

int main(int argc, char** argv) {
    return listbuild_run(argc, argv);
}
