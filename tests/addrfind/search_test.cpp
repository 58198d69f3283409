// The word search, -s, over a database compiled by the real ListBuild: which records a search
// finds, in which order, and the -q line of each; a point list's records by their names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/addrfind/query_runner.h"

namespace {

// Words that are prefixes of others (Ward, Wardsmith, Wardville), the same word as operator,
// system and location, and a record whose operator is the words exactly.
const char* const NODELIST = "Zone,2,Europe,Here,Zed_Coord\n"
                             "Host,5020,Moscow_Hub,Moscow,Jan_Ward_Dossche\n"
                             ",1,Stonefield_BBS,Kortrijk,Jan_Peeters\n"
                             ",2,Ward_BBS,Stonefield,Ann_Lee\n"
                             ",3,Other,Wardville,Bo_Smith\n"
                             ",4,Dossche_Data,Gent,Cy_Wardsmith\n"
                             ",5,Quiet,Here,Ward_Dossche\n"
                             ",6,Plain,Here,Ward\n";
const char* const POINTS = "Karvel point list\n"
                           "2,5020,5,1 Ward_Dossche_Junior\n"
                           "!WARD 2:5020/5 Ward_Dossche\n";

class Search : public CompiledDatabase {
  protected:
    static void SetUpTestSuite() { compile(NODELIST, POINTS); }
};

TEST_F(Search, FindsEachWordAtAWordsStartInAnyField) {
    struct Case {
        std::vector<std::string> typed;
        std::string answers; // the -q lines, in order
    };
    const Case cases[] = {
        // Operator equal, operator beginning with the words, a word of the operator, the
        // system's name, the location; a point list's record by its name; no macro.
        {{"ward"},
         "2:5020/6\tWard\tPlain\tHere\t1\n"
         "2:5020/5\tWard Dossche\tQuiet\tHere\t2\n"
         "2:5020/5.1\tWard Dossche Junior\t\t\t2\n"
         "2:5020/0\tJan Ward Dossche\tMoscow Hub\tMoscow\t3\n"
         "2:5020/4\tCy Wardsmith\tDossche Data\tGent\t3\n"
         "2:5020/2\tAnn Lee\tWard BBS\tStonefield\t4\n"
         "2:5020/3\tBo Smith\tOther\tWardville\t5\n"},
        // Letter case, repeated and leading blanks and underscores do not matter; the order
        // of the words only for the ranks of the operator's name.
        {{"  WARD   dossche "},
         "2:5020/5\tWard Dossche\tQuiet\tHere\t1\n"
         "2:5020/5.1\tWard Dossche Junior\t\t\t2\n"
         "2:5020/0\tJan Ward Dossche\tMoscow Hub\tMoscow\t3\n"
         "2:5020/4\tCy Wardsmith\tDossche Data\tGent\t3\n"},
        {{"dossche", "ward"},
         "2:5020/0\tJan Ward Dossche\tMoscow Hub\tMoscow\t3\n"
         "2:5020/4\tCy Wardsmith\tDossche Data\tGent\t3\n"
         "2:5020/5\tWard Dossche\tQuiet\tHere\t3\n"
         "2:5020/5.1\tWard Dossche Junior\t\t\t3\n"},
        {{"bbs", "stonefield"},
         "2:5020/1\tJan Peeters\tStonefield BBS\tKortrijk\t4\n"
         "2:5020/2\tAnn Lee\tWard BBS\tStonefield\t4\n"},
        {{"ward_dos"},
         "2:5020/5\tWard Dossche\tQuiet\tHere\t2\n"
         "2:5020/5.1\tWard Dossche Junior\t\t\t2\n"
         "2:5020/0\tJan Ward Dossche\tMoscow Hub\tMoscow\t3\n"
         "2:5020/4\tCy Wardsmith\tDossche Data\tGent\t3\n"},
        // Only at a word's start: "ardville" is inside a word.
        {{"smith"}, "2:5020/3\tBo Smith\tOther\tWardville\t3\n"},
        {{"ardville"}, ""},
        {{"ward", "kortrijk"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-q", "-s"};
        args.insert(args.end(), c.typed.begin(), c.typed.end());
        SCOPED_TRACE(c.typed.front());
        Query q = ask(args);
        EXPECT_EQ(q.status, c.answers.empty() ? 2 : 0);
        EXPECT_EQ(q.out, c.answers);
        EXPECT_EQ(q.err, "");
    }
}

TEST_F(Search, AnswersAsANameQueryDoes) {
    Query q = ask({"-s", "dossche", "junior"});
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(answers(q.out), "\rWard Dossche Junior is 2,5020,5,1\n");
    q = ask({"zzz", "-s"});
    EXPECT_EQ(q.status, 2);
    EXPECT_EQ(answers(q.out), "\nName not found\n");
    // Under -v each answer's entry follows it, and a point's has none.
    q = ask({"-q", "-v", "-s", "quiet"});
    EXPECT_EQ(q.out.substr(0, q.out.find('\n') + 1), "2:5020/5\tWard Dossche\tQuiet\tHere\t4\n");
    EXPECT_NE(q.out.find("operator\tWard Dossche\n"), std::string::npos);
}

TEST_F(Search, WithoutWordsOrWithAFlagQueryIsAUsageError) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-s"}, {"-s", "-f", "CM", "ward"}}) {
        Query q = ask(args);
        EXPECT_EQ(q.status, 1);
        EXPECT_NE(q.out.find("Usage: AddrFind"), std::string::npos);
    }
    // A word that looks like an address is a word.
    Query q = ask({"-q", "-s", "5020"});
    EXPECT_EQ(q.status, 2);
    EXPECT_EQ(q.out, "");
}

// A list's names in its own charset, the database told which; typed and shown in the locale's.
struct Stored {
    const char* charset;
    std::string list;  // the node lines, in that charset
    const char* typed; // in UTF-8
    std::string shown; // the -q answer in a UTF-8 locale
    std::string ascii; // and in the C locale
};

const Stored STORED[] = {
    {"cp437", ",1,Caf\x82_BBS,Z\x81rich,J\x81rgen_M\x81ller\n", "J\xc3\x9cRGEN z\xc3\xbcrich",
     "2:5020/1\tJ\xc3\xbcrgen M\xc3\xbcller\tCaf\xc3\xa9 BBS\tZ\xc3\xbcrich\t3\n",
     "2:5020/1\tJ?rgen M?ller\tCaf? BBS\tZ?rich\t3\n"},
    {"latin1", ",1,Caf\xe9_BBS,Z\xfcrich,J\xfcrgen_M\xfcller\n", "J\xc3\x9cRGEN z\xc3\xbcrich",
     "2:5020/1\tJ\xc3\xbcrgen M\xc3\xbcller\tCaf\xc3\xa9 BBS\tZ\xc3\xbcrich\t3\n",
     "2:5020/1\tJ?rgen M?ller\tCaf? BBS\tZ?rich\t3\n"},
    {"utf8", ",1,Caf\xc3\xa9_BBS,Z\xc3\xbcrich,J\xc3\xbcrgen_M\xc3\xbcller\n",
     "J\xc3\x9cRGEN z\xc3\xbcrich",
     "2:5020/1\tJ\xc3\xbcrgen M\xc3\xbcller\tCaf\xc3\xa9 BBS\tZ\xc3\xbcrich\t3\n",
     "2:5020/1\tJ?rgen M?ller\tCaf? BBS\tZ?rich\t3\n"},
    // \xd0\xb8\xd0\xb2\xd0\xb0\xd0\xbd is a lower-case word of Cyrillic.
    {"cp866", ",1,\x8c\xa8\xe0,\x8c\xae\xe1\xaa\xa2\xa0,\x88\xa2\xa0\xad_\x8f\xa5\xe2\xe0\xae\xa2\n",
     "\xd0\xb8\xd0\xb2\xd0\xb0\xd0\xbd",
     "2:5020/1\t\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd \xd0\x9f\xd0\xb5\xd1\x82\xd1\x80\xd0\xbe\xd0\xb2\t"
     "\xd0\x9c\xd0\xb8\xd1\x80\t\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0\t2\n",
     ""},
};

Query ask_in(const std::string& folder, const char* locale, const std::vector<std::string>& args) {
    RunResult run = run_program(program_path("NODETOOLS_ADDRFIND"), args, folder,
                                [locale] { return setenv("LC_ALL", locale, 1) == 0; });
    return {run.status, run.out, {}};
}

TEST(SearchCharsets, TheListsCharsetIsDecodedFoldedAndShownInTheLocales) {
    for (const Stored& s : STORED) {
        SCOPED_TRACE(s.charset);
        TempDir dir;
        dir.write("list.txt", "Host,5020,Hub,Here,Hub_Host\n" + s.list);
        const std::string listbuild = program_path("NODETOOLS_LISTBUILD");
        ASSERT_EQ(run_program(listbuild, {"list.txt", "2", "5020", "1", "--charset", s.charset},
                              dir.path)
                      .status,
                  0);
        EXPECT_NE(dir.read("Nodes.Inf").find(std::string("charset ") + s.charset + "\n"),
                  std::string::npos);
        Query q = ask_in(dir.path.string(), "C.UTF-8", {"-q", "-s", s.typed});
        EXPECT_EQ(q.status, 0);
        EXPECT_EQ(q.out, s.shown);
        // In the C locale the user types ASCII: accents fold away, and what ASCII cannot show
        // is "?". Cyrillic has no ASCII letters to type.
        bool cyrillic = std::string(s.charset) == "cp866";
        q = ask_in(dir.path.string(), "C", {"-q", "-s", cyrillic ? "ivan" : "jurgen zurich"});
        EXPECT_EQ(q.status, cyrillic ? 2 : 0);
        EXPECT_EQ(q.out, cyrillic ? "" : s.ascii);
        q = ask_in(dir.path.string(), "C", {"-q", cyrillic ? "2:5020/1" : "-s", "jurgen", "MULLER"});
        EXPECT_EQ(q.out, cyrillic ? "2:5020/1\t???? ??????\n"
                                  : s.ascii.substr(0, s.ascii.size() - 2) + "1\n");
        // Today's forms show names in the locale's charset under -q.
        q = ask_in(dir.path.string(), "C.UTF-8", {"-q", "2:5020/1"});
        EXPECT_EQ(q.out, s.shown.substr(0, s.shown.find('\t', 9)) + "\n");
    }
}

TEST(SearchCharsets, ADatabaseWithoutOneTakesTheConfigurationFilesCharset) {
    TempDir dir;
    dir.write("list.txt", "Host,5020,Hub,Here,Hub_Host\n" + STORED[0].list);
    ASSERT_EQ(run_program(program_path("NODETOOLS_LISTBUILD"), {"list.txt", "2", "5020", "1"},
                          dir.path)
                  .status,
              0);
    Query q = ask_in(dir.path.string(), "C.UTF-8", {"-q", "-s", "jurgen"});
    EXPECT_EQ(q.status, 2);
    dir.write("nodelists.conf", "[fidonet]\ndatabase = " + dir.path.string() +
                                    "\nzones = 2\ncharset = cp437\n");
    q = ask_in(dir.path.string(), "C.UTF-8", {"-C", "nodelists.conf", "-q", "-s", "jurgen"});
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.out, "2:5020/1@fidonet\tJ\xc3\xbcrgen M\xc3\xbcller\tCaf\xc3\xa9 BBS\tZ\xc3\xbcrich\t2\n");
}

} // namespace
