// The query forms sysops type and the form scripts read: FidoNet addresses as one argument, a
// zone's own nodes at their real address, names of several words and name prefixes, the
// database's folder from -d or KARVEL_NODEDB, and -q's one tab-separated line per answer with
// errors on standard error. The database is compiled by the real ListBuild.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/addrfind/query_runner.h"

namespace {

// Zone 2's coordinator and own node stand at net 1 in Nodes.ADX; a Host 1 under the zone is
// found at its own address. Three hundred operators share the start "Op " so that their keys
// fill several blocks.
std::string nodelist() {
    std::string list = "Zone,2,Europe,Here,Zed_Coord\n"
                       ",20,Zone_BBS,Here,Ann_Lee\n"
                       "Host,1,Net_One,Here,Net_Host\n"
                       ",7,Net_BBS,Here,Bob_Ray\n"
                       "Host,5020,Moscow,Here,Cy_Fox\n"
                       ",1,Node_BBS,Here,Di_Orr\n"
                       "Point,7,Pt,Here,Ed_Fry\n"
                       ",2,Other,Here,Ward_Dossche\n"
                       "Host,5030,Kiev,Here,Ward_Dossche\n";
    for (int n = 1; n <= 300; ++n) {
        char line[64];
        std::snprintf(line, sizeof line, ",%d,Sys,Loc,Op_%04d\n", 100 + n, n);
        list += line;
    }
    return list + "Host,5040,End,Here,Oq_After\n";
}

const char* const POINTS = "Karvel point list\n!SYSOP 2:2/20 Ann_Lee\n";

class QueryForms : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        db_ = new TempDir;
        compile_database(*db_, nodelist(), POINTS);
    }
    static void TearDownTestSuite() {
        delete db_;
        db_ = nullptr;
    }

    // Runs AddrFind in folder (the database's by default).
    static Query ask(const std::vector<std::string>& args, const std::string& folder = {},
                     const char* variable = nullptr) {
        return run_addrfind(args, folder.empty() ? db_->path.string() : folder, variable);
    }

    static TempDir* db_;
};

TempDir* QueryForms::db_ = nullptr;

std::string joined(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args)
        line += a + " ";
    return line;
}

