// ListBuild's rebuild seen from outside under real faults: one call of the run fails at a chosen
// point, the run is killed or stopped by a signal part way, or a second ListBuild starts in the
// same folder. Whatever happens, the folder holds the old database byte for byte or the new one
// whole, and of the run at most a Nodes.Tmp that the next run clears. The calls are failed by a
// preloaded library, which also says whether the fault fired and on which file.
#include "tests/listbuild/listbuild_harness.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "platform/file_lock.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

const std::string FINISHED = "Finished\n";
const std::string FOLDER_NOT_FLUSHED =
    "\nThe new database is in place, but the folder could not be flushed to disk\n";
const std::string REFUSED = "\nAnother ListBuild is running in this folder\n";
const std::string POINTS = "Karvel point list\n"
                           "1,250,664,1 Pim_Ashby\n"
                           "1,250,664,2 Rue_Calder\n"
                           "!SYSOP 1:250/664 Nell_Ashby\n";
constexpr int SMALL_LIST = 320;
constexpr int BIG_LIST = 200000;

std::vector<std::string> command(const char* list, bool append) {
    std::vector<std::string> args{list, "1", "250", "664"};
    if (append) args.push_back("-a");
    return args;
}

// The folder a rebuild starts from: a database compiled from a nodelist with a point list added
// to it, and new.lst, a different nodelist of that many nodes, to compile next.
Files old_folder(int new_nodes) {
    TempDir dir;
    dir.write("old.lst", generated_nodelist(300, 1));
    dir.write("points.lst", POINTS);
    EXPECT_EQ(run_listbuild(dir, command("old.lst", false)).status, 0);
    EXPECT_EQ(run_listbuild(dir, command("points.lst", true)).status, 0);
    dir.write("new.lst", generated_nodelist(new_nodes, 2));
    return dir.files();
}

// What clean runs of the commands, one after the other, leave in the folder.
Files clean_result(const Files& start, const std::vector<std::vector<std::string>>& commands) {
    TempDir dir;
    dir.put(start);
    for (const std::vector<std::string>& args : commands)
        EXPECT_EQ(run_listbuild(dir, args).status, 0);
    return dir.files();
}

// fault is "call:k:errno", "call:k:kill", or empty to have the calls counted.
ChildHook with_fault(const std::string& fault, const std::string& log) {
    return [=] {
        return child_preload(NODETOOLS_FAULT_SHIM) &&
               setenv("NODETOOLS_FAULT", fault.c_str(), 1) == 0 &&
               setenv("NODETOOLS_FAULT_LOG", log.c_str(), 1) == 0;
    };
}

struct FaultLog {
    std::map<std::string, std::vector<std::string>> calls; // of a clean run: the paths, in turn
    bool fired = false;
    std::string fired_on; // the file or folder the first failed call worked on
};

FaultLog read_log(const std::string& path) {
    FaultLog log;
    std::ifstream in(path);
    std::string word, call, on;
    long k;
    while (in >> word >> call >> k && std::getline(in >> std::ws, on)) {
        if (word == "called") log.calls[call].push_back(on);
        if (word == "fired" && !log.fired) {
            log.fired = true;
            log.fired_on = on;
        }
    }
    return log;
}

// The files into the folder; a Nodes.Tmp among them becomes the private folder that the killed
// run which left it had made.
void put_leftover(const TempDir& dir, const Files& files) {
    dir.put(files);
    if (dir.exists("Nodes.Tmp")) chmod(dir.file("Nodes.Tmp").c_str(), 0700);
}

// The calls that a clean run of the command makes over the start files, counted by the library
// into log, and the files the run leaves.
FaultLog count_calls(const Files& start, const std::vector<std::string>& args,
                     const std::string& log, Files* left) {
    TempDir dir;
    put_leftover(dir, start);
    EXPECT_EQ(run_listbuild(dir, args, with_fault("", log)).status, 0);
    *left = dir.files();
    return read_log(log);
}

