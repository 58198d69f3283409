// ListBuild started with its standard handles closed, as from a closed terminal or a careless
// scheduler: the files it opens must not take their numbers, or its banner would land in them.
#include "tests/listbuild/listbuild_harness.h"

namespace {

TEST(Main, ClosedStandardHandlesLeaveTheDatabaseAsANormalRunDoes) {
    TempDir normal, closed;
    for (const TempDir* dir : {&normal, &closed}) {
        dir->write("nodes.lst", generated_nodelist(50, 1));
        dir->write("points.lst", "Karvel point list\n1,250,664,1 Pim_Ashby\n");
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"nodes.lst", "1", "250", "664"},
          std::vector<std::string>{"points.lst", "1", "250", "664", "-a"}}) {
        SCOPED_TRACE(args[0]);
        ASSERT_EQ(run_listbuild(normal, args).status, 0);
        EXPECT_EQ(run_listbuild(closed, args, child_close_standard_handles).status, 0);
        EXPECT_TRUE(closed.files() == normal.files());
    }
}

} // namespace
