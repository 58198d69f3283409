// ListPatch end to end: a week's difference applied to a small list gives the new list byte for
// byte (CR LF lines, the Ctrl-Z), from plain or packed files or the newest of a name; one that
// does not fit, or whose result fails its CRC, or a failed call, leaves nothing behind; two runs
// in one folder at once each get their own list.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/archive_writer.h"
#include "tests/support/list_crc.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// The CRCs are those of the lines after each header, with CR LF line ends.
const std::string OLD_HEADER =
    ";A Testnet Nodelist for Friday, January 3, 2025 -- Day number 003 : 28611\r\n";
const std::string NEW_HEADER =
    ";A Testnet Nodelist for Friday, January 10, 2025 -- Day number 010 : 22304\r\n";
const std::string ZONE = "Zone,2,Europe,Here,Zed_Coord\r\nHost,5020,Moscow,Here,Cy_Fox\r\n";
const std::string OLD_LIST = OLD_HEADER + ";S the old week\r\n" + ZONE +
                             ",1,Node_One,Here,Di_Orr\r\n,2,Node_Two,Here,Ed_Ray\r\n"
                             ",3,Node_Three,Here,Flo_Sun\r\n\x1a";
// Lines 2 to 10: the old header and comment go, the new ones come, three lines stay, node 2
// gives way to node 4, node 3 stays.
const std::string COMMANDS = "D2\r\nA2\r\n" + NEW_HEADER + ";S the new week\r\nC3\r\nD1\r\nA1\r\n" +
                             ",4,Node_Four,Here,Gus_Ode\r\nC1\r\n";
const std::string DIFFERENCE = OLD_HEADER + COMMANDS + "\x1a";
const std::string NEW_LIST = NEW_HEADER + ";S the new week\r\n" + ZONE +
                             ",1,Node_One,Here,Di_Orr\r\n,4,Node_Four,Here,Gus_Ode\r\n"
                             ",3,Node_Three,Here,Flo_Sun\r\n\x1a";

// Standard error joins standard output: a run prints one line either way.
RunResult run_listpatch(const TempDir& dir, const std::vector<std::string>& args) {
    return run_program(program_path("NODETOOLS_LISTPATCH"), args, dir.path,
                       [] { return dup2(1, 2) == 2; });
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

std::string without_cr(std::string text) {
    std::erase(text, '\r');
    return text;
}

std::vector<std::string> folder_names(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path))
        names.push_back(std::filesystem::relative(entry.path(), dir.path).string());
    std::sort(names.begin(), names.end());
    return names;
}

struct File {
    std::string name;
    std::string bytes;
};

// The folder holds exactly these names (and the folder nl, made for every case).
void expect_only(const TempDir& dir, std::set<std::string> names) {
    names.insert("nl");
    EXPECT_EQ(folder_names(dir), std::vector<std::string>(names.begin(), names.end()));
}

