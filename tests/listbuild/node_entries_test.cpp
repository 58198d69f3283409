// Nodes.Ent and Nodes.Map seen from outside: every stored nodelist line kept whole beside its
// record, found from the record address through the map, whose header ties it to the Nodes.Dat
// and Nodes.Ent it was written with; nothing for the lines that are not stored, for a point
// list's lines or for macros; and -a adding to both files, or starting them afresh over a
// database whose side files are missing or do not fit it.
#include "tests/listbuild/listbuild_harness.h"

#include <functional>

#include "common/node_entries.h"

namespace {

using RecordEntries = std::vector<std::pair<std::string, std::string>>;

// Each pair of Nodes.Map, in file order, as the record line and the entry line it leads to;
// the header must describe the files as they are.
RecordEntries record_entries(const TempDir& dir) {
    const std::map<int32_t, std::string> records = data_lines(dir);
    const std::map<int32_t, std::string> entries = text_lines(dir, "Nodes.Ent");
    const std::string map = dir.read("Nodes.Map");
    const std::string data = dir.read("Nodes.Dat");
    EXPECT_GE(map.size(), sizeof(EntryMapHeader));
    EXPECT_EQ(map.size() % sizeof(EntryPair), 0u);
    if (map.size() < sizeof(EntryMapHeader)) return {};
    EntryMapHeader header;
    std::memcpy(&header, map.data(), sizeof header);
    const size_t tail = std::min<size_t>(data.size(), ENTRY_DATA_TAIL);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.magic), 8),
              std::string("EMap\1\0\0\0", 8));
    EXPECT_EQ(entry_load_le32(header.data_length), static_cast<int32_t>(data.size()));
    EXPECT_EQ(static_cast<uint32_t>(entry_load_le32(header.data_crc)),
              entry_crc32(0,
                          reinterpret_cast<const unsigned char*>(data.data()) + data.size() - tail,
                          static_cast<int32_t>(tail)));
    EXPECT_EQ(entry_load_le32(header.entry_length),
              static_cast<int32_t>(dir.read("Nodes.Ent").size()));
    EXPECT_EQ(entry_load_le32(header.pairs),
              static_cast<int32_t>((map.size() - sizeof header) / sizeof(EntryPair)));
    RecordEntries found;
    for (size_t at = sizeof header; at + sizeof(EntryPair) <= map.size(); at += sizeof(EntryPair)) {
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

TEST(NodeEntries, TheMapIsAHeaderAndPairsOfLittleEndianOffsets) {
    TempDir dir;
    ASSERT_EQ(compile(dir, ",664,Sys,Loc,John_Doe,1-555,9600,CM\n,665,S,L,Jane_Roe\n").status, 0);
    ASSERT_EQ(dir.read("Nodes.Dat"), "1,250,664,0 John Doe\r\n1,250,665,0 Jane Roe\r\n");
    EXPECT_EQ(dir.read("Nodes.Ent"),
              ",664,Sys,Loc,John_Doe,1-555,9600,CM\r\n,665,S,L,Jane_Roe\r\n");
    // The header: magic, version 1, the 44 bytes of Nodes.Dat and their CRC-32 (the zip
    // one), the 56 bytes of Nodes.Ent, two pairs; then records at 0 and 22 of Nodes.Dat,
    // entries at 0 and 37 of Nodes.Ent.
    EXPECT_EQ(dir.read("Nodes.Map"), std::string("EMap\x01\0\0\0"
                                                 "\x2c\0\0\0\x08\x74\x42\x05"
                                                 "\x38\0\0\0\x02\0\0\0"
                                                 "\0\0\0\0\0\0\0\0\x16\0\0\0\x25\0\0\0",
                                                 40));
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
    // The same pairs under a header that now describes the longer Nodes.Dat.
    EXPECT_EQ(dir.read("Nodes.Map").substr(sizeof(EntryMapHeader)),
              map.substr(sizeof(EntryMapHeader)));
    EXPECT_EQ(record_entries(dir).size(), 2u);

    ASSERT_EQ(compile(dir, "Host,259,Net,Loc,Lys_Ormond\n", {"-a"}).status, 0);
    EXPECT_EQ(record_entries(dir),
              (RecordEntries{{"1,250,0,0 Net Host", "Host,250,Net,Loc,Net_Host"},
                             {"1,250,664,0 Nell Ashby", ",664,Sys,Loc,Nell_Ashby"},
                             {"1,259,0,0 Lys Ormond", "Host,259,Net,Loc,Lys_Ormond"}}));
}

// Nodes.Dat longer than the tail the header identifies it by, added to: the header written by
// the second run must fit the files as they are after it.
TEST(NodeEntries, AddingToALongDatabaseKeepsEveryEntry) {
    TempDir dir;
    ASSERT_EQ(compile(dir, generated_nodelist(400, 1)).status, 0);
    ASSERT_GT(dir.read("Nodes.Dat").size(), static_cast<size_t>(2 * ENTRY_DATA_TAIL));
    ASSERT_EQ(compile(dir, generated_nodelist(400, 2), {"-a"}).status, 0);
    EXPECT_EQ(record_entries(dir).size(), data_texts(dir).size());
}

// A database from before the entries lacks both files, or has lost one; its map may be from
// before the header, or the side files from another database, or the map cut: what is left
// cannot be added to, and both start afresh with the added list's lines.
TEST(NodeEntries, SideFilesThatDoNotFitTheOldDatabaseStartAfresh) {
    TempDir other;
    ASSERT_EQ(
        compile(other, "Host,251,Net,Loc,Net_Host\n,664,Sys,Loc,Nell_Ashby\n,665,S,L,X\n").status,
        0);
    const size_t header = sizeof(EntryMapHeader);
    struct Row {
        const char* what;
        std::function<void(const TempDir&)> harm;
    };
    const Row rows[] = {
        {"no side files",
         [](const TempDir& dir) {
             std::filesystem::remove(dir.file("Nodes.Ent"));
             std::filesystem::remove(dir.file("Nodes.Map"));
         }},
        {"no Nodes.Ent",
         [](const TempDir& dir) { std::filesystem::remove(dir.file("Nodes.Ent")); }},
        {"no Nodes.Map",
         [](const TempDir& dir) { std::filesystem::remove(dir.file("Nodes.Map")); }},
        {"a map from before the header",
         [&](const TempDir& dir) { dir.write("Nodes.Map", dir.read("Nodes.Map").substr(header)); }},
        {"another database's side files",
         [&](const TempDir& dir) {
             dir.write("Nodes.Ent", other.read("Nodes.Ent"));
             dir.write("Nodes.Map", other.read("Nodes.Map"));
         }},
        {"another database's Nodes.Ent",
         [&](const TempDir& dir) { dir.write("Nodes.Ent", other.read("Nodes.Ent")); }},
        {"a map cut at a pair boundary",
         [&](const TempDir& dir) {
             dir.write("Nodes.Map", dir.read("Nodes.Map").substr(0, header + sizeof(EntryPair)));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        ASSERT_EQ(compile(dir, "Host,250,Net,Loc,Net_Host\n,664,Sys,Loc,Nell_Ashby\n").status, 0);
        row.harm(dir);
        ASSERT_EQ(compile(dir, "Host,259,Net,Loc,Lys_Ormond\n", {"-a"}).status, 0);
        EXPECT_EQ(data_texts(dir).size(), 3u);
        EXPECT_EQ(record_entries(dir),
                  (RecordEntries{{"1,259,0,0 Lys Ormond", "Host,259,Net,Loc,Lys_Ormond"}}));
    }
}

} // namespace
