// Record lines that must not answer a query: addresses that lead to no readable line, which a
// database from ListBuild never holds, and lines that no longer carry the key that led to them,
// as behind a hand edit of Nodes.Dat. Each must stop the query with a message instead of
// showing a stale buffer or a fragment of another line, while every key of a database that
// ListBuild compiled must still lead to its line.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "addrfind/addrfind.h"
#include "tests/addrfind/database_fixture.h"
#include "tests/listbuild/listbuild_harness.h"

namespace {

// Runs the program in this process, in the current directory; returns its status and its
// output after the banner.
std::pair<int, std::string> run_query(std::vector<std::string> args) {
    std::vector<char*> argv{const_cast<char*>("AddrFind")};
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    index_engine_reset();
    ::testing::internal::CaptureStdout();
    int status = addrfind_run(static_cast<int>(argv.size() - 1), argv.data(), {stdout, stderr, false});
    std::fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    size_t body = out.find(" @ ");
    body = body == std::string::npos ? 0 : out.find("\n\n", body) + 2;
    return {status, out.substr(body)};
}

std::string unreadable_at(int32_t record) {
    return "\nUnable to read Nodes.Dat at " + std::to_string(record) + "\n";
}

class InDatabaseDir : public ::testing::Test {
  protected:
    TempDir dir;
    std::filesystem::path old_dir = std::filesystem::current_path();

    void SetUp() override { std::filesystem::current_path(dir.path); }
    void TearDown() override { std::filesystem::current_path(old_dir); }
};

const char* const DATA = "1,250,664,0 John Doe\r\n"; // 22 bytes on disk

class LookupDamaged : public InDatabaseDir {
  protected:
    void SetUp() override {
        write_database(dir.path, {{"JOHN DOE", 500}, {"JOHN DOE", 0}},
                       {{"1,250,664,0", 0}, {"1,250,664,1", -5}, {"1,250,664,2", 22}}, DATA);
        InDatabaseDir::SetUp();
    }
};

TEST_F(LookupDamaged, AddressRecordsBeyondTheData) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {{"1", "250", "664"}, 0, "\r1:250/664.0 is John Doe\n\n"},
        {{"1", "250", "664", "1"}, 1, "\nUnable to read Nodes.Dat at -5\n"},
        {{"1", "250", "664", "2"}, 1, "\nUnable to read Nodes.Dat at 22\n"},
    };
    for (const Case& c : cases) {
        auto [status, out] = run_query(c.args);
        EXPECT_EQ(status, c.status) << c.args.back();
        EXPECT_EQ(out, c.out) << c.args.back();
    }
}

TEST_F(LookupDamaged, NameWalkStopsAtAnUnreadableMatch) {
    auto [status, out] = run_query({"john_doe"});
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "\rJOHN DOE is 1,250,664,0\n\nUnable to read Nodes.Dat at 500\n");
}

// Lines around the 126 characters a read takes and the 99 a key keeps, names that begin with
// a blank or are nothing but blanks, bytes above 0x7F, lines without a name, and macros.
std::string edge_nodelist() {
    std::string list = "Host,250,Net_250,Town,Hal_Host,1-555-0250,9600\n"
                       ",1,Nameless\n"
                       ",2,Blank,Town,_Leading_Blank,1-555\n"
                       ",3,Blanks,Town,__,1-555\n"
                       ",4,High,Town,J\xC3\xB6rg_\xC5\x81uk,1-555\n"
                       "Zone,-32768,Far,Away,Zed,1\n"
                       "Host,-32768,Far,Away,Hal,1\n";
    for (int length = 90; length <= 130; ++length) {
        list += ',';
        list += std::to_string(-32768 + length) + ",Long,Town," +
                std::string(static_cast<size_t>(length), 'n') + ",1-555\n";
    }
    return list;
}

std::string edge_point_list() {
    std::string head(40, 'a');
    std::string point_list = "Karvel point list of 1:250/664\n"
                             "1,250,664,1 Bob_Ray\n"
                             "1,250,664,2\n"
                             "1,250,664,3 !Bang_Name\n"
                             "!BOSS 1:250/664 Ann_Lee\n"
                             "!Boss 1:250/665 John_Doe\n"
                             "!LONELY\n"
                             "!EMPTY  A B\n"
                             "!" +
                             std::string(130, 'm') +
                             "\n"
                             "!WIDE " +
                             std::string(130, 'w') + " tail\n" + head + " " +
                             std::string(100, 'p') + "\n" + std::string(130, 'h') + " Far_Name\n";
    for (int length = 110; length <= 118; ++length)
        point_list += "1,250,664," + std::to_string(length) + " " +
                      std::string(static_cast<size_t>(length), 'q') + "\n";
    return point_list;
}

TEST(RecordKeys, EveryKeyOfACompiledDatabaseLeadsToItsLine) {
    TempDir dir;
    ASSERT_EQ(compile(dir, edge_nodelist()).status, 0);
    // Added to behind a Ctrl-Z, as a file from an older tool may end.
    dir.write("Nodes.Dat", dir.read("Nodes.Dat") + "\x1a");
    ASSERT_EQ(compile(dir, edge_point_list(), {"-a"}).status, 0);
    static NodeLookup lookup;
    lookup.out = stdout;
    lookup.err = stderr;
    ASSERT_TRUE(text_open(&lookup.data_file, dir.file("Nodes.Dat").c_str(), "rt"));
    const std::pair<KeyRecords, KeyKind> indexes[] = {{name_entries(dir), NAME_KEY},
                                                      {address_entries(dir), ADDRESS_KEY}};
    for (const auto& [entries, kind] : indexes) {
        EXPECT_GT(entries.size(), 60u);
        for (const auto& [key, record] : entries)
            EXPECT_TRUE(read_record(&lookup, record, key.c_str(), kind))
                << (kind == NAME_KEY ? "name " : "address ") << key << " at " << record;
    }
    text_close(&lookup.data_file);
}