TEST(ListPatch, WritesTheNewListByteForByte) {
    struct Case {
        const char* name;
        std::vector<File> files;
        std::vector<std::string> args;
        std::string written; // the new list's name
        std::string out;
    };
    const std::string counts = ": 4 lines copied, 3 added, 3 deleted; CRC 22304 checked\n";
    const Case cases[] = {
        {"plain, the old list's name with the new day number",
         {{"list.003", OLD_LIST}, {"diff.010", DIFFERENCE}},
         {"list.003", "diff.010"},
         "list.010",
         "list.010 made from list.003 and diff.010" + counts},
        {"LF line ends, no Ctrl-Z, a last line without its line end",
         {{"list.003", without_cr(OLD_LIST.substr(0, OLD_LIST.size() - 3))},
          {"diff.010", without_cr(DIFFERENCE.substr(0, DIFFERENCE.size() - 1))}},
         {"list.003", "diff.010"},
         "list.010",
         "list.010 made from list.003 and diff.010" + counts},
        {"packed, replacing a list of that name",
         {{"NODELIST.Z03", pack(Packing::gzip, {{"x", OLD_LIST}})},
          {"NODEDIFF.Z10", pack(Packing::zip, {{"nodediff.010", DIFFERENCE}})},
          {"NODELIST.010", "an older attempt"}},
         {"NODELIST.Z03", "NODEDIFF.Z10"},
         "NODELIST.010",
         "NODELIST.010 made from NODELIST.Z03 and NODEDIFF.Z10" + counts},
        {"the newest of each name",
         {{"nl/nodelist.003", OLD_LIST},
          {"nl/nodelist.996", replaced(OLD_LIST, "January 3, 2025", "December 27, 2024")},
          {"nl/nodediff.010", DIFFERENCE},
          {"nl/nodediff.003", replaced(DIFFERENCE, "January 3, 2025", "December 27, 2024")}},
         {"nl/NODELIST", "nl/NODEDIFF"},
         "nl/nodelist.010",
         "nl/nodelist.010 made from nl/nodelist.003 and nl/nodediff.010" + counts},
        {"named",
         {{"list.003", OLD_LIST}, {"diff.010", DIFFERENCE}},
         {"list.003", "diff.010", "nl/week.lst"},
         "nl/week.lst",
         "nl/week.lst made from list.003 and diff.010" + counts},
        {"inputs with the names a temporary file might have",
         {{"ListPatch.Tmp", OLD_LIST}, {"ListPatch.XXXXXX", DIFFERENCE}},
         {"ListPatch.Tmp", "ListPatch.XXXXXX", "list.010"},
         "list.010",
         "list.010 made from ListPatch.Tmp and ListPatch.XXXXXX" + counts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::filesystem::create_directory(dir.file("nl"));
        for (const File& file : c.files)
            dir.write(file.name, file.bytes);
        RunResult run = run_listpatch(dir, c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(dir.read(c.written), NEW_LIST);
        std::set<std::string> names{c.written};
        for (const File& file : c.files) {
            names.insert(file.name);
            if (file.name == c.written) continue;
            EXPECT_EQ(dir.read(file.name), file.bytes) << file.name;
        }
        expect_only(dir, names);
    }
}

TEST(ListPatch, RefusesWhatDoesNotFitAndWritesNothing) {
    struct Case {
        const char* name;
        std::string difference;
        std::string err;
    };
    const std::string other_week = replaced(OLD_HEADER, "January 3", "January 4");
    const Case cases[] = {
        {"another week's difference", other_week + COMMANDS,
         "diff.010: does not apply to list.003: its first line is not that list's first line"},
        {"a copy past the old list's end", replaced(DIFFERENCE, "C1\r\n", "C2\r\n"),
         "diff.010: line 10, C2, runs past the end of list.003"},
        {"a deletion past the old list's end",
         replaced(DIFFERENCE, "D1\r\nA1\r\n,4,Node_Four,Here,Gus_Ode\r\nC1\r\n", "D9\r\n"),
         "diff.010: line 7, D9, runs past the end of list.003"},
        {"an addition past the difference's end", replaced(DIFFERENCE, "C1\r\n", "A2\r\n,5\r\n"),
         "diff.010: line 10, A2, runs past the end of the difference"},
        {"not a command", replaced(DIFFERENCE, "C1\r\n", "C 1 2\r\n"),
         "diff.010: line 10 is not a command: C 1 2"},
        {"a CRC that does not match", replaced(DIFFERENCE, ": 22304", ": 22305"),
         "list.010: fails its CRC check: the header says 22305, the list gives 22304"},
        {"a result without a header", replaced(DIFFERENCE, NEW_HEADER, ";S no header\r\n"),
         "diff.010: makes a list without a nodelist header to check its CRC against"},
        {"empty", "", "diff.010: is empty"},
        {"ARJ", "\x60\xea\x29\x00",
         "diff.010: an ARJ archive, which ListPatch cannot read: unpack it first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("list.003", OLD_LIST);
        dir.write("diff.010", c.difference);
        RunResult run = run_listpatch(dir, {"list.003", "diff.010"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "ListPatch: " + c.err + "\n");
        EXPECT_EQ(folder_names(dir), (std::vector<std::string>{"diff.010", "list.003"}));
        EXPECT_EQ(dir.read("list.003"), OLD_LIST);
    }
}

// The full list came with its difference: the newest list on hand is the one the difference
// makes, so there is nothing to do and nothing to refuse. A difference whose first commands
// do not tell its new first line is refused as before.
TEST(ListPatch, ADifferenceWhoseListIsOnHandIsAlreadyApplied) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("nl"));
    dir.write("nl/NODELIST.003", OLD_LIST);
    dir.write("nl/NODELIST.010", NEW_LIST);
    dir.write("nl/NODEDIFF.010", DIFFERENCE);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"nl/NODELIST", "nl/NODEDIFF"},
          std::vector<std::string>{"nl/NODELIST.010", "nl/NODEDIFF.010"}}) {
        RunResult run = run_listpatch(dir, args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out,
                  "nl/NODEDIFF.010 already applied: nl/NODELIST.010 is the list it makes\n");
        expect_only(dir, {"nl/NODELIST.003", "nl/NODELIST.010", "nl/NODEDIFF.010"});
        EXPECT_EQ(dir.read("nl/NODELIST.010"), NEW_LIST);
    }
    dir.write("nl/NODEDIFF.010", OLD_HEADER + "C1\r\nD1\r\nA1\r\n" + NEW_HEADER + "\x1a");
    RunResult copied_first = run_listpatch(dir, {"nl/NODELIST.010", "nl/NODEDIFF.010"});
    EXPECT_EQ(copied_first.status, 1);
    EXPECT_NE(copied_first.out.find("does not apply to nl/NODELIST.010"), std::string::npos)
        << copied_first.out;
}

