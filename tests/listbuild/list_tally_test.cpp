// What ListBuild makes of a list beyond its records: a run that would store none is refused
// with the old database kept (unless --allow-empty), a fresh build far smaller than the old
// database warns, odd lines are counted at the end, and --check lists them and builds nothing.
#include "tests/listbuild/listbuild_harness.h"

#include <random>

namespace {

const char* const ALL_FILES[] = {"Nodes.Dat", "Nodes.ADX", "Nodes.NDX",
                                 "Nodes.ZDX", "Nodes.Ent", "Nodes.Map"};

// A file that is not there gives a marker text, so that it differs from an empty one and a
// comparison notices a file that appeared or vanished.
std::vector<std::string> database_bytes(const TempDir& dir) {
    std::vector<std::string> files;
    for (const char* name : ALL_FILES)
        files.push_back(dir.exists(name) ? dir.read(name) : "<missing>");
    return files;
}

// The Host line counts as one of them: nodes(3) is the Host line, Op_1 and Op_2. Even a count of 0
// gives the Host line.
std::string nodes(int count) {
    std::string list = "Host,250,Net,Here,Net_Host\n";
    for (int n = 1; n < count; ++n)
        list += plain_node_line(n, "Op_" + std::to_string(n));
    return list;
}

// The standard fixes the numbers mt19937 gives for a seed, so these bytes are the same with any
// library. The message expected for them names a byte and its place; another seed needs another
// message.
std::string random_bytes(size_t size) {
    std::mt19937 random(20);
    std::string bytes;
    while (bytes.size() < size)
        bytes += static_cast<char>(random() % 256);
    return bytes;
}

// The end that follows the reason in each refusal, and the same text whether or not there was an
// old database.
const std::string KEPT = ": nothing stored, the database left as it was (--allow-empty builds it "
                         "anyway)\n";

TEST(EmptyRun, IsRefusedSayingWhatTheInputWasAndKeepsTheOldDatabase) {
    struct Case {
        const char* name;
        std::string list;
        std::vector<std::string> options;
        std::string said; // after "list.txt "
    };
    // The blank line counts among the 4 lines of "comments and words". A Ctrl-Z alone makes a file
    // that is not empty and yet has no line. nodes(3) has no Zone line and so belongs to the zone
    // 1 of the command line, which -z1 leaves out.
    const Case cases[] = {
        {"empty file", "", {}, "is empty"},
        {"a Ctrl-Z alone", "\x1a\r\n", {}, "holds no line"},
        {"random bytes",
         random_bytes(2048),
         {},
         "holds binary bytes (0x0F at byte 2), not "
         "nodelist text"},
        {"comments and words",
         ";A list\nhello,there\n\nNodelist for net 250\n",
         {},
         "has no node line in 4 lines"},
        {"a lower-case point list",
         "karvel points\n1,250,664,1 John_Doe\n",
         {},
         "begins with \"karvel\" and was read as a nodelist: a point list begins with Karvel, "
         "in that letter case"},
        {"a point list of its header",
         "Karvel points\n;none yet\n",
         {},
         "is a point list without a point line"},
        {"every node filtered out",
         nodes(3),
         {"-z1"},
         "has 3 node lines, none of them inside the zones and nets of -z and -n"},
        {"adding nothing", ";A list\n", {"-a"}, "has no node line in 1 line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_EQ(compile(dir, nodes(5)).status, 0);
        // Taken before the refused run, and used again after the second run to tell whether
        // Nodes.Dat was replaced.
        const std::vector<std::string> before = database_bytes(dir);
        RunResult run = compile(dir, c.list, c.options);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.out.ends_with("\nlist.txt " + c.said + KEPT)) << run.out;
        EXPECT_EQ(database_bytes(dir), before);
        EXPECT_FALSE(dir.exists("Nodes.Tmp"));

        // The same list again, now allowed to store nothing. The refused run left the old database
        // in place, so this one starts from the same five records.
        std::vector<std::string> options = c.options;
        options.push_back("--allow-empty");
        run = compile(dir, c.list, options);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_TRUE(run.out.ends_with("Finished\n")) << run.out;
        // A fresh build replaces the old Nodes.Dat, while -a keeps it and adds nothing. The bytes
        // must therefore be equal in the -a case and differ in the others. It asks c.options,
        // because options has --allow-empty in it by now.
        EXPECT_EQ(dir.read("Nodes.Dat") == before[0], c.options == std::vector<std::string>{"-a"});
    }
}

TEST(EmptyRun, UnderQuietIsOneLineOnStandardError) {
    TempDir dir;
    dir.write("list.txt", ";nothing\n");
    Captured run = run_captured(dir, {"list.txt", "1", "250", "664", "-q"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "ListBuild: list.txt: has no node line in 1 line" + KEPT);
    // There was no database before, and a refused run must not leave a new one behind either.
    EXPECT_FALSE(dir.exists("Nodes.Dat"));
}

// Under half of the old records warns and still builds; half, or a run that adds, does not.
TEST(ShrunkDatabase, AFreshBuildUnderHalfTheOldWarnsAndBuilds) {
    struct Case {
        int records;
        std::vector<std::string> options;
        bool warns;
    };
    // Against 10 old records, 4 is under half and warns, 5 is exactly half and does not. The 1
    // record added with -a leaves 11, so nothing has shrunk.
    const Case cases[] = {{4, {}, true}, {5, {}, false}, {1, {"-a"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.records);
        TempDir dir;
        ASSERT_EQ(compile(dir, nodes(10)).status, 0);
        dir.write("list.txt", nodes(c.records));
        std::vector<std::string> args = {"list.txt", "1", "250", "664"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Captured run = run_captured(dir, args);
        EXPECT_EQ(run.status, 0) << run.out;
        // The message has its 4 written out, which fits the only case that warns; a further
        // warning case would need its own number here.
        EXPECT_EQ(run.err, c.warns ? "ListBuild: list.txt: warning: 4 records stored, under half "
                                     "the 10 of the database replaced\n"
                                   : "");
        EXPECT_EQ(data_texts(dir).size(),
                  static_cast<size_t>(c.options.empty() ? c.records : 10 + c.records));
    }
}

// One line of each odd kind among sound ones (a flagless line that ends in a comma is sound); the
// long line's rest is not counted again.
const std::string ODD_LIST = ";A list with odd lines\n"
                             "Host,250,Net,Here,Net_Host\n"
                             "Pvt,BadNode,Loc,Name,Phone,300\n"
                             ",1,Missing_Fields\n"
                             ",2,Sys,Loc,Flagless_Op,1-555,9600,\n"
                             ",3,Sys,Loc,Long_Op,1-555,9600," +
                             std::string(600, 'X') +
                             "\n"
                             "Hubert,4,Sys,Loc,Op\n"
                             "Boss,2:5020\n"
                             ",5,Sys,Loc,Fine_Op,1-555,9600,XA, CM\n";

TEST(OddLines, CheckListsEachWithItsLineAndBuildsNothing) {
    TempDir dir;
    dir.write("list.txt", ODD_LIST);
    RunResult run = run_listbuild(dir, {"--check", "list.txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "list.txt:3: a node number that is not a number: \"BadNode\"\n"
                       "list.txt:4: no operator name\n"
                       "list.txt:6: longer than the 510 characters read as one line\n"
                       "list.txt:7: a first word that only begins with a keyword: \"Hubert\"\n"
                       "list.txt:8: a Boss line without a zone:net/node address\n");
    for (const char* name : ALL_FILES)
        EXPECT_FALSE(dir.exists(name)) << name;
    EXPECT_FALSE(dir.exists("Nodes.Lck"));
    EXPECT_FALSE(dir.exists("Nodes.Tmp"));

    // A sound list gives no output and status 0. One without a node line fails too, with a message
    // for the list as a whole instead of a numbered line.
    dir.write("list.txt", nodes(3));
    run = run_listbuild(dir, {"--check", "list.txt"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    dir.write("list.txt", ";A header alone\n");
    run = run_listbuild(dir, {"--check", "list.txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "list.txt: has no node line in 1 line\n");
}

TEST(OddLines, ABuildCountsThemAtTheEnd) {
    TempDir dir;
    dir.write("list.txt", ODD_LIST);
    // Odd lines do not fail a build: the status is 0, where --check gives 1 for the same list.
    Captured run = run_captured(dir, {"list.txt", "1", "250", "664"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.ends_with(
        "\rFinished\n5 odd lines in list.txt (ListBuild --check list.txt lists them)\n"))
        << run.out;
    EXPECT_EQ(run.err, "");
    // Kept to compare with the second run, which reads the same list.txt over this database. Under
    // -q the count moves to standard error behind the program's name, and standard output stays
    // empty.
    const std::vector<std::string> built = database_bytes(dir);
    run = run_captured(dir, {"list.txt", "1", "250", "664", "-q"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "ListBuild: list.txt: 5 odd lines (ListBuild --check list.txt lists them)\n");
    EXPECT_EQ(database_bytes(dir), built) << "the count changes nothing stored";
}

} // namespace
