// Nodes.Dat: record addresses in on-disk bytes, appending at the old length, and writes that
// fail for want of space, which leave the old database as it was.
#include "tests/listbuild/listbuild_harness.h"

#include <unistd.h>

#include "listbuild/listbuild.h"

namespace {

TEST(NodeDatabase, RecordAddressesCountEveryByteOnDisk) {
    TempDir dir;
    ASSERT_EQ(compile(dir, ",664,Sys,Loc,John_Doe\n,665,Sys,Loc,Jane_Roe\n").status, 0);
    EXPECT_EQ(dir.read("Nodes.Dat"), "1,250,664,0 John Doe\r\n1,250,665,0 Jane Roe\r\n");
    EXPECT_EQ(address_entries(dir), (KeyRecords{{"1,250,664,0", 0}, {"1,250,665,0", 22}}));
    EXPECT_EQ(name_entries(dir), (KeyRecords{{"JANE ROE", 22}, {"JOHN DOE", 0}}));
}

TEST(NodeDatabase, AppendingStartsAtTheOldLength) {
    TempDir dir;
    ASSERT_EQ(compile(dir, "", {"--allow-empty"}).status, 0);
    const std::string old_data = std::string(998, 'x') + "\r\n";
    dir.write("Nodes.Dat", old_data);
    ASSERT_EQ(compile(dir, ",664,Sys,Loc,John_Doe\n", {"-a"}).status, 0);
    EXPECT_EQ(dir.read("Nodes.Dat"), old_data + "1,250,664,0 John Doe\r\n");
    EXPECT_EQ(address_entries(dir), (KeyRecords{{"1,250,664,0", 1000}}));
    EXPECT_EQ(name_entries(dir), (KeyRecords{{"JOHN DOE", 1000}}));
}

// The files of a database, to compare before and after a run.
std::vector<std::string> database_bytes(const TempDir& dir) {
    std::vector<std::string> files;
    for (const char* name :
         {"Nodes.Dat", "Nodes.ADX", "Nodes.NDX", "Nodes.ZDX", "Nodes.Ent", "Nodes.Map"})
        files.push_back(dir.read(name));
    return files;
}

// Lines of about 500 bytes against index entries of 108: the text files reach the limit long
// before either index does, Nodes.Ent first, since each entry is a little longer than its
// record line. With 140 lines only the last buffers, written at the close, fail, and Nodes.Dat
// is closed first.
TEST(NodeDatabase, AFullDiskEndsTheRunAndKeepsTheOldDatabase) {
    constexpr rlim_t LIMIT = 65536;
    const std::pair<int, std::string> cases[] = {{400, "Nodes.Ent"}, {140, "Nodes.Dat"}};
    for (const auto& [lines, full] : cases) {
        SCOPED_TRACE(lines);
        std::string list;
        for (int n = 1; n <= lines; ++n)
            list += plain_node_line(n, "Op_" + std::string(480, 'a' + n % 26));
        TempDir dir;
        ASSERT_EQ(compile(dir, ",664,Sys,Loc,John_Doe\n").status, 0);
        const std::vector<std::string> old_files = database_bytes(dir);
        dir.write("list.txt", list);
        RunResult run = run_listbuild(dir, {"list.txt", "1", "250", "664"},
                                      [] { return child_limit_file_size(LIMIT); });
        EXPECT_EQ(run.status, 1);
        std::string tail = run.out.substr(run.out.size() - std::min<size_t>(run.out.size(), 80));
        EXPECT_TRUE(run.out.ends_with("% completed\r\nUnable to write " + full + "\n")) << tail;
        EXPECT_EQ(run.out.find("Finished"), std::string::npos);
        EXPECT_TRUE(database_bytes(dir) == old_files) << "the old database changed";
        EXPECT_FALSE(std::filesystem::exists(dir.file("Nodes.Tmp")));
    }
}

// Names of 99 letters make Nodes.NDX half again as large as Nodes.Dat and Nodes.Ent: only the
// index passes the limit, when its blocks go out at the close; with -a the old files are copies
// that already fill part of the limit.
TEST(NodeDatabase, AnIndexFailureKeepsTheOldDatabase) {
    std::string list;
    uint32_t seed = 1;
    for (int n = 1; n <= 2000; ++n) {
        std::string name;
        for (int i = 0; i < 99; ++i) {
            seed = seed * 1103515245u + 12345u;
            name += static_cast<char>('a' + (seed >> 16) % 10);
        }
        list += plain_node_line(n, name);
    }
    for (bool append : {false, true}) {
        SCOPED_TRACE(append ? "-a" : "fresh");
        TempDir dir;
        ASSERT_EQ(compile(dir, ",664,Sys,Loc,John_Doe\n").status, 0);
        const std::vector<std::string> old_files = database_bytes(dir);
        dir.write("list.txt", list);
        std::vector<std::string> args = {"list.txt", "1", "250", "664"};
        if (append) args.push_back("-a");
        RunResult run =
            run_listbuild(dir, args, [] { return child_limit_file_size(262144); });
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.out.find("\n  ERROR WHILE WRITING FILE - Record Number "), std::string::npos)
            << run.out.substr(run.out.size() - std::min<size_t>(run.out.size(), 80));
        EXPECT_TRUE(database_bytes(dir) == old_files) << "the old database changed";
        EXPECT_FALSE(std::filesystem::exists(dir.file("Nodes.Tmp")));
    }
}

// A list longer than record addresses reach is refused before the old database is touched
// (a sparse file: no disk is used).
TEST(NodeDatabase, AListPast2GiBIsRefused) {
    TempDir dir;
    ASSERT_EQ(compile(dir, ",664,Sys,Loc,John_Doe\n").status, 0);
    const std::vector<std::string> old_files = database_bytes(dir);
    dir.write("huge.lst", ",1,Sys,Loc,Ann_Lee\n");
    if (truncate(dir.file("huge.lst").c_str(), off_t{INT32_MAX} + 1) != 0)
        GTEST_SKIP() << "no files past 2 GiB here";
    RunResult run = run_listbuild(dir, {"huge.lst", "1", "250", "664"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.ends_with("\nhuge.lst is larger than the 2 GiB a node database can address\n"))
        << run.out;
    EXPECT_TRUE(database_bytes(dir) == old_files);
}

// The stream stands just below 2 GiB, as after a long run: a line that would end past the
// addresses records can hold is refused, not written where no key could reach it.
TEST(NodeDatabase, ALineThatWouldEndPast2GiBEndsTheRun) {
    TempDir dir;
    std::string path = dir.file("Nodes.Dat");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            static NodeDatabase database;
            if (!text_open(&database.data_file, path.c_str(), "w+t")) std::exit(2);
            database.data_file.base = INT32_MAX - 22;
            write_record_line(&database, "1,250,664,0 John Doe");
            write_record_line(&database, "1,250,665,0 Jane Roe");
            std::exit(0);
        },
        ::testing::ExitedWithCode(1),
        ::testing::Eq("\nNodes.Dat would pass the 2 GiB that record addresses reach\n"));
}

} // namespace
