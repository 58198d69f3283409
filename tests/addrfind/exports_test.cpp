// The exports through the real programs: --binkd over a list with every way an IBN node gives
// its host and port, hostless and hostile ones, a Pvt node and an othernet's shared stored
// addresses, checked once more by binkd's own reading of the lines where binkd is installed;
// and --userlist, read back as a reader searching it by halves would, and written aside so
// that a failed write keeps the old file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "addrfind/addrfind.h"
#include "tests/addrfind/query_runner.h"

namespace {

namespace fs = std::filesystem;

// At 300 bytes this is past the longest host accepted, 255 bytes as BinkdHost checks below, so the
// node carrying it must be counted as unreadable and not written.
const std::string OVERLONG(300, 'h');

// Each line is one way to reach a host. 2:2/20 has only a port in IBN and takes its host from INA;
// 2:5020/1 has a host in IBN, which wins over its INA; 2:5020/2 takes it from the system name;
// 2:5020/4 names a.example.org twice. In net 5030 the Host line is itself unreadable, so its six
// are 2:5030/0 to 2:5030/5. A line added here changes the counts and outputs expected below.
const std::string NODELIST =
    "Zone,2,Europe,Belgium,Zed_Coord,32-3-448,9600,CM,IBN,INA:z2.example.org\n"
    ",20,Zone_BBS,Here,Ann_Lee,-Unpublished-,300,CM,IBN:24555,INA:z2-20.example.org\n"
    "Host,5020,Moscow_Net,Moscow,Cy_Fox,7-095-555-0100,9600,CM,XA\n"
    ",1,Node_BBS,Moscow,Di_Orr,-Unpublished-,300,CM,IBN:b.example.net:24556,INA:192.0.2.7\n"
    "Point,7,Pt_Seven,Moscow,Ed_Fry,-Unpublished-,300,MO,IBN\n"
    ",2,bbs.example.com,Moscow,Flo_Gee,-Unpublished-,300,IBN:24554\n"
    ",3,Six,Moscow,Gus_Hay,-Unpublished-,300,IBN:[2001:db8::6]:24555\n"
    ",4,Two,Moscow,Ida_Ray,-Unpublished-,300,IBN:a.example.org,IBN:b.example.org:24555,"
    "IBN:a.example.org\n"
    "Pvt,5,Hidden,Moscow,Jo_Wren,-Unpublished-,300,IBN:pvt.example.org\n"
    ",6,Bare,Moscow,Kim_Low,-Unpublished-,300,IBN:24560\n"
    ",7,Plain,Moscow,Lu_Mae,-Unpublished-,300,XA\n"
    "Host,5030,Bad,Kiev,Mo_Bad,-Unpublished-,300,IBN:a\"b.example\n"
    ",1,Bad,Kiev,No_Bad,-Unpublished-,300,IBN:a#b.example\n"
    ",2,Bad,Kiev,Oz_Bad,-Unpublished-,300,IBN:a b.example\n"
    ",3,Bad,Kiev,Pi_Bad,-Unpublished-,300,IBN:a\x01" "b.example\n"
    ",4,Bad,Kiev,Qu_Bad,-Unpublished-,300,IBN:" + OVERLONG + "\n"
    ",5,Bad,Kiev,Ro_Bad,-Unpublished-,300,IBN:ok.example:99999\n";

// The record makes the point 2:5020/1.8, which has no IBN flag, so the export neither writes it
// nor counts it as left out.
const std::string POINTS = "Karvel point list\n2,5020,1,8 Gus_Hay\n";

// The database is compiled once and shared by the tests of this fixture, so a test may query it
// but must not change it. A test that needs other files builds its own TempDir, as BinkdOthernet
// does.
class Binkd : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        db_ = new TempDir;
        compile_database(*db_, NODELIST, POINTS);
    }
    static void TearDownTestSuite() { delete db_; }
    static Query run(const std::vector<std::string>& args) {
        return run_addrfind(args, db_->path.string());
    }
    // Static because GoogleTest makes a new fixture object for each test, and the database has to
    // outlive them all.
    static TempDir* db_;
};
TempDir* Binkd::db_ = nullptr;