// A hand edit of the sound database of the fixtures; the indexes keep their old records.
class LookupEdited : public InDatabaseDir {
  protected:
    std::string sound;

    void SetUp() override {
        InDatabaseDir::SetUp();
        const std::string fixtures = ADDRFIND_FIXTURES;
        ASSERT_EQ(run_listbuild(dir, {fixtures + "/nodelist.txt", "1", "250", "664"}).status, 0);
        ASSERT_EQ(run_listbuild(dir, {fixtures + "/points.txt", "1", "250", "664", "-a"}).status,
                  0);
        sound = dir.read("Nodes.Dat");
    }

    int32_t record_of(const std::string& line) const {
        size_t at = sound.find(line + "\r\n");
        EXPECT_NE(at, std::string::npos) << line;
        return static_cast<int32_t>(at);
    }
};

TEST_F(LookupEdited, KeysBehindTheEditAreReportedNeverAnswered) {
    // Each query is answered as on the sound database (SOUND), stopped at the record of the
    // sound line it leads to (DAMAGED), or answered with exactly the text given (SHOWN).
    enum Expect { SOUND, DAMAGED, SHOWN };
    struct Query {
        std::vector<std::string> args;
        Expect expect;
        std::string text;
    };
    struct Edit {
        const char* what;
        std::string from, to; // the first "from" of Nodes.Dat becomes "to"
        std::vector<Query> queries;
    };
    std::string tail;
    for (int i = 0; i < 14; ++i)
        tail += "abcdefghij";
    const std::string long_line = "1,250,664,7 Long Name " + tail;
    const std::string long_name = "long_name_" + tail;
    std::string long_key = long_line.substr(12, MAX_KEY_LENGTH);
    for (char& c : long_key)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Edit edits[] = {
        {"a name made longer",
         "Ann Lee\r\n",
         "Ann Leeds\r\n",
         {{{"1", "250", "0"}, SOUND, ""},
          {{"1", "250", "664"}, SHOWN, "\r1:250/664.0 is Ann Leeds\n\n"},
          {{"ann_lee"}, DAMAGED, "1,250,664,0 Ann Lee"},
          {{"1", "250", "665"}, DAMAGED, "1,250,665,0 John Doe"},
          {{"john_doe"}, DAMAGED, "1,251,0,0 John Doe"},
          {{"!boss"}, DAMAGED, "!Boss 1:250/665 John Doe"},
          {{"1", "250", "664", "7"}, DAMAGED, long_line}}},
        // Shifted back by one byte, each line behind still reads with its whole name.
        {"a name made shorter",
         "John Does\r\n",
         "John Doe\r\n",
         {{{"1", "250", "665"}, SOUND, ""},
          {{"john_does"}, DAMAGED, "1,250,666,0 John Does"},
          {{"john_doe"}, DAMAGED, "1,251,0,0 John Doe"},
          {{"zoe_zimmer"}, DAMAGED, "1,251,2,0 Zoe Zimmer"},
          {{"1", "251", "3"}, DAMAGED, "1,251,3,0 (null)"},
          {{"1", "250", "664", "3"}, DAMAGED, "1,250,664,3 65536"},
          {{"!boss"}, DAMAGED, "!Boss 1:250/665 John Doe"}}},
        // Shifted by a whole line of the same length, the first records behind land on the
        // starts of other lines.
        {"a line added in the middle",
         "1,250,665,0 John Doe\r\n",
         "1,250,667,0 Sam Dunn\r\n1,250,665,0 John Doe\r\n",
         {{{"1", "250", "664"}, SOUND, ""},
          {{"1", "250", "665"}, DAMAGED, "1,250,665,0 John Doe"},
          {{"john_does"}, DAMAGED, "1,250,666,0 John Does"},
          {{"john_doe"}, DAMAGED, "1,251,0,0 John Doe"},
          {{"1", "250", "664", "1"}, DAMAGED, "1,250,664,1 Bob Ray"},
          {{"!empty"}, DAMAGED, "!EMPTY  A B"}}},
        {"the last line cut off",
         long_line + "\r\n",
         "1,250,664,7 Long Na",
         {{{"!empty"}, SOUND, ""},
          {{"1", "250", "664", "7"}, DAMAGED, long_line},
          {{long_name}, DAMAGED, long_line}}},
        {"an address shortened on a line longer than a read",
         long_line,
         "1,250,66 " + long_line.substr(12),
         {{{"1", "250", "664", "3"}, SOUND, ""},
          {{"1", "250", "664", "7"}, DAMAGED, long_line},
          {{long_name}, SHOWN, "\r" + long_key + " is 1,250,66\n"}}},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.what);
        size_t at = sound.find(edit.from);
        ASSERT_NE(at, std::string::npos);
        std::string edited = sound;
        edited.replace(at, edit.from.size(), edit.to);
        for (const Query& query : edit.queries) {
            SCOPED_TRACE(query.args[0]);
            int status = 0;
            std::string out;
            if (query.expect == SOUND) {
                dir.write("Nodes.Dat", sound);
                std::tie(status, out) = run_query(query.args);
                ASSERT_EQ(status, 0) << out;
            } else if (query.expect == DAMAGED) {
                status = 1;
                out = unreadable_at(record_of(query.text));
            } else {
                out = query.text;
            }
            dir.write("Nodes.Dat", edited);
            auto [edited_status, edited_out] = run_query(query.args);
            EXPECT_EQ(edited_status, status);
            EXPECT_EQ(edited_out, out);
        }
    }
}

} // namespace
