// The domain of a database: an address typed with another network's domain is not its to
// answer, an answer under -q carries the database's domain, and a database without one answers
// as it always did, whatever domain is typed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/addrfind/query_runner.h"

namespace {

const std::string NODELIST = "Host,5020,Moscow,Here,Cy_Fox,1-1,9600,CM\n"
                             ",1,Node_BBS,Here,Di_Orr,1-2,9600,CM,IBN\n";

void build(const TempDir& dir, const std::vector<std::string>& options) {
    dir.write("list.txt", NODELIST);
    std::vector<std::string> args = {"list.txt", "2", "5020", "1", "-q"};
    args.insert(args.end(), options.begin(), options.end());
    ASSERT_EQ(run_program(program_path("NODETOOLS_LISTBUILD"), args, dir.path).status, 0);
}

TEST(Domain, ADatabaseAnswersItsOwnDomainOnlyAndNamesItInQuietAnswers) {
    TempDir db, elsewhere;
    build(db, {"--domain", "FidoNet"});
    const std::string folder = db.path.string();
    const std::string refused = ": the database in " + folder + " is fidonet's\n";
    struct Case {
        std::vector<std::string> args; // -q and -d folder are added
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"2:5020/1@fidonet"}, 0, "2:5020/1@fidonet\tDi Orr\n", ""},
        {{"2:5020/1@FIDONET"}, 0, "2:5020/1@fidonet\tDi Orr\n", ""},
        {{"2:5020/1"}, 0, "2:5020/1@fidonet\tDi Orr\n", ""},
        {{"5020/1@fidonet"}, 0, "2:5020/1@fidonet\tDi Orr\n", ""},
        {{"di_orr"}, 0, "2:5020/1@fidonet\tDi Orr\n", ""},
        {{"c*"}, 0, "2:5020/0@fidonet\tCy Fox\n", ""},
        {{"-f", "ibn"}, 0, "2:5020/1@fidonet\tDi Orr\tCM,IBN\n", ""},
        {{"-f", "ibn", "2:5020@fidonet"}, 0, "2:5020/1@fidonet\tDi Orr\tCM,IBN\n", ""},
        // Another network's address, though this zone and net hold the same numbers.
        {{"2:5020/1@othnet"}, 2, "", "AddrFind: 2:5020/1@othnet" + refused},
        {{"5020/1.7@othnet"}, 2, "", "AddrFind: 5020/1.7@othnet" + refused},
        {{"-f", "ibn", "2@othnet"}, 2, "", "AddrFind: 2@othnet" + refused},
        {{"2:5020/1@fidonet.org"}, 2, "", "AddrFind: 2:5020/1@fidonet.org" + refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = {"-q", "-d", folder};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Query q = run_addrfind(args, elsewhere.path.string());
        EXPECT_EQ(q.status, c.status);
        EXPECT_EQ(q.out, c.out);
        EXPECT_EQ(q.err, c.err);
    }
    // Without -q the refusal is the answer, on standard output; the folder is the current one.
    Query q = run_addrfind({"2:5020/1@othnet"}, folder);
    EXPECT_EQ(q.status, 2);
    EXPECT_EQ(q.out, "\n2:5020/1@othnet: this database is fidonet's\n");
    q = run_addrfind({"2:5020/1@fidonet"}, folder);
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(answers(q.out), "\r2:5020/1.0 is Di Orr\n\n");
}

// A database built without --domain takes any domain as it took it before, byte for byte.
TEST(Domain, ADatabaseWithoutOneAnswersEveryDomainAsBefore) {
    TempDir db;
    build(db, {});
    const std::string folder = db.path.string();
    const std::vector<std::vector<std::string>> forms = {
        {"2:5020/1"}, {"5020/1"}, {"2:5020/9"}, {"-f", "ibn", "2:5020"}, {"-v", "2:5020/1"}};
    for (const auto& form : forms) {
        for (bool quiet : {false, true}) {
            SCOPED_TRACE(form.back() + (quiet ? " -q" : ""));
            std::vector<std::string> plain = form;
            if (quiet) plain.insert(plain.begin(), "-q");
            std::vector<std::string> typed = plain;
            typed.back() += "@othnet";
            Query before = run_addrfind(plain, folder);
            Query after = run_addrfind(typed, folder);
            EXPECT_EQ(after.status, before.status);
            EXPECT_EQ(after.out, before.out);
            EXPECT_EQ(after.err, before.err);
        }
    }
    EXPECT_EQ(run_addrfind({"-q", "2:5020/1@othnet"}, folder).out, "2:5020/1\tDi Orr\n");
}

