// AddrFind started with standard input, or all three standard handles, closed: the database files
// it opens must not take handle 0, which the engine refuses, nor the output's handles.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/addrfind/database_fixture.h"
#include "tests/support/run_program.h"

namespace {

TEST(Main, AnswersWithStandardHandlesClosed) {
    TempDir dir;
    write_database(dir.path, {{"JOHN DOE", 0}}, {{"1,250,664,0", 0}}, "1,250,664,0 John Doe\r\n");
    const std::string addrfind = program_path("NODETOOLS_ADDRFIND");
    RunResult run = run_program(addrfind, {"1", "250", "664"}, dir.path,
                                [] { return close(STDIN_FILENO) == 0; });
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.ends_with("\r1:250/664.0 is John Doe\n\n")) << run.out;
    run = run_program(addrfind, {"1", "250", "664"}, dir.path, child_close_standard_handles);
    EXPECT_EQ(run.status, 0);
}

} // namespace
