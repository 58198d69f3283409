// How AddrFind opens and closes the database, run as a program: for update, so that a
// database it may not write is refused at the open (root ignores file modes, so the program
// runs as nobody); under the shared lock on Nodes.Lck, so that a rebuild never shows it a mix
// of two databases; and with closes that a signal interrupts, which are no failure.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <set>
#include <thread>

#include "platform/file_lock.h"
#include "tests/addrfind/database_fixture.h"
#include "tests/support/run_program.h"

namespace {

const char* const ENGINE_OPEN_FAILURE = "\n  ERROR - CANNOT OPEN/CLOSE FILE - Record Number 0\n";

// AddrFind never writes: files it may only read (a mailer's database, mode 0644) are read,
// and only files it may not read at all are refused, each at its own open.
TEST(DriverOpen, ReadOnlyFilesAreReadAndUnreadableOnesRefused) {
    struct Case {
        mode_t ndx, adx, dat;
        int status;
        std::string out; // the whole output, or its ending when found
    };
    const Case cases[] = {
        {0666, 0666, 0666, 0, "\r1:250/664.0 is John Doe\n\n"},
        {0444, 0444, 0444, 0, "\r1:250/664.0 is John Doe\n\n"},
        {0666, 0444, 0666, 0, "\r1:250/664.0 is John Doe\n\n"},
        {0666, 0000, 0666, 1, ENGINE_OPEN_FAILURE},
        {0444, 0444, 0000, 1, "\nUnable to open Nodes.Dat\n"},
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

const char* const ANSWER = "\r1:250/664.0 is John Doe\n\n";

void write_one_line_database(const TempDir& dir) {
    write_database(dir.path, {{"JOHN DOE", 0}}, {{"1,250,664,0", 0}}, "1,250,664,0 John Doe\r\n");
}

// With its lock file, as ListBuild leaves it.
void write_locked_database(const TempDir& dir) {
    write_one_line_database(dir);
    int lock = lock_file_open(dir.file("Nodes.Lck").c_str(), true);
    ASSERT_GE(lock, 0);
    close(lock);
}

RunResult run_addrfind(const TempDir& dir, const std::vector<std::string>& args,
                       const ChildHook& before_exec = {}) {
    return run_program(program_path("NODETOOLS_ADDRFIND"), args, dir.path, before_exec);
}

// A query that wrongly waits is ended by the alarm instead of hanging the test.
bool child_alarm() {
    alarm(30);
    return true;
}

TEST(DatabaseLock, QueryWaitsWhileANewDatabaseIsPutInPlace) {
    TempDir dir;
    write_locked_database(dir);
    int lock = lock_file_open(dir.file("Nodes.Lck").c_str(), true);
    ASSERT_EQ(lock_file_take(lock, LOCK_RANGE_DATABASE, true, false), 0);
    std::atomic<bool> done = false;
    RunResult run;
    std::thread query([&] {
        run = run_addrfind(dir, {"1", "250", "664"}, child_alarm);
        done = true;
    });
    // Not a measure of speed: a query that does not wait has long answered by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_FALSE(done);
    lock_file_release(lock, LOCK_RANGE_DATABASE);
    query.join();
    close(lock);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.ends_with(ANSWER)) << run.out;
}

TEST(DatabaseLock, ARunningListBuildAndOtherReadersDoNotHoldAQueryOff) {
    TempDir dir;
    write_locked_database(dir);
    int writer = lock_file_open(dir.file("Nodes.Lck").c_str(), true);
    int reader = lock_file_open(dir.file("Nodes.Lck").c_str(), false);
    ASSERT_EQ(lock_file_take(writer, LOCK_RANGE_WRITER, true, false), 0);
    ASSERT_EQ(lock_file_take(reader, LOCK_RANGE_DATABASE, false, false), 0);
    RunResult run = run_addrfind(dir, {"john_doe"}, child_alarm);
    close(reader);
    close(writer);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.ends_with("\rJOHN DOE is 1,250,664,0\n")) << run.out;
}

TEST(DatabaseLock, WithoutALockFileTheQueryGoesOn) {
    TempDir dir;
    write_one_line_database(dir);
    RunResult run = run_addrfind(dir, {"1", "250", "664"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.ends_with(ANSWER)) << run.out;
    EXPECT_FALSE(dir.exists("Nodes.Lck"));
}

// A lock file that is no regular file stops the query before the database, at once: a pipe
// would hold the open until a writer came, and a link is never followed, loop or not.
TEST(DatabaseLock, ALockFileThatIsNoRegularFileStopsTheQueryAtOnce) {
    for (const char* kind : {"pipe", "loop", "link", "folder"}) {
        SCOPED_TRACE(kind);
        TempDir dir;
        write_one_line_database(dir);
        const std::string lock = dir.file("Nodes.Lck");
        const std::string what = kind;
        if (what == "pipe") {
            ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0);
        } else if (what == "folder") {
            ASSERT_EQ(mkdir(lock.c_str(), 0755), 0);
        } else {
            dir.write("Real.Lck", "");
            ASSERT_EQ(symlink(what == "loop" ? "Nodes.Lck" : "Real.Lck", lock.c_str()), 0);
        }
        RunResult run = run_addrfind(dir, {"1", "250", "664"}, child_alarm);
        EXPECT_EQ(run.status, 1) << "a status of -1 is the alarm: the query hung";
        EXPECT_EQ(run.out, "\nNodes.Lck is not a regular file (a link, a pipe or a folder)\n");
    }
}

// One it may not read is refused as well; root reads anything, so the query runs as nobody.
TEST(DatabaseLock, ALockFileThatCannotBeOpenedStopsTheQueryBeforeTheDatabase) {
    TempDir dir;
    write_locked_database(dir);
    chmod(dir.path.c_str(), 0755);
    chmod(dir.file("Nodes.Lck").c_str(), 0000);
    RunResult run =
        run_program_as_nobody(program_path("NODETOOLS_ADDRFIND"), {"1", "250", "664"}, dir.path);
    if (run.status == RUN_HOOK_REFUSED) GTEST_SKIP() << run.out;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "\nUnable to open Nodes.Lck\n");
}