// Which of a clean run's calls to fail: points spread over all of them, the first two and the
// last two among them, and the first and the last call on each file.
std::vector<long> chosen_calls(const std::vector<std::string>& paths) {
    constexpr long SPREAD = 12;
    const long count = static_cast<long>(paths.size());
    std::set<long> points;
    for (long i = 0; i < SPREAD && count > 0; ++i)
        points.insert(1 + i * (count - 1) / (SPREAD - 1));
    for (long k : {2L, count - 1})
        if (k >= 1 && k <= count) points.insert(k);
    std::map<std::string, std::pair<long, long>> first_last;
    for (long k = 1; k <= count; ++k) {
        auto [at, fresh] = first_last.try_emplace(paths[k - 1], k, k);
        if (!fresh) at->second.second = k;
    }
    for (const auto& [path, ks] : first_last) {
        points.insert(ks.first);
        points.insert(ks.second);
    }
    return {points.begin(), points.end()};
}

std::string tail(const std::string& text) {
    return text.substr(text.size() - std::min<size_t>(text.size(), 120));
}

// A failed run: a message of its own as the last line, and the folder as before.
void expect_failed_cleanly(const TempDir& dir, const RunResult& run, const Files& before) {
    EXPECT_EQ(run.status, 1) << tail(run.out);
    EXPECT_EQ(run.out.find(FINISHED), std::string::npos);
    EXPECT_TRUE(run.out.ends_with("\n") && !run.out.ends_with("\n\n")) << tail(run.out);
    EXPECT_FALSE(dir.exists("Nodes.Tmp"));
    EXPECT_TRUE(dir.files() == before) << "the old folder changed";
}

// Whether the failed call worked on the folder itself: by name for an open, by handle else.
bool on_folder(const FaultLog& log, const TempDir& dir) {
    return log.fired_on == "." || log.fired_on == fs::canonical(dir.path).string();
}

// Calls that may end the run, and interrupted or unsupported ones that must not.
struct FaultRow {
    const char* call;
    int error;
    bool may_fail;
};

constexpr FaultRow FAULTS[] = {
    {"open", EMFILE, true},
    {"read", EIO, true},
    {"write", ENOSPC, true},
    // The engine reads and writes its blocks at their offsets; the last writes come when the
    // indexes close and their cache goes to the files.
    {"pread", EIO, true},
    {"pwrite", ENOSPC, true},
    {"lseek", EIO, true},
    {"fsync", EIO, true},
    {"fchmod", EPERM, true},
    {"close", EIO, true},
    {"copy_file_range", EIO, true},
    {"rename", EIO, true},
    // A look at a file that fails tells nothing: at Nodes.Tmp, its mark or a staged file it
    // must end the run, which must not skip a rename nor start the entries afresh under -a.
    {"lstat", EIO, true},
    {"read", EINTR, false},
    {"write", EINTR, false},
    {"pread", EINTR, false},
    {"pwrite", EINTR, false},
    {"close", EINTR, false},
    {"copy_file_range", EINTR, false},
    // The copy falls back to reads and writes.
    {"copy_file_range", EXDEV, false},
};

