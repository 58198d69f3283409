// Nodes.Ent and Nodes.Map seen from outside: every stored nodelist line kept whole beside its
// record, found from the record address through the map; nothing for the lines that are not
// stored, for a point list's lines or for macros; and -a adding to both files, or starting them
// afresh over a database that has none.
#include "tests/listbuild/listbuild_harness.h"

#include "common/node_entries.h"

namespace {

using RecordEntries = std::vector<std::pair<std::string, std::string>>;

// Each pair of Nodes.Map, in file order, as the record line and the entry line it leads to.
RecordEntries record_entries(const TempDir& dir) {
    const std::map<int32_t, std::string> records = data_lines(dir);
    const std::map<int32_t, std::string> entries = text_lines(dir, "Nodes.Ent");
    const std::string map = dir.read("Nodes.Map");
    EXPECT_EQ(map.size() % sizeof(EntryPair), 0u);
    RecordEntries found;
    for (size_t at = 0; at + sizeof(EntryPair) <= map.size(); at += sizeof(EntryPair)) {
        EntryPair pair;
        std::memcpy(&pair, map.data() + at, sizeof pair);
        auto record = records.find(entry_load_le32(pair.record));
        auto entry = entries.find(entry_load_le32(pair.entry));
        found.emplace_back(record == records.end() ? "<no record line>" : record->second,
                           entry == entries.end() ? "<no entry line>" : entry->second);
    }
    EXPECT_EQ(found.size(), entries.size()) << "Nodes.Ent holds lines no pair leads to";
    return found;
}

TEST(NodeEntries, TheMapIsPairsOfLittleEndianOffsets) {
    TempDir dir;
    ASSERT_EQ(compile(dir, ",664,Sys,Loc,John_Doe,1-555,9600,CM\n,665,S,L,Jane_Roe\n").status, 0);
    EXPECT_EQ(dir.read("Nodes.Ent"),
              ",664,Sys,Loc,John_Doe,1-555,9600,CM\r\n,665,S,L,Jane_Roe\r\n");
    // Records at 0 and 22 of Nodes.Dat, entries at 0 and 37 of Nodes.Ent.
    EXPECT_EQ(dir.read("Nodes.Map"), std::string("\0\0\0\0\0\0\0\0\x16\0\0\0\x25\0\0\0", 16));
}

// A line of 560 characters is read as two pieces of its own, each stored with its piece as the
// entry; the second begins with a comma and so is a node line.
TEST(NodeEntries, EveryStoredNodelistLineIsKeptWholeBesideItsRecord) {
    std::string first = ",664,Sys,Loc,Long_Op,-Unpublished-,9600,CM,U,";
    first += std::string(ENTRY_TEXT_LIMIT - first.size(), 'Z');
    const std::string second = ",665,Tail_BBS,Loc,Tail_Op,-Unpublished-,9600,XA";
    TempDir dir;
    RunResult run = compile(dir, ";A a comment\n"
                                 "Zone,2,Europe,Here,Zed_Coord,32-3-448,9600,CM,XX\n"
                                 "   Host,5020,Moscow,Here,Cy_Fox,7-095,9600,IBN,INA:h.example   \n"
                                 "Nodelist for Friday\n"
                                 ",1,Node_BBS,Here,Di_Orr,-Unpublished-,300,IBN:24555\n"
                                 "Point,7,Pt,Here,Ed_Fry\n"
                                 "Boss,2:5020/9\n"
                                 ",1,Boss_Point,Here,Flo_Gee,-Unpublished-,300,MO\n"
                                 "Host,5030,Kiev,Here\n" +
                                     first + second + "\n");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(
        record_entries(dir),
        (RecordEntries{
            {"2,1,0,0 Zed Coord", "Zone,2,Europe,Here,Zed_Coord,32-3-448,9600,CM,XX"},
            {"2,5020,0,0 Cy Fox", "Host,5020,Moscow,Here,Cy_Fox,7-095,9600,IBN,INA:h.example"},
            {"2,5020,1,0 Di Orr", ",1,Node_BBS,Here,Di_Orr,-Unpublished-,300,IBN:24555"},
            {"2,5020,1,7 Ed Fry", "Point,7,Pt,Here,Ed_Fry"},
            {"2,5020,9,1 Flo Gee", ",1,Boss_Point,Here,Flo_Gee,-Unpublished-,300,MO"},
            {"2,5030,0,0 (null)", "Host,5030,Kiev,Here"},
            {"2,5030,664,0 Long Op", first},
            {"2,5030,665,0 Tail Op", second},
        }));
}

TEST(NodeEntries, LinesLeftOutByTheFiltersHaveNoEntry) {
    TempDir dir;
    ASSERT_EQ(compile(dir,
                      "Zone,2,Z2,Loc,Z_Two\n,5,Sys,Loc,N_Five\nZone,3,Z3,Loc,Z_Three\n"
                      "Host,250,N,Loc,H_Three\n,7,Sys,Loc,N_Seven\n",
                      {"-z2", "-n250"})
                  .status,
              0);
    EXPECT_EQ(record_entries(dir), (RecordEntries{{"3,250,0,0 H Three", "Host,250,N,Loc,H_Three"},
                                                  {"3,250,7,0 N Seven", ",7,Sys,Loc,N_Seven"}}));
}

const char* const POINTS = "Karvel point list\n1,250,664,1 Pim_Ashby\n!SYSOP 1:250/664 Nell\n";

// A point list added with -a stores records but no entry; a nodelist added after it, entries
// whose records stand behind the old ones.
TEST(NodeEntries, AppendingAddsEntriesAndAPointListAddsNone) {
    TempDir dir;
    ASSERT_EQ(compile(dir, "Host,250,Net,Loc,Net_Host\n,664,Sys,Loc,Nell_Ashby\n").status, 0);
    const std::string entries = dir.read("Nodes.Ent");
    const std::string map = dir.read("Nodes.Map");
    dir.write("points.txt", POINTS);
    ASSERT_EQ(run_listbuild(dir, {"points.txt", "1", "250", "664", "-a"}).status, 0);
    EXPECT_EQ(data_texts(dir).size(), 4u);
    EXPECT_EQ(dir.read("Nodes.Ent"), entries);
    EXPECT_EQ(dir.read("Nodes.Map"), map);

    ASSERT_EQ(compile(dir, "Host,259,Net,Loc,Lys_Ormond\n", {"-a"}).status, 0);
    EXPECT_EQ(record_entries(dir),
              (RecordEntries{{"1,250,0,0 Net Host", "Host,250,Net,Loc,Net_Host"},
                             {"1,250,664,0 Nell Ashby", ",664,Sys,Loc,Nell_Ashby"},
                             {"1,259,0,0 Lys Ormond", "Host,259,Net,Loc,Lys_Ormond"}}));
}

// A database from before the entries lacks both files, or has lost one: what is left cannot be
// added to, and both start afresh with the added list's lines.
TEST(NodeEntries, ADatabaseWithoutBothFilesGetsThemAfresh) {
    for (const std::vector<std::string>& missing :
         {std::vector<std::string>{"Nodes.Ent", "Nodes.Map"}, {"Nodes.Ent"}, {"Nodes.Map"}}) {
        SCOPED_TRACE(missing.front() + (missing.size() > 1 ? " and " + missing.back() : ""));
        TempDir dir;
        ASSERT_EQ(compile(dir, "Host,250,Net,Loc,Net_Host\n,664,Sys,Loc,Nell_Ashby\n").status, 0);
        for (const std::string& name : missing)
            std::filesystem::remove(dir.file(name));
        ASSERT_EQ(compile(dir, "Host,259,Net,Loc,Lys_Ormond\n", {"-a"}).status, 0);
        EXPECT_EQ(data_texts(dir).size(), 3u);
        EXPECT_EQ(record_entries(dir),
                  (RecordEntries{{"1,259,0,0 Lys Ormond", "Host,259,Net,Loc,Lys_Ormond"}}));
    }
}

} // namespace