// What a wrong command line prints, kept as it always was.
const std::string USAGE = "\nUsage: ListPatch <old_list> <difference> [<new_list>]\n"
                          "\nWhere: old_list is last week's nodelist"
                          "\n       difference is this week's nodelist difference (NODEDIFF)"
                          "\n       new_list is the nodelist to write (by default the old list's"
                          "\n       name with the day number of the new list)\n"
                          "\n       A name that no file has means the newest file of that name"
                          "\n       with a day number (NODELIST.362) or a packed one (NODELIST.Z62).\n"
                          "\nExample:\n"
                          "\n       listpatch nodelist.362 nodediff.003"
                          "\n       writes nodelist.003 and checks its CRC\n";

TEST(ListPatch, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_start;
    };
    const Case cases[] = {
        {{}, 1, USAGE},
        {{"list.003"}, 1, USAGE},
        {{"list.003", "diff.010", "new", "extra"}, 1, USAGE},
        {{"--help"}, 0, "\nUsage: ListPatch <old_list> <difference> [<new_list>]\n"},
        {{"-h"}, 0, "\nUsage: ListPatch <old_list> <difference> [<new_list>]\n"},
        {{"--version"}, 0, "ListPatch v1.01 - "},
        {{"missing.003", "diff.010"}, 1, "ListPatch: missing.003: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args[0]);
        TempDir dir;
        dir.write("diff.010", DIFFERENCE);
        RunResult run = run_listpatch(dir, c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out.substr(0, c.out_start.size()), c.out_start);
        if (c.out_start == USAGE) {
            EXPECT_EQ(run.out, USAGE);
        }
    }
}

// The lines of text that start with prefix, with it.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (text.compare(at, prefix.size(), prefix) == 0) found.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return found;
}