// Each call at points spread over all the times a clean run makes it, the last ones and those on
// each file included, fresh and with -a over the old database. A run that failed must leave the old
// folder as it was, but for a failed flush of the folder after the renames; a run that shrugged the
// fault off, what a clean run leaves.
TEST(StagingFaults, AFailedCallLeavesTheOldDatabaseOrTheNewOneWhole) {
    const Files before = old_folder(SMALL_LIST);
    TempDir logs;
    std::map<const FaultRow*, int> tried, failed;
    int run_number = 0;
    for (bool append : {false, true}) {
        SCOPED_TRACE(append ? "-a" : "fresh");
        const std::vector<std::string> args = command("new.lst", append);
        const Files after = clean_result(before, {args});
        Files counted;
        FaultLog clean =
            count_calls(before, args, logs.file("counts" + std::to_string(append)), &counted);
        ASSERT_TRUE(counted == after) << "the library changed the run";

        for (const FaultRow& row : FAULTS) {
            for (long k : chosen_calls(clean.calls[row.call])) {
                std::string fault = std::string(row.call) + ":" + std::to_string(k) + ":" +
                                    std::to_string(row.error);
                SCOPED_TRACE(fault);
                TempDir dir;
                dir.put(before);
                const std::string log = logs.file("run" + std::to_string(++run_number));
                RunResult run = run_listbuild(dir, args, with_fault(fault, log));
                FaultLog seen = read_log(log);
                ASSERT_TRUE(seen.fired) << "the fault never came";
                ++tried[&row];
                if (run.status != 0) ++failed[&row];
                if (std::string(row.call) == "lstat" && seen.fired_on.starts_with("Nodes.Tmp")) {
                    EXPECT_EQ(run.status, 1) << tail(run.out);
                }
                if (!row.may_fail) {
                    EXPECT_EQ(run.status, 0) << tail(run.out);
                    EXPECT_TRUE(dir.files() == after);
                } else if (on_folder(seen, dir)) {
                    // The folder's own flush comes after the renames.
                    EXPECT_EQ(run.status, 1);
                    EXPECT_TRUE(run.out.ends_with(FOLDER_NOT_FLUSHED)) << tail(run.out);
                    EXPECT_FALSE(dir.exists("Nodes.Tmp"));
                    EXPECT_TRUE(dir.files() == after) << "the new database is not in place";
                } else if (run.status == 0) {
                    EXPECT_TRUE(run.out.ends_with(FINISHED)) << tail(run.out);
                    EXPECT_TRUE(dir.files() == after) << "a fault the run let pass changed it";
                } else {
                    expect_failed_cleanly(dir, run, before);
                    if (seen.fired_on.ends_with("/new.lst")) {
                        EXPECT_TRUE(run.out.ends_with("\nUnable to read new.lst\n"))
                            << tail(run.out);
                    }
                }
            }
        }
    }
    for (const FaultRow& row : FAULTS) {
        SCOPED_TRACE(std::string(row.call) + " " + std::strerror(row.error));
        EXPECT_GT(tried[&row], 0) << "no run makes this call";
        if (row.may_fail) {
            EXPECT_GT(failed[&row], 0) << "no fault of this call ended a run";
        }
    }
}