TEST_F(QueryForms, AddressesAsSysopsWriteThem) {
    struct Case {
        const char* typed;
        int status;
        std::string answer;
    };
    const Case cases[] = {
        {"2:5020/1", 0, "\r2:5020/1.0 is Di Orr\n\n"},
        {"2:5020/1.0", 0, "\r2:5020/1.0 is Di Orr\n\n"},
        {"2:5020/1.7", 0, "\r2:5020/1.7 is Ed Fry\n\n"},
        {"2:5020/1@fidonet", 0, "\r2:5020/1.0 is Di Orr\n\n"},
        {"2:5020", 0, "\r2:5020/0.0 is Cy Fox\n\n"},
        // The zone's own part at its real address, and at the Zone line's net 1 where no line
        // of net 1 has that address; net 1's Host at its own.
        {"2:2/0", 0, "\r2:2/0.0 is Zed Coord\n\n"},
        {"2:2", 0, "\r2:2/0.0 is Zed Coord\n\n"},
        {"2:2/20", 0, "\r2:2/20.0 is Ann Lee\n\n"},
        {"2:1/20", 0, "\r2:1/20.0 is Ann Lee\n\n"},
        {"2:1/0", 0, "\r2:1/0.0 is Net Host\n\n"},
        {"2:1/7", 0, "\r2:1/7.0 is Bob Ray\n\n"},
        {"2:2/7", 2, "\nAddress not found\n"},
        {"2:5020/999", 2, "\nAddress not found\n"},
        // In the database's own zone, which ListBuild was given as 2.
        {"5020/1", 0, "\r2:5020/1.0 is Di Orr\n\n"},
        {"5020/1.7", 0, "\r2:5020/1.7 is Ed Fry\n\n"},
        {"5020/1.0@fidonet", 0, "\r2:5020/1.0 is Di Orr\n\n"},
        {"1/7", 0, "\r2:1/7.0 is Bob Ray\n\n"},
        {"2/20", 0, "\r2:2/20.0 is Ann Lee\n\n"},
        {"5020/999", 2, "\nAddress not found\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        Query q = ask({c.typed});
        EXPECT_EQ(q.status, c.status);
        EXPECT_EQ(answers(q.out), c.answer);
    }
}

TEST_F(QueryForms, MalformedAddressesGetTheUsage) {
    const std::string usage = ask({}).out;
    ASSERT_NE(usage.find("Usage: AddrFind"), std::string::npos);
    for (const char* typed : {"2:5020/", "2:x/1", "2:", ":5020/1", "2:5020/1.", "2:5020/1@",
                              "2:70000/1", "2:5020/65536", "2:5020/1/2", "2:5020.1", "-2:5020/1",
                              "5020/", "5020/1.", "5020/1.2.3", "70000/1", "5020/1@",
                              "5020.1", "5020/x"}) {
        SCOPED_TRACE(typed);
        Query q = ask({typed});
        EXPECT_EQ(q.status, 1);
        EXPECT_EQ(q.out, usage);
    }
}

TEST_F(QueryForms, NamesOfSeveralWordsAndPrefixes) {
    Query q = ask({"ward", "dossche"});
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(answers(q.out), "\rWARD DOSSCHE is 2,5030,0,0\n\rWARD DOSSCHE is 2,5020,2,0\n");

    // Every key from OP 0001 to OP 0300, across block boundaries, in key order; OQ AFTER is not
    // one of them.
    q = ask({"op_*"});
    EXPECT_EQ(q.status, 0);
    std::string expected;
    for (int n = 1; n <= 300; ++n) {
        char line[64];
        std::snprintf(line, sizeof line, "\rOP %04d is 2,5030,%d,0\n", n, 100 + n);
        expected += line;
    }
    EXPECT_EQ(answers(q.out), expected);

    q = ask({"op_0299*"});
    EXPECT_EQ(answers(q.out), "\rOP 0299 is 2,5030,399,0\n");
    q = ask({"oq*"});
    EXPECT_EQ(answers(q.out), "\rOQ AFTER is 2,5040,0,0\n");
    q = ask({"or*"});
    EXPECT_EQ(q.status, 2);
    EXPECT_EQ(answers(q.out), "\nName not found\n");
    // A macro met by a prefix is shown as a macro, once.
    q = ask({"!sy*"});
    EXPECT_EQ(answers(q.out), "\rMacro expansion of !SYSOP:\n\n\rAnn Lee is @ 2:2/20\n");
}

TEST_F(QueryForms, BlanksTypedInANameAreThoseOfTheKeys) {
    const std::string both = "\rWARD DOSSCHE is 2,5030,0,0\n\rWARD DOSSCHE is 2,5020,2,0\n";
    for (const std::vector<std::string>& typed : std::vector<std::vector<std::string>>{
             {" ward dossche"}, {"ward  dossche"}, {"ward dossche "}, {"_ward__dossche_"},
             {"ward", "", "dossche"}, {"  ward   dos*"}}) {
        SCOPED_TRACE(joined(typed));
        Query q = ask(typed);
        EXPECT_EQ(q.status, 0);
        EXPECT_EQ(answers(q.out), both);
    }
    // A prefix that ends at a word's end keeps one blank.
    Query q = ask({"-q", "oq  *"});
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.out, "2:5040/0\tOq After\n");
}

TEST_F(QueryForms, QuietAnswersAreOneTabSeparatedLineEach) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {{"-q", "2:2/20"}, 0, "2:2/20\tAnn Lee\n"},
        {{"-q", "2:1/20"}, 0, "2:1/20\tAnn Lee\n"},
        {{"-q", "2", "5020", "1", "7"}, 0, "2:5020/1.7\tEd Fry\n"},
        {{"-q", "2:5020"}, 0, "2:5020/0\tCy Fox\n"},
        // By name, a zone's own node at its real address; the Host 1 at its own.
        {{"-q", "ann_lee"}, 0, "2:2/20\tAnn Lee\n"},
        {{"-q", "zed", "coord"}, 0, "2:2/0\tZed Coord\n"},
        {{"-q", "net_host"}, 0, "2:1/0\tNet Host\n"},
        {{"-q", "ward_dossche"}, 0, "2:5030/0\tWard Dossche\n2:5020/2\tWard Dossche\n"},
        {{"-q", "op_030*"}, 0, "2:5030/400\tOp 0300\n"},
        {{"-q", "!sysop"}, 0, "!SYSOP\tAnn Lee\t2:2/20\n"},
        {{"-q", "2:5020/999"}, 2, ""},
        {{"-q", "5020/1.7"}, 0, "2:5020/1.7\tEd Fry\n"},
        {{"-q", "-v", "5020/1"}, 0, ask({"-q", "-v", "2:5020/1"}).out},
        {{"-q", "5020/999"}, 2, ""},
        {{"-q", "nobody"}, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        Query q = ask(c.args);
        EXPECT_EQ(q.status, c.status);
        EXPECT_EQ(q.out, c.out);
        EXPECT_EQ(q.err, "");
    }
}