// --help gives the whole usage: every form, option and exit status, examples that run as given
// with the program's real name, and the manual page.
TEST(ListPatch, HelpShowsTheWholeUsage) {
    TempDir dir;
    RunResult help = run_listpatch(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* part : {"ListPatch --help | -h | --version", "--help, -h", "--version ",
                             "packed", "newest", "CRC", "Exit status: 0", "\nSee ListPatch(1)\n"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    EXPECT_EQ(help.out.find("listpatch"), std::string::npos);
    // Each example, run in a folder of the lists it names, makes the list it says it writes.
    const std::vector<std::string> examples =
        lines_starting(help.out.substr(help.out.find("\nExamples:")), "       ListPatch ");
    ASSERT_EQ(examples.size(), 3u);
    for (const std::string& example : examples) {
        SCOPED_TRACE(example);
        TempDir lists;
        lists.write("nodelist.362", replaced(OLD_LIST, "Day number 003", "Day number 362"));
        lists.write("nodediff.003", replaced(DIFFERENCE, "Day number 003", "Day number 362"));
        lists.write("NODEDIFF.Z03", pack(Packing::zip, {{"nodediff.003", lists.read("nodediff.003")}}));
        std::vector<std::string> args;
        for (size_t at = example.find("ListPatch") + 10; at < example.size();) {
            size_t end = example.find(' ', at);
            if (end == std::string::npos) end = example.size();
            args.push_back(example.substr(at, end - at));
            at = end + 1;
        }
        RunResult run = run_listpatch(lists, args);
        EXPECT_EQ(run.status, 0) << run.out;
        const std::string made = args.size() == 3 ? args[2] : "nodelist.010";
        EXPECT_EQ(lists.read(made), NEW_LIST);
    }
}

// A network's week of many nodes, to make runs long enough to overlap: its old list, its
// difference and the new list that the difference makes, the headers' CRCs reckoned here.
struct Week {
    std::string old_list, difference, new_list;
};

Week network_week(const std::string& network, int nodes) {
    std::string body;
    for (int node = 1; node <= nodes; ++node)
        body += "," + std::to_string(node) + "," + network + "_Node_" + std::to_string(node) +
                ",Here,Sy_Op,-Unpublished-,300,XA\r\n";
    auto header = [&](const char* date, int day, const std::string& rest) {
        char line[160];
        std::snprintf(line, sizeof line, ";A %s Nodelist for %s -- Day number %03d : %05u\r\n",
                      network.c_str(), date, day, static_cast<unsigned>(crc16(rest)));
        return line + rest;
    };
    Week week;
    week.old_list = header("Friday, January 3, 2025", 3, ";S old\r\n" + body) + "\x1a";
    week.new_list = header("Friday, January 10, 2025", 10, ";S new\r\n" + body) + "\x1a";
    const std::string new_head = week.new_list.substr(0, week.new_list.find(";S new"));
    week.difference = week.old_list.substr(0, week.old_list.find('\n') + 1) + "D2\r\nA2\r\n" +
                      new_head + ";S new\r\nC" + std::to_string(nodes) + "\r\n\x1a";
    return week;
}

// Two networks' runs in one inbound folder at once, many times over: each puts its own list
// under its own name, and leaves nothing else.
TEST(ListPatch, TwoRunsInOneFolderAtOnce) {
    constexpr int ROUNDS = 40;
    const std::string networks[] = {"testnet", "othernet"};
    const Week weeks[] = {network_week("Testnet", 3000), network_week("Othernet", 2000)};
    TempDir dir, outs;
    for (int n = 0; n < 2; ++n) {
        dir.write(networks[n] + ".003", weeks[n].old_list);
        dir.write(networks[n] + "d.010", weeks[n].difference);
    }
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        pid_t runs[2];
        for (int n = 0; n < 2; ++n)
            runs[n] = start_program(program_path("NODETOOLS_LISTPATCH"),
                                    {networks[n] + ".003", networks[n] + "d.010"}, dir.path,
                                    outs.file(networks[n]));
        for (int n = 0; n < 2; ++n) {
            int status = wait_program(runs[n]);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << networks[n];
            const std::string& net = networks[n];
            EXPECT_TRUE(outs.read(net).starts_with(net + ".010 made from " + net + ".003 and " +
                                                   net + "d.010: "))
                << outs.read(net);
            EXPECT_TRUE(dir.read(networks[n] + ".010") == weeks[n].new_list) << networks[n];
        }
        EXPECT_EQ(folder_names(dir),
                  (std::vector<std::string>{"othernet.003", "othernet.010", "othernetd.010",
                                            "testnet.003", "testnet.010", "testnetd.010"}));
        for (const std::string& network : networks)
            std::filesystem::remove(dir.file(network + ".010"));
    }
}

// fault is "call:k:errno", "call:k:link", or empty to have the calls logged.
RunResult run_with_fault(const TempDir& dir, const std::vector<std::string>& args,
                         const std::string& fault, const std::string& log,
                         const std::string& link_to = "") {
    return run_program(program_path("NODETOOLS_LISTPATCH"), args, dir.path, [=] {
        return dup2(1, 2) == 2 && child_preload(NODETOOLS_FAULT_SHIM) &&
               setenv("NODETOOLS_FAULT", fault.c_str(), 1) == 0 &&
               setenv("NODETOOLS_FAULT_LOG", log.c_str(), 1) == 0 &&
               setenv("NODETOOLS_FAULT_LINK_TO", link_to.c_str(), 1) == 0;
    });
}

// Each line of the log: "called|fired call k path".
struct LoggedCall {
    std::string word, call;
    long k;
    std::string path;
};

std::vector<LoggedCall> read_log(const std::string& path) {
    std::vector<LoggedCall> calls;
    std::ifstream in(path);
    LoggedCall entry;
    while (in >> entry.word >> entry.call >> entry.k && std::getline(in >> std::ws, entry.path))
        calls.push_back(entry);
    return calls;
}

bool is_temporary(const std::string& path) {
    return std::filesystem::path(path).filename().string().starts_with("ListPatch.");
}

// Every call of a run failed in turn: the run fails leaving the folder as it was, or (a failed
// close of an input) succeeds whole; once the list is in place, a failed flush of its folder
// fails the run with the list kept and said so.
TEST(ListPatch, AFailedCallLeavesTheFolderAsItWas) {
    TempDir logs;
    const std::vector<std::string> args{"list.003", "diff.010"};
    auto start = [](const TempDir& dir) {
        dir.write("list.003", OLD_LIST);
        dir.write("diff.010", DIFFERENCE);
    };
    std::vector<LoggedCall> clean;
    {
        TempDir dir;
        start(dir);
        ASSERT_EQ(run_with_fault(dir, args, "", logs.file("clean")).status, 0);
        clean = read_log(logs.file("clean"));
    }
    ASSERT_FALSE(clean.empty());
    bool folder_flush_met = false;
    for (const LoggedCall& call : clean) {
        const std::string fault = call.call + ":" + std::to_string(call.k) + ":5";
        SCOPED_TRACE(fault + " " + call.path);
        TempDir dir;
        start(dir);
        const std::string log = logs.file(fault);
        RunResult run = run_with_fault(dir, args, fault, log);
        const std::vector<LoggedCall> fired = read_log(log);
        ASSERT_EQ(fired.size(), 1u);
        // The folder is opened by its name, and flushed by its handle.
        const bool folder_flush =
            (fired[0].call == "open" && fired[0].path == ".") ||
            (fired[0].call == "fsync" &&
             fired[0].path == std::filesystem::canonical(dir.path).string());
        if (folder_flush) {
            folder_flush_met = true;
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "ListPatch: list.010: in place, but its folder could not be "
                               "flushed to disk\n");
            EXPECT_EQ(dir.read("list.010"), NEW_LIST);
            EXPECT_EQ(folder_names(dir),
                      (std::vector<std::string>{"diff.010", "list.003", "list.010"}));
            continue;
        }
        if (run.status == 0) {
            EXPECT_FALSE(is_temporary(fired[0].path)) << "a failure on the new list passed";
            EXPECT_EQ(dir.read("list.010"), NEW_LIST);
        } else {
            EXPECT_EQ(run.status, 1);
            if (fired[0].call == "open" && is_temporary(fired[0].path))
                EXPECT_EQ(run.out, "ListPatch: .: cannot create the new list's temporary file: "
                                   "Input/output error\n");
            else
                EXPECT_TRUE(run.out.starts_with("ListPatch: ")) << run.out;
            EXPECT_EQ(folder_names(dir), (std::vector<std::string>{"diff.010", "list.003"}));
        }
        EXPECT_EQ(dir.read("list.003"), OLD_LIST);
        EXPECT_EQ(dir.read("diff.010"), DIFFERENCE);
    }
    EXPECT_TRUE(folder_flush_met);
}

