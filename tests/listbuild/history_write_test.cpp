// The history as the weekly builds leave it, seen through the files and through AddrFind: each
// kind of change of a small series, the first build's baseline, a list that is not newer than
// the last day, the additions of -a, and the rebuild's failures and kills, after which no week
// is lost or recorded twice.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "tests/listbuild/history_series.h"

namespace {

using Files = std::map<std::string, std::string>;

Answer addrfind(const TempDir& dir, const std::vector<std::string>& args) {
    return run_in(dir, "NODETOOLS_ADDRFIND", args);
}

TEST(HistoryBuild, EachKindOfChangeIsRecordedOnTheNewListsDay) {
    TempDir dir;
    ASSERT_EQ(build_list(dir, "nodelist.003", week1()).status, 0);
    EXPECT_EQ(recorded_days(dir), "days 2025-01-03");
    EXPECT_EQ(lines_of(dir.read("Nodes.Hst")).size(), 2u) << "the baseline records no event";

    ASSERT_EQ(build_list(dir, "nodelist.010", week2()).status, 0);
    Answer changes = addrfind(dir, {"-q", "--changes"});
    EXPECT_EQ(changes.status, 0) << changes.err;
    EXPECT_EQ(lines_of(changes.out), week2_changes());
    // The same report asked by its day, and the baseline's, which has none.
    EXPECT_EQ(addrfind(dir, {"-q", "--changes", "2025-01-10"}).out, changes.out);
    Answer baseline = addrfind(dir, {"-q", "--changes", "2025-01-03"});
    EXPECT_EQ(baseline.status, 0);
    EXPECT_EQ(baseline.out, "");
    EXPECT_EQ(addrfind(dir, {"-q", "--changes", "2025-01-04"}).status, 2);

    ASSERT_EQ(build_list(dir, "nodelist.017", week3()).status, 0);
    EXPECT_EQ(recorded_days(dir), "days 2025-01-03 2025-01-10 2025-01-17");
    Answer timeline = addrfind(dir, {"-q", "--history", "2:5020/1"});
    EXPECT_EQ(timeline.status, 0);
    EXPECT_EQ(lines_of(timeline.out),
              (std::vector<std::string>{
                  "2025-01-10\t2:5020/1\tchanged\tsystem\tSys_One\tSys_Uno",
                  "2025-01-10\t2:5020/1\tchanged\tflag\tIBN\t",
                  "2025-01-10\t2:5020/1\tchanged\tflag\t\tINA:one.example",
                  "2025-01-17\t2:5020/1\tchanged\tphone\t7-495-1\t7-495-9",
              }));
    // The Zone line's node at its real address, 2:2/0, never changed.
    EXPECT_EQ(addrfind(dir, {"-q", "--history", "2:2/0"}).status, 2);
    EXPECT_EQ(addrfind(dir, {"-q", "--history", "5030/4"}).out, "2025-01-10\t2:5030/4\tadded\n");
}

// A list of the last day or before: the database is built from it all the same, the history
// left as it was, and the run says so in one line. The same list built again says nothing.
TEST(HistoryBuild, AListNotAfterTheLastDayLeavesTheHistoryAndSaysSo) {
    TempDir dir, fresh;
    ASSERT_EQ(build_list(dir, "nodelist.003", week1()).status, 0);
    ASSERT_EQ(build_list(dir, "nodelist.010", week2()).status, 0);
    const std::string history = dir.read("Nodes.Hst"), state = dir.read("Nodes.Hsn");

    RunResult again = build_list(dir, "nodelist.010", week2());
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out.find("History"), std::string::npos);