// Two networks that reuse zone 2 and net 5020, each in its folder, and a file naming both; a
// third folder, the default database, holds zone 3, which neither section claims. The othnet
// database stores no domain: its section's name stands for it.
class Networks : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(top_.path / "fido");
        std::filesystem::create_directory(top_.path / "oth");
        fido_.write("list.txt", NODELIST);
        compile(fido_, {"--domain", "fidonet"});
        oth_.write("list.txt", "Zone,2,Oth,Here,Zed_Oth,1-1,9600,CM,IBN\n"
                               "Host,5020,Oth_Net,Here,Ox_Host,1-1,9600,CM\n"
                               ",1,Oth_BBS,Here,Ola_Oth,1-2,9600,CM,IBN\n");
        compile(oth_, {});
        other_.write("list.txt", "Zone,3,Far,Here,Fay_Far,1-1,9600,CM,IBN\n");
        compile(other_, {});
        top_.write("nodelists.conf", "[fidonet]\ndatabase = " + fido_.path.string() +
                                         "\nzones = 1-2\n\n[OthNet]\ndatabase = " +
                                         oth_.path.string() + "\nzones = 2, 21\n");
    }
    void compile(const TempDir& dir, const std::vector<std::string>& options) {
        std::vector<std::string> args = {"list.txt", "2", "5020", "1", "-q"};
        args.insert(args.end(), options.begin(), options.end());
        ASSERT_EQ(run_program(program_path("NODETOOLS_LISTBUILD"), args, dir.path).status, 0);
    }
    // AddrFind -q with the file, in the default database's folder.
    Query ask(std::vector<std::string> args, bool quiet = true) {
        args.insert(args.begin(), {"-C", top_.file("nodelists.conf")});
        if (quiet) args.insert(args.begin(), "-q");
        return run_addrfind(args, other_.path.string());
    }
    TempDir top_, fido_, oth_, other_;
};

TEST_F(Networks, EachQueryGoesToItsNetworksDatabase) {
    const std::string oth = oth_.path.string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {{"2:5020/1@othnet"}, 0, "2:5020/1@othnet\tOla Oth\n", ""},
        {{"2:5020/1@FidoNet"}, 0, "2:5020/1@fidonet\tDi Orr\n", ""},
        {{"5020/1@othnet"}, 0, "2:5020/1@othnet\tOla Oth\n", ""},
        // Without a domain: the first section whose zones hold the zone, else the default.
        {{"2:5020/1"}, 0, "2:5020/1@fidonet\tDi Orr\n", ""},
        {{"2", "5020", "1"}, 0, "2:5020/1@fidonet\tDi Orr\n", ""},
        {{"2:2/0"}, 2, "", ""},
        {{"3:3/0"}, 0, "3:3/0\tFay Far\n", ""},
        {{"5020/1"}, 0, "2:5020/1@fidonet\tDi Orr\n", ""},
        {{"2:5020/1@fsxnet"}, 2, "",
         "AddrFind: 2:5020/1@fsxnet: " + top_.file("nodelists.conf") + " has no [fsxnet] section\n"},
        // Names, prefixes and flags across both, in file order, each with its domain.
        {{"o*"}, 0, "2:5020/1@othnet\tOla Oth\n2:5020/0@othnet\tOx Host\n", ""},
        {{"di_orr"}, 0, "2:5020/1@fidonet\tDi Orr\n", ""},
        {{"-f", "ibn", "2:5020"}, 0,
         "2:5020/1@fidonet\tDi Orr\tCM,IBN\n2:5020/1@othnet\tOla Oth\tCM,IBN\n", ""},
        {{"nobody"}, 2, "", ""},
        // -D: one section for any query, an address of another domain refused there.
        {{"-D", "othnet", "2:5020/1"}, 0, "2:5020/1@othnet\tOla Oth\n", ""},
        {{"-D", "othnet", "c*"}, 2, "", ""},
        {{"-D", "othnet", "2:5020/1@fidonet"}, 2, "",
         "AddrFind: 2:5020/1@fidonet: the database in " + oth + " is othnet's\n"},
        {{"-D", "fsxnet", "2:5020/1"}, 1, "",
         "AddrFind: -D fsxnet: " + top_.file("nodelists.conf") + " has no [fsxnet] section\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        Query q = ask(c.args);
        EXPECT_EQ(q.status, c.status);
        EXPECT_EQ(q.out, c.out);
        EXPECT_EQ(q.err, c.err);
    }
    // Without -q each section's answers stand under its name, behind one banner.
    Query q = ask({"o*"}, false);
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(answers(q.out), "[fidonet]\n\nName not found\n[othnet]\n\r"
                              "OLA OTH is 2,5020,1,0\n\rOX HOST is 2,5020,0,0\n");
}