TEST_F(QueryForms, TheFolderComesFromTheOptionOrTheVariable) {
    TempDir elsewhere;
    const std::string db = db_->path.string();
    Query q = ask({"-d", db, "-q", "2:5020/1"}, elsewhere.path.string());
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.out, "2:5020/1\tDi Orr\n");
    q = ask({"-q", "2:5020/1"}, elsewhere.path.string(), db.c_str());
    EXPECT_EQ(q.out, "2:5020/1\tDi Orr\n");
    // The option wins over the variable.
    q = ask({"-q", "-d", db, "2:5020/1"}, elsewhere.path.string(), "/no/such/folder");
    EXPECT_EQ(q.out, "2:5020/1\tDi Orr\n");
}

TEST_F(QueryForms, QuietErrorsAreOneLineOnStandardError) {
    TempDir empty;
    const std::string folder = empty.path.string();
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"-q", "2:5020/1"},
         "AddrFind: No node database in . (run ListBuild there, or give -d)\n"},
        {{"-q", "-d", folder, "2:5020/1"},
         "AddrFind: No node database in " + folder + " (run ListBuild there, or give -d)\n"},
        {{"-q", "-d", "/no/such/folder", "2:5020/1"},
         "AddrFind: /no/such/folder: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        Query q = ask(c.args, folder);
        EXPECT_EQ(q.status, 1);
        EXPECT_EQ(q.out, "");
        EXPECT_EQ(q.err, c.err);
    }
    // A database without its Nodes.Dat.
    for (const char* name : {"Nodes.NDX", "Nodes.ADX"})
        std::filesystem::copy_file(db_->path / name, empty.path / name);
    Query q = ask({"-q", "2:5020/1"}, folder);
    EXPECT_EQ(q.status, 1);
    EXPECT_EQ(q.err, "AddrFind: Nodes.Dat: No such file or directory\n");
    // Given a folder, each message names the file in it, engine failures included.
    TempDir elsewhere;
    q = ask({"-q", "2:5020/1", "-d", folder + "/"}, elsewhere.path.string());
    EXPECT_EQ(q.err, "AddrFind: " + folder + "/Nodes.Dat: No such file or directory\n");
    std::filesystem::resize_file(empty.path / "Nodes.ADX", 10);
    std::filesystem::copy_file(db_->path / "Nodes.Dat", empty.path / "Nodes.Dat");
    q = ask({"-q", "-d", folder, "2:5020/1"}, elsewhere.path.string());
    EXPECT_EQ(q.status, 1);
    EXPECT_EQ(q.err, "AddrFind: " + folder + "/Nodes.ADX: unreadable or damaged at byte 0\n");
}

