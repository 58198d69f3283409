// Opening for update: AddrFind never writes, yet a database it may not write is refused at
// the open. Root ignores file modes, so the program runs as nobody.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/addrfind/database_fixture.h"
#include "tests/support/run_program.h"

namespace {

const char* const ENGINE_OPEN_FAILURE = "\n  ERROR - CANNOT OPEN/CLOSE FILE - Record Number 0\n";

TEST(DriverOpen, ReadOnlyFilesFailAtTheirOpen) {
    struct Case {
        mode_t ndx, adx, dat;
        int status;
        std::string out; // the whole output, or its ending when found
    };
    const Case cases[] = {
        {0666, 0666, 0666, 0, "\r1:250/664.0 is John Doe\n\n"},
        {0444, 0444, 0444, 1, ENGINE_OPEN_FAILURE},
        {0666, 0444, 0666, 1, ENGINE_OPEN_FAILURE},
        {0666, 0666, 0444, 1, "\nUnable to open Nodes.Dat\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_database(dir.path, {{"JOHN DOE", 0}}, {{"1,250,664,0", 0}},
                       "1,250,664,0 John Doe\r\n");
        chmod(dir.path.c_str(), 0755);
        chmod((dir.path / "Nodes.NDX").c_str(), c.ndx);
        chmod((dir.path / "Nodes.ADX").c_str(), c.adx);
        chmod((dir.path / "Nodes.Dat").c_str(), c.dat);
        RunResult run = run_program_as_nobody(program_path("NODETOOLS_ADDRFIND"),
                                              {"1", "250", "664"}, dir.path);
        if (run.status == RUN_HOOK_REFUSED) GTEST_SKIP() << run.out;
        SCOPED_TRACE(testing::Message() << std::oct << c.ndx << " " << c.adx << " " << c.dat);
        EXPECT_EQ(run.status, c.status);
        if (c.status == 0) {
            EXPECT_TRUE(run.out.ends_with(c.out)) << run.out;
        } else {
            EXPECT_EQ(run.out, c.out);
        }
    }
}

} // namespace
