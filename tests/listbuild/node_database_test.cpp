// Nodes.Dat: record addresses in on-disk bytes, appending at the old length, and a write that
// fails for want of space, in Nodes.Dat or in an index.
#include "tests/listbuild/listbuild_harness.h"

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
    ASSERT_EQ(compile(dir, "").status, 0);
    const std::string old_data = std::string(998, 'x') + "\r\n";
    dir.write("Nodes.Dat", old_data);
    ASSERT_EQ(compile(dir, ",664,Sys,Loc,John_Doe\n", {"-a"}).status, 0);
    EXPECT_EQ(dir.read("Nodes.Dat"), old_data + "1,250,664,0 John Doe\r\n");
    EXPECT_EQ(address_entries(dir), (KeyRecords{{"1,250,664,0", 1000}}));
    EXPECT_EQ(name_entries(dir), (KeyRecords{{"JOHN DOE", 1000}}));
}

// Lines of about 500 bytes against index entries of 108: Nodes.Dat reaches the limit long
// before either index does. With 140 lines only the last buffer, written at the close, fails.
TEST(NodeDatabase, AFullDiskEndsTheRunWithoutTheFinishingLine) {
    constexpr rlim_t LIMIT = 65536;
    for (int lines : {400, 140}) {
        SCOPED_TRACE(lines);
        std::string list;
        for (int n = 1; n <= lines; ++n)
            list +=
                "," + std::to_string(n) + ",Sys,Loc,Op_" + std::string(480, 'a' + n % 26) + "\n";
        TempDir dir;
        dir.write("list.txt", list);
        RunResult run = run_listbuild(dir, {"list.txt", "1", "250", "664"},
                                      [] { return child_limit_file_size(LIMIT); });
        EXPECT_EQ(run.status, 1);
        std::string tail = run.out.substr(run.out.size() - std::min<size_t>(run.out.size(), 80));
        EXPECT_TRUE(run.out.ends_with("% completed\r\nUnable to write Nodes.Dat\n")) << tail;
        EXPECT_EQ(run.out.find("Finished"), std::string::npos);
        std::string data = dir.read("Nodes.Dat");
        EXPECT_LE(data.size(), LIMIT);

        // The index headers were not written: no key leads past what reached the disk.
        for (const KeyRecords& entries : {name_entries(dir), address_entries(dir)})
            for (const auto& [key, record] : entries) {
                size_t end = data.find("\r\n", static_cast<size_t>(record));
                EXPECT_NE(end, std::string::npos) << key << " points past the written lines";
            }
    }
}

// Names of 99 letters fill Nodes.NDX faster than Nodes.Dat, so the index reaches the limit
// while lines still wait in the buffer of Nodes.Dat.
TEST(NodeDatabase, AnIndexFailureKeepsEveryLineAlreadyWritten) {
    std::string list, records;
    uint32_t seed = 1;
    for (int n = 1; n <= 2000; ++n) {
        std::string name;
        for (int i = 0; i < 99; ++i) {
            seed = seed * 1103515245u + 12345u;
            name += static_cast<char>('a' + (seed >> 16) % 10);
        }
        list += "," + std::to_string(n) + ",Sys,Loc," + name + "\n";
        records += "1,250," + std::to_string(n) + ",0 " + name + "\r\n";
    }
    TempDir dir;
    dir.write("list.txt", list);
    RunResult run = run_listbuild(dir, {"list.txt", "1", "250", "664"},
                                  [] { return child_limit_file_size(131072); });
    EXPECT_EQ(run.status, 1);
    ASSERT_NE(run.out.find("\n  ERROR WHILE WRITING FILE - Record Number "), std::string::npos)
        << run.out.substr(run.out.size() - std::min<size_t>(run.out.size(), 80));
    // The line whose key failed was written before its keys, so it is one more than the figures.
    size_t figures = 0;
    for (size_t at = run.out.find("% completed\r"); at != std::string::npos;
         at = run.out.find("% completed\r", at + 1))
        ++figures;
    std::string data = dir.read("Nodes.Dat");
    size_t end = 0;
    for (size_t line = 0; line <= figures; ++line)
        end = records.find("\r\n", end) + 2;
    EXPECT_EQ(data.size(), end);
    EXPECT_TRUE(data == records.substr(0, end)) << "Nodes.Dat is not the lines written";
}

// Blocks rewritten in place wait in the engine's cache until the indexes close: a rewrite
// past the limit must still fail the run there. Ascending names put every new leaf at the end
// of Nodes.NDX, so the last block is the leaf that a name after them all goes into.
TEST(NodeDatabase, ABlockRewrittenPastTheLimitFailsTheRunWhenTheIndexesClose) {
    std::string list, more = ",2001,Sys,Loc,Zed_" + std::string(95, 'z') + "\n";
    for (int n = 1; n <= 2000; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "Op_%04d_", n);
        list += "," + std::to_string(n) + ",Sys,Loc," + name + std::string(91, 'a') + "\n";
        if (n % 100 == 0 && n <= 800)
            more += "," + std::to_string(2001 + n / 100) + ",Sys,Loc," + name +
                    std::string(91, 'b') + "\n";
    }
    TempDir dir;
    ASSERT_EQ(compile(dir, list).status, 0);
    constexpr rlim_t LIMIT = 300000;
    const size_t name_index = dir.read("Nodes.NDX").size();
    ASSERT_LT(dir.read("Nodes.Dat").size() + more.size() * 2, LIMIT);
    ASSERT_GT(name_index - BLOCK_SIZE, LIMIT);

    dir.write("more.txt", more);
    RunResult run = run_listbuild(dir, {"more.txt", "1", "250", "664", "-a"},
                                  [] { return child_limit_file_size(LIMIT); });
    EXPECT_EQ(run.status, 1);
    const std::string failure = "\n  ERROR WHILE WRITING FILE - Record Number " +
                                std::to_string(name_index - BLOCK_SIZE) + "\n";
    EXPECT_TRUE(run.out.ends_with(failure))
        << run.out.substr(run.out.size() - std::min<size_t>(run.out.size(), 80));
}

} // namespace
