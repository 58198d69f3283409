// The nodelist flavour end to end: each input line against the line it leaves in Nodes.Dat
// and the keys filed for it, compiled with zone 1, net 250, node 664; and the record line and
// the progress figure against the texts printf made of them.
#include <cmath>
#include <cstdio>
#include <random>

#include "listbuild/listbuild.h"
#include "tests/listbuild/listbuild_harness.h"

namespace {

// Compiles the inputs of all rows as one list in a new folder, then checks the database against
// the same rows. The rows share one run, so the address context set by a row carries over to those
// after it and their order matters. A null record means the line stores nothing; a null key beside
// a record means the record is stored without that key.
void expect_compiled(const std::vector<StoredRow>& rows, std::vector<std::string> options = {}) {
    TempDir dir;
    RunResult run = compile(dir, list_of(rows), options);
    EXPECT_EQ(run.status, 0) << run.out;
    expect_database(dir, rows);
}

TEST(Nodelist, KeywordLinesMoveTheAddressContext) {
    expect_compiled({
        {"Zone,2,Europe,Somewhere,John_Doe,more fields", "2,1,0,0 John Doe", "JOHN DOE", "2,1,0,0"},
        {"; a comment, Host,999", nullptr, nullptr, nullptr},
        {"", nullptr, nullptr, nullptr},
        {"Host,250,Net_250,Toronto,Jane_Roe,more fields", "2,250,0,0 Jane Roe", "JANE ROE",
         "2,250,0,0"},
        {",664,Some_BBS,Toronto,Ann_Lee,more fields", "2,250,664,0 Ann Lee", "ANN LEE",
         "2,250,664,0"},
        {"Point,3,Pt_Three,Toronto,Bob_Ray,more fields", "2,250,664,3 Bob Ray", "BOB RAY",
         "2,250,664,3"},
        {",665,Other_BBS,Ajax,Cy_Fox,more fields", "2,250,665,0 Cy Fox", "CY FOX", "2,250,665,0"},
        {"Hub,700,Hub_BBS,Oshawa,Di_Orr", "2,250,700,0 Di Orr", "DI ORR", "2,250,700,0"},
        {"Hub,701,Hub_BBS,Oshawa", "2,250,701,0 (null)", nullptr, "2,250,701,0"},
        {"Down,702,Gone,Oshawa,Ed_Fry", "2,250,702,0 Ed Fry", "ED FRY", "2,250,702,0"},
        {"Hold,703,Held,Oshawa,Flo_Gee", "2,250,703,0 Flo Gee", "FLO GEE", "2,250,703,0"},
        {"Pvt,704,Private,Oshawa,Gus_Hay", "2,250,704,0 Gus Hay", "GUS HAY", "2,250,704,0"},
        {"Region,25,Region_25,Ontario,Ivy_Jo", "2,25,0,0 Ivy Jo", "IVY JO", "2,25,0,0"},
        {"Host", "2,0,0,0 (null)", nullptr, "2,0,0,0"},
    });
}

TEST(Nodelist, KeywordsIgnoreCaseAndCompareOnlyTheirOwnLength) {
    // The number is read one character past the keyword's own length, so Hub finds "rt" in Hubert.
    // That row still gets its record and name key; only the address key is missing. Its node 0
    // holds for the next line, so POINT,4 becomes 3,7,0,4.
    expect_compiled({
        {"ZONE,2,Europe,Here,Al_Bo", "2,1,0,0 Al Bo", "AL BO", "2,1,0,0"},
        {"zone,3,Asia,There,Cy_Do", "3,1,0,0 Cy Do", "CY DO", "3,1,0,0"},
        {"hOsT,7,Net,There,Ed_Fo", "3,7,0,0 Ed Fo", "ED FO", "3,7,0,0"},
        // Hubert is a Hub line whose number starts at "rt": node 0, the Host's address, which
        // the address index already holds.
        {"Hubert,9,Sys,There,Gil_Ho", "3,7,0,0 Gil Ho", "GIL HO", nullptr},
        {"POINT,4,Sys,There,Ina_Ju", "3,7,0,4 Ina Ju", "INA JU", "3,7,0,4"},
    });
}

TEST(Nodelist, NameIsTheFifthNonEmptyFieldOfAKeywordLineAndTheFourthOfANodeLine) {
    // Empty fields do not count: the first row has 664, Toronto, Jane_Doe and 555 as its first
    // four, so 555 becomes the name. Underscores turn into blanks, and the key is raised to
    // capitals in its ASCII letters only, so the bytes E9 and FC stay as they are.
    expect_compiled({
        {",664,,Toronto,Jane_Doe,555,9600", "1,250,664,0 555", "555", "1,250,664,0"},
        {",665,Sys,Toronto", "1,250,665,0 (null)", nullptr, "1,250,665,0"},
        // The node number is read from the second character, here a comma.
        {",,,666,,Sys,,Loc,,Kim_Lo,", "1,250,0,0 Kim Lo", "KIM LO", "1,250,0,0"},
        {"Hub,700,,,Sys,Loc", "1,250,700,0 (null)", nullptr, "1,250,700,0"},
        {"Hub,701,Sys,Loc,lower_case_Name", "1,250,701,0 lower case Name", "LOWER CASE NAME",
         "1,250,701,0"},
        {",702,Sys,Loc,Jos\xE9_M\xFCller", "1,250,702,0 Jos\xE9 M\xFCller", "JOS\xE9 M\xFCLLER",
         "1,250,702,0"},
    });
}

TEST(Nodelist, WordsOutsideTheKeywordTableAreLeftOut) {
    // A dropped line must not move the context either: after Zon,3 the line ,701 is still filed
    // under 1,250. A number without a comma in front, as in 664,Sys, is just another unknown word.
    expect_compiled({
        {"Nodelist for Friday, 27 Dec 2026, Day number 361", nullptr, nullptr, nullptr},
        {"664,Sys,Loc,Op_Name", nullptr, nullptr, nullptr},
        {"Hub,700,Sys,Loc,Hub_Op", "1,250,700,0 Hub Op", "HUB OP", "1,250,700,0"},
        {"Zon,3,Sys,Loc,Not_A_Zone", nullptr, nullptr, nullptr},
        {",701,Sys,Loc,Still_Net_250", "1,250,701,0 Still Net 250", "STILL NET 250", "1,250,701,0"},
    });
}

TEST(Nodelist, PointLinesBelongToTheCommandLineNode) {
    expect_compiled({
        {"Point,1,Sys,Loc,Pt_One", "1,250,664,1 Pt One", "PT ONE", "1,250,664,1"},
        {"Point,2,Sys,Loc,Pt_Two", "1,250,664,2 Pt Two", "PT TWO", "1,250,664,2"},
    });
}

TEST(Nodelist, BossLinesIntroduceThePointsOfTheirNode) {
    // A Boss line stores nothing but sets zone, net and node, and then the number of a plain, Pvt,
    // Hold or Down line is a point: ,1 after 2:550/357 gives 2,550,357,1. Host, Hub and Zone each
    // end this, so ,10 after Host,251 is node 10 again.
    expect_compiled({
        {"Boss,2:550/357", nullptr, nullptr, nullptr},
        {",1,Sys,Loc,Pt_One,-Unpublished-,300,MO", "2,550,357,1 Pt One", "PT ONE", "2,550,357,1"},
        {"Pvt,2,Sys,Loc,Pt_Two", "2,550,357,2 Pt Two", "PT TWO", "2,550,357,2"},
        {"Hold,3,Sys,Loc,Pt_Three", "2,550,357,3 Pt Three", "PT THREE", "2,550,357,3"},
        {"Down,4,Sys,Loc,Pt_Four", "2,550,357,4 Pt Four", "PT FOUR", "2,550,357,4"},
        {"Point,5,Sys,Loc,Pt_Five", "2,550,357,5 Pt Five", "PT FIVE", "2,550,357,5"},
        {"Boss, 2 : 551\t/ 10 ", nullptr, nullptr, nullptr},
        {",6,Sys,Loc,Pt_Six", "2,551,10,6 Pt Six", "PT SIX", "2,551,10,6"},
        {"Boss,1:250/664,extra", nullptr, nullptr, nullptr},
        {",7,Sys,Loc,Pt_Seven", "1,250,664,7 Pt Seven", "PT SEVEN", "1,250,664,7"},
        // Boss lines of another form change nothing: the points still belong to 1:250/664.
        {"Boss,3:4", nullptr, nullptr, nullptr},
        {"Boss,x:1/2", nullptr, nullptr, nullptr},
        {"Boss,1:2/3x", nullptr, nullptr, nullptr},
        {"Boss,1 2:3/4", nullptr, nullptr, nullptr},
        {"Boss", nullptr, nullptr, nullptr},
        {",8,Sys,Loc,Pt_Eight", "1,250,664,8 Pt Eight", "PT EIGHT", "1,250,664,8"},
        {"Host,251,Net,Loc,Host_Op", "1,251,0,0 Host Op", "HOST OP", "1,251,0,0"},
        {",10,Sys,Loc,Node_Ten", "1,251,10,0 Node Ten", "NODE TEN", "1,251,10,0"},
        {"Hold,11,Sys,Loc,Held_Node", "1,251,11,0 Held Node", "HELD NODE", "1,251,11,0"},
        {"Boss,1:251/10", nullptr, nullptr, nullptr},
        {",1,Sys,Loc,Ten_Point", "1,251,10,1 Ten Point", "TEN POINT", "1,251,10,1"},
        {"Hub,100,Sys,Loc,Hub_Op", "1,251,100,0 Hub Op", "HUB OP", "1,251,100,0"},
        {",12,Sys,Loc,Node_Twelve", "1,251,12,0 Node Twelve", "NODE TWELVE", "1,251,12,0"},
        {"Boss,1:251/10", nullptr, nullptr, nullptr},
        {"Zone,3,Sys,Loc,Zone_Op", "3,1,0,0 Zone Op", "ZONE OP", "3,1,0,0"},
        {",13,Sys,Loc,Node_13", "3,1,13,0 Node 13", "NODE 13", "3,1,13,0"},
    });
}

// Zones 1 to 3 with nets 250 and 25; each option set keeps the rows whose address is listed.
TEST(Nodelist, FilterKeepsOnlyTheSelectedZonesAndNets) {
    // Rows that are filtered out still move the context. With -n250 the Zone,2 row goes, because
    // its net is 1, yet the Host,250 row below it must come out as 2,250,0,0.
    const StoredRow all[] = {
        {",1,Sys,Loc,Own_Net", "1,250,1,0 Own Net", "OWN NET", "1,250,1,0"},
        {"Zone,2,Z2,Loc,Z_Two", "2,1,0,0 Z Two", "Z TWO", "2,1,0,0"},
        {"Host,250,N,Loc,H_Two", "2,250,0,0 H Two", "H TWO", "2,250,0,0"},
        {",5,Sys,Loc,N_Five", "2,250,5,0 N Five", "N FIVE", "2,250,5,0"},
        {"Point,1,Sys,Loc,P_One", "2,250,5,1 P One", "P ONE", "2,250,5,1"},
        {"Region,25,R,Loc,R_Two", "2,25,0,0 R Two", "R TWO", "2,25,0,0"},
        {",6,Sys,Loc,N_Six", "2,25,6,0 N Six", "N SIX", "2,25,6,0"},
        {"Zone,3,Z3,Loc,Z_Three", "3,1,0,0 Z Three", "Z THREE", "3,1,0,0"},
        {"Host,250,N,Loc,H_Three", "3,250,0,0 H Three", "H THREE", "3,250,0,0"},
        {",7,Sys,Loc,N_Seven", "3,250,7,0 N Seven", "N SEVEN", "3,250,7,0"},
    };
    struct Case {
        std::vector<std::string> options;
        std::vector<int> kept; // indexes into all
    };
    // -z names zones to leave out and -n nets to keep, and a row has to pass both: -z2:3 with
    // -n250 leaves only row 0. Zone lines carry net 1, so -n25:1 keeps rows 1 and 7 beside the two
    // of net 25.
    const Case cases[] = {
        {{}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {{"-z2"}, {0, 7, 8, 9}},
        {{"-n250"}, {0, 2, 3, 4, 8, 9}},
        {{"-n0"}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {{"-n25:1"}, {1, 5, 6, 7}},
        {{"-z2:3", "-n250"}, {0}},
        {{"-z1", "-n25"}, {5, 6}},
        // The listed nets add up to 0 in 16 bits, which reads as "no net listed".
        {{"-n40000:25536"}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const Case& c : cases) {
        std::string options;
        for (const std::string& o : c.options)
            options += o + " ";
        SCOPED_TRACE(options);
        std::vector<StoredRow> rows(std::begin(all), std::end(all));
        // A row outside kept loses its record and keys but not its input, which must still be read
        // for the context of the lines after it.
        for (size_t i = 0; i < rows.size(); ++i)
            if (std::find(c.kept.begin(), c.kept.end(), static_cast<int>(i)) == c.kept.end())
                rows[i] = {rows[i].input, nullptr, nullptr, nullptr};
        expect_compiled(rows, c.options);
    }
}

TEST(Nodelist, LongLinesAreTakenInPiecesOf510Characters) {
    std::string first = ",664,Sys,Loc,Long_Name_";
    // The prefix has 23 characters, so 487 letters fill the piece to exactly 510 and the Hub
    // keyword opens the next one. With one letter fewer, the second piece would begin with ub,700,
    // which matches no keyword.
    first += std::string(510 - first.size(), 'a');
    std::string second = "Hub,700,Sys,Loc,Tail_Op_";
    second += std::string(90 - second.size(), 'b');
    std::string name = "Long Name " + std::string(510 - 23, 'a');
    // The record holds all 497 characters of the name, but the name key stops at 99: 10 for the
    // words and their blanks, then 89 letters. The tail's name has 8 + 66 = 74 and keeps its whole
    // key.
    std::string key = "LONG NAME " + std::string(99 - 10, 'A');
    std::string record = "1,250,664,0 " + name;
    std::string tail = "1,250,700,0 Tail Op " + std::string(90 - 24, 'b');
    std::string tail_key = "TAIL OP " + std::string(90 - 24, 'B');

    TempDir dir;
    RunResult run = compile(dir, first + second + "\n");
    ASSERT_EQ(run.status, 0) << run.out;
    expect_database(dir, {{"", record.c_str(), key.c_str(), "1,250,664,0"},
                          {"", tail.c_str(), tail_key.c_str(), "1,250,700,0"}});
}

TEST(Nodelist, LineEndsCtrlZAndEmptyInput) {
    struct Case {
        const char* name;
        std::string list;
        std::vector<std::string> records;
    };
    // Ctrl-Z ends the input, so the complete line ,2 behind it gives no record. The doubled CR
    // only makes an empty line, which is passed over.
    const Case cases[] = {
        {"CR LF and Ctrl-Z",
         std::string("Host,250,N,L,A_B\r\n,1,S,L,C_D\r\n\x1A,2,S,L,E_F\r\n"),
         {"1,250,0,0 A B", "1,250,1,0 C D"}},
        {"no line feed at the end",
         "Host,250,N,L,A_B\n,1,S,L,C_D",
         {"1,250,0,0 A B", "1,250,1,0 C D"}},
        {"blanks and tabs around lines", "  \tHost,250,N,L,A_B \t\r\n\r\n   \n", {"1,250,0,0 A B"}},
        {"CR line ends of old Mac lists",
         "Host,250,N,L,A_B\r,1,S,L,C_D\r\r,2,S,L,E_F",
         {"1,250,0,0 A B", "1,250,1,0 C D", "1,250,2,0 E F"}},
        {"empty input", "", {}},
        {"only a Ctrl-Z", "\x1A", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The lists that give no record are stored only when asked for.
        RunResult run = compile(dir, c.list, {"--allow-empty"});
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.out.ends_with("\rFinished\n")) << run.out;
        EXPECT_EQ(data_texts(dir), c.records);
        // Holds because no address comes twice within a case; a repeated one would get a record
        // but no second entry.
        EXPECT_EQ(address_entries(dir).size(), c.records.size());
    }
}

TEST(NodelistText, RecordLinesAreWhatPrintfMade) {
    struct Case {
        AddressContext context;
        std::string name;
    };
    const Case cases[] = {
        {{1, 250, 664, 0, 0, 0}, "John Doe"},
        {{2, 5020, 1, 17, 1, 0}, "(null)"},
        {{-32768, 32767, -1, -4, 0, 0}, ""},
        {{0, 0, 0, 0, 0, 0}, std::string(LINE_READ_LIMIT - 1, 'n')},
        {{-32768, -32768, -32768, -32768, 0, 0}, std::string(RECORD_LINE_SIZE, 'c')}, // cut
    };
    for (const Case& c : cases) {
        char want[RECORD_LINE_SIZE];
        std::snprintf(want, sizeof want, "%d,%d,%d,%d %s", c.context.zone, c.context.net,
                      c.context.node, c.context.point, c.name.c_str());
        char got[RECORD_LINE_SIZE];
        // The X filling keeps a leftover zero byte from passing for the terminator that
        // record_line_format has to write.
        std::memset(got, 'X', sizeof got);
        const int blank = record_line_format(got, &c.context, c.name.c_str());
        EXPECT_STREQ(got, want);
        // The return value is the position of the blank after the address, and so the length of
        // the address text: 11 for 1,250,664,0.
        EXPECT_EQ(blank, std::strchr(want, ' ') - want) << want;
    }
}

// Every figure that lies halfway between two hundredths is an odd number of eighths: printf
// rounds those to the even neighbour.
TEST(NodelistText, ProgressFiguresAreWhatPrintfMade) {
    std::vector<float> figures = {0.0f, 100.0f, 99.995f, 0.005f, 1e-9f, 2147483647.0f * 100};
    // Eighths are exact in binary, so these are true ties: 0.125 prints as 0.12 and 0.375 as 0.38.
    for (int eighths = 1; eighths < 1600; eighths += 2) {
        const float tie = static_cast<float>(eighths) / 8;
        // The floats next to a tie are no longer halfway and must round to their own side: just
        // above 0.125 gives 0.13, just below gives 0.12.
        figures.insert(figures.end(), {tie, std::nextafter(tie, 0.0f), std::nextafter(tie, 1e9f)});
    }
    for (int32_t length : {1, 3, 7, 1000, 920248, 71528106, INT32_MAX})
        for (int64_t step = 0; step <= 2000; step++) {
            // The 64-bit step makes the product 64 bits wide too, as INT32_MAX * 2000 needs. The
            // integer division gives whole positions, reaching length itself at step 2000.
            const double position = static_cast<double>(length * step / 2000);
            figures.push_back(static_cast<float>(position / length * 100.0));
        }
    std::mt19937 rng(3);
    for (int i = 0; i < 20000; i++)
        figures.push_back(std::uniform_real_distribution<float>(0.0f, 100.0f)(rng));

    for (float figure : figures) {
        char want[PROGRESS_TEXT_SIZE];
        const int length =
            std::snprintf(want, sizeof want, "%3.2f%% completed\r", static_cast<double>(figure));
        char got[PROGRESS_TEXT_SIZE];
        std::memset(got, 'X', sizeof got);
        // Stops at the first mismatch, because the next line takes length characters from got.
        // Since the text is taken by length, no terminator is asked of progress_format here.
        ASSERT_EQ(progress_format(got, figure), length) << want;
        ASSERT_EQ(std::string(got, static_cast<size_t>(length)), want);
    }
}

} // namespace