// Two lists with the same addresses: the second starts with another net, so every queried line
// lies elsewhere, and gives each name to the next node, so every answer differs.
std::string rebuild_list(bool second) {
    std::string list;
    if (second) {
        list += "Host,251,Net_251,Town,Hal_Host,1-555\n";
        for (int node = 1; node <= 500; ++node) {
            list += ',';
            list += std::to_string(node) + ",BBS,Town,Filler_" + std::to_string(node) + ",1\n";
        }
    }
    list += "Host,250,Net_250,Town,Hal_Host,1-555\n";
    for (int node = 1; node <= 3000; ++node) {
        list += ',';
        list += std::to_string(node) + ",BBS,Town,Op_" +
                std::to_string(second ? node % 3000 + 1 : node) + ",1-555\n";
    }
    return list;
}

std::vector<std::vector<std::string>> rebuild_queries() {
    std::vector<std::vector<std::string>> queries;
    for (int node = 7; node <= 3000; node += 331) {
        queries.push_back({"1", "250", std::to_string(node)});
        queries.push_back({"op_" + std::to_string(node)});
    }
    return queries;
}

TEST(DatabaseLock, QueriesDuringRebuildsSeeTheOldOrTheNewDatabase) {
    const std::vector<std::vector<std::string>> queries = rebuild_queries();
    const std::string listbuild = program_path("NODETOOLS_LISTBUILD");
    TempDir dir;
    dir.write("first.txt", rebuild_list(false));
    dir.write("second.txt", rebuild_list(true));
    const std::vector<std::string> lists[] = {{"first.txt", "1", "250", "664"},
                                              {"second.txt", "1", "250", "664"}};
    // The answers of each database, from a quiet folder.
    std::vector<std::string> answers[2];
    for (int list = 0; list < 2; ++list) {
        ASSERT_EQ(run_program(listbuild, lists[list], dir.path).status, 0);
        for (const auto& query : queries) {
            RunResult run = run_addrfind(dir, query);
            ASSERT_EQ(run.status, 0) << run.out;
            answers[list].push_back(run.out);
        }
    }
    for (size_t q = 0; q < queries.size(); ++q)
        ASSERT_NE(answers[0][q], answers[1][q]);

    std::atomic<bool> stop = false;
    std::atomic<int> rebuilds = 0;
    std::atomic<int> failed_rebuilds = 0;
    std::thread rebuilder([&] {
        for (int list = 0; !stop; list ^= 1) {
            if (run_program(listbuild, lists[list], dir.path).status != 0) ++failed_rebuilds;
            ++rebuilds;
        }
    });
    int seen[2] = {0, 0};
    int mixed = 0;
    for (size_t n = 0; n < 300 || rebuilds < 10; ++n) {
        size_t q = n % queries.size();
        RunResult run = run_addrfind(dir, queries[q]);
        int from = run.status != 0            ? -1
                   : run.out == answers[0][q] ? 0
                   : run.out == answers[1][q] ? 1
                                              : -1;
        if (from < 0) {
            if (++mixed <= 3) ADD_FAILURE() << "status " << run.status << ":\n" << run.out;
        } else {
            ++seen[from];
        }
    }
    stop = true;
    rebuilder.join();
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(failed_rebuilds, 0);
    // Both databases were in place while the queries ran.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
}

// The fault library fails the k-th close, after really closing, with the errno given;
// AddrFind's closes come in the order Nodes.Lck, Nodes.Dat, Nodes.NDX, Nodes.ADX.
ChildHook failing_closes(const std::string& faults) {
    return [=] {
        return child_preload(NODETOOLS_FAULT_SHIM) &&
               setenv("NODETOOLS_FAULT", faults.c_str(), 1) == 0;
    };
}

TEST(DriverClose, AnInterruptedCloseIsNoFailure) {
    const std::string interrupted = "close:1:4,close:2:4,close:3:4,close:4:4"; // EINTR
    struct Case {
        std::string faults;
        int status;
        std::string out_end;
    };
    const Case cases[] = {
        {interrupted, 0, ANSWER},
        // Nothing was written through the lock file.
        {"close:1:5", 0, ANSWER}, // EIO
        // Nor through the indexes: the answer stands.
        {"close:3:5", 0, ANSWER},
        {"close:4:5", 0, ANSWER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        TempDir dir;
        write_locked_database(dir);
        RunResult run = run_addrfind(dir, {"1", "250", "664"}, failing_closes(c.faults));
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(run.out.ends_with(c.out_end)) << run.out;
    }
}

} // namespace
