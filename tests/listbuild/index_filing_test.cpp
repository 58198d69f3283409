// How keys reach the two indexes: equal names kept newest first, a repeated address kept for
// its first line, -a joining new keys to the trees already on disk, and the same files under
// every size of the block cache.
#include "tests/listbuild/listbuild_harness.h"

#include <fstream>
#include <set>
#include <unistd.h>

#include "listbuild/listbuild.h"

namespace {

// Covers both ways of filing duplicates: Ann Lee appears on nodes 1, 2 and 4 and must give three
// name entries, while address 1,250,3,0 appears twice and must give one address entry.
TEST(IndexFiling, EqualNamesAreAllKeptAndARepeatedAddressKeepsItsFirstLine) {
    TempDir dir;
    RunResult run = compile(dir, ",1,Sys,Loc,Ann_Lee\n"
                                 ",2,Sys,Loc,Ann_Lee\n"
                                 ",3,Sys,Loc,Bob_Ray\n"
                                 ",3,Sys,Loc,Cy_Fox\n"
                                 ",4,Sys,Loc,Ann_Lee\n");
    ASSERT_EQ(run.status, 0) << run.out;
    // The data file keeps both lines for node 3; a repeated address is refused by the address
    // index, not by Nodes.Dat.
    EXPECT_EQ(data_texts(dir), (std::vector<std::string>{"1,250,1,0 Ann Lee", "1,250,2,0 Ann Lee",
                                                         "1,250,3,0 Bob Ray", "1,250,3,0 Cy Fox",
                                                         "1,250,4,0 Ann Lee"}));
    // The order matters here, unlike in expect_database, which sorts both sides: node 4 was read
    // last, so it comes first among the equal names.
    EXPECT_EQ(keyed_lines(dir, name_entries(dir)), (KeyLines{{"ANN LEE", "1,250,4,0 Ann Lee"},
                                                             {"ANN LEE", "1,250,2,0 Ann Lee"},
                                                             {"ANN LEE", "1,250,1,0 Ann Lee"},
                                                             {"BOB RAY", "1,250,3,0 Bob Ray"},
                                                             {"CY FOX", "1,250,3,0 Cy Fox"}}));
    // Cy Fox is absent from this index, because Bob Ray's line claimed 1,250,3,0 first. His line
    // can still be reached by name.
    EXPECT_EQ(keyed_lines(dir, address_entries(dir)),
              (KeyLines{{"1,250,1,0", "1,250,1,0 Ann Lee"},
                        {"1,250,2,0", "1,250,2,0 Ann Lee"},
                        {"1,250,3,0", "1,250,3,0 Bob Ray"},
                        {"1,250,4,0", "1,250,4,0 Ann Lee"}}));
}

// Enough keys for trees of several levels, so that appending must find and split blocks that
// the first run wrote.
std::string many_nodes(int first, int count, const char* prefix) {
    std::string list = "Host,250,Net,Loc,Net_Host\n";
    for (int n = first; n < first + count; ++n)
        list += plain_node_line(n, std::string(prefix) + "_Operator_" + std::to_string(n % 97));
    return list;
}

TEST(IndexFiling, AppendingAddsLinesAtTheOldLengthAndJoinsTheTrees) {
    TempDir dir;
    ASSERT_EQ(compile(dir, many_nodes(1, 600, "First")).status, 0);
    size_t old_length = dir.read("Nodes.Dat").size();
    std::string old_data = dir.read("Nodes.Dat");

    // Nodes 400 to 600 occur in both runs, so the second run brings 201 node addresses the index
    // already holds, plus the Host's, and 399 new ones.
    RunResult run = compile(dir, many_nodes(400, 600, "Second"), {"-a"});
    ASSERT_EQ(run.status, 0) << run.out;
    std::string data = dir.read("Nodes.Dat");
    // The old bytes must survive unchanged, since the records in the existing index entries are
    // byte offsets into them.
    EXPECT_EQ(data.substr(0, old_length), old_data);
    std::map<int32_t, std::string> lines = data_lines(dir);
    ASSERT_EQ(lines.size(), 1202u);
    ASSERT_TRUE(lines.contains(static_cast<int32_t>(old_length)));
    EXPECT_EQ(lines[static_cast<int32_t>(old_length)], "1,250,0,0 Net Host");

    // Every name points at a line with that name; each address at the first line holding it.
    KeyRecords names = name_entries(dir);
    EXPECT_EQ(names.size(), 1202u);
    // Compares keys alone, so equal names may stand in any order here.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(),
                               [](const auto& a, const auto& b) { return a.first < b.first; }));
    std::multiset<int32_t> named;
    for (const auto& [key, record] : names) {
        ASSERT_TRUE(lines.contains(record)) << key;
        // The address part holds no blank, so the first blank marks the start of the name.
        std::string name = lines[record].substr(lines[record].find(' ') + 1);
        for (char& c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(key, name);
        named.insert(record);
    }
    // No record occurs twice. With 1202 entries and 1202 lines, this means each line is filed
    // under its name exactly once.
    EXPECT_EQ(named.size(), std::set<int32_t>(named.begin(), named.end()).size());

    KeyRecords addresses = address_entries(dir);
    ASSERT_EQ(addresses.size(), 1000u); // 1,250,0,0 and nodes 1 to 999
    for (const auto& [key, record] : addresses) {
        ASSERT_TRUE(lines.contains(record)) << key;
        EXPECT_TRUE(lines[record].starts_with(key + " ")) << key;
        // Skips the six characters of "1,250,", and stoi stops at the next comma: "1,250,73,0"
        // gives 73.
        int node = std::stoi(key.substr(6));
        // Nodes up to 600, the Host's 0 included, must still point into the first run's part of
        // the file, even where the second run repeated them.
        EXPECT_EQ(record < static_cast<int32_t>(old_length), node <= 600) << key;
    }
}