// Waits while the child runs until the condition holds; false when the child ended first (it is
// left to be waited for). A child still running after two minutes is hung: it is killed.
bool wait_running_until(pid_t child, const std::function<bool()>& condition) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!condition()) {
        siginfo_t info{};
        if (waitid(P_PID, child, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == child)
            return false;
        if (std::chrono::steady_clock::now() > give_up) {
            ADD_FAILURE() << "the child hangs";
            kill(child, SIGKILL);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

bool staged_data_reached(const TempDir& dir, std::uintmax_t size) {
    std::error_code error;
    std::uintmax_t now = fs::file_size(dir.path / "Nodes.Tmp" / "Nodes.Dat", error);
    return !error && now >= size;
}

Files outside_staging(const Files& files) {
    Files outside;
    for (const auto& [name, bytes] : files)
        if (!name.starts_with("Nodes.Tmp/")) outside[name] = bytes;
    return outside;
}

// Whatever a killed run left in Nodes.Tmp must be its own files.
void expect_only_staged_files(const TempDir& dir, bool ready) {
    ASSERT_TRUE(dir.exists("Nodes.Tmp"));
    std::set<std::string> left,
        allowed{"Nodes.Dat", "Nodes.ADX", "Nodes.NDX", "Nodes.ZDX", "Nodes.Ent",
                "Nodes.Map", "Nodes.Inf", "Nodes.Hst", "Nodes.Hsn"};
    for (const auto& entry : fs::directory_iterator(dir.path / "Nodes.Tmp"))
        left.insert(entry.path().filename().string());
    // Once the new files are complete, the old ones get second names there too.
    if (ready)
        allowed.insert({"Ready", "Old.Dat", "Old.ADX", "Old.NDX", "Old.ZDX", "Old.Ent", "Old.Map",
                        "Old.Inf", "Old.Hst", "Old.Hsn"});
    for (const std::string& name : left)
        EXPECT_TRUE(allowed.count(name)) << name << " left in Nodes.Tmp";
    EXPECT_EQ(left.count("Ready") == 1, ready);
}

pid_t start_listbuild(const TempDir& dir, const std::vector<std::string>& args,
                      const std::string& out, const ChildHook& before_exec = {}) {
    return start_program(program_path("NODETOOLS_LISTBUILD"), args, dir.path, out, before_exec);
}

bool killed_by(int wstatus, int signal_number) {
    return WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == signal_number;
}

// A big list over the old database, killed as soon as Nodes.Tmp is there and part way into the
// compile: the old database stands byte for byte beside a Nodes.Tmp of the run's own files,
// and the next run clears it and adds its list to the old database.
TEST(StagingKills, AKilledCompileLeavesTheOldDatabaseAndANodesTmpTheNextRunClears) {
    const Files before = old_folder(BIG_LIST);
    const Files next = clean_result(before, {command("points.lst", true)});
    struct Point {
        const char* what;
        std::function<bool(const TempDir&)> reached;
    };
    const Point points[] = {
        {"Nodes.Tmp made", [](const TempDir& dir) { return dir.exists("Nodes.Tmp"); }},
        {"part way", [](const TempDir& dir) { return staged_data_reached(dir, 1 << 21); }},
    };
    TempDir outs;
    for (const Point& point : points) {
        SCOPED_TRACE(point.what);
        TempDir dir;
        dir.put(before);
        pid_t child = start_listbuild(dir, command("new.lst", false), outs.file("out"));
        ASSERT_TRUE(wait_running_until(child, [&] { return point.reached(dir); }));
        kill(child, SIGKILL);
        EXPECT_TRUE(killed_by(wait_program(child), SIGKILL));
        EXPECT_TRUE(outside_staging(dir.files()) == before) << "the old database changed";
        expect_only_staged_files(dir, false);

        RunResult run = run_listbuild(dir, command("points.lst", true));
        EXPECT_EQ(run.status, 0) << tail(run.out);
        EXPECT_FALSE(dir.exists("Nodes.Tmp"));
        EXPECT_TRUE(dir.files() == next);
    }
}

// The last steps, where polling cannot reach: the library kills the run at the call. Once the
// Ready mark is written the next run puts the killed run's files in place before its own compile;
// before it, it throws them away.
TEST(StagingKills, AKillAtTheLastStepsIsFinishedOrThrownAwayByTheNextRun) {
    struct Row {
        const char* what;
        const char* fault;
        const char* on;    // the end of the name the call works on; empty for the folder
        bool old_in_place; // the old database still there byte for byte
        bool staging_left; // Nodes.Tmp left behind
        bool ready;        // the killed run's database is the one the next run builds on
    };
    const Row rows[] = {
        {"flushing the last new file", "fsync:9:kill", "/Nodes.Tmp/Nodes.Hsn", true, true, false},
        {"flushing the Ready mark", "fsync:10:kill", "/Nodes.Tmp/Ready", true, true, true},
        {"before the first rename", "rename:1:kill", "Nodes.Tmp/Nodes.Dat", true, true, true},
        {"between two renames", "rename:2:kill", "Nodes.Tmp/Nodes.ADX", false, true, true},
        {"before the last rename", "rename:9:kill", "Nodes.Tmp/Nodes.Hsn", false, true, true},
        {"flushing the folder", "fsync:12:kill", "", false, false, true},
        // Not a kill: a rename fails, and so does putting the old file back after it.
        {"a rename and its undoing failing", "rename:2:5,rename:3:5", "Nodes.Tmp/Nodes.ADX", false,
         true, true},
    };
    const Files before = old_folder(SMALL_LIST);
    TempDir logs;
    for (bool append : {false, true}) {
        SCOPED_TRACE(append ? "-a" : "fresh");
        const std::vector<std::string> args = command("new.lst", append);
        const std::vector<std::string> next = command("points.lst", true);
        const Files after = clean_result(before, {args});
        const Files next_after_old = clean_result(before, {next});
        const Files next_after_new = clean_result(before, {args, next});
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            TempDir dir;
            dir.put(before);
            const std::string log = logs.file(std::string(row.fault) + std::to_string(append));
            pid_t child = start_listbuild(dir, args, logs.file("out"), with_fault(row.fault, log));
            int wstatus = wait_program(child);
            if (std::string(row.fault).ends_with(":kill")) {
                EXPECT_TRUE(killed_by(wstatus, SIGKILL));
            } else {
                EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 1);
            }
            FaultLog seen = read_log(log);
            ASSERT_TRUE(seen.fired);
            if (*row.on == '\0') {
                EXPECT_EQ(seen.fired_on, fs::canonical(dir.path).string());
            } else {
                EXPECT_TRUE(seen.fired_on.ends_with(row.on)) << seen.fired_on;
            }
            if (row.old_in_place) {
                EXPECT_TRUE(outside_staging(dir.files()) == before) << "the old database changed";
            }
            if (row.staging_left) {
                expect_only_staged_files(dir, row.ready);
            } else {
                EXPECT_FALSE(dir.exists("Nodes.Tmp"));
                EXPECT_TRUE(dir.files() == after);
            }

            RunResult run = run_listbuild(dir, next);
            EXPECT_EQ(run.status, 0) << tail(run.out);
            EXPECT_FALSE(dir.exists("Nodes.Tmp"));
            EXPECT_TRUE(dir.files() == (row.ready ? next_after_new : next_after_old));
        }
    }
}

// SIGINT, SIGTERM and SIGHUP part way through a big list added to the old database: the run
// removes Nodes.Tmp and dies of the signal, the folder as it was.
TEST(StagingSignals, AStoppedRunRemovesNodesTmpAndDiesOfTheSignal) {
    const Files before = old_folder(BIG_LIST);
    TempDir outs;
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        TempDir dir;
        dir.put(before);
        // The test's own parent may have left the signal ignored, which the program keeps.
        pid_t child = start_listbuild(dir, command("new.lst", true), outs.file("out"),
                                      [=] { return signal(signal_number, SIG_DFL) != SIG_ERR; });
        ASSERT_TRUE(wait_running_until(child, [&] { return staged_data_reached(dir, 1 << 21); }));
        kill(child, signal_number);
        EXPECT_TRUE(killed_by(wait_program(child), signal_number));
        EXPECT_FALSE(dir.exists("Nodes.Tmp"));
        EXPECT_TRUE(dir.files() == before) << "the old database changed";
    }
}