    RunResult older = build_list(dir, "nodelist.003", week1());
    EXPECT_EQ(older.status, 0);
    EXPECT_TRUE(older.out.ends_with("Finished\nHistory not written: nodelist.003 is of "
                                    "2025-01-03, not after 2025-01-10, the last day recorded\n"))
        << older.out;
    Answer quiet = run_in(dir, "NODETOOLS_LISTBUILD", {"-q", "nodelist.003", "2", "5020", "1"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "ListBuild: nodelist.003: history not written: the list is of "
                         "2025-01-03, not after 2025-01-10, the last day recorded\n");
    EXPECT_EQ(dir.read("Nodes.Hst"), history);
    EXPECT_EQ(dir.read("Nodes.Hsn"), state);
    ASSERT_EQ(build_list(fresh, "nodelist.003", week1()).status, 0);
    for (const char* name : {"Nodes.Dat", "Nodes.ADX", "Nodes.NDX", "Nodes.Ent"})
        EXPECT_EQ(dir.read(name), fresh.read(name)) << name;

    // The next week compares with the week recorded last, not with the database refused.
    ASSERT_EQ(build_list(dir, "nodelist.017", week3()).status, 0);
    EXPECT_EQ(lines_of(addrfind(dir, {"-q", "--changes"}).out),
              std::vector<std::string>{"2025-01-17\t2:5020/1\tchanged\tphone\t7-495-1\t7-495-9"});
}

// Points added with -a, under a Boss line, join the last day's events; a run with -a removes
// nothing, and a database without a history gets none from an addition alone.
TEST(HistoryBuild, AnAdditionAddsItsPointsEventsToTheLastDay) {
    const std::string points = "Boss,2:5020/1\n,1,Point_One,Moscow,Anna_Smirnova,-Unpublished-,300,MO\n"
                               ",2,Point_Two,Moscow,Boris_Orlov,-Unpublished-,300,MO\n";
    TempDir dir;
    ASSERT_EQ(build_list(dir, "points.txt", points).status, 0);
    ASSERT_EQ(build_list(dir, "points.txt", points, {"-a"}).status, 0);
    std::filesystem::remove(dir.path / "Nodes.Hst");
    std::filesystem::remove(dir.path / "Nodes.Hsn");
    ASSERT_EQ(build_list(dir, "points.txt", points, {"-a"}).status, 0);
    EXPECT_FALSE(dir.exists("Nodes.Hst"));

    ASSERT_EQ(build_list(dir, "nodelist.010", week2()).status, 0);
    ASSERT_EQ(build_list(dir, "points.txt", points, {"-a"}).status, 0);
    std::string changed = points;
    changed.replace(changed.find("300,MO\n,2"), 6, "9600,MO");
    changed.erase(changed.find(",2,Point_Two"));
    ASSERT_EQ(build_list(dir, "points.txt", changed, {"-a"}).status, 0);
    EXPECT_EQ(lines_of(addrfind(dir, {"-q", "--changes"}).out),
              (std::vector<std::string>{"2025-01-10\t2:5020/1.1\tadded",
                                        "2025-01-10\t2:5020/1.1\tchanged\tspeed\t300\t9600",
                                        "2025-01-10\t2:5020/1.2\tadded"}));
    EXPECT_EQ(recorded_days(dir), "days 2025-01-10");
}

Files history_files(const TempDir& dir) {
    return {{"Nodes.Hst", dir.read("Nodes.Hst")}, {"Nodes.Hsn", dir.read("Nodes.Hsn")}};
}

// A list of some 40,000 nodes in nets out of order, far more than the build sorts in memory at
// once; nodes 2:5020/1 and 2:5020/2 are listed again at its end, where the first listing must
// stay. The second week changes a net of nodes, drops and adds some, and changes only the
// second listing of 2:5020/1 but the first of 2:5020/2.
std::string large_week(bool second) {
    std::string list =
        second ? dated_header("January 10, 2025", 10) : dated_header("January 3, 2025", 3);
    list += "Zone,2,Zone_Two,Europe,Zed_Keeper,7-000,9600,CM\n"
            "Host,5020,Moscow_Net,Moscow,Net_Keeper,7-495-0,9600,CM\n";
    list += second ? ",1,First_Copy,Moscow,Ivan_Petrov,7-495-1,9600,CM\n"
                     ",2,Changed_Copy,Moscow,Olga_Ivanova,7-495-2,9600,CM\n"
                   : ",1,First_Copy,Moscow,Ivan_Petrov,7-495-1,9600,CM\n"
                     ",2,First_Copy,Moscow,Olga_Ivanova,7-495-2,9600,CM\n";
    for (int i = 0; i < 400; ++i) {
        int net = 100 + (i * 7919) % 400;
        list += "Host," + std::to_string(net) + ",Net_" + std::to_string(net) +
                ",Somewhere,Net_Keeper,7-000-" + std::to_string(net) + ",9600,CM\n";
        for (int node = 1; node <= 100; ++node) {
            if (second && node == 50 + net % 7) continue;
            std::string speed = second && net % 50 == 0 ? "33600" : "9600";
            list += "," + std::to_string(node) + ",System_" + std::to_string(node) +
                    "_Of_Net,Some_Town_Far_Away,Sysop_Name," + std::to_string(net) + "-" +
                    std::to_string(node) + "," + speed + ",CM,XA,V34\n";
        }
        if (second && net % 40 == 0) list += ",777,Newcomer,Town,New_Sysop,7-1,9600\n";
    }
    list += "Host,5020,Moscow_Net,Moscow,Net_Keeper,7-495-0,9600,CM\n";
    list += second ? ",1,Changed_Copy,Moscow,Ivan_Petrov,7-495-1,9600,CM\n"
                   : ",1,Second_Copy,Moscow,Ivan_Petrov,7-495-1,9600,CM\n";
    list += ",2,Second_Copy,Moscow,Olga_Ivanova,7-495-2,9600,CM\n";
    return list;
}

// The weekly builds of a large list leave the history that the import, which sorts and compares
// in memory, gives for the same lists.
TEST(HistoryBuild, ALargeListsHistoryIsTheImportsOfTheSameLists) {
    TempDir weekly, imported;
    ASSERT_EQ(build_list(weekly, "nodelist.003", large_week(false)).status, 0);
    ASSERT_EQ(build_list(weekly, "nodelist.010", large_week(true)).status, 0);
    imported.write("nodelist.003", large_week(false));
    imported.write("nodelist.010", large_week(true));
    Answer run = run_in(imported, "NODETOOLS_LISTBUILD",
                        {"--history-import", "nodelist.010", "nodelist.003"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(history_files(weekly) == history_files(imported));

    Answer changes = addrfind(weekly, {"-q", "--changes"});
    std::vector<std::string> lines = lines_of(changes.out);
    auto count = [&](const std::string& what) {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(what) != std::string::npos;
        });
    };
    EXPECT_EQ(count("\tremoved"), 400);
    EXPECT_EQ(count("\tadded"), 10);
    EXPECT_EQ(count("\tspeed\t9600\t33600"), 8 * 99);
    EXPECT_EQ(addrfind(weekly, {"-q", "--history", "2:5020/1"}).status, 2);
    EXPECT_EQ(addrfind(weekly, {"-q", "--history", "2:5020/2"}).out,
              "2025-01-10\t2:5020/2\tchanged\tsystem\tFirst_Copy\tChanged_Copy\n");
    // Sorted: the reader finds each address by a binary search.
    std::vector<std::string> state = lines_of(weekly.read("Nodes.Hsn"));
    EXPECT_TRUE(std::is_sorted(state.begin() + 1, state.end()));
    EXPECT_EQ(state.size(), 1 + 4 + 400 * (1 + 99) + 10u);
}

// The lists of one run are each compared with the state the one before left; a last list the
// history refuses leaves the state of the lists before it.
TEST(HistoryBuild, ARefusedLastListOfARunLeavesTheStateOfTheListsBefore) {
    const std::string points =
        "Boss,2:5020/1\n,1,Point_One,Moscow,Anna_Smirnova,-Unpublished-,300,MO\n";
    TempDir dir, fresh;
    for (const TempDir* folder : {&dir, &fresh})
        ASSERT_EQ(build_list(*folder, "nodelist.003", week1()).status, 0);
    dir.write("points.txt", points);
    fresh.write("points.txt", points);
    dir.write("old.003", week1());
    RunResult refused =
        build_list(dir, "nodelist.010", week2(), {"-l", "points.txt", "-l", "old.003"});
    ASSERT_EQ(refused.status, 0) << refused.out;
    EXPECT_TRUE(refused.out.ends_with("Finished\nHistory not written: old.003 is of 2025-01-03, "
                                      "before 2025-01-10, the last day recorded\n"))
        << refused.out;
    ASSERT_EQ(build_list(fresh, "nodelist.010", week2(), {"-l", "points.txt"}).status, 0);
    EXPECT_TRUE(history_files(dir) == history_files(fresh));
    std::vector<std::string> changes = lines_of(addrfind(dir, {"-q", "--changes"}).out);
    EXPECT_EQ(changes.back(), "2025-01-10\t2:5030/4\tadded");
    EXPECT_NE(std::find(changes.begin(), changes.end(), "2025-01-10\t2:5020/1.1\tadded"),
              changes.end());
}

// A state that is not one ListBuild wrote, damaged at its start, in its middle or at its end,
// ends the run and leaves the history and the database as they were.
TEST(HistoryBuild, ADamagedStateEndsTheRunAndChangesNothing) {
    TempDir start;
    ASSERT_EQ(build_list(start, "nodelist.003", week1()).status, 0);
    start.write("nodelist.010", week2());
    const std::string good = start.read("Nodes.Hsn");
    const size_t second_node = good.find('\n', good.find('\n') + 1) + 1;
    struct Case {
        const char* what;
        std::string state;
    } cases[] = {
        {"empty", ""},
        {"another magic", "NodeHistoryState 2" + good.substr(good.find('\n'))},
        {"the magic alone, unended", "NodeHistoryState 1"},
        {"a short line in the middle",
         good.substr(0, second_node) + "00002:05020\n" + good.substr(second_node)},
        {"a kind neither n nor a",
         good.substr(0, second_node + 24) + "x" + good.substr(second_node + 25)},
        {"the last line unended", good.substr(0, good.size() - 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.put(start.files());
        dir.write("Nodes.Hsn", c.state);
        const Files before = dir.files();
        RunResult run = run_program(program_path("NODETOOLS_LISTBUILD"),
                                    {"nodelist.010", "2", "5020", "1"}, dir.path);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.out.ends_with("\nNodes.Hsn is damaged: not a history ListBuild wrote\n"))
            << run.out;
        Files after = dir.files();
        after.erase("Nodes.Lck");
        Files expected = before;
        expected.erase("Nodes.Lck");
        EXPECT_TRUE(after == expected);
    }
}

// Week 3 over the history of weeks 1 and 2, failed at each call on the history's files and at
// each rename, or killed there: the run leaves the history of two weeks or of three, and the
// next build of week 3 leaves that of three, each day once.
TEST(HistoryBuild, AFailedOrKilledRebuildLosesNoWeekAndRecordsNoneTwice) {
    TempDir start;
    ASSERT_EQ(build_list(start, "nodelist.003", week1()).status, 0);
    ASSERT_EQ(build_list(start, "nodelist.010", week2()).status, 0);
    start.write("nodelist.017", week3());
    const Files before = start.files();
    const Files two_weeks = history_files(start);
    Files three_weeks;
    {
        TempDir clean;
        clean.put(before);
        ASSERT_EQ(build_list(clean, "nodelist.017", week3()).status, 0);
        three_weeks = history_files(clean);
    }

    // Which calls a clean run makes, as the fault library counts them.
    TempDir logs;
    std::map<std::string, std::vector<std::string>> calls;
    {
        TempDir dir;
        dir.put(before);
        std::string log = logs.file("count");
        ASSERT_EQ(run_program(program_path("NODETOOLS_LISTBUILD"), {"nodelist.017", "2", "5020", "1"},
                              dir.path, [&] {
                                  return child_preload(NODETOOLS_FAULT_SHIM) &&
                                         setenv("NODETOOLS_FAULT", "", 1) == 0 &&
                                         setenv("NODETOOLS_FAULT_LOG", log.c_str(), 1) == 0;
                              })
                      .status,
                  0);
        std::ifstream in(log);
        std::string word, call, path;
        long k;
        while (in >> word >> call >> k && std::getline(in >> std::ws, path))
            calls[call].push_back(path);
    }
    std::vector<std::string> faults;
    for (const char* call : {"open", "write", "fsync", "close", "rename"}) {
        const std::vector<std::string>& paths = calls[call];
        for (size_t k = 1; k <= paths.size(); ++k) {
            bool on_history = paths[k - 1].find("Nodes.Hs") != std::string::npos;
            if (!on_history && std::string(call) != "rename") continue;
            for (const char* how : {"5", "kill"})
                faults.push_back(std::string(call) + ":" + std::to_string(k) + ":" + how);
        }
    }
    ASSERT_GT(faults.size(), 20u) << "the history's calls were not counted";
    int failed = 0;
    for (const std::string& fault : faults) {
        SCOPED_TRACE(fault);
        TempDir dir;
        dir.put(before);
        RunResult run = run_program(program_path("NODETOOLS_LISTBUILD"),
                                    {"nodelist.017", "2", "5020", "1"}, dir.path, [&] {
                                        return child_preload(NODETOOLS_FAULT_SHIM) &&
                                               setenv("NODETOOLS_FAULT", fault.c_str(), 1) == 0;
                                    });
        if (run.status != 0) ++failed;
        // A run killed between its renames leaves them for the next run to finish.
        if (!dir.exists("Nodes.Tmp/Ready")) {
            Files left = history_files(dir);
            EXPECT_TRUE(left == two_weeks || left == three_weeks);
        }
        RunResult next = build_list(dir, "nodelist.017", week3());
        EXPECT_EQ(next.status, 0) << next.out;
        EXPECT_EQ(next.out.find("History not written"), std::string::npos);
        EXPECT_TRUE(history_files(dir) == three_weeks);
        EXPECT_EQ(recorded_days(dir), "days 2025-01-03 2025-01-10 2025-01-17");
    }
    EXPECT_GT(failed, static_cast<int>(faults.size()) / 2) << "the faults did not fire";
}

} // namespace