// A folder on the command line is the database asked: a file found on its own does not move the
// query elsewhere, while -C asks for it.
TEST_F(Networks, AFolderGivenIsAskedWhateverAFileFoundSays) {
    setenv("KARVEL_CONFIG", top_.file("nodelists.conf").c_str(), 1);
    Query found = run_addrfind({"-q", "2:5020/1"}, other_.path.string());
    Query given = run_addrfind({"-q", "-d", oth_.path.string(), "2:5020/1"}, other_.path.string());
    Query both = run_addrfind({"-q", "-d", oth_.path.string(), "-C", top_.file("nodelists.conf"),
                               "2:5020/1"},
                              other_.path.string());
    unsetenv("KARVEL_CONFIG");
    EXPECT_EQ(found.out, "2:5020/1@fidonet\tDi Orr\n");
    EXPECT_EQ(given.out, "2:5020/1\tOla Oth\n");
    EXPECT_EQ(both.out, "2:5020/1@fidonet\tDi Orr\n");
}

// A section that fails is reported by its folder or its line and the others still answer;
// a file that cannot be read is the reader's error, and without a file nothing changes.
TEST_F(Networks, FailuresAreReportedAndTheOtherSectionsStillAnswer) {
    const std::string conf = top_.file("nodelists.conf");
    std::filesystem::remove(fido_.path / "Nodes.ADX");
    Query q = ask({"-f", "ibn"});
    EXPECT_EQ(q.status, 1);
    EXPECT_EQ(q.out, "2:2/0@othnet\tZed Oth\tCM,IBN\n2:5020/1@othnet\tOla Oth\tCM,IBN\n");
    EXPECT_EQ(q.err, "AddrFind: " + fido_.path.string() + "/Nodes.ADX: No such file or directory\n");
    std::filesystem::remove_all(fido_.path);
    q = ask({"o*"});
    EXPECT_EQ(q.status, 1);
    EXPECT_EQ(q.out, "2:5020/1@othnet\tOla Oth\n2:5020/0@othnet\tOx Host\n");
    EXPECT_EQ(q.err, "AddrFind: " + conf + ":2: the database folder " + fido_.path.string() +
                         " does not exist\n");

    top_.write("nodelists.conf", "[fidonet]\ncolour = blue\n");
    q = ask({"o*"});
    EXPECT_EQ(q.status, 1);
    EXPECT_EQ(q.out, "");
    EXPECT_TRUE(q.err.starts_with("AddrFind: " + conf + ":2: ")) << q.err;

    // No -C and no file found: the default database, as before; -D has nothing to limit.
    TempDir home;
    q = run_addrfind({"-q", "3:3/0"}, other_.path.string());
    EXPECT_EQ(q.out, "3:3/0\tFay Far\n");
    q = run_addrfind({"-q", "-D", "fidonet", "3:3/0"}, other_.path.string());
    EXPECT_EQ(q.status, 1);
    EXPECT_EQ(q.err, "AddrFind: -D fidonet: no configuration file (give -C file or set "
                     "KARVEL_CONFIG)\n");
}

} // namespace