// The expected lines are cut in two where the line of point 2:5020/1.7 falls once a suffix gives
// it a host, so that the suffix test can put that line between them. The last word of a line is
// the password field, and "-" leaves it unset.
const std::string HOSTED = "node 2:2/0 z2.example.org -\n"
                           "node 2:2/20 z2-20.example.org:24555 -\n"
                           "node 2:5020/1 b.example.net:24556 -\n";
// 2:5020/2 gives its port as 24554, and that port is left off the line. The IPv6 address keeps its
// brackets, which part it from the port. The repeated host of 2:5020/4 is written once, and its
// two hosts are joined by a comma in the order the list has them.
const std::string REST = "node 2:5020/2 bbs.example.com -\n"
                         "node 2:5020/3 [2001:db8::6]:24555 -\n"
                         "node 2:5020/4 a.example.org,b.example.org:24555 -\n"
                         "node 2:5020/5 pvt.example.org -\n";

// Nodes left out do not make the run fail: the status stays 0 and standard error gives one count
// for each reason. Nodes without IBN, such as 2:5020/0 and 2:5020/7, are in neither count. The
// output is compared whole, so the order of the lines is checked too.
TEST_F(Binkd, EveryHostAndPortFormGivesTheLineAndTheRestAreCounted) {
    Query q = run({"--binkd"});
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out, HOSTED + REST);
    // The point 2:5020/1.7 and 2:5020/6 name no host; 5030's six are unreadable.
    EXPECT_EQ(q.err, "AddrFind: 2 nodes with IBN left out: no host known (--dns-suffix names "
                     "one)\nAddrFind: 6 nodes with IBN left out: a host or port binkd cannot "
                     "read\n");
}

// The made name runs from the smallest part to the largest: 2:5020/1.7 becomes p7.f1.n5020.z2 and
// then the suffix. 2:5020/6 keeps its own port, 24560. The suffix helps only where no host is
// given, so the six with an unreadable host are still left out.
TEST_F(Binkd, ASuffixNamesTheHostlessNodesAndPoints) {
    Query q = run({"--binkd", "--dns-suffix", "binkp.net"});
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out, HOSTED + "node 2:5020/1.7 p7.f1.n5020.z2.binkp.net -\n" + REST +
                         "node 2:5020/6 f6.n5020.z2.binkp.net:24560 -\n");
    EXPECT_EQ(q.err, "AddrFind: 6 nodes with IBN left out: a host or port binkd cannot read\n");
}

