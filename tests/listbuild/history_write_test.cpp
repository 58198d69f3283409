// The history as the weekly builds leave it, seen through the files and through AddrFind: each
// kind of change of a small series, the first build's baseline, a list that is not newer than
// the last day, the additions of -a, and the rebuild's failures and kills, after which no week
// is lost or recorded twice.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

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
