// AddrFind's --history and --changes over databases that ListBuild built week by week: the text
// report grouped by zone and net, the JSON objects, the refusals; and on the real 1996 pair, the
// nodes named added and removed against an independent comparison of the two lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "tests/listbuild/history_series.h"

namespace {

// The folder serves as the database of the program, so a test builds its lists and asks its
// questions in the same one.
Answer addrfind(const TempDir& dir, const std::vector<std::string>& args) {
    return run_in(dir, "NODETOOLS_ADDRFIND", args);
}

// Drops all up to the first blank line after the "Compiled: " line. Output without that line is
// given back whole.
std::string after_banner(const std::string& out) {
    size_t compiled = out.find("Compiled: ");
    return compiled == std::string::npos ? out : out.substr(out.find("\n\n", compiled) + 2);
}

TEST(HistoryAnswers, TheReportGroupsByZoneAndNetWithCounts) {
    TempDir dir;
    ASSERT_EQ(build_list(dir, "nodelist.003", week1()).status, 0);
    // The second build in the same folder is what makes the events: ListBuild compares the new
    // list with the database of the week before and records the differences.
    ASSERT_EQ(build_list(dir, "nodelist.010", week2()).status, 0);
    Answer report = addrfind(dir, {"--changes"});
    EXPECT_EQ(report.status, 0);
    std::vector<std::string> lines = lines_of(after_banner(report.out));
    ASSERT_GE(lines.size(), 4u);
    // The carriage return belongs to the program's output and stays, since after_banner cuts only
    // at the blank line.
    EXPECT_EQ(lines[0], "\rChanges of 2025-01-10 since 2025-01-03: 2 added, 2 removed, 4 changed");
    // As a set, the lines are checked for being there and not for their order. The net counts add
    // up to those of the zone: added 1 and 1, removed 2 and 0, changed 3 and 1.
    std::set<std::string> seen(lines.begin(), lines.end());
    for (const char* line : {"Zone 2: 2 added, 2 removed, 4 changed",
                             "  Net 2:5020: 1 added, 2 removed, 3 changed",
                             "  Net 2:5030: 1 added, 0 removed, 1 changed", "    2:5020/4  removed",
                             "    2:5020/2  changed",
                             "                location  Moscow \xE2\x86\x92 Tver",
                             "                flag      IBN \xE2\x86\x92 (none)"})
        EXPECT_EQ(seen.count(line), 1u) << line;
    // A timeline starts with the day of the first list, from which on changes are known, though it
    // has no event of that day itself. A status that went away is shown as (none).
    Answer timeline = addrfind(dir, {"--history", "2:5020/3"});
    EXPECT_EQ(lines_of(after_banner(timeline.out)),
              (std::vector<std::string>{"\r2:5020/3, as recorded since 2025-01-03:",
                                        "2025-01-10  changed",
                                        "              status    Down \xE2\x86\x92 (none)"}));
}

// One object a line; the database's domain; a flag added has no "old", one removed no "new";
// the list's bytes decoded from CP437, the charset of a database that stores none.
TEST(HistoryAnswers, JsonGivesOneObjectPerEventInUtf8) {
    TempDir dir;
    ASSERT_EQ(build_list(dir, "nodelist.003", week1(), {"--domain", "fidonet"}).status, 0);
    std::string list = week2();
    // The literal is split after \x8E because b and e are hex digits and would be taken into the
    // escape. That byte is expected back as U+00C4 in the JSON below.
    list.replace(list.find("Olga_Petrova"), 12, "Olga_\x8E" "berg");
    ASSERT_EQ(build_list(dir, "nodelist.010", list, {"--domain", "fidonet"}).status, 0);
    Answer json = addrfind(dir, {"--json", "--changes"});
    ASSERT_EQ(json.status, 0) << json.err;
    std::vector<nlohmann::json> objects;
    // Each line must be a complete object by itself; parse throws on anything else and the test
    // fails.
    for (const std::string& line : lines_of(json.out))
        objects.push_back(nlohmann::json::parse(line));
    // Two added, two removed and four changed, the same events that the text report counts.
    ASSERT_EQ(objects.size(), 8u);
    for (const nlohmann::json& object : objects) {
        EXPECT_EQ(object["day"], "2025-01-10");
        EXPECT_EQ(object["domain"], "fidonet");
        // The list of changes is there for a changed node and missing, not empty, for one added or
        // removed.
        EXPECT_EQ(object.contains("changes"), object["event"] == "changed");
    }
    const nlohmann::json& first = objects[0];
    EXPECT_EQ(first["address"], "2:5020/1");
    // The order within the array counts in this comparison, while the order of the keys in an
    // object does not. The flag taken away comes before the one that was added.
    EXPECT_EQ(first["changes"],
              nlohmann::json::parse(R"([{"field":"system","old":"Sys_One","new":"Sys_Uno"},
                                        {"field":"flag","old":"IBN"},
                                        {"field":"flag","new":"INA:one.example"}])"));
    EXPECT_EQ(objects[1]["changes"][1],
              nlohmann::json({{"field", "operator"}, {"old", "Olga_Ivanova"}, {"new", "Olga_\u00C4berg"}}));
    EXPECT_EQ(objects[3]["event"], "removed");
    Answer one = addrfind(dir, {"--json", "--history", "2:5030/1"});
    // Unlike a flag, a status has both sides even when one is blank, so "old" is there as an empty
    // string. Parsing the whole output at once also shows that this node has a single event.
    EXPECT_EQ(nlohmann::json::parse(one.out)["changes"][0],
              nlohmann::json({{"field", "status"}, {"old", ""}, {"new", "Hub"}}));
}

TEST(HistoryAnswers, RefusesWhatItCannotAnswer) {
    TempDir dir;
    ASSERT_EQ(build_list(dir, "nodelist.003", week1()).status, 0);
    // Status 2 means the question was good but had no answer, and with -q nothing is said about
    // it. Status 1 is a wrong command line; a null err leaves its wording unchecked.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    } cases[] = {
        {{"-q", "--history", "2:5020/99"}, 2, ""},
        {{"-q", "--changes", "2025-01-10"}, 2, ""},
        {{"-q", "--history"}, 1, nullptr},
        {{"-q", "--history", "2:5020/1", "2:5020/2"}, 1, nullptr},
        {{"-q", "--changes", "10.01.2025"}, 1, nullptr},
        {{"-q", "--changes", "--history", "2:5020/1"}, 1, nullptr},
        {{"-q", "--history", "-f", "IBN", "2:5020/1"}, 1, nullptr},
    };
    for (const Case& c : cases) {
        Answer run = addrfind(dir, c.args);
        EXPECT_EQ(run.status, c.status) << c.args.back();
        EXPECT_EQ(run.out, "");
        if (c.err != nullptr) {
            EXPECT_EQ(run.err, c.err);
        }
    }
    // A database without a history file still answers other questions, so the message says how a
    // history comes to be and does not call the database damaged.
    std::filesystem::remove(dir.path / "Nodes.Hst");
    Answer none = addrfind(dir, {"-q", "--history", "2:5020/1"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "AddrFind: Nodes.Hst: no history (ListBuild starts one with its next "
                        "full build)\n");
    dir.write("Nodes.Hst", "not a history\n");
    EXPECT_EQ(addrfind(dir, {"-q", "--changes"}).err,
              "AddrFind: Nodes.Hst: damaged: not a history ListBuild wrote\n");
}

std::set<std::string> command_lines(const std::string& command) {
    std::set<std::string> lines;
    std::FILE* pipe = popen(command.c_str(), "r");
    // A command that cannot be started gives an empty set. The caller checks that the expected
    // additions are not empty, so this does not pass for agreement.
    if (pipe == nullptr) return lines;
    char buffer[256];
    // A line longer than the buffer would arrive in pieces and be stored as several. The addresses
    // read here are far shorter.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.insert(line);
    }
    pclose(pipe);
    return lines;
}