TEST_F(Binkd, TheAddressGivenNarrowsTheNodes) {
    struct Case {
        std::string prefix;
        int status;
        std::string out;
    };
    // An address that matches nodes but yields no line, such as 2:5030 with its six unreadable
    // hosts, ends with status 2 just as zone 3 does, which has no nodes. Asking for 2:5020/1 must
    // not bring in 2:5020/10 or the like, nor the hostless point under it.
    const Case cases[] = {
        {"2", 0, HOSTED + REST},
        {"2:2", 0, "node 2:2/0 z2.example.org -\nnode 2:2/20 z2-20.example.org:24555 -\n"},
        {"2:5020/1", 0, "node 2:5020/1 b.example.net:24556 -\n"},
        {"2:5030", 2, ""},
        {"3", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        Query q = run({"--binkd", c.prefix});
        EXPECT_EQ(q.status, c.status);
        EXPECT_EQ(q.out, c.out);
    }
}

TEST_F(Binkd, WrongCommandLinesAreUsageErrors) {
    // These cover an address that does not parse, a second address, a suffix with a space or a
    // leading dot, a suffix without --binkd, a flag query beside the export, both exports at once,
    // and an address given to --userlist. Status 1 keeps them apart from status 2, which means
    // that nothing was found.
    const std::vector<std::vector<std::string>> wrong = {
        {"--binkd", "2:x"},
        {"--binkd", "2", "3"},
        {"--binkd", "--dns-suffix", "bad suffix"},
        {"--binkd", "--dns-suffix", ".binkp.net"},
        {"--dns-suffix", "binkp.net", "2:5020/1"},
        {"--binkd", "-f", "IBN"},
        {"--binkd", "--userlist", "FIDOUSER.LST"},
        {"--userlist", "FIDOUSER.LST", "2:5020/1"},
    };
    for (const auto& args : wrong) {
        SCOPED_TRACE(args.back());
        Query q = run(args);
        EXPECT_EQ(q.status, 1);
        EXPECT_EQ(q.out, "");
        EXPECT_NE(q.err, "");
    }
}

// What binkd makes of the lines included in a configuration of that domain and zone: its dump
// of the parsed configuration, each node's address and hosts; the run's status in status.
std::map<std::string, std::string> binkd_nodes(const std::string& lines, const std::string& domain,
                                               const std::string& zone, int* status) {
    TempDir conf;
    conf.write("nodes.inc", lines);
    for (const char* folder : {"out", "in", "tmp"})
        fs::create_directory(conf.path / folder);
    // The include comes last so that the domain and the own address are already set when the node
    // lines are read. The own address, such as 2:1/999, is one that the expected lines do not
    // hold.
    conf.write("binkd.conf", "domain " + domain + " " + conf.file("out") + " " + zone + "\n" +
                                 "address " + zone + ":1/999@" + domain + "\n" +
                                 "sysname test\nsysop test\nlocation test\nnodeinfo test\n"
                                 "inbound " + conf.file("in") + "\n" +
                                 "temp-inbound " + conf.file("tmp") + "\n" +
                                 "include " + conf.file("nodes.inc") + "\n");
    RunResult dump = run_program(NODETOOLS_BINKD, {"-d", conf.file("binkd.conf")}, conf.path);
    *status = dump.status;
    // "node" heads the list; each node is an indented "address hosts ..." line under it.
    std::map<std::string, std::string> known;
    std::istringstream text(dump.out);
    bool in_nodes = false;
    for (std::string line; std::getline(text, line);) {
        // A line that is neither empty nor indented starts a new section of the dump and switches
        // collecting on or off. Empty and indented lines leave the state as it was.
        if (!line.empty() && line[0] != ' ') in_nodes = line.starts_with("node ");
        std::istringstream words(line);
        std::string address, hosts;
        // Both words must be there, so an indented line with a single word adds nothing. The same
        // address met again would overwrite the first, which is why repeats are looked for in
        // written_nodes and not here.
        if (in_nodes && line.starts_with("    ") && words >> address >> hosts)
            known[address] = hosts;
    }
    return known;
}

// Each line's address, with the domain binkd gives one without, and its hosts.
std::map<std::string, std::string> written_nodes(const std::string& lines,
                                                 const std::string& domain) {
    std::map<std::string, std::string> written;
    std::istringstream text(lines);
    // Reads four words at a time without regard to line ends. A line with a word too few or too
    // many shifts all that follow, so it shows up as wrong addresses in the comparison.
    for (std::string node, address, hosts, rest; text >> node >> address >> hosts >> rest;) {
        if (address.find('@') == std::string::npos) address += "@" + domain;
        // A second line for the same address is refused by emplace and fails the test here.
        // Callers can therefore take the size of the map as the number of lines.
        EXPECT_TRUE(written.emplace(address, hosts).second) << address;
    }
    return written;
}

// A Zone line and a Region line share the stored address of an othernet's zone; a database
// without the side index even answers the zone's net 1 twice. Each address gets one line.
TEST(BinkdOthernet, EveryAddressOnceWithTheDomain) {
    TempDir db;
    db.write("list.txt", "Zone,1337,ZC,Here,Zoe_Coord,-Unpublished-,9600,CM,IBN:zc.example\n"
                         "Region,1337,RC,Here,Rex_Coord,-Unpublished-,9600,CM,IBN:rc.example\n"
                         "Host,1,R1,Here,Hal_One,-Unpublished-,9600,CM,IBN:h1.example\n"
                         ",101,Node,Here,Ned_Node,-Unpublished-,9600,CM,IBN:n.example\n");
    ASSERT_EQ(run_program(program_path("NODETOOLS_LISTBUILD"),
                          {"list.txt", "1337", "1", "1", "--domain", "tqwnet"}, db.path)
                  .status,
              0);
    const std::string out = run_addrfind({"--binkd"}, db.path.string()).out;
    // 1337:1337/0 stands for both the Zone and the Region line, and the host written is the Zone
    // line's zc.example, not rc.example.
    EXPECT_EQ(out, "node 1337:1337/0@tqwnet zc.example -\n"
                   "node 1337:1/0@tqwnet h1.example -\n"
                   "node 1337:1/101@tqwnet n.example -\n");
    // The same three addresses must come out without the index. A repeated one would fail inside
    // written_nodes, and a lost one would make the size differ from 3.
    fs::remove(db.file("Nodes.ZDX"));
    EXPECT_EQ(written_nodes(run_addrfind({"--binkd"}, db.path.string()).out, "tqwnet").size(), 3u);
}

// binkd reads the lines as a configuration includes them, and knows every node with the hosts
// written.
TEST_F(Binkd, BinkdAcceptsTheLinesAndKnowsEveryNode) {
    // NODETOOLS_BINKD is a string fixed when the test is built, and it is empty where there is no
    // binkd to run.
    if (std::string(NODETOOLS_BINKD).empty())
        GTEST_SKIP() << "binkd is not installed (Debian package binkd)";
    Query q = run({"--binkd", "--dns-suffix", "binkp.net"});
    ASSERT_EQ(q.status, 0);
    int status = 0;
    std::map<std::string, std::string> known = binkd_nodes(q.out, "fidonet", "2", &status);
    EXPECT_EQ(status, 0);
    std::map<std::string, std::string> written = written_nodes(q.out, "fidonet");
    EXPECT_EQ(known, written);
    // Nine lines: three in HOSTED, four in REST and the two that the suffix names. Without this
    // count, two empty maps would also compare equal.
    EXPECT_EQ(written.size(), 9u);
}

// The real lists, where NODETOOLS_REAL_LISTS names their folder: with a suffix every node with
// IBN gets a line, no address two, and binkd reads them all.
TEST(BinkdRealLists, EveryBinkpNodeOnceAndBinkdReadsThem) {
    const char* folder = std::getenv("NODETOOLS_REAL_LISTS");
    if (folder == nullptr) GTEST_SKIP() << "NODETOOLS_REAL_LISTS names no folder of real lists";
    const struct {
        const char* file;
        const char* zone;
        const char* domain;
    } lists[] = {
        {"oldzoomer-ru-nodelistj__src_test_resources__nodelist.txt", "2", "fidonet"},
        {"christiansacks-tqwnet_nodelist__outfile__tqwnet.233", "1337", "tqwnet"},
    };
    for (const auto& list : lists) {
        SCOPED_TRACE(list.file);
        TempDir db;
        fs::copy_file(fs::path(folder) / list.file, db.path / "NODELIST");
        ASSERT_EQ(run_program(program_path("NODETOOLS_LISTBUILD"),
                              {"NODELIST", list.zone, "1", "1", "-q", "--domain", list.domain},
                              db.path)
                      .status,
                  0);
        Query q = run_addrfind({"--binkd", "--dns-suffix", "binkp.net"}, db.path.string());
        ASSERT_EQ(q.status, 0) << q.err;
        std::map<std::string, std::string> written = written_nodes(q.out, list.domain);
        // Two separate answers of the program are set against each other: the addresses that got a
        // line, and those that the query for the IBN flag returns. With a suffix given, no node
        // with IBN should lack a host, so the sets must be the same.
        std::set<std::string> addresses, flagged;
        for (const auto& node : written)
            addresses.insert(node.first);
        std::istringstream answers(run_addrfind({"-q", "-f", "IBN"}, db.path.string()).out);
        // The address is the first field of a -q line, and the fields are parted by tabs.
        for (std::string line; std::getline(answers, line);)
            flagged.insert(line.substr(0, line.find('\t')));
        EXPECT_EQ(addresses, flagged);
        // Without binkd the comparison above still counts; only its own reading of the lines is
        // passed over for this list.
        if (std::string(NODETOOLS_BINKD).empty()) continue;
        int status = 0;
        // binkd_nodes fills status during the call, so the check of status has to stay in a later
        // statement.
        EXPECT_EQ(binkd_nodes(q.out, list.domain, list.zone, &status), written);
        EXPECT_EQ(status, 0);
    }
}

TEST(BinkdHost, OnlyTextABinkdLineCarriesIsAHost) {
    // The limit is tried from both sides, 255 bytes being accepted and 256 refused. Brackets are
    // good only around an IPv6 address and only in a pair. A comma is refused because it parts the
    // hosts on a binkd line. The literal with \x01 is split in two because b is a hex digit and
    // would otherwise be read as part of the escape.
    const std::pair<std::string, bool> cases[] = {
        {"bbs.example.org", true},  {"x_y-1.example", true}, {"192.0.2.1", true},
        {"[2001:db8::1]", true},    {std::string(255, 'a'), true},
        {std::string(256, 'a'), false}, {"", false},     {"a b", false},
        {"a\"b", false},            {"a#b", false},          {"a\x01" "b", false},
        {"a;b", false},             {"a,b", false},          {"-x.example", false},
        {"[2001:db8::1", false},    {"[host.example]", false}, {"*", false},
    };
    for (const auto& [text, usable] : cases)
        EXPECT_EQ(binkd_host_usable(text.c_str()), usable) << text;
}

TEST(UserlistName, LastNameFirst) {
    // The last word moves to the front. Underscores count as blanks, and blanks in a row or at the
    // ends are dropped. A single word gets no comma, and bytes outside ASCII pass through
    // unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"John Doe", "Doe, John"},
        {"John_Q_Public", "Public, John Q"},
        {"  Ward   Dossche ", "Dossche, Ward"},
        {"Sysop", "Sysop"},
        {"J\x9Crgen M\x81ller", "M\x81ller, J\x9Crgen"},
    };
    for (const auto& [name, listed] : cases)
        EXPECT_EQ(userlist_name(name), listed) << name;
}

