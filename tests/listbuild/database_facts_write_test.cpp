// Nodes.Inf as ListBuild leaves it: the address of its command line on a fresh build, replaced
// with the other files by the next one, kept by -a, and given by -a to a database that has none.
#include "tests/listbuild/listbuild_harness.h"

namespace {

const std::string NODELIST = "Host,5020,Moscow,Here,Cy_Fox\n,1,Node_BBS,Here,Di_Orr\n";
const std::string POINTS = "Karvel point list\n2,5020,1,7 Ed_Fry\n";

Captured build(const TempDir& dir, const char* list, std::vector<std::string> address,
               bool append = false) {
    address.insert(address.begin(), list);
    if (append) address.push_back("-a");
    return run_captured(dir, address);
}

TEST(DatabaseFactsWrite, AFreshBuildStoresItsOwnAddress) {
    struct Case {
        std::vector<std::string> address;
        const char* bytes;
    };
    const Case cases[] = {
        {{"2", "5020", "1"}, "address 2:5020/1\ncompiled - - - list.txt\n"},
        // Kept in 16 bits, as the keys keep them, and shown unsigned.
        {{"40000", "65535", "0"}, "address 40000:65535/0\ncompiled - - - list.txt\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("list.txt", NODELIST);
        ASSERT_EQ(build(dir, "list.txt", c.address).status, 0);
        EXPECT_EQ(dir.read("Nodes.Inf"), c.bytes);
    }
}

// The list compiled first, by its own name without the folder, and its header's date, day
// number and CRC as the header gives them.
TEST(DatabaseFactsWrite, AFreshBuildNamesItsListAndItsHeader) {
    TempDir dir;
    std::filesystem::create_directory(dir.path / "in");
    dir.write("in/NODELIST.067",
              ";A FidoNet Nodelist for Saturday, March 8, 2025 -- Day number 067 : 04660\r\n" +
                  NODELIST);
    ASSERT_EQ(build(dir, "in/NODELIST.067", {"2", "5020", "1"}).status, 0);
    EXPECT_EQ(dir.read("Nodes.Inf"), "address 2:5020/1\ncompiled 2025-03-08 67 4660 NODELIST.067\n");
}

TEST(DatabaseFactsWrite, ARebuildReplacesTheFactsAndAdditionsKeepThem) {
    TempDir dir;
    dir.write("list.txt", NODELIST);
    dir.write("points.txt", POINTS);
    ASSERT_EQ(build(dir, "list.txt", {"2", "5020", "1"}).status, 0);
    ASSERT_EQ(build(dir, "list.txt", {"1", "250", "664"}).status, 0);
    EXPECT_EQ(dir.read("Nodes.Inf"), "address 1:250/664\ncompiled - - - list.txt\n");

    // The database added to stays the one it was built as, its facts byte for byte.
    const std::string edited = "address 1:250/664\r\nlist nodelist.123\r\n";
    dir.write("Nodes.Inf", edited);
    ASSERT_EQ(build(dir, "points.txt", {"2", "5020", "1"}, true).status, 0);
    EXPECT_EQ(dir.read("Nodes.Inf"), edited);

    // A database from before the facts gets those of the run that adds to it.
    std::filesystem::remove(dir.path / "Nodes.Inf");
    ASSERT_EQ(build(dir, "points.txt", {"2", "5020", "1"}, true).status, 0);
    EXPECT_EQ(dir.read("Nodes.Inf"), "address 2:5020/1\n");

    // A refused run leaves them with the rest of the old database.
    dir.write("empty.txt", ";A nothing\n");
    Captured refused = build(dir, "empty.txt", {"3", "1", "1"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(dir.read("Nodes.Inf"), "address 2:5020/1\n");
    EXPECT_FALSE(dir.exists("Nodes.Tmp"));
}

} // namespace

namespace {

// --domain: stored lower-case behind the address; a name that is none refused before anything
// is opened; -a keeps the database's domain and refuses another network's list.
TEST(DatabaseFactsWrite, TheDomainIsStoredAndAListOfAnotherNetworkIsRefused) {
    TempDir dir;
    dir.write("list.txt", NODELIST);
    dir.write("points.txt", POINTS);
    ASSERT_EQ(build(dir, "list.txt", {"2", "5020", "1", "--domain", "FidoNet"}).status, 0);
    EXPECT_EQ(dir.read("Nodes.Inf"), "address 2:5020/1\ndomain fidonet\ncompiled - - - list.txt\n");
    const auto built = dir.files();

    struct Refusal {
        std::vector<std::string> args;
        std::string out; // behind the banner's blank line
        std::string err; // under -q
    };
    const std::string rule = "not a domain name (at most 8 letters, digits, - and _)";
    const std::string other = "this database is fidonet's, not othnet's";
    const Refusal refusals[] = {
        {{"list.txt", "2", "5020", "1", "--domain", "fido.net"},
         "\n--domain fido.net: " + rule + "\n", "ListBuild: fido.net: " + rule + "\n"},
        {{"list.txt", "2", "5020", "1", "--domain", "fidonet99"},
         "\n--domain fidonet99: " + rule + "\n", "ListBuild: fidonet99: " + rule + "\n"},
        {{"list.txt", "2", "5020", "1", "--domain"}, "\n--domain names no domain\n",
         "ListBuild: --domain: names no domain\n"},
        {{"points.txt", "2", "5020", "1", "-a", "--domain", "OthNet"},
         "\nNodes.Inf: " + other + "\n", "ListBuild: Nodes.Inf: " + other + "\n"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.args.back());
        Captured loud = run_captured(dir, r.args);
        EXPECT_EQ(loud.status, 1);
        EXPECT_TRUE(loud.out.ends_with(r.out)) << loud.out;
        std::vector<std::string> quiet = r.args;
        quiet.insert(quiet.begin(), "-q");
        Captured q = run_captured(dir, quiet);
        EXPECT_EQ(q.status, 1);
        EXPECT_EQ(q.out, "");
        EXPECT_EQ(q.err, r.err);
        EXPECT_EQ(dir.files(), built);
    }

    // The database's own domain, in any case, or none: the points are added, the facts kept.
    ASSERT_EQ(build(dir, "points.txt", {"2", "5020", "1", "--domain", "FIDONET"}, true).status,
              0);
    ASSERT_EQ(build(dir, "points.txt", {"2", "5020", "1"}, true).status, 0);
    EXPECT_EQ(dir.read("Nodes.Inf"), "address 2:5020/1\ndomain fidonet\ncompiled - - - list.txt\n");
    EXPECT_NE(dir.read("Nodes.Dat"), built.at("Nodes.Dat"));

    // A database without a domain takes the one a run adding to it names, its lines kept.
    dir.write("Nodes.Inf", "address 1:250/664\r\nlist nodelist.123\r\n");
    ASSERT_EQ(build(dir, "points.txt", {"2", "5020", "1", "--domain", "fsxNet"}, true).status, 0);
    EXPECT_EQ(dir.read("Nodes.Inf"), "address 1:250/664\r\nlist nodelist.123\r\ndomain fsxnet\n");
    // Damaged facts cannot say whose the database is.
    dir.write("Nodes.Inf", "domain fsx.net\n");
    Captured damaged =
        run_captured(dir, {"points.txt", "2", "5020", "1", "-a", "-q", "--domain", "fsxnet"});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.err, "ListBuild: Nodes.Inf: damaged (line 1: domain is not a domain name): "
                           "rebuild the database\n");
}

} // namespace