// Runs a second ListBuild in the folder; it must not wait for the first.
RunResult run_second(const TempDir& dir, const TempDir& outs) {
    const std::string out = outs.file("second");
    pid_t second = start_listbuild(dir, command("points.lst", true), out);
    wait_running_until(second, [] { return false; });
    int wstatus = wait_program(second);
    std::ifstream in(out, std::ios::binary);
    return {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1,
            {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}};
}

// A second ListBuild while the first compiles a big list (held still meanwhile, so that nothing
// moves under the check) stops at once and touches nothing; the first then completes as alone.
TEST(StagingLock, ASecondListBuildIsRefusedWhileTheFirstRuns) {
    const Files before = old_folder(BIG_LIST);
    const Files after = clean_result(before, {command("new.lst", false)});
    TempDir dir, outs;
    dir.put(before);
    pid_t first = start_listbuild(dir, command("new.lst", false), outs.file("first"));
    ASSERT_TRUE(wait_running_until(first, [&] { return dir.exists("Nodes.Tmp"); }));
    kill(first, SIGSTOP);
    const Files during = dir.files();

    RunResult second = run_second(dir, outs);
    EXPECT_EQ(second.status, 1);
    EXPECT_TRUE(second.out.ends_with(REFUSED)) << tail(second.out);
    EXPECT_TRUE(dir.files() == during) << "the second ListBuild changed the folder";

    kill(first, SIGCONT);
    int wstatus = wait_program(first);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    EXPECT_FALSE(dir.exists("Nodes.Tmp"));
    EXPECT_TRUE(dir.files() == after);
}

