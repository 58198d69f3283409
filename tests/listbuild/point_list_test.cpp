// The point-list flavour end to end: the "Karvel" header, lines stored as written but for
// their underscores, and macro lines keyed by name and expansion.
#include "tests/listbuild/listbuild_harness.h"

namespace {

// A row holds an input line, the record it is stored as, its name key and its address key, with
// nullptr for what must be absent. Underscores become blanks before the line is cut, so
// !MY_FRIENDS gives the key !MY and leaves FRIENDS to the expansion. A macro line is keyed by its
// first word as the name; other lines use theirs as the address. Name keys are upper-cased,
// address keys keep their case.
TEST(PointList, LinesAreStoredAsWrittenAndKeyedAroundTheFirstBlank) {
    const std::vector<StoredRow> rows = {
        {"Karvel point list", nullptr, nullptr, nullptr},
        {"1,250,664,1 John_Doe", "1,250,664,1 John Doe", "JOHN DOE", "1,250,664,1"},
        {"!BOSS 1:250/664 John_Doe", "!BOSS 1:250/664 John Doe", "!BOSS", "1:250/664 John Doe"},
        {"!MY_FRIENDS 1:250/664 Jo", "!MY FRIENDS 1:250/664 Jo", "!MY", "FRIENDS 1:250/664 Jo"},
        {"; a comment", nullptr, nullptr, nullptr},
        {"", nullptr, nullptr, nullptr},
        {"1,250,664,2", "1,250,664,2", nullptr, "1,250,664,2"},
        {"!LONELY", "!LONELY", "!LONELY", nullptr},
        {"1:250/664.3 Ann Lee Smith", "1:250/664.3 Ann Lee Smith", "ANN LEE SMITH", "1:250/664.3"},
        {"  !lower_case   spaced   out  ", "!lower case   spaced   out", "!LOWER",
         "case   spaced   out"},
        {"Zone,2,Not,A,Keyword_Here", "Zone,2,Not,A,Keyword Here", "HERE", "Zone,2,Not,A,Keyword"},
    };
    TempDir dir;
    RunResult run = compile(dir, list_of(rows));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("completed"), std::string::npos) << "no progress figures expected";
    expect_database(dir, rows);
}

TEST(PointList, OnlyAFirstLineBeginningWithKarvelSelectsIt) {
    struct Case {
        const char* header;
        bool point_list;
    };
    // The match is a case-sensitive prefix after leading blanks and tabs: Karvelous passes, while
    // KARVEL and the cut-short Karve do not.
    const Case cases[] = {
        {"Karvel point list", true}, {"   \tKarvel point list", true},
        {"Karvelous", true},         {"karvel point list", false},
        {"KARVEL", false},           {"Karve", false},
        {"; Karvel", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        TempDir dir;
        // As a nodelist neither line has a keyword, so nothing is stored, which must be asked for.
        RunResult run =
            compile(dir, std::string(c.header) + "\n1,250,664,1 John_Doe\n", {"--allow-empty"});
        EXPECT_EQ(run.status, 0);
        std::vector<std::string> expected;
        if (c.point_list) expected = {"1,250,664,1 John Doe"};
        EXPECT_EQ(data_texts(dir), expected);
        // A nodelist run prints "completed" and a point-list run does not, so the output shows
        // which way the list was read, independently of what was stored.
        EXPECT_EQ(run.out.find("completed") != std::string::npos, !c.point_list) << run.out;
    }
}

TEST(PointList, MacroKeysAreCutAt99CharactersButTheLineIsKeptWhole) {
    std::string expansion = "1:250/664 " + std::string(150, 'x');
    std::string macro = "!" + std::string(120, 'm');
    TempDir dir;
    RunResult run = compile(dir, "Karvel\n" + macro + " " + expansion + "\n");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(data_texts(dir), std::vector<std::string>{macro + " " + expansion});
    // The macro has 121 characters and its key keeps 99: the exclamation mark and 98 letters. The
    // expansion has 160 and is cut to its first 99, ten for the address and its blank, then 89 of
    // the x's.
    EXPECT_EQ(name_entries(dir), (KeyRecords{{"!" + std::string(98, 'M'), 0}}));
    EXPECT_EQ(address_entries(dir), (KeyRecords{{expansion.substr(0, 99), 0}}));
}

} // namespace
