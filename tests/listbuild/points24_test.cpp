// Points24 point lists: the Host line names the boss, the lines under it are its points,
// stored and keyed as the points under a Boss line; a list given for that layout that does not
// fit it is refused by line with the old database kept; one that is not given for it is
// compiled as a nodelist, with a warning.
#include "tests/listbuild/listbuild_harness.h"

namespace {

// Compiles the list as p.txt with own address 2:5020/1 and the options.
Captured build(const TempDir& dir, const std::string& list, std::vector<std::string> options) {
    // The list under test is p.txt in each case, so expected messages can name it. Own zone 2 is
    // what a Host line without a zone falls back on.
    dir.write("p.txt", list);
    std::vector<std::string> args = {"p.txt", "2", "5020", "1"};
    args.insert(args.end(), options.begin(), options.end());
    return run_captured(dir, args);
}

TEST(Points24, EachPointIsStoredUnderItsBoss) {
    // Points take their zone, net and node from the last Host line and only the point number from
    // their own second field. Host is matched in either case and blanks around the address are
    // dropped, so "host, 5030 / 2 " puts point 3 at 2,5030,2,3. Host lines and comments store
    // nothing themselves.
    const std::vector<StoredRow> rows = {
        {"; Points24 list", nullptr, nullptr, nullptr},
        {"Host,5020/1,Boss_One,Moscow,Ivan_Petrov,-Unpublished-,300", nullptr, nullptr, nullptr},
        {",1,Point_One,Moscow,Anna_Smirnova,-Unpublished-,300,MO", "2,5020,1,1 Anna Smirnova",
         "ANNA SMIRNOVA", "2,5020,1,1"},
        {"Pvt,7,Point_Seven,Moscow,Dmitri_Volkov,-Unpublished-,300", "2,5020,1,7 Dmitri Volkov",
         "DMITRI VOLKOV", "2,5020,1,7"},
        {"host, 5030 / 2 ,Boss_Two,Piter,Olga_Ivanova", nullptr, nullptr, nullptr},
        {"Hold,3,x,Piter,Maria_Popova,-Unpublished-,300", "2,5030,2,3 Maria Popova",
         "MARIA POPOVA", "2,5030,2,3"},
        {"Host,3:100/5,Far_Boss,Far,Far_Keeper", nullptr, nullptr, nullptr},
        {",1,x,Far,Far_Point,-Unpublished-,300", "3,100,5,1 Far Point", "FAR POINT", "3,100,5,1"},
        // The zone a Host line gave holds for the Host lines after it.
        {"Host,200/9,Near_Boss,Far,Near_Keeper", nullptr, nullptr, nullptr},
        {"Down,2,x,Far,Near_Point,-Unpublished-,300", "3,200,9,2 Near Point", "NEAR POINT",
         "3,200,9,2"},
    };
    TempDir dir;
    Captured run = build(dir, list_of(rows), {"-P"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    expect_database(dir, rows);
    // Each point's line is its entry, as for the points under a Boss line.
    std::vector<std::string> entries;
    // Only the text is compared, in file order; the offsets play no part here.
    for (const auto& [offset, text] : text_lines(dir, "Nodes.Ent"))
        entries.push_back(text);
    std::vector<std::string> points;
    // A row with a record is a point, and its entry must be the input line unchanged, underscores
    // included, unlike the shortened record in Nodes.Dat.
    for (const StoredRow& row : rows)
        if (row.record != nullptr) points.push_back(row.input);
    EXPECT_EQ(entries, points);
}

TEST(Points24, TheFiltersApplyToThePoints) {
    TempDir dir;
    // Three bosses, one point each: -n5020 keeps the first and drops net 5030, and -z3 drops the
    // third although its net is 5020, so one record is left.
    Captured run = build(dir,
                         "Host,5020/1,a,b,c\n,1,a,b,In_Net\nHost,5030/1,a,b,c\n,1,a,b,Out_Net\n"
                         "Host,3:5020/1,a,b,c\n,2,a,b,Out_Zone\n",
                         {"-P", "-q", "-n5020", "-z3"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(data_texts(dir), std::vector<std::string>{"2,5020,1,1 In Net"});
}

TEST(Points24, ALineThatDoesNotFitIsRefusedByItsNumber) {
    struct Case {
        std::string list;
        int line;
        const char* what;
    };
    const Case cases[] = {
        {"; no boss yet\n,1,a,b,Point\n", 2, "a point line before the first Host line"},
        {"Host,5020,a,b,Keeper\n,1,a,b,Point\n", 1, "a Host line without a net/node boss address"},
        {"Host,5020/1x,a,b,Keeper\n", 1, "a Host line without a net/node boss address"},
        {"Host,5020/1,a,b,c\n,1,a,b,d\nZone,2,a,b,Keeper\n", 3,
         "neither a Host line, a point line nor a comment"},
        {"Boss,2:5020/1\n,1,a,b,Point\n", 1, "neither a Host line, a point line nor a comment"},
        {"Host,5020/1,a,b,c\n,x1,a,b,Point\n", 2, "a point number that is not a number"},
        {"Host,5020/1,a,b,c\nPvt,0,a,b,Point\n", 2, "point 0 or below, which no point has"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        TempDir dir;
        // A valid nodelist, its Host line naming just a net, builds the database that the refused
        // runs must leave untouched.
        dir.write("old.txt", "Host,250,a,b,Keeper\n,1,a,b,Node\n");
        ASSERT_EQ(run_listbuild(dir, {"old.txt", "2", "5020", "1", "-q"}).status, 0);
        auto before = dir.files();
        dir.write("p.txt", c.list);
        // The snapshot was taken before p.txt existed, so the list is added to the expected files
        // by hand.
        before["p.txt"] = c.list;
        const std::string tail = std::string(c.what) +
                                 ": the list does not fit the Points24 layout, nothing stored\n";
        Captured quiet = build(dir, c.list, {"-q", "-P"});
        EXPECT_EQ(quiet.status, 1);
        EXPECT_EQ(quiet.err, "ListBuild: p.txt: line " + std::to_string(c.line) + ": " + tail);
        EXPECT_EQ(dir.files(), before);
        // Given with -p after a nodelist, and told on standard output.
        Captured later = run_captured(dir, {"old.txt", "2", "5020", "1", "-p", "p.txt"});
        EXPECT_EQ(later.status, 1);
        const std::string told = "\np.txt:" + std::to_string(c.line) + ": " + tail;
        // Without this check a shorter output would wrap the unsigned subtraction below, and
        // substr would throw instead of the test failing with a message.
        ASSERT_GE(later.out.size(), told.size());
        EXPECT_EQ(later.out.substr(later.out.size() - told.size()), told);
        EXPECT_EQ(dir.files(), before);
    }
}

TEST(Points24, ANodelistReadOfOneIsWarnedAbout) {
    // The two lists differ in shape only by the Host address: 5020/1 names a boss, 5020 a net.
    const std::string points24 = "Host,5020/1,a,b,Boss\n,1,a,b,Point\n";
    const std::string nodelist = "Host,5020,a,b,Keeper\n,1,a,b,Node\n";
    struct Case {
        const char* what;
        std::string first;
        std::vector<std::string> options;
        const char* warning; // nullptr for none
    };
    // The advice depends on the list's place: -P belongs to the first list, -p to one added later.
    // The last case reads the same nodelist twice, through -l as well, and must draw no warning.
    const Case cases[] = {
        {"the first list", points24, {}, "give it with -P"},
        {"a later list", nodelist, {"-l", "later.txt"}, "give it with -p"},
        {"given with -p", nodelist, {"-p", "later.txt"}, nullptr},
        {"given with -P", points24, {"-P"}, nullptr},
        {"a nodelist", nodelist, {"-l", "p.txt"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // Written for each case, including those whose options never name it, so that only the
        // options decide whether it is read.
        dir.write("later.txt", points24);
        std::vector<std::string> options = c.options;
        options.push_back("-q");
        Captured run = build(dir, c.first, options);
        // The warning does not fail the run: the list is still compiled as a nodelist.
        EXPECT_EQ(run.status, 0) << run.err;
        if (c.warning == nullptr) {
            EXPECT_EQ(run.err, "");
        } else {
            // Only one list per case is suspect: p.txt when the first list is the Points24 one,
            // otherwise later.txt.
            std::string name = c.first == points24 ? "p.txt" : "later.txt";
            EXPECT_NE(run.err.find("ListBuild: " + name +
                                   ": warning: looks like a Points24 point list: " + c.warning +
                                   "\n"),
                      std::string::npos)
                << run.err;
        }
    }
}

TEST(Points24, CheckReadsEachListInItsLayout) {
    TempDir dir;
    dir.write("nodes.txt", "Host,5020,a,b,Keeper\n,1,a,b,Node\n");
    // The third line stops after four fields, so it has no operator name. The Host line with its
    // net/node address must pass without a finding.
    dir.write("p.txt", "Host,5020/1,a,b,Boss\n,1,a,b,Point\n,2,a,b\n");
    // The -p applies to p.txt alone; nodes.txt is still checked as a nodelist and yields nothing.
    // Line numbers restart with each list, hence p.txt:3.
    RunResult run = run_listbuild(dir, {"--check", "nodes.txt", "-p", "p.txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "p.txt:3: no operator name\n");
    run = run_listbuild(dir, {"--check", "-P", "p.txt"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "p.txt:3: no operator name\n");
    // Checking only reports, so neither run may have created a database.
    EXPECT_FALSE(dir.exists("Nodes.Dat"));
}

} // namespace