// The same refusal, made certain: the test itself holds the writer's byte of Nodes.Lck.
TEST(StagingLock, AHeldWriterLockRefusesTheRun) {
    const Files before = old_folder(SMALL_LIST);
    TempDir dir, outs;
    dir.put(before);
    int lock = lock_file_open(dir.file("Nodes.Lck").c_str(), true);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(lock_file_take(lock, LOCK_RANGE_WRITER, true, false), 0);
    RunResult second = run_second(dir, outs);
    EXPECT_EQ(second.status, 1);
    EXPECT_TRUE(second.out.ends_with(REFUSED)) << tail(second.out);
    EXPECT_FALSE(dir.exists("Nodes.Tmp"));
    EXPECT_TRUE(dir.files() == before);
    close(lock);
    EXPECT_EQ(run_listbuild(dir, command("points.lst", true)).status, 0);
}

// The new files take the old ones' permission bits whatever the umask, and a symbolic link in
// the database's place is replaced by the new file, its target left as it was.
TEST(StagingAttributes, NewFilesKeepTheOldModesAndReplaceALinkUnfollowed) {
    TempDir dir, elsewhere;
    dir.put(old_folder(SMALL_LIST));
    ASSERT_EQ(chmod(dir.file("Nodes.Dat").c_str(), 0640), 0);
    ASSERT_EQ(chmod(dir.file("Nodes.NDX").c_str(), 0600), 0);
    const std::string target = elsewhere.file("Nodes.ADX");
    fs::rename(dir.file("Nodes.ADX"), target);
    fs::create_symlink(target, dir.file("Nodes.ADX"));
    const std::string target_bytes = elsewhere.read("Nodes.ADX");

    RunResult run = run_listbuild(dir, command("new.lst", false), [] {
        umask(077);
        return true;
    });
    ASSERT_EQ(run.status, 0) << tail(run.out);

    auto mode = [&](const char* name) {
        struct stat info {};
        EXPECT_EQ(lstat(dir.file(name).c_str(), &info), 0) << name;
        return info.st_mode;
    };
    EXPECT_EQ(mode("Nodes.Dat") & 07777, 0640u);
    EXPECT_EQ(mode("Nodes.NDX") & 07777, 0600u);
    EXPECT_TRUE(S_ISREG(mode("Nodes.ADX")));
    EXPECT_EQ(elsewhere.read("Nodes.ADX"), target_bytes);
    const Files clean = clean_result(old_folder(SMALL_LIST), {command("new.lst", false)});
    EXPECT_EQ(dir.read("Nodes.ADX"), clean.at("Nodes.ADX"));
}

// A run killed between two renames left Ready: a failed look at Nodes.Tmp, the mark or a staged
// file in the next run ends it (not a finish with a rename skipped), and the run after it puts
// the whole new database in place.
TEST(StagingFaults, AFailedLookWhileFinishingEarlierRenamesEndsTheRun) {
    const Files before = old_folder(SMALL_LIST);
    const std::vector<std::string> args = command("new.lst", false);
    const std::vector<std::string> next = command("points.lst", true);
    const Files finished = clean_result(before, {args, next});
    TempDir logs, killed;
    killed.put(before);
    pid_t child = start_listbuild(killed, args, logs.file("out"),
                                  with_fault("rename:2:kill", logs.file("kill")));
    ASSERT_TRUE(killed_by(wait_program(child), SIGKILL));
    const Files left = killed.files();

    Files counted;
    const std::vector<std::string> looks =
        count_calls(left, next, logs.file("looks"), &counted).calls["lstat"];
    ASSERT_TRUE(counted == finished);
    bool ready_seen = false;
    for (size_t k = 1; k <= looks.size(); ++k) {
        if (!looks[k - 1].starts_with("Nodes.Tmp")) continue;
        ready_seen = ready_seen || looks[k - 1] == "Nodes.Tmp/Ready";
        const std::string fault = "lstat:" + std::to_string(k) + ":" + std::to_string(EIO);
        SCOPED_TRACE(fault + " on " + looks[k - 1]);
        TempDir dir;
        put_leftover(dir, left);
        RunResult run = run_listbuild(dir, next, with_fault(fault, logs.file("look" + fault)));
        EXPECT_EQ(run.status, 1) << tail(run.out);
        EXPECT_EQ(run.out.find(FINISHED), std::string::npos);
        RunResult again = run_listbuild(dir, next);
        EXPECT_EQ(again.status, 0) << tail(again.out);
        EXPECT_TRUE(dir.files() == finished);
    }
    EXPECT_TRUE(ready_seen);
}

