// ListBuild for scripts: -q (nothing on standard output, each error and doubtful option one
// line on standard error), the database folder from -d or KARVEL_NODEDB, and the side index
// Nodes.ZDX that files a Zone line's records under their real address.
#include "tests/listbuild/listbuild_harness.h"

#include <cstdlib>

namespace {

const std::string SMALL_LIST = "Zone,2,Europe,Here,Zed_Coord\n"
                               ",20,Zone_BBS,Here,Ann_Lee\n"
                               "Host,1,Net_One,Here,Net_Host\n"
                               ",7,Net_BBS,Here,Bob_Ray\n"
                               "Host,5020,Moscow,Here,Cy_Fox\n"
                               ",1,Node_BBS,Here,Di_Orr\n";

std::vector<std::string> database_files(const TempDir& dir) {
    std::vector<std::string> files;
    for (const char* name : {"Nodes.Dat", "Nodes.ADX", "Nodes.NDX", "Nodes.ZDX"})
        files.push_back(dir.read(name));
    return files;
}

TEST(Quiet, WritesNothingButTheSameDatabase) {
    TempDir loud, quiet;
    loud.write("list.txt", SMALL_LIST);
    quiet.write("list.txt", SMALL_LIST);
    ASSERT_EQ(run_listbuild(loud, {"list.txt", "1", "250", "664", "-z3", "-n5020:1:20"}).status, 0);
    Captured run = run_captured(quiet, {"list.txt", "1", "250", "664", "-q", "-z3", "-n5020:1:20"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(database_files(quiet) == database_files(loud));
}

TEST(Quiet, EachErrorAndDoubtfulOptionIsOneLineOnStandardError) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string files; // "arj" plants an archive, "dat" only Nodes.Dat, "dir" a folder db
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"missing list", {"missing.lst", "1", "250", "664", "-q"}, "", 1,
         "ListBuild: missing.lst: No such file or directory\n"},
        {"archive", {"list.arj", "1", "250", "664", "-q"}, "arj", 1,
         "ListBuild: list.arj: an ARJ archive: unpack the list from it first\n"},
        {"options", {"list.txt", "1", "250", "664", "-q", "-z", "1:3:4", "-n", "-x"}, "", 0,
         "ListBuild: -z: names no zone\nListBuild: 1:3:4: unknown option, ignored\n"
         "ListBuild: -n: names no net\nListBuild: -x: unknown option, ignored\n"},
        {"no folder", {"list.txt", "1", "250", "664", "-q", "-d", "no/such/folder"}, "", 1,
         "ListBuild: no/such/folder: No such file or directory\n"},
        {"folder that cannot hold files", {"list.txt", "1", "250", "664", "-q", "-d", "/proc"}, "",
         1, "ListBuild: /proc/Nodes.Lck: the folder cannot hold new files\n"},
        {"append without a database", {"list.txt", "1", "250", "664", "-q", "-a"}, "", 1,
         "ListBuild: Nodes.Dat: No such file or directory\n"},
        {"append without indexes", {"list.txt", "1", "250", "664", "-a", "-q"}, "dat", 1,
         "ListBuild: Nodes.NDX: No such file or directory\n"},
        // A database file is named in its folder, the list as it was given.
        {"append in a folder", {"-q", "-a", "-d", "db", "list.txt", "1", "250", "664"}, "dir", 1,
         "ListBuild: db/Nodes.Dat: No such file or directory\n"},
        {"-d without a folder", {"-q", "list.txt", "1", "250", "664", "-d"}, "", 1,
         "ListBuild: -d: names no folder\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("list.txt", SMALL_LIST);
        if (c.files == "arj") dir.write("list.arj", std::string("\x60\xea", 2) + "rest");
        if (c.files == "dat") dir.write("Nodes.Dat", "");
        if (c.files == "dir") std::filesystem::create_directory(dir.file("db"));
        Captured run = run_captured(dir, c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        // A failed run builds nothing, in the current folder least of all.
        if (c.status != 0 && c.files != "dat") {
            EXPECT_FALSE(std::filesystem::exists(dir.file("Nodes.Dat")));
        }
    }
}

// A leading -q is the option, not the list's name; the usage of too few arguments goes to
// standard error then.
TEST(Quiet, LeadsOrFollowsTheArguments) {
    TempDir dir;
    dir.write("list.txt", SMALL_LIST);
    Captured run = run_captured(dir, {"-q", "list.txt", "1", "250", "664"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(std::filesystem::exists(dir.file("Nodes.Dat")));
    run = run_captured(dir, {"list.txt", "1", "-q", "250"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.substr(0, 23), "\nUsage: listBuild <node");
}

// Without -q the doubtful options pass unseen, as they always have.
TEST(Quiet, OptionsStayUnreportedWithoutIt) {
    TempDir dir;
    dir.write("list.txt", SMALL_LIST);
    Captured run = run_captured(dir, {"list.txt", "1", "250", "664", "-x", "-n"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("Include net: 0\n"), std::string::npos);
}

TEST(Folder, TheDatabaseGoesWhereTheOptionOrTheVariableSays) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* variable_value; // nullptr: unset
        const char* expected;       // the folder that must hold the database
    };
    const Case cases[] = {
        {"-d and a folder", {"-d", "db"}, nullptr, "db"},
        {"-d joined", {"-ddb"}, nullptr, "db"},
        {"variable", {}, "db", "db"},
        {"-d before the variable", {"-d", "other"}, "db", "other"},
        {"empty variable", {}, "", "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("list.txt", SMALL_LIST);
        std::filesystem::create_directory(dir.file("db"));
        std::filesystem::create_directory(dir.file("other"));
        std::vector<std::string> args = {"list.txt", "1", "250", "664"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Captured run = c.variable_value ? run_captured(dir, args, "KARVEL_NODEDB", c.variable_value)
                                        : run_captured(dir, args);
        EXPECT_EQ(run.status, 0) << run.out;
        for (const char* folder : {".", "db", "other"}) {
            bool present = std::filesystem::exists(dir.file(folder) + "/Nodes.Dat");
            EXPECT_EQ(present, std::string(folder) == c.expected) << folder;
        }
    }
}

// A Zone line keeps net 1 in Nodes.ADX; Nodes.ZDX has its records at z:z/n, until a Host or
// Region line ends the zone's own part, and the Host 1 under the zone at 2,1,0,0, which the Zone
// line took in Nodes.ADX. Net 1's node 7 has its address to itself and stays out.
TEST(ZoneIndex, HoldsTheRealAddressesThatNodesAdxLacks) {
    TempDir dir;
    ASSERT_EQ(compile(dir, SMALL_LIST).status, 0);
    KeyLines zone = keyed_lines(dir, index_entries(dir.file("Nodes.ZDX"), 0));
    EXPECT_EQ(zone, (KeyLines{{"2,1,0,0", "2,1,0,0 Net Host"},
                              {"2,2,0,0", "2,1,0,0 Zed Coord"},
                              {"2,2,20,0", "2,1,20,0 Ann Lee"}}));
    KeyLines addresses = keyed_lines(dir, address_entries(dir));
    EXPECT_EQ(addresses[0], (std::pair<std::string, std::string>{"2,1,0,0", "2,1,0,0 Zed Coord"}));

    // -a adds to the side index, and starts one for a database built before it; a net 1 added
    // later under a zone's own part finds its Host there too, the first such line keeping it.
    std::filesystem::remove(dir.file("Nodes.ZDX"));
    ASSERT_EQ(compile(dir, "Zone,3,Asia,There,Eve_Fay\n", {"-a"}).status, 0);
    zone = keyed_lines(dir, index_entries(dir.file("Nodes.ZDX"), 0));
    EXPECT_EQ(zone, (KeyLines{{"3,3,0,0", "3,1,0,0 Eve Fay"}}));
    ASSERT_EQ(compile(dir, "Zone,4,Oz,There,Gil_Ho\n", {"-a"}).status, 0);
    const std::string net_one = "Zone,4,Oz,There,Hal_Iv\n"
                                "Host,1,N,There,Ida_Jo\n"
                                "Host,1,N,There,Kim_Lu\n";
    ASSERT_EQ(compile(dir, net_one, {"-a"}).status, 0);
    zone = keyed_lines(dir, index_entries(dir.file("Nodes.ZDX"), 0));
    EXPECT_EQ(zone, (KeyLines{{"3,3,0,0", "3,1,0,0 Eve Fay"},
                              {"4,1,0,0", "4,1,0,0 Ida Jo"},
                              {"4,4,0,0", "4,1,0,0 Gil Ho"}}));
}

} // namespace
