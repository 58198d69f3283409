// The domain of a database: an address typed with another network's domain is not its to
// answer, an answer under -q carries the database's domain, and a database without one answers
// as it always did, whatever domain is typed.
#include <gtest/gtest.h>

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

} // namespace