// A symbolic link planted at the temporary file's name just before it is created, or standing
// at the new list's name, never has its target written: the run takes another name, and the
// link it did not make stays.
TEST(ListPatch, PlantedLinksKeepTheirTargets) {
    TempDir logs, elsewhere;
    elsewhere.write("victim", "not a nodelist");
    const std::string victim = elsewhere.file("victim");
    const std::vector<std::string> args{"list.003", "diff.010"};
    TempDir dir;
    dir.write("list.003", OLD_LIST);
    dir.write("diff.010", DIFFERENCE);
    ASSERT_EQ(run_with_fault(dir, args, "", logs.file("clean")).status, 0);
    long create = 0;
    for (const LoggedCall& call : read_log(logs.file("clean")))
        if (create == 0 && call.call == "open" && is_temporary(call.path)) create = call.k;
    ASSERT_GT(create, 0);

    std::filesystem::remove(dir.file("list.010"));
    RunResult run = run_with_fault(dir, args, "open:" + std::to_string(create) + ":link",
                                   logs.file("planted"), victim);
    const std::vector<LoggedCall> fired = read_log(logs.file("planted"));
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(dir.read("list.010"), NEW_LIST);
    EXPECT_EQ(std::filesystem::read_symlink(dir.file(fired[0].path)), victim);
    EXPECT_EQ(elsewhere.read("victim"), "not a nodelist");

    std::filesystem::remove(dir.file("list.010"));
    std::filesystem::create_symlink(victim, dir.file("list.010"));
    EXPECT_EQ(run_listpatch(dir, args).status, 0);
    EXPECT_FALSE(std::filesystem::is_symlink(dir.file("list.010")));
    EXPECT_EQ(dir.read("list.010"), NEW_LIST);
    EXPECT_EQ(elsewhere.read("victim"), "not a nodelist");
}

} // namespace
