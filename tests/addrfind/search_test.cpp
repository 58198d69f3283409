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

class Search : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        db_ = new TempDir;
        compile_database(*db_, NODELIST, POINTS);
    }
    static void TearDownTestSuite() {
        delete db_;
        db_ = nullptr;
    }
    static Query ask(const std::vector<std::string>& args) {
        return run_addrfind(args, db_->path.string());
    }
    static TempDir* db_;
};

TempDir* Search::db_ = nullptr;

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

} // namespace