// Something in Nodes.Tmp's place that no run of this user made (maybe another user's, with a
// Ready mark and a database of its own) is never installed nor removed: the run stops at once,
// the database and that thing as they were. Another owner needs root to set up.
TEST(StagingPlanted, AForeignNodesTmpIsRefusedAndLeftAlone) {
    const Files before = old_folder(SMALL_LIST);
    Files planted_set;
    for (const auto& [name, bytes] : clean_result(before, {command("new.lst", false)}))
        if (name.starts_with("Nodes.") && name != "Nodes.Lck")
            planted_set["Nodes.Tmp/" + name] = bytes;
    planted_set["Nodes.Tmp/Ready"] = "";
    const char* const kinds[] = {"link", "file", "mode", "owner"};
    for (const std::string what : kinds) {
        SCOPED_TRACE(what);
        TempDir dir, elsewhere;
        dir.put(before);
        std::string reason;
        if (what == "link") {
            elsewhere.put(planted_set);
            fs::create_directory_symlink(elsewhere.file("Nodes.Tmp"), dir.file("Nodes.Tmp"));
            reason = "a symbolic link";
        } else if (what == "file") {
            dir.write("Nodes.Tmp", "not a folder");
            reason = "not a folder";
        } else {
            dir.put(planted_set);
            ASSERT_EQ(chmod(dir.file("Nodes.Tmp").c_str(), what == "mode" ? 0755 : 0700), 0);
            reason = "mode 0755";
        }
        if (what == "owner") {
            if (geteuid() != 0) GTEST_SKIP() << "another owner needs root";
            const passwd* nobody = getpwnam("nobody");
            ASSERT_NE(nobody, nullptr);
            for (const auto& [name, bytes] : planted_set)
                ASSERT_EQ(lchown(dir.file(name).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
            ASSERT_EQ(lchown(dir.file("Nodes.Tmp").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
            reason = "another user's, uid " + std::to_string(nobody->pw_uid);
        }
        const Files planted_dir = dir.files(), planted_elsewhere = elsewhere.files();

        RunResult run = run_listbuild(dir, command("points.lst", true));
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.out.ends_with("\nNodes.Tmp is not this user's private folder (" + reason +
                                      "); left as it is\n"))
            << tail(run.out);
        EXPECT_TRUE(dir.files() == planted_dir) << "the folder changed";
        EXPECT_TRUE(elsewhere.files() == planted_elsewhere) << "the link's target changed";
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir.file("Nodes.Tmp"))));
    }
}

// Another process that holds a byte of the lock file with a classic record lock, as any
// program that may read the file (or, for a write lock, write it) can; it holds it until killed.
pid_t hold_lock_byte(const std::string& path, int byte, bool exclusive) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        int fd = open(path.c_str(), exclusive ? O_RDWR : O_RDONLY);
        struct flock lock {};
        lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = byte;
        lock.l_len = 1;
        char held = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 'y' : 'n';
        if (write(ready[1], &held, 1) != 1) _exit(1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char held = 'n';
    if (child < 0 || read(ready[0], &held, 1) != 1 || held != 'y') {
        ADD_FAILURE() << "the lock was not taken";
        if (child > 0) kill(child, SIGKILL);
        child = -1;
    }
    close(ready[0]);
    return child;
}

