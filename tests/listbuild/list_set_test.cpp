// Several lists in one run: the database that -l and -p leave is byte for byte the one that a
// run per list leaves, the later ones with -a; a failure in any list leaves the old database;
// the lists are found from where the user stands, not in the database's folder; each list's
// odd lines are its own, and the shrinking warning counts the whole run.
#include "tests/listbuild/listbuild_harness.h"
#include "tests/support/archive_writer.h"

namespace {

// Seven node lines in two zones, closing in zone 3, net 100. A list that follows must not inherit
// that: OTHER_NET has no Zone line, so its net 5030 has to fall under the zone 2 of the command
// line, as it does when that list is run alone.
const std::string NODELIST = ";A Test nodelist\n"
                             "Zone,2,Zone_Two,Europe,Zed_Keeper,1-555,9600\n"
                             "Host,5020,Moscow_Net,Moscow,Net_Keeper,1-555,9600\n"
                             ",1,Boss_One,Moscow,Ivan_Petrov,1-555,9600,CM\n"
                             ",2,Boss_Two,Moscow,Olga_Ivanova,1-555,9600\n"
                             "Zone,3,Zone_Three,Asia,Third_Keeper,1-555,9600\n"
                             "Host,100,Far_Net,Far,Far_Keeper,1-555,9600\n"
                             ",5,Far_Node,Far,Far_Sysop,1-555,9600\n";
// Ivan_Petrov is an operator in NODELIST too, so the name index gets equal keys from two different
// lists, and their order must also come out the same in both ways of building.
const std::string OTHER_NET = "Host,5030,Other_Net,Piter,Other_Keeper,1-555,9600\n"
                              ",5,Sys,Piter,Maria_Popova,1-555,9600\n"
                              ",6,Sys,Piter,Ivan_Petrov,1-555,9600\n";
// The Host lines here name a boss as net/node without a zone, and the lines under each are its
// points. Such a list needs -p, or -P when it is the main list of a run.
const std::string POINTS24 = "; points of net 5020\n"
                             "Host,5020/1,Boss_One,Moscow,Ivan_Petrov,-Unpublished-,300\n"
                             ",1,Point_One,Moscow,Anna_Smirnova,-Unpublished-,300,MO\n"
                             "Host,5020/2,Boss_Two,Moscow,Olga_Ivanova,-Unpublished-,300\n"
                             "Pvt,7,Point_Seven,Moscow,Dmitri_Volkov,-Unpublished-,300,MO\n";
// Recognised as a point list by its first word, Karvel, which is why the cases pass it with -l and
// not with -p.
const std::string KARVEL_POINTS = "Karvel point list\n2,5020,1,9 Old_Point\n";

// A list given after the main one. The name is a bare file name; the tests turn it into a path
// with lists.file, because the program runs in another directory.
struct Later {
    const char* option; // "-l" or "-p"
    std::string name;
};

// The own address and the options that every run of a case takes.
std::vector<std::string> run_args(const std::string& list, const std::vector<std::string>& options) {
    // The list comes first, then zone 2, net 5020, node 1; the options follow these four.
    std::vector<std::string> args = {list, "2", "5020", "1"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

TEST(ListSet, OneRunLeavesWhatARunPerListLeaves) {
    // The lists lie in a directory of their own, so that the files() compared at the end hold the
    // databases without the inputs.
    TempDir lists;
    lists.write("nodelist.txt", NODELIST);
    lists.write("other.txt", OTHER_NET);
    lists.write("points24.txt", POINTS24);
    lists.write("karvel.txt", KARVEL_POINTS);
    lists.write("nodelist.zip", pack(Packing::zip, {{"NODELIST.003", NODELIST}}));
    lists.write("other.gz", pack(Packing::gzip, {{"other.txt", OTHER_NET}}));
    lists.write("points24.xz", pack(Packing::xz, {{"points24.txt", POINTS24}}));
    struct Case {
        const char* what;
        std::string first;
        std::vector<Later> later;
        std::vector<std::string> options;
        bool on_old; // the first run adds to a database already there
    };
    // In "filtered", -z3 leaves zone 3 out and -n names the nets to keep, so net 100 goes while
    // 5020 and 5030 stay. In "packed" both ways read the same archives: it compares packed with
    // packed, not with the plain text.
    const Case cases[] = {
        {"plain", "nodelist.txt",
         {{"-l", "other.txt"}, {"-p", "points24.txt"}, {"-l", "karvel.txt"}}, {}, false},
        {"packed", "nodelist.zip", {{"-l", "other.gz"}, {"-p", "points24.xz"}}, {}, false},
        {"filtered", "nodelist.txt", {{"-p", "points24.txt"}, {"-l", "other.txt"}},
         {"-z3", "-n5020:5030"}, false},
        {"added to an old database", "other.txt", {{"-p", "points24.txt"}}, {"-a"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir one_run, run_per_list;
        // Both directories start from the same old database; otherwise the results could not be
        // equal for a case that adds to one.
        for (const TempDir* dir : {&one_run, &run_per_list}) {
            if (!c.on_old) continue;
            ASSERT_EQ(run_listbuild(*dir, run_args(lists.file("nodelist.txt"), {"-q"})).status, 0);
        }
        // For "plain" this grows to -l other.txt -p points24.txt -l karvel.txt, with full paths.
        // The order matters, since records are stored in the order in which the lists are read.
        std::vector<std::string> options = c.options;
        for (const Later& later : c.later) {
            options.push_back(later.option);
            options.push_back(lists.file(later.name));
        }
        RunResult run = run_listbuild(one_run, run_args(lists.file(c.first), options));
        ASSERT_EQ(run.status, 0) << run.out;

        ASSERT_EQ(run_listbuild(run_per_list, run_args(lists.file(c.first), c.options)).status, 0);
        // The same lists again, one run each. The first run above had the case's own options;
        // these need -a as well, or each would replace what the one before it stored. -p takes a
        // file name, so here its counterpart is the flag -P, which applies to the main list. In
        // the last case -a is passed twice.
        for (const Later& later : c.later) {
            std::vector<std::string> added = c.options;
            added.push_back("-a");
            if (std::string(later.option) == "-p") added.push_back("-P");
            RunResult each = run_listbuild(run_per_list, run_args(lists.file(later.name), added));
            ASSERT_EQ(each.status, 0) << each.out;
        }
        EXPECT_EQ(one_run.files(), run_per_list.files());
        // Two empty databases would be equal too; this rules that out.
        EXPECT_GT(one_run.read("Nodes.Dat").size(), 0u);
    }
}

TEST(ListSet, AFailureInAnyListLeavesTheOldDatabase) {
    TempDir lists;
    lists.write("nodelist.txt", NODELIST);
    lists.write("points24.txt", POINTS24);
    lists.write("comments.txt", "; nothing but a comment\n");
    lists.write("not_points24.txt", NODELIST);
    // A gzip file ends with a four-byte CRC-32 and a four-byte length. The sixth byte from the end
    // is therefore inside the CRC: the data still unpacks, and only the check at its end fails.
    std::string damaged = pack(Packing::gzip, {{"other.txt", OTHER_NET}});
    damaged[damaged.size() - 6] ^= 1;
    lists.write("damaged.gz", damaged);
    struct Case {
        std::vector<Later> later;
        std::string error;
    };
    const Case cases[] = {
        {{{"-l", "missing.txt"}}, "missing.txt: No such file or directory"},
        {{{"-p", "points24.txt"}, {"-l", "comments.txt"}},
         "comments.txt: has no node line in 1 line: nothing stored"},
        {{{"-l", "points24.txt"}, {"-p", "not_points24.txt"}},
         "not_points24.txt: line 2: neither a Host line, a point line nor a comment"},
        {{{"-l", "damaged.gz"}}, "damaged.gz: cannot be unpacked: gzip: incorrect data check"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        TempDir dir;
        ASSERT_EQ(run_listbuild(dir, run_args(lists.file("nodelist.txt"), {"-q"})).status, 0);
        auto before = dir.files();
        std::vector<std::string> options = {"-q"};
        for (const Later& later : c.later) {
            options.push_back(later.option);
            options.push_back(lists.file(later.name));
        }
        // With -q the message goes to standard error. It is searched for and not compared whole,
        // as the list's path stands before the file name. run_captured removes its own .stderr
        // file, which would otherwise show up in the comparison below.
        Captured run = run_captured(dir, run_args(lists.file("nodelist.txt"), options));
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        EXPECT_EQ(dir.files(), before);
    }
}

TEST(ListSet, ListsAreFoundWhereTheUserStandsAndReportedEach) {
    TempDir dir;
    std::string old_list;
    // With the Host line in front these ten make eleven records, the 11 of the warning below.
    for (int n = 1; n <= 10; ++n)
        old_list += plain_node_line(n, "Old_" + std::to_string(n));
    dir.write("old.txt", "Host,250,a,b,Keeper\n" + old_list);
    std::filesystem::create_directory(dir.path / "db");
    // The list name is relative to the directory the program runs in, while -d puts the database
    // in db below it. An ASSERT that fails in here leaves only the lambda, not the test.
    auto build_old = [&] {
        ASSERT_EQ(run_listbuild(dir, {"old.txt", "1", "250", "664", "-q", "-d", "db"}).status, 0);
    };
    // Four records and one odd line (no operator name), then four and two (no operator name,
    // a node number that is none).
    dir.write("a.txt", "Host,250,a,b,Keeper\n,1,a,b,One\n,2,a,b\n,3,a,b,Three\n");
    dir.write("b.txt", "Host,251,a,b,Keeper\n,1,a,b\n,x,a,b,Two\n,3,a,b,Three\n");

    // a.txt alone stores 4 records, the one without an operator name included. Twice 4 is less
    // than 11, so the warning comes, even under -q.
    build_old();
    Captured alone = run_captured(dir, {"a.txt", "1", "250", "664", "-q", "-d", "db"});
    ASSERT_EQ(alone.status, 0);
    EXPECT_NE(alone.err.find("a.txt: warning: 4 records stored, under half the 11"),
              std::string::npos) << alone.err;

    // Built again because the run before left only 4 records, and 8 measured against 4 could not
    // show that both lists are counted together.
    build_old();
    // Without -q the odd-line counts go to standard output, so standard error is left for the
    // warning alone.
    Captured both = run_captured(dir, {"a.txt", "1", "250", "664", "-l", "b.txt", "-d", "db"});
    ASSERT_EQ(both.status, 0) << both.out;
    EXPECT_NE(both.out.find("1 odd line in a.txt (ListBuild --check a.txt lists them)\n"),
              std::string::npos) << both.out;
    EXPECT_NE(both.out.find("2 odd lines in b.txt (ListBuild --check b.txt lists them)\n"),
              std::string::npos) << both.out;
    // Eight records of the eleven replaced: not under half.
    EXPECT_EQ(both.err, "");
    // One line feed per record: 4 from each list, the odd ones stored as well.
    std::string data = dir.read("db/Nodes.Dat");
    EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 8);
}

} // namespace
