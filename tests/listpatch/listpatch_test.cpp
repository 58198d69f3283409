// ListPatch end to end: a week's difference applied to a small list gives the new list byte for
// byte (CR LF lines, the Ctrl-Z), from plain or packed files or the newest of a name; one that
// does not fit, or whose result fails its CRC, leaves nothing behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/archive_writer.h"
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
        for (const File& file : c.files) {
            if (file.name == c.written) continue;
            EXPECT_EQ(dir.read(file.name), file.bytes) << file.name;
        }
        EXPECT_FALSE(dir.exists("ListPatch.Tmp") || dir.exists("nl/ListPatch.Tmp"));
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

TEST(ListPatch, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_start;
    };
    const Case cases[] = {
        {{}, 1, "\nUsage: ListPatch <old_list> <difference> [<new_list>]\n"},
        {{"list.003"}, 1, "\nUsage: ListPatch"},
        {{"list.003", "diff.010", "new", "extra"}, 1, "\nUsage: ListPatch"},
        {{"--help"}, 0, "\nUsage: ListPatch"},
        {{"-h"}, 0, "\nUsage: ListPatch"},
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
    }
}

} // namespace