// The node lines' addresses of a list, by awk alone: a Zone line is z:z/0, a Host or Region line
// net/0, any other line a node of the net last named.
std::string list_addresses(const std::string& path) {
    // The awk script carries z and n from line to line: "Zone,2" gives 2:2/0, then "Host,5020"
    // gives 2:5020/0, then ",1" gives 2:5020/1. Other keywords, such as Hub or Pvt, take the last
    // branch. The output is sorted because comm needs sorted input, and -u makes a repeated
    // address count once.
    return "awk -F, '{ sub(/\\r$/, \"\") } /^;/ || /^$/ || /^\\032/ { next } "
           "{ k = tolower($1); if (k == \"zone\") { z = $2; n = $2; f = 0 } "
           "else if (k == \"host\" || k == \"region\") { n = $2; f = 0 } else f = $2; "
           "print z \":\" n \"/\" f }' '" + path + "' | sort -u";
}

TEST(HistoryRealLists, TheAddedAndRemovedOf362To003AreThoseTheListsDiffer) {
    const char* folder = std::getenv("NODETOOLS_REAL_LISTS");
    if (folder == nullptr) GTEST_SKIP() << "NODETOOLS_REAL_LISTS names no folder of real lists";
    const std::filesystem::path lists(folder);
    const std::filesystem::path old_list = lists / "spool-fidonet-nodepatch__data__nodelist.362";
    const std::filesystem::path new_list = lists / "spool-fidonet-nodepatch__data__nodelist.003";
    if (!std::filesystem::exists(old_list) || !std::filesystem::exists(new_list))
        GTEST_SKIP() << "the 1996 pair is not in " << folder;
    TempDir dir;
    const std::string listbuild = program_path("NODETOOLS_LISTBUILD");
    // The older list has to be built first, since the second build records its differences from
    // what the folder then holds.
    ASSERT_EQ(run_program(listbuild, {"-q", old_list.string(), "2", "5020", "1"}, dir.path).status, 0);
    ASSERT_EQ(run_program(listbuild, {"-q", new_list.string(), "2", "5020", "1"}, dir.path).status, 0);
    Answer report = addrfind(dir, {"-q", "--changes", "1997-01-03"});
    ASSERT_EQ(report.status, 0) << report.err;
    std::set<std::string> added, removed;
    for (const std::string& line : lines_of(report.out)) {
        std::vector<std::string> fields;
        // Splits the line at its tabs and keeps empty fields. When no tab is left, tab is npos,
        // and substr takes the rest of the line as the last field.
        for (size_t from = 0, tab;; from = tab + 1) {
            tab = line.find('\t', from);
            fields.push_back(line.substr(from, tab == std::string::npos ? tab : tab - from));
            if (tab == std::string::npos) break;
        }
        ASSERT_GE(fields.size(), 3u);
        // The second field is the address and the third the event. Lines with another event, such
        // as changed, are passed over, because the comparison by awk sees addresses only.
        if (fields[2] == "added") added.insert(fields[1]);
        if (fields[2] == "removed") removed.insert(fields[1]);
    }
    TempDir work;
    const std::string before = work.file("before"), after = work.file("after");
    ASSERT_EQ(std::system((list_addresses(old_list.string()) + " > " + before).c_str()), 0);
    ASSERT_EQ(std::system((list_addresses(new_list.string()) + " > " + after).c_str()), 0);
    // comm -13 leaves the lines found only in the second file, the added nodes, and -23 those
    // found only in the first, the removed ones.
    std::set<std::string> expected_added = command_lines("comm -13 " + before + " " + after);
    std::set<std::string> expected_removed = command_lines("comm -23 " + before + " " + after);
    // Guards against both sides being empty, in which case the equality below would prove nothing.
    EXPECT_FALSE(expected_added.empty());
    EXPECT_EQ(added, expected_added);
    EXPECT_EQ(removed, expected_removed);
}

} // namespace