// A name cut at its 39th byte: a UTF-8 one before the character that would be split, any other
// byte by byte; the address stays whole and right-aligned either way.
TEST(UserlistText, LongNamesAreCutToTheirColumns) {
    const std::string front(38, 'a');
    // The name is 40 bytes, 38 letters and one character of two bytes. The name column is 40 wide
    // with its last byte kept blank, so 39 bytes can be used. Taken as UTF-8, the whole character
    // goes and two blanks follow; taken as bytes, \xC3 stays and one blank follows. The address is
    // the longest possible and fills its 23 columns exactly.
    const std::vector<UserRecord> records = {{front + "\xC3\xA9", "65535:65535/65535.65535"}};
    const std::string address = "65535:65535/65535.65535\r\n";
    EXPECT_EQ(userlist_text(records, true), front + "  " + address);
    EXPECT_EQ(userlist_text(records, false), front + "\xC3 " + address);
}

// Folded as the list is sorted: ASCII letters only.
std::string fold(std::string text) {
    // Folding goes to upper case, and the direction matters for the order: bytes between Z and a,
    // such as the underscore, sort after the letters this way and would sort before them if folded
    // to lower case.
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The records of the file, each checked for its length and its CR LF.
std::vector<std::string> records_of(const std::string& bytes) {
    EXPECT_EQ(bytes.size() % USERLIST_RECORD_SIZE, 0u);
    std::vector<std::string> records;
    // The bound leaves out an incomplete record at the end, which the size check above has already
    // reported, so substr always gets a full record.
    for (size_t at = 0; at + USERLIST_RECORD_SIZE <= bytes.size(); at += USERLIST_RECORD_SIZE) {
        std::string record = bytes.substr(at, USERLIST_RECORD_SIZE);
        EXPECT_EQ(record.substr(USERLIST_RECORD_SIZE - 2), "\r\n");
        records.push_back(record);
    }
    return records;
}

// A reader's search by halves over the name fields, as the file is meant to be searched: the
// first record whose folded name field is not below the name's.
std::vector<std::string> search(const std::vector<std::string>& records, const std::string& name) {
    std::string key = fold(name);
    // The key is filled with blanks to the full column, because the fields in the file are.
    // Unfilled, "LEE" would equal no record, and with a test on the beginning only it would also
    // match "LEE, ANN".
    key.resize(USERLIST_NAME_WIDTH, ' ');
    size_t low = 0, high = records.size();
    // Holds throughout: records before low are below the key, and records from high on are not.
    // That is true only if the file is sorted by the folded name, so a wrong order shows as names
    // not found.
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        if (fold(records[middle].substr(0, USERLIST_NAME_WIDTH)) < key)
            low = middle + 1;
        else
            high = middle;
    }
    std::vector<std::string> found;
    // Records with an equal name stand next to each other, so all of them are gathered from the
    // first one on, in file order. The address keeps its leading blanks, which is why callers
    // compare it with right().
    for (; low < records.size() && fold(records[low].substr(0, USERLIST_NAME_WIDTH)) == key; ++low)
        found.push_back(records[low].substr(USERLIST_NAME_WIDTH, 23));
    return found;
}

