// ListBuild --history-import over the weekly series: the same history as the builds week by
// week, whatever the order and packing of the lists, the database's own files untouched; and
// what it refuses.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/listbuild/history_series.h"
#include "tests/support/archive_pack.h"

namespace {

using Files = std::map<std::string, std::string>;

Answer import(const TempDir& dir, std::vector<std::string> lists) {
    lists.insert(lists.begin(), "--history-import");
    return run_in(dir, "NODETOOLS_LISTBUILD", lists);
}

TEST(HistoryImport, GivesTheHistoryOfTheWeeklyBuildsAndTouchesNothingElse) {
    TempDir weekly;
    ASSERT_EQ(build_list(weekly, "nodelist.003", week1()).status, 0);
    ASSERT_EQ(build_list(weekly, "nodelist.010", week2()).status, 0);
    ASSERT_EQ(build_list(weekly, "nodelist.017", week3()).status, 0);

    // The database of the last week, without its history; the lists out of order, one packed.
    TempDir dir;
    dir.put(weekly.files());
    std::filesystem::remove(dir.path / "Nodes.Hst");
    std::filesystem::remove(dir.path / "Nodes.Hsn");
    std::string error;
    dir.write("nodelist.z10", pack_members(Packing::zip, {{"NODELIST.010", week2()}}, &error));
    ASSERT_EQ(error, "");
    const Files before = dir.files();
    Answer run = import(dir, {"nodelist.017", "nodelist.003", "nodelist.z10"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "History of 3 lists, 2025-01-03 to 2025-01-17: 9 events\n");
    EXPECT_EQ(dir.read("Nodes.Hst"), weekly.read("Nodes.Hst"));
    EXPECT_EQ(dir.read("Nodes.Hsn"), weekly.read("Nodes.Hsn"));
    Files after = dir.files();
    after.erase("Nodes.Hst");
    after.erase("Nodes.Hsn");
    EXPECT_TRUE(after == before);

    // The next weekly build goes on from the imported history as from the built one.
    ASSERT_EQ(build_list(dir, "nodelist.017", week3()).status, 0);
    EXPECT_EQ(dir.read("Nodes.Hst"), weekly.read("Nodes.Hst"));
}

TEST(HistoryImport, RefusesAnExistingHistoryTwoListsOfOneDayAndNoList) {
    TempDir dir;
    ASSERT_EQ(build_list(dir, "nodelist.003", week1()).status, 0);
    dir.write("nodelist.010", week2());
    dir.write("copy.010", week2());
    const Files before = dir.files();
    struct Case {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"-q", "nodelist.010"}, "ListBuild: Nodes.Hst: is there already: the import builds a "
                                 "history only where there is none\n"},
        {{"-q", "nodelist.010", "copy.010"},
         "ListBuild: copy.010: is of 2025-01-10, as nodelist.010 is\n"},
        {{"-q"}, "Usage: ListBuild --history-import [-d folder] [-q] list...\n"},
        {{"-q", "-x", "nodelist.010"},
         "ListBuild: -x: is no option of --history-import (-d folder, -q)\n"},
    };
    for (const Case& c : cases) {
        Answer run = import(dir, c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(dir.files() == before);
    }
    // -d names the database's folder; the lists stay where the user stands.
    TempDir elsewhere;
    std::filesystem::create_directory(elsewhere.path / "db");
    elsewhere.write("nodelist.010", week2());
    elsewhere.write("nodelist.003", week1());
    Answer run = import(elsewhere, {"-q", "-d", "db", "nodelist.010", "nodelist.003"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(elsewhere.exists("db/Nodes.Hst"));
}

} // namespace