// The zone of net/node is the database's own, read with its files: a database that does not
// know it, or whose facts cannot be read, refuses that form alone and says why.
TEST_F(QueryForms, TheOwnZoneOnlyFromFactsThatCanBeRead) {
    TempDir copy;
    for (const auto& entry : std::filesystem::directory_iterator(db_->path))
        if (entry.path().filename().string().starts_with("Nodes."))
            std::filesystem::copy(entry.path(), copy.path / entry.path().filename());
    const std::string folder = copy.path.string();
    const std::string unknown = "5020/1: no zone, and the database does not know its own address "
                                "(rebuild it, or give zone:net/node)\n";
    struct Case {
        const char* facts; // Nodes.Inf's bytes; null for none, "/" for a folder by that name
        std::string out;   // without -q, behind the newline that opens it
        std::string err;   // under -q, behind "AddrFind: "
    };
    const Case cases[] = {
        {nullptr, unknown, unknown},
        // A later build's facts without the address, and one that is not there yet.
        {"list nodelist.123\n", unknown, unknown},
        {"address 2:5020\n", "Nodes.Inf is damaged (line 1: address is not zone:net/node): "
                             "rebuild the database\n",
         "Nodes.Inf: damaged (line 1: address is not zone:net/node): rebuild the database\n"},
        {"address 2:5020/1\naddress 3:5020/1\n",
         "Nodes.Inf is damaged (line 2: address given twice): rebuild the database\n",
         "Nodes.Inf: damaged (line 2: address given twice): rebuild the database\n"},
        {"address 2:50", "Nodes.Inf is damaged (line 1: cut short): rebuild the database\n",
         "Nodes.Inf: damaged (line 1: cut short): rebuild the database\n"},
        {"/", "Unable to read Nodes.Inf\n", "Nodes.Inf: Is a directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.facts ? c.facts : "none");
        std::filesystem::remove_all(copy.path / "Nodes.Inf");
        if (c.facts != nullptr && std::string(c.facts) == "/")
            std::filesystem::create_directory(copy.path / "Nodes.Inf");
        else if (c.facts != nullptr)
            copy.write("Nodes.Inf", c.facts);
        Query q = ask({"5020/1"}, folder);
        EXPECT_EQ(q.status, 1);
        EXPECT_EQ(q.out, "\n" + c.out);
        q = ask({"-q", "5020/1.7"}, folder);
        EXPECT_EQ(q.status, 1);
        EXPECT_EQ(q.out, "");
        std::string err = c.err;
        if (c.err == unknown) err.replace(0, 6, "5020/1.7");
        EXPECT_EQ(q.err, "AddrFind: " + err);
        // Every other form answers as before.
        q = ask({"-q", "2:5020/1.7"}, folder);
        EXPECT_EQ(q.status, 0);
        EXPECT_EQ(q.out, "2:5020/1.7\tEd Fry\n");
    }
    // The facts of a database built for another zone lead there.
    std::filesystem::remove_all(copy.path / "Nodes.Inf");
    copy.write("Nodes.Inf", "# made by hand\r\n\r\naddress 1:1/1\r\n");
    Query q = ask({"-q", "5020/1"}, folder);
    EXPECT_EQ(q.status, 2);
    EXPECT_EQ(q.err, "");
}

// The options mean the same before, between and after the query's words; "--" ends them, so
// that a word after it is a name even when it starts with a dash.
TEST_F(QueryForms, OptionsGoAnywhere) {
    TempDir elsewhere;
    const std::string db = db_->path.string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {{"2:5020/1", "-q", "-d", db}, 0, "2:5020/1\tDi Orr\n"},
        {{"-d", db, "2:5020/1", "-q"}, 0, "2:5020/1\tDi Orr\n"},
        {{"2", "-q", "5020", "-d", db, "1"}, 0, "2:5020/1\tDi Orr\n"},
        {{"ward", "-q", "dossche", "-d", db}, 0,
         "2:5030/0\tWard Dossche\n2:5020/2\tWard Dossche\n"},
        {{"IBN", "-d", db, "-q", "-f"}, 1, ""},
        {{"2:5020", "-f", "IBN", "-q", "-d", db}, 2, ""},
        {{"-q", "-d", db, "--", "-q"}, 2, ""},
        {{"-q", "-d", db, "--", "2:5020/1"}, 0, "2:5020/1\tDi Orr\n"},
        {{"-q", "-d", db, "2", "5020", "--", "1"}, 0, "2:5020/1\tDi Orr\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        Query q = ask(c.args, elsewhere.path.string());
        EXPECT_EQ(q.status, c.status);
        EXPECT_EQ(q.out, c.out);
    }
    // -v after the query shows the entry as -v in front does.
    Query front = ask({"-q", "-v", "-d", db, "2:5020/1"}, elsewhere.path.string());
    Query back = ask({"2:5020/1", "-d", db, "-v", "-q"}, elsewhere.path.string());
    EXPECT_EQ(back.status, 0);
    EXPECT_NE(front.out.find("\n"), front.out.rfind("\n"));
    EXPECT_EQ(back.out, front.out);
}

// Every command line that asks no valid query gives the usage with status 1; under -q all of
// it goes to standard error, with the word at fault named in front where there is one.
TEST_F(QueryForms, QuietUsageErrorsLeaveStandardOutputEmpty) {
    TempDir empty;
    struct Case {
        std::vector<std::string> args;
        std::string first_line; // "" where the usage stands alone
    };
    const Case cases[] = {
        {{"-q"}, ""},
        {{"-q", "2"}, ""},
        {{"-q", "2", "5020"}, ""},
        {{"-q", "2:5020/"}, ""},
        {{"-q", "2:x/1"}, ""},
        {{"-q", "-f", "IBN", "2:x"}, ""},
        {{"-q", "-f", "IBN", "2", "5020"}, ""},
        {{"-q", "-F", "IBN"}, "AddrFind: -F: unknown option\n"},
        {{"2:5020/1", "--quiet", "-q"}, "AddrFind: --quiet: unknown option\n"},
        {{"-q", "2:5020/1", "-d"}, "AddrFind: -d: names no folder\n"},
        {{"-q", "-f"}, "AddrFind: -f: names no flag\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(joined(c.args));
        Query q = ask(c.args, empty.path.string());
        EXPECT_EQ(q.status, 1);
        EXPECT_EQ(q.out, "");
        EXPECT_EQ(q.err.substr(0, c.first_line.size()), c.first_line);
        EXPECT_EQ(q.err.substr(c.first_line.size(), 29), "\nUsage: AddrFind zone net nod");
        // The usage alone: no message from a database that was never looked for.
        EXPECT_EQ(q.err.find("database"), std::string::npos);
    }
}

} // namespace