void end_holder(pid_t holder) {
    kill(holder, SIGKILL);
    wait_program(holder);
}

// The renames wait a second for readers here; a run that waits for ever is ended by the alarm.
ChildHook short_lock_wait() {
    return [] {
        alarm(60);
        return setenv("LISTBUILD_LOCK_WAIT", "1", 1) == 0;
    };
}

const std::string HELD_OFF_BY_A_READER =
    "\nA read lock on byte 1 of Nodes.Lck, which no ListBuild takes, holds this run off\n";
const std::string WAITING =
    "\nWaiting up to 1 s for readers of the database to release Nodes.Lck\n";
const std::string READERS_STAYED = "\nReaders kept Nodes.Lck locked: the new database waits in "
                                   "Nodes.Tmp, and the next ListBuild here puts it in place\n";

// Each byte held by another process, shared and exclusive: on the writer's byte the run stops
// at once, saying whether a ListBuild or some other program holds it; on the database's byte it
// compiles, waits at the renames for a bounded time, saying so, and keeps the complete new
// database in Nodes.Tmp, which the next run puts in place once the holder is gone.
TEST(StagingLock, ALockHeldByAnotherProcessStopsTheRunWithinItsBound) {
    const Files before = old_folder(SMALL_LIST);
    const std::vector<std::string> args = command("new.lst", false);
    const std::vector<std::string> next = command("points.lst", true);
    const Files finished = clean_result(before, {args, next});
    struct Row {
        int byte;
        bool exclusive;
        const std::string& ending;
    };
    const Row rows[] = {
        {1, false, HELD_OFF_BY_A_READER},
        {1, true, REFUSED},
        {0, false, READERS_STAYED},
        {0, true, READERS_STAYED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << "byte " << row.byte << (row.exclusive ? " write" : " read"));
        TempDir dir;
        dir.put(before);
        pid_t holder = hold_lock_byte(dir.file("Nodes.Lck"), row.byte, row.exclusive);
        ASSERT_GT(holder, 0);
        RunResult run = run_listbuild(dir, args, short_lock_wait());
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.out.ends_with(row.ending)) << tail(run.out);
        EXPECT_TRUE(outside_staging(dir.files()) == before) << "the old database changed";
        if (row.byte == 1) {
            EXPECT_FALSE(dir.exists("Nodes.Tmp"));
        } else {
            EXPECT_TRUE(run.out.ends_with(WAITING + READERS_STAYED)) << tail(run.out);
            expect_only_staged_files(dir, true);
        }
        end_holder(holder);
        RunResult again = run_listbuild(dir, next);
        EXPECT_EQ(again.status, 0) << tail(again.out);
        EXPECT_TRUE(dir.files() == (row.byte == 1 ? clean_result(before, {next}) : finished));
    }
}

// Only a regular file serves as the lock: a pipe (whose open would wait for a writer), a link
// (never followed, its target untouched) or a folder stops the run before anything changes.
TEST(StagingLock, ALockFileThatIsNoRegularFileIsRefused) {
    const Files before = old_folder(SMALL_LIST);
    for (const char* kind : {"pipe", "link", "folder"}) {
        SCOPED_TRACE(kind);
        TempDir dir, elsewhere;
        dir.put(before);
        const std::string lock = dir.file("Nodes.Lck");
        fs::remove(lock);
        elsewhere.write("target", "");
        if (std::string(kind) == "pipe") {
            ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0);
        } else if (std::string(kind) == "link") {
            fs::create_symlink(elsewhere.file("target"), lock);
        } else {
            fs::create_directory(lock);
        }
        const Files planted = dir.files();
        RunResult run = run_listbuild(dir, command("new.lst", false), short_lock_wait());
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(
            run.out.ends_with("\nNodes.Lck is not a regular file (a link, a pipe or a folder)\n"))
            << tail(run.out);
        EXPECT_TRUE(dir.files() == planted);
        EXPECT_FALSE(dir.exists("Nodes.Tmp"));
        EXPECT_EQ(elsewhere.read("target"), "");
    }
}

} // namespace