// The address may be at most 23 characters long, the width of the column, since the number of
// blanks is 23 less its length.
std::string right(const std::string& address) {
    return std::string(23 - address.size(), ' ') + address;
}

// Made to bring out the sorting rules: a name in lower case and again in capitals, one person on
// two nodes, a line given twice, a name too long for its column, one with bytes outside ASCII, and
// a single word as a name.
const std::string USERS =
    "Zone,2,Europe,Belgium,Zed_Coord,1-1,9600,CM\n"
    ",20,Zone_BBS,Here,ann_lee,1-2,300,CM\n"
    "Host,5020,Moscow_Net,Moscow,Cy_Fox,1-3,9600,CM\n"
    ",1,Node_BBS,Moscow,Ann_Lee,1-4,300,CM\n"
    "Point,7,Pt,Moscow,Sysop,1-5,300,MO\n"
    ",2,Node,Moscow,Bartholomew_Alexander_Maximilian_Longname_Junior,1-6,300\n"
    ",3,Node,Moscow,J\x9Crgen_M\x81ller,1-7,300\n"
    ",4,Node,Moscow,Cy_Fox,1-8,300\n"
    ",4,Node,Moscow,Cy_Fox,1-8,300\n";

TEST(Userlist, RecordsAreSortedAndASearchByHalvesFindsEveryName) {
    TempDir db;
    compile_database(db, USERS, "Karvel point list\n2,5020,1,8 Gus_Hay\n2,5020,1,9 Lee\n");
    Query q = run_addrfind({"--userlist", "FIDOUSER.LST"}, db.path.string());
    ASSERT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out, "");
    std::vector<std::string> records = records_of(db.read("FIDOUSER.LST"));
    // Neighbours may be equal, since several addresses can share one name.
    for (size_t i = 1; i < records.size(); ++i)
        EXPECT_LE(fold(records[i - 1].substr(0, USERLIST_NAME_WIDTH)),
                  fold(records[i].substr(0, USERLIST_NAME_WIDTH)))
            << i;
    // The last byte of the name column stays blank even for a name that was cut, so the name never
    // runs into the address.
    for (const std::string& record : records)
        EXPECT_EQ(record[USERLIST_NAME_WIDTH - 1], ' ') << record;
    const std::map<std::string, std::vector<std::string>> expected = {
        {"Coord, Zed", {"2:2/0"}},
        // Letter case aside the same name: the list's order kept, 2:2/20 before 2:5020/1.
        {"LEE, ANN", {"2:2/20", "2:5020/1"}},
        // The repeated line is one record.
        {"Fox, Cy", {"2:5020/0", "2:5020/4"}},
        {"Sysop", {"2:5020/1.7"}},
        {"Lee", {"2:5020/1.9"}},
        {"Hay, Gus", {"2:5020/1.8"}},
        {"Junior, Bartholomew Alexander Maximilia", {"2:5020/2"}},
        {"M\x81ller, J\x9Crgen", {"2:5020/3"}},
    };
    size_t total = 0;
    for (const auto& [name, addresses] : expected) {
        std::vector<std::string> shown;
        for (const std::string& address : addresses)
            shown.push_back(right(address));
        EXPECT_EQ(search(records, name), shown) << name;
        total += addresses.size();
    }
    // The addresses expected add up to 10. With each name found above, an equal count shows that
    // the file holds no further record.
    EXPECT_EQ(records.size(), total);
    // Names are folded for the comparison only and are written with the letters of the list. The
    // lower-case record of 2:2/20 therefore stands directly before the "Lee, Ann" of 2:5020/1.
    const auto ann = std::find_if(records.begin(), records.end(),
                                  [](const std::string& r) { return r.starts_with("lee, ann "); });
    ASSERT_NE(ann, records.end());
    EXPECT_TRUE(ann[1].starts_with("Lee, Ann ")) << ann[1];
    // The ten bytes of the name and 30 blanks make the column of 40.
    EXPECT_EQ(records.front(), "Coord, Zed" + std::string(30, ' ') + right("2:2/0") + "\r\n");
}

