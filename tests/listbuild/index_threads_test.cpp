// The indexes built by their own threads against the build in one thread (LISTBUILD_THREADS=1):
// the same files and the same output for every kind of run, the same failure reported where a
// call fails in any thread, and the old database kept through failures and a kill.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/listbuild/listbuild_harness.h"
#include "tests/support/archive_writer.h"

namespace {

using Files = std::map<std::string, std::string>;

// Under Zone 5 its own node 3 stands at 5:1/3 in Nodes.ADX; net 1's node 3 then loses that
// address and is filed in Nodes.ZDX instead, the case where the address thread looks both up.
const std::string ZONE_TAIL = "Zone,5,Zone_Gate,Place,Zone_Keeper,1-555,9600\n"
                              ",3,Zone_Node,Place,Op_Zone,1-555,9600\n"
                              "Host,1,Net_One,Place,Op_Host,1-555,9600\n"
                              ",3,Net_Node,Place,Op_Net,1-555,9600\n"
                              ",4,Net_Node,Place,Op_Net,1-555,9600\n";
const std::string POINTS = "Karvel point list\n"
                           "1,250,664,1 Pim_Ashby\n"
                           "1,250,664,2 Rue_Calder\n"
                           "!SYSOP 1:250/664 Nell_Ashby\n";
const std::string POINTS24 = "Host,250/664,Boss,Place,Boss_Op,1-555,9600\n"
                             ",1,Point_One,Place,Pim_Ashby,1-555,9600\n"
                             ",2,Point_Two,Place,Rue_Calder,1-555,9600\n";

// Large enough that a cache of 1 MiB, halved between the threads, writes blocks while the keys
// are filed.
std::string big_list() {
    return generated_nodelist(30000, 7) + ZONE_TAIL;
}

struct Mode {
    bool threads;
    const char* cache; // LISTBUILD_CACHE, or null
    std::string fault; // for the fault library, or empty
    std::string log;
    std::string err; // where standard error goes, or empty
};

ChildHook mode_hook(const Mode& mode) {
    return [mode] {
        bool ready = mode.threads ? unsetenv("LISTBUILD_THREADS") == 0
                                  : setenv("LISTBUILD_THREADS", "1", 1) == 0;
        if (mode.cache != nullptr) ready = ready && setenv("LISTBUILD_CACHE", mode.cache, 1) == 0;
        if (!mode.fault.empty())
            ready = ready && child_preload(NODETOOLS_FAULT_SHIM) &&
                    setenv("NODETOOLS_FAULT", mode.fault.c_str(), 1) == 0 &&
                    setenv("NODETOOLS_FAULT_LOG", mode.log.c_str(), 1) == 0;
        if (!mode.err.empty()) {
            int fd = open(mode.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ready = ready && fd >= 0 && dup2(fd, 2) >= 0;
        }
        return ready;
    };
}

std::string tail(const std::string& text) {
    return text.substr(text.size() - std::min<size_t>(text.size(), 160));
}

// The folder every run starts from: an old database, the lists to compile.
Files start_folder() {
    TempDir dir;
    dir.write("old.lst", generated_nodelist(300, 1));
    dir.write("points.lst", POINTS);
    dir.write("points24.lst", POINTS24);
    dir.write("list.txt", big_list());
    dir.write("second.txt", generated_nodelist(2000, 3) + ZONE_TAIL);
    dir.write("list.zip", pack(Packing::zip, {{"NODELIST.123", big_list()}}));
    EXPECT_EQ(run_listbuild(dir, {"old.lst", "1", "250", "664"}).status, 0);
    EXPECT_EQ(run_listbuild(dir, {"points.lst", "1", "250", "664", "-a"}).status, 0);
    return dir.files();
}

const Files& start() {
    static const Files files = start_folder();
    return files;
}

struct Outcome {
    std::vector<RunResult> runs;
    Files files;
};

Outcome run_steps(const std::vector<std::vector<std::string>>& steps, const Mode& mode) {
    TempDir dir;
    dir.put(start());
    Outcome outcome;
    for (const std::vector<std::string>& args : steps)
        outcome.runs.push_back(run_listbuild(dir, args, mode_hook(mode)));
    outcome.files = dir.files();
    return outcome;
}

std::vector<std::string> build(const std::string& list, std::vector<std::string> options = {}) {
    std::vector<std::string> args = {list, "1", "250", "664"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

struct SameCase {
    const char* what;
    std::vector<std::vector<std::string>> steps;
    const char* cache;
};

// Every file and the whole output, progress figures included, as the one-thread build leaves
// them, at several cache sizes.
TEST(IndexThreads, BuildTheSameFilesAndOutputAsOneThread) {
    const SameCase cases[] = {
        {"fresh", {build("list.txt")}, nullptr},
        {"fresh, cache 1 MiB", {build("list.txt")}, "1"},
        {"fresh, cache 2 MiB", {build("list.txt")}, "2"},
        {"fresh, cache 4 MiB", {build("list.txt")}, "4"},
        {"-a over the old database, cache 1 MiB", {build("list.txt", {"-a"})}, "1"},
        {"-a twice, then a point list",
         {build("second.txt", {"-a"}), build("list.txt", {"-a"}), build("points.lst", {"-a"})},
         "1"},
        {"-z and -n", {build("list.txt", {"-z2", "-n100:101:1"})}, "1"},
        {"-l and -p in one run",
         {build("list.txt", {"-l", "second.txt", "-p", "points24.lst"})},
         "1"},
        {"packed", {build("list.zip")}, "1"},
        {"quiet", {build("list.txt", {"-q"})}, "1"},
    };
    for (const SameCase& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome one = run_steps(c.steps, {false, c.cache, "", "", ""});
        Outcome several = run_steps(c.steps, {true, c.cache, "", "", ""});
        ASSERT_EQ(one.runs.size(), several.runs.size());
        for (size_t i = 0; i < one.runs.size(); ++i) {
            EXPECT_EQ(one.runs[i].status, 0) << tail(one.runs[i].out);
            EXPECT_EQ(several.runs[i].status, 0) << tail(several.runs[i].out);
            EXPECT_TRUE(one.runs[i].out == several.runs[i].out) << "the output differs";
        }
        for (const auto& [name, bytes] : one.files)
            EXPECT_TRUE(several.files.count(name) && several.files.at(name) == bytes) << name;
        EXPECT_EQ(one.files.size(), several.files.size());
    }
}

// How often a clean threaded run makes the call on files whose path ends in name, as the fault
// library logs every call when it is given no fault.
long calls_on(const std::string& call, const std::string& name,
              const std::vector<std::string>& args, const char* cache) {
    TempDir dir;
    dir.put(start());
    const std::string log = dir.file(".log");
    const ChildHook threads = mode_hook({true, cache, "", "", ""});
    RunResult run = run_listbuild(dir, args, [&] {
        return threads() && child_preload(NODETOOLS_FAULT_SHIM) &&
               setenv("NODETOOLS_FAULT_LOG", log.c_str(), 1) == 0;
    });
    EXPECT_EQ(run.status, 0);
    std::ifstream in(log);
    std::string word, seen_call, path;
    long k, count = 0;
    while (in >> word >> seen_call >> k && std::getline(in >> std::ws, path))
        if (seen_call == call && path.ends_with(name)) ++count;
    return count;
}

struct FaultCase {
    const char* what;
    std::string fault;
    const char* cache;
    bool append;
    // The message that ends standard output; a regular expression.
    const char* message;
    // Whether the failing call comes at the same point in both builds, so that their outputs
    // must be equal.
    bool same_point;
};

const char* const WRITE_FAILED = "\n  ERROR WHILE WRITING FILE - Record Number [0-9]+\n";
const char* const READ_FAILED = "\n  ERROR WHILE READING FILE - Record Number [0-9]+\n";

// A call failing in the reading thread or in either index thread, while the keys are filed or
// when the files close, ends the run with the message of the one-thread build and keeps the old
// database; where two calls fail, the one that build meets first is reported.
TEST(IndexThreads, AFailureInAnyThreadIsReportedAsOneThreadReportsIt) {
    const long dat_writes = calls_on("write", "/Nodes.Dat", build("list.txt"), "1");
    ASSERT_GT(dat_writes, 2);
    // A run of blocks that fails is written again block by block: a close's write fails twice.
    const FaultCase cases[] = {
        {"Nodes.NDX written at its close", "pwrite:3:28@Nodes.NDX,pwrite:4:28@Nodes.NDX", nullptr,
         false, WRITE_FAILED, true},
        {"Nodes.ADX written at its close", "pwrite:3:28@Nodes.ADX,pwrite:4:28@Nodes.ADX", nullptr,
         true, WRITE_FAILED, true},
        {"Nodes.ZDX written at its close", "pwrite:2:28@Nodes.ZDX", nullptr, false, WRITE_FAILED,
         true},
        {"Nodes.NDX written while its keys are filed", "pwrite:40:28@Nodes.NDX", "1", false,
         WRITE_FAILED, false},
        {"Nodes.ADX written while its keys are filed", "pwrite:40:28@Nodes.ADX", "1", true,
         WRITE_FAILED, false},
        {"Nodes.NDX read while its keys are filed", "pread:30:5@Nodes.NDX", "1", false, READ_FAILED,
         false},
        {"Nodes.ADX read while its keys are filed", "pread:5:5@Nodes.ADX", "1", true, READ_FAILED,
         false},
        {"the list read", "read:3:5@list.txt", "1", false, "\nUnable to read list.txt\n", true},
        {"Nodes.NDX flushed to disk", "fsync:1:5@Nodes.NDX", nullptr, false,
         "\nUnable to write Nodes.NDX\n", true},
        {"the list read, then Nodes.NDX at its close",
         "read:3:5@list.txt,pwrite:3:28@Nodes.NDX,pwrite:4:28@Nodes.NDX", nullptr, false,
         "\nUnable to read list.txt\n", true},
        {"Nodes.NDX while filed, then the last write of Nodes.Dat",
         "pwrite:40:28@Nodes.NDX,write:" + std::to_string(dat_writes) + ":28@Nodes.Dat", "1", false,
         WRITE_FAILED, false},
    };
    TempDir logs;
    int run_number = 0;
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = build("list.txt");
        if (c.append) args.push_back("-a");
        std::string outputs[2];
        for (bool threads : {false, true}) {
            SCOPED_TRACE(threads ? "threads" : "one thread");
            TempDir dir;
            dir.put(start());
            const std::string log = logs.file("run" + std::to_string(++run_number));
            RunResult run =
                run_listbuild(dir, args, mode_hook({threads, c.cache, c.fault, log, ""}));
            std::ifstream fired(log);
            std::string word;
            ASSERT_TRUE(fired >> word && word == "fired") << "the fault never came";
            EXPECT_EQ(run.status, 1);
            std::smatch found;
            EXPECT_TRUE(std::regex_search(run.out, found, std::regex(std::string(c.message) + "$")))
                << tail(run.out);
            EXPECT_TRUE(dir.files() == start()) << "the old database changed";
            outputs[threads] = run.out;
        }
        if (c.same_point) {
            EXPECT_TRUE(outputs[0] == outputs[1]) << "the output differs";
        }
        // Before the message, only what the clean run printed before its end.
        const std::string clean = run_steps({args}, {true, c.cache, "", "", ""}).runs[0].out;
        for (const std::string& out : outputs) {
            const size_t message = out.rfind("\n", out.size() - 2);
            EXPECT_TRUE(clean.starts_with(out.substr(0, message))) << tail(out);
        }
    }
}

// Under -q the failure of an index thread names its file on standard error.
TEST(IndexThreads, AQuietFailureNamesTheFileOfItsThread) {
    const struct {
        const char* fault;
        const char* line;
    } cases[] = {
        {"pwrite:40:28@Nodes.NDX", "ListBuild: Nodes.NDX: write failed at byte [0-9]+: No space "
                                   "left on device\n"},
        {"pwrite:40:28@Nodes.ADX", "ListBuild: Nodes.ADX: write failed at byte [0-9]+: No space "
                                   "left on device\n"},
    };
    TempDir logs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        TempDir dir;
        dir.put(start());
        const std::string err = logs.file("err");
        RunResult run = run_listbuild(dir, build("list.txt", {"-q"}),
                                      mode_hook({true, "1", c.fault, logs.file("log"), err}));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        std::ifstream in(err);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(std::regex_match(text, std::regex(c.line))) << text;
        EXPECT_TRUE(dir.files() == start());
    }
}

// A build stalled on a FIFO, its index threads at work, killed: the old database stands, and the
// next run builds as a clean run does.
TEST(IndexThreads, AKilledThreadedBuildLeavesTheOldDatabase) {
    TempDir dir;
    dir.put(start());
    const std::string fifo = dir.file("stalled.lst");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    TempDir outs;
    pid_t child = start_program(program_path("NODETOOLS_LISTBUILD"), build("stalled.lst"), dir.path,
                                outs.file("out"), mode_hook({true, "1", "", "", ""}));
    int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string list = big_list();
    const std::string half = list.substr(0, list.size() / 2);
    ASSERT_EQ(write(writer, half.data(), half.size()), static_cast<ssize_t>(half.size()));
    // The index threads are at work once the cache has written a block of an index.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    auto written = [&] {
        for (const char* name : {"Nodes.Tmp/Nodes.NDX", "Nodes.Tmp/Nodes.ADX"}) {
            struct stat info {};
            if (stat(dir.file(name).c_str(), &info) == 0 && info.st_size > 1030) return true;
        }
        return false;
    };
    while (!written() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(written()) << "the index threads wrote nothing";
    kill(child, SIGKILL);
    int wstatus = wait_program(child);
    close(writer);
    EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL);
    Files left;
    for (const auto& [name, bytes] : dir.files())
        if (!name.starts_with("Nodes.Tmp/") && name != "stalled.lst") left[name] = bytes;
    EXPECT_TRUE(left == start()) << "the old database changed";

    std::filesystem::remove(fifo);
    dir.write("stalled.lst", list);
    EXPECT_EQ(run_listbuild(dir, build("stalled.lst", {"-q"})).status, 0);
    EXPECT_FALSE(dir.exists("Nodes.Tmp"));
    Outcome clean = run_steps({build("list.txt", {"-q"})}, {true, nullptr, "", "", ""});
    for (const char* name :
         {"Nodes.Dat", "Nodes.ADX", "Nodes.NDX", "Nodes.ZDX", "Nodes.Ent", "Nodes.Map"})
        EXPECT_TRUE(dir.read(name) == clean.files.at(name)) << name;
}

// The real lists, where NODETOOLS_REAL_LISTS names their folder: each, and the 1996 pair with
// -a, the same files with the threads as with one thread, at the default cache and at 1 MiB.
TEST(IndexThreads, RealListsBuildTheSameFiles) {
    const char* folder = std::getenv("NODETOOLS_REAL_LISTS");
    if (folder == nullptr || *folder == '\0')
        GTEST_SKIP() << "NODETOOLS_REAL_LISTS does not name the folder of the real lists";
    const std::filesystem::path lists = std::filesystem::absolute(folder);
    auto list = [&](const char* name) { return (lists / name).string(); };
    const std::vector<std::vector<std::vector<std::string>>> cases = {
        {{list("spool-fidonet-nodepatch__data__nodelist.362"), "2", "5020", "1", "-q"},
         {list("spool-fidonet-nodepatch__data__nodelist.003"), "2", "5020", "1", "-q", "-a"}},
        {{list("oldzoomer-ru-nodelistj__src_test_resources__nodelist.txt"), "2", "5020", "1",
          "-q"}},
        {{list("christiansacks-tqwnet_nodelist__outfile__tqwnet.233"), "1337", "1", "1", "-q"}},
        {{list("robbiew-retrox_nodelist__outfile__retrox.070"), "555", "1", "1", "-q"}},
    };
    for (const auto& steps : cases) {
        if (!std::filesystem::exists(steps[0][0])) {
            ADD_FAILURE() << steps[0][0] << " is not in the folder";
            continue;
        }
        SCOPED_TRACE(steps[0][0]);
        for (const char* cache : {static_cast<const char*>(nullptr), "1"}) {
            SCOPED_TRACE(cache != nullptr ? cache : "default cache");
            TempDir one, several;
            for (const std::vector<std::string>& args : steps) {
                EXPECT_EQ(run_listbuild(one, args, mode_hook({false, cache, "", "", ""})).status,
                          0);
                EXPECT_EQ(run_listbuild(several, args, mode_hook({true, cache, "", "", ""})).status,
                          0);
            }
            EXPECT_TRUE(one.files() == several.files()) << "the files differ";
        }
    }
}

} // namespace