TEST(IndexFiling, TheSameListAppendedTwiceFindsTheNewerLineFirstByName) {
    TempDir dir;
    const std::string list = ",5,Sys,Loc,Dee_Eff\n";
    ASSERT_EQ(compile(dir, list).status, 0);
    ASSERT_EQ(compile(dir, list, {"-a"}).status, 0);
    // The first line is 17 characters plus CR LF, so the appended one starts at byte 19.
    EXPECT_EQ(name_entries(dir), (KeyRecords{{"DEE EFF", 19}, {"DEE EFF", 0}}));
    EXPECT_EQ(address_entries(dir), (KeyRecords{{"1,250,5,0", 0}}));
}

// With split_limit 40 a block holds three short entries, so ascending keys reach the full
// depth after a few hundred; the key refused then must end the run, while a repeated address
// is still dropped without a word.
TEST(IndexFiling, AKeyRefusedForANinthLevelEndsTheRun) {
    struct Case {
        int16_t duplicates;
        const char* message;
    };
    for (const Case& c :
         {Case{1, "\nNodes.NDX is full: its tree would need more than eight levels\n"},
          Case{0, "\nNodes.ADX is full: its tree would need more than eight levels\n"}}) {
        SCOPED_TRACE(c.message);
        TempDir dir;
        std::string path = dir.file("deep.idx");
        EXPECT_EXIT(
            {
                dup2(2, 1);
                index_engine_reset();
                split_limit = 40;
                combine_limit = 20;
                static NodeDatabase database;
                IndexDesc* desc = c.duplicates ? &database.name_index : &database.address_index;
                index_create(path.c_str(), desc, c.duplicates);
                char key[8];
                for (int n = 0; n < 100000; ++n) {
                    std::snprintf(key, sizeof key, "%05d", n);
                    if (c.duplicates) {
                        add_name_key(&database, key, n);
                    } else {
                        add_address_key(&database, key, n);
                        add_address_key(&database, key, n + 1);
                    }
                }
                std::exit(0);
            },
            ::testing::ExitedWithCode(1), ::testing::Eq(c.message));
    }
}

// Indexes of about 2.5 MiB fill a cache of 1 MiB, which then writes its dirty blocks back
// while the list is read: more positioned writes, the same files. A value that is no whole
// number leaves the default, which holds both indexes whole.
TEST(IndexFiling, EveryCacheSettingGivesTheSameFiles) {
    const std::string list = generated_nodelist(40000, 3);
    auto build = [&](const char* setting, long* writes) {
        TempDir dir;
        dir.write("list.txt", list);
        const std::string log = (dir.path / "calls.log").string();
        RunResult run = run_listbuild(dir, {"list.txt", "1", "250", "664"}, [=] {
            return (setting == nullptr || setenv("LISTBUILD_CACHE", setting, 1) == 0) &&
                   child_preload(NODETOOLS_FAULT_SHIM) &&
                   setenv("NODETOOLS_FAULT_LOG", log.c_str(), 1) == 0;
        });
        EXPECT_EQ(run.status, 0) << run.out;
        *writes = 0;
        std::ifstream calls(log);
        for (std::string line; std::getline(calls, line);)
            if (line.starts_with("called pwrite ")) ++*writes;
        std::filesystem::remove(log);
        return dir.files();
    };
    long default_writes;
    const auto expected = build(nullptr, &default_writes);
    ASSERT_GT(expected.at("Nodes.NDX").size() + expected.at("Nodes.ADX").size(), 2u << 20);
    struct Case {
        const char* setting;
        bool smallest;
    };
    const Case cases[] = {{"0", true}, {"1", true},    {"32", false}, {"999999999999", false},
                          {"", false}, {"16x", false}, {"-4", false}, {"abc", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("LISTBUILD_CACHE=") + c.setting);
        long writes;
        EXPECT_TRUE(build(c.setting, &writes) == expected);
        if (c.smallest)
            EXPECT_GT(writes, default_writes) << "the cache did not fill";
        else
            EXPECT_EQ(writes, default_writes);
    }
}

} // namespace