TEST(Userlist, ADatabaseWithoutNamesWritesNothing) {
    TempDir db;
    db.write("list.txt", ";S a list of no node\n");
    // The option --allow-empty lets ListBuild build a database from a list with comments only, so
    // the query below meets a valid database with no names.
    ASSERT_EQ(run_program(program_path("NODETOOLS_LISTBUILD"),
                          {"list.txt", "2", "5020", "1", "--allow-empty"}, db.path)
                  .status,
              0);
    Query q = run_addrfind({"--userlist", "FIDOUSER.LST"}, db.path.string());
    EXPECT_EQ(q.status, 2) << q.err;
    EXPECT_FALSE(fs::exists(db.file("FIDOUSER.LST")));
}

// The file name is the user's, from where the user stands, not from the database's folder.
TEST(Userlist, AFailedWriteKeepsTheOldFileAndSaysWhy) {
    // The database and the place the program is started from are separate folders, so a file
    // written to the wrong one would be seen.
    TempDir db, home;
    compile_database(db, USERS, "Karvel point list\n");
    home.write("FIDOUSER.LST", "old list\r\n");
    // The mode is set by hand so that the last checks can tell whether the new file takes over the
    // mode of the old one.
    chmod(home.file("FIDOUSER.LST").c_str(), 0640);
    const std::vector<std::string> args = {"-d", db.path.string(), "--userlist", "FIDOUSER.LST"};
    // A fault names the system call and ends with the error number it returns, such as 28 for a
    // full disk, and the text beside it is the one the system has for that number. The three calls
    // are the stages of a safe replacement: write the new file, flush it, rename it over the old
    // one.
    const std::pair<std::string, std::string> faults[] = {
        {"write:1:28", "No space left on device"},
        {"fsync:1:5", "Input/output error"},
        {"rename:1:13", "Permission denied"},
    };
    for (const auto& [fault, reason] : faults) {
        SCOPED_TRACE(fault);
        // The error text is kept in a folder of its own, because the number of files in home is
        // checked below.
        TempDir errors;
        RunResult run = run_program(program_path("NODETOOLS_ADDRFIND"), args, home.path, [&] {
            int fd = open(errors.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            return fd >= 0 && dup2(fd, 2) >= 0 && child_preload(NODETOOLS_FAULT_SHIM) &&
                   setenv("NODETOOLS_FAULT", fault.c_str(), 1) == 0;
        });
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(errors.read("err"), "AddrFind: FIDOUSER.LST: " + reason + "\n");
        EXPECT_EQ(home.read("FIDOUSER.LST"), "old list\r\n");
        // Only the old list may be there, so a failed run must also clear away any file it had
        // begun.
        EXPECT_EQ(std::distance(fs::directory_iterator(home.path), fs::directory_iterator()), 1);
    }
    Query q = run_addrfind(args, home.path.string());
    EXPECT_EQ(q.status, 0) << q.err;
    // Eight records, two fewer than in the sorting test, because the point list here has no
    // points.
    EXPECT_EQ(records_of(home.read("FIDOUSER.LST")).size(), 8u);
    struct stat info {};
    ASSERT_EQ(stat(home.file("FIDOUSER.LST").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_FALSE(fs::exists(db.file("FIDOUSER.LST")));
}

} // namespace
