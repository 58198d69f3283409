// Each answer's nodelist entry under -v, in the console form and the quiet key<TAB>value form,
// for every query form; the flag query -f with and without the front of an address; and entry
// files that are missing, cut or from another database. The database is compiled by the real
// ListBuild from a nodelist and a point list added with -a.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/node_entries.h"
#include "tests/addrfind/query_runner.h"

namespace {

namespace fs = std::filesystem;

// The list is small but covers the address forms: a zone's own nodes (2:2/0, 2:2/20), two nets, a
// Point line that belongs to the node above it (2:5020/1.7), and a Boss line that makes the next
// line a point of 2:5020/2 (2:5020/2.1). Ward_Dossche stands twice, so a name query has two
// answers, and the last line stops after its location. Many expectations below are written out
// from these lines, so a change here changes them too.
const char* const NODELIST =
    "Zone,2,Europe,Belgium,Zed_Coord,32-3-448,9600,CM,IBN,INA:z2.example.org\n"
    ",20,Zone_BBS,Here,Ann_Lee,-Unpublished-,300,CM,IBN:24555,INA:z2-20.example.org\n"
    "Host,5020,Moscow_Net,Moscow,Cy_Fox,7-095-555-0100,9600,CM,XA\n"
    ",1,Node_BBS,Moscow,Di_Orr,-Unpublished-,300,CM,IBN:b.example.net:24556,ITN,INA:192.0.2.7,"
    "U,ENC\n"
    "Point,7,Pt_Seven,Moscow,Ed_Fry,-Unpublished-,300,MO,IBN\n"
    ",2,Other,Moscow,Ward_Dossche,7-095-555-0102,2400,XA\n"
    "Boss,2:5020/2\n"
    ",1,Boss_Point,Moscow,Flo_Gee,-Unpublished-,300,MO,IBN,INA:flo.example.org\n"
    "Host,5030,Kiev,Kiev,Ward_Dossche,380-44-555,9600,CM,ibn:24555,INA:kiev.example.ua\n"
    ",3,Nameless_Node,Kiev\n";

// These two records give names and addresses but no nodelist fields: a point 2:5020/1.8 and a
// macro that expands to 2:2/20. Both are therefore expected to answer NO_ENTRY, even though 2:2/20
// asked for by address has an entry.
const char* const POINTS = "Karvel point list\n2,5020,1,8 Gus_Hay\n!SYSOP 2:2/20 Ann_Lee\n";

using Fields = std::vector<std::pair<std::string, std::string>>;

// The quiet form of an answer's fields.
std::string quiet(const Fields& fields) {
    // Pairs are written in the order given and repeated keys are kept, which is why Fields is a
    // vector and not a map: one entry may have several flag lines. An empty value still gives its
    // key and a tab, so an ordinary node starts with "status", a tab and a line end.
    std::string text;
    for (const auto& [key, value] : fields)
        text += key + "\t" + value + "\n";
    return text;
}

// The binkp and telnet values are derived and stand right after the flag they come from. IBN
// carries its own host and port, so binkp repeats them; ITN has neither, so telnet takes the host
// from INA, which comes later in the line, and port 23. The bare U has no line of its own: it only
// turns what follows, here ENC, into a user flag.
const Fields DI_ORR = {{"status", ""},
                       {"system", "Node BBS"},
                       {"location", "Moscow"},
                       {"operator", "Di Orr"},
                       {"phone", "-Unpublished-"},
                       {"speed", "300"},
                       {"flag", "CM"},
                       {"flag", "IBN:b.example.net:24556"},
                       {"binkp", "b.example.net:24556"},
                       {"flag", "ITN"},
                       {"telnet", "192.0.2.7:23"},
                       {"flag", "INA:192.0.2.7"},
                       {"user flag", "ENC"}};
// Here the flag gives only a port, so binkp joins the INA host to it: ibn:24555 and
// kiev.example.ua make kiev.example.ua:24555. The flag line itself keeps the lower case of the
// list.
const Fields WARD_IN_KIEV = {{"status", "Host"},
                             {"system", "Kiev"},
                             {"location", "Kiev"},
                             {"operator", "Ward Dossche"},
                             {"phone", "380-44-555"},
                             {"speed", "9600"},
                             {"flag", "CM"},
                             {"flag", "ibn:24555"},
                             {"binkp", "kiev.example.ua:24555"},
                             {"flag", "INA:kiev.example.ua"}};
// XA leads to no derived line, so this entry ends with the flag. It shares its operator with the
// Kiev entry, which lets the name queries show that each answer gets its own fields.
const Fields WARD_IN_MOSCOW = {{"status", ""},
                               {"system", "Other"},
                               {"location", "Moscow"},
                               {"operator", "Ward Dossche"},
                               {"phone", "7-095-555-0102"},
                               {"speed", "2400"},
                               {"flag", "XA"}};
// The answer for a record without a nodelist entry. It is a line of its own, so a caller can tell
// it from an entry whose fields are empty.
const Fields NO_ENTRY = {{"entry", "none"}};

// The database is compiled once for the whole suite and shared through db_. Tests must only read
// it; one that needs damaged files works on a copy, or the tests after it would see the damage.
class EntryLookup : public CompiledDatabase {
  protected:
    static void SetUpTestSuite() { compile(NODELIST, POINTS); }
    // A copy of the database to damage.
    static void copy_database(const TempDir& to) {
        // The six files are copied as a set because the queries tie Nodes.Ent and Nodes.Map to the
        // very Nodes.Dat they were written with. A file left out here would make a damage test
        // fail for the wrong reason.
        for (const char* name :
             {"Nodes.Dat", "Nodes.ADX", "Nodes.NDX", "Nodes.ZDX", "Nodes.Ent", "Nodes.Map"})
            fs::copy_file(db_->path / name, to.path / name);
    }

};

// One query with its exit status and its exact standard output. In these tables 0 means something
// was found and 2 means nothing was; args must not be empty, since expect_cases looks at the first
// one.
struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
};

// Runs the cases through the given query function and goes on after a mismatch, so one run shows
// every case that differs.
void expect_cases(const std::vector<Case>& cases, Query (*ask)(const std::vector<std::string>&)) {
    for (const Case& c : cases) {
        std::string typed;
        // The joined arguments label the case, so a failure inside the loop names the query that
        // caused it.
        for (const std::string& arg : c.args)
            typed += arg + " ";
        SCOPED_TRACE(typed);
        Query q = ask(c.args);
        EXPECT_EQ(q.status, c.status);
        // The output is compared raw only when -q is the first argument; otherwise it goes through
        // answers() first. That includes the case that puts -v before -q, so the order of the
        // arguments in a case decides how it is compared.
        EXPECT_EQ(c.args.front() == "-q" ? q.out : answers(q.out), c.out);
        // Standard error must stay empty for queries that find nothing too: in the console form
        // "Address not found" belongs to standard output.
        EXPECT_EQ(q.err, "");
    }
}

TEST_F(EntryLookup, TheConsoleFormAlignsTheFieldsUnderTheAnswer) {
    // Values start in one column, set by the longest key: "user flag" has nine characters and one
    // blank after it, and "status" would need four. A field with no value ends right after its
    // key, without trailing blanks. The two Ward Dossche answers come with Kiev first, although
    // Moscow is earlier in the nodelist.
    expect_cases({{{"-v", "2:5020/1"},
                   0,
                   "\r2:5020/1.0 is Di Orr\n\n"
                   "\r  status\n"
                   "\r  system    Node BBS\n"
                   "\r  location  Moscow\n"
                   "\r  operator  Di Orr\n"
                   "\r  phone     -Unpublished-\n"
                   "\r  speed     300\n"
                   "\r  flag      CM\n"
                   "\r  flag      IBN:b.example.net:24556\n"
                   "\r  binkp     b.example.net:24556\n"
                   "\r  flag      ITN\n"
                   "\r  telnet    192.0.2.7:23\n"
                   "\r  flag      INA:192.0.2.7\n"
                   "\r  user flag ENC\n"},
                  // A name with several nodes: each answer followed by its own entry.
                  {{"-v", "ward_dossche"},
                   0,
                   "\rWARD DOSSCHE is 2,5030,0,0\n"
                   "\r  status    Host\n"
                   "\r  system    Kiev\n"
                   "\r  location  Kiev\n"
                   "\r  operator  Ward Dossche\n"
                   "\r  phone     380-44-555\n"
                   "\r  speed     9600\n"
                   "\r  flag      CM\n"
                   "\r  flag      ibn:24555\n"
                   "\r  binkp     kiev.example.ua:24555\n"
                   "\r  flag      INA:kiev.example.ua\n"
                   "\rWARD DOSSCHE is 2,5020,2,0\n"
                   "\r  status\n"
                   "\r  system    Other\n"
                   "\r  location  Moscow\n"
                   "\r  operator  Ward Dossche\n"
                   "\r  phone     7-095-555-0102\n"
                   "\r  speed     2400\n"
                   "\r  flag      XA\n"},
                  {{"-v", "!sysop"},
                   0,
                   "\rMacro expansion of !SYSOP:\n\n\rAnn Lee is @ 2:2/20\n\r  entry     none\n"},
                  {{"-v", "2:5020/999"}, 2, "\nAddress not found\n"}},
                 ask);
}

TEST_F(EntryLookup, EveryQueryFormTakesVerboseAndTheQuietFormSeparatesTheAnswers) {
    // In the quiet form an empty line stands between answers, not after the last, so a single
    // answer has none. The address may be split into arguments or carry a domain, and a name may
    // be split or end in an asterisk; the result is the same. An entry that stops early still
    // lists its fixed fields with empty values, and only its flags are absent.
    expect_cases(
        {
            {{"-q", "-v", "2", "5020", "1"}, 0, "2:5020/1\tDi Orr\n" + quiet(DI_ORR)},
            {{"-q", "-v", "2:5020/1@fidonet"}, 0, "2:5020/1\tDi Orr\n" + quiet(DI_ORR)},
            {{"-q", "-v", "ward", "dossche"},
             0,
             "2:5030/0\tWard Dossche\n" + quiet(WARD_IN_KIEV) + "\n2:5020/2\tWard Dossche\n" +
                 quiet(WARD_IN_MOSCOW)},
            {{"-q", "-v", "ward*"},
             0,
             "2:5030/0\tWard Dossche\n" + quiet(WARD_IN_KIEV) + "\n2:5020/2\tWard Dossche\n" +
                 quiet(WARD_IN_MOSCOW)},
            // A zone's own node, found at its real address.
            {{"-q", "-v", "2:2/20"},
             0,
             "2:2/20\tAnn Lee\n" + quiet({{"status", ""},
                                          {"system", "Zone BBS"},
                                          {"location", "Here"},
                                          {"operator", "Ann Lee"},
                                          {"phone", "-Unpublished-"},
                                          {"speed", "300"},
                                          {"flag", "CM"},
                                          {"flag", "IBN:24555"},
                                          {"binkp", "z2-20.example.org:24555"},
                                          {"flag", "INA:z2-20.example.org"}})},
            // An entry that ends before its operator.
            {{"-v", "-q", "2:5030/3"},
             0,
             "2:5030/3\t(null)\n" + quiet({{"status", ""},
                                           {"system", "Nameless Node"},
                                           {"location", "Kiev"},
                                           {"operator", ""},
                                           {"phone", ""},
                                           {"speed", ""}})},
            // The point list's line and its macro, added with -a, have none.
            {{"-q", "-v", "gus_hay"}, 0, "2:5020/1.8\tGus Hay\n" + quiet(NO_ENTRY)},
            {{"-q", "-v", "!sysop"}, 0, "!SYSOP\tAnn Lee\t2:2/20\n" + quiet(NO_ENTRY)},
            {{"-q", "-v", "nobody"}, 2, ""},
        },
        ask);
}

TEST_F(EntryLookup, TheFlagQueryListsTheNodesInDatabaseOrder) {
    // Six of the nine nodelist records carry IBN; 2:5020/0, 2:5020/2 and 2:5030/3 do not. The
    // third column is the flag text as listed, with the U and the original letter case, and
    // nothing derived is added. The lines follow the nodelist's order, unlike the two answers of
    // the name queries.
    const std::string all = "2:2/0\tZed Coord\tCM,IBN,INA:z2.example.org\n"
                            "2:2/20\tAnn Lee\tCM,IBN:24555,INA:z2-20.example.org\n"
                            "2:5020/1\tDi Orr\tCM,IBN:b.example.net:24556,ITN,INA:192.0.2.7,U,ENC\n"
                            "2:5020/1.7\tEd Fry\tMO,IBN\n"
                            "2:5020/2.1\tFlo Gee\tMO,IBN,INA:flo.example.org\n"
                            "2:5030/0\tWard Dossche\tCM,ibn:24555,INA:kiev.example.ua\n";
    // Expected ranges are cut out of the full list: everything before "2:5020/1" and a tab is the
    // two 2:2 nodes, and from there up to "2:5030/0" are the three records of net 5020. A node's
    // address takes in its points, so MO within 2:5020/2 finds only the point, as the node itself
    // lacks the flag. A flag must match whole: IB does not find IBN, while INA with its full value
    // finds its one node.
    expect_cases(
        {
            {{"-q", "-f", "IBN"}, 0, all},
            {{"-q", "-f", "ibn", "2"}, 0, all},
            // A zone's own nodes are within z:z, not within the Zone line's net 1.
            {{"-q", "-f", "IBN", "2:2"}, 0, all.substr(0, all.find("2:5020/1\t"))},
            {{"-q", "-f", "IBN", "2:1"}, 2, ""},
            {{"-q", "-f", "IBN", "2:5020"},
             0,
             all.substr(all.find("2:5020/1\t"), all.find("2:5030/0") - all.find("2:5020/1\t"))},
            // A node and its points.
            {{"-q", "-f", "IBN", "2:5020/1"},
             0,
             "2:5020/1\tDi Orr\tCM,IBN:b.example.net:24556,ITN,INA:192.0.2.7,U,ENC\n"
             "2:5020/1.7\tEd Fry\tMO,IBN\n"},
            {{"-q", "-f", "MO", "2:5020/2"},
             0,
             "2:5020/2.1\tFlo Gee\tMO,IBN,INA:flo.example.org\n"},
            {{"-q", "-f", "IBN", "2:5020/1.7"}, 0, "2:5020/1.7\tEd Fry\tMO,IBN\n"},
            {{"-q", "-f", "enc"},
             0,
             "2:5020/1\tDi Orr\tCM,IBN:b.example.net:24556,ITN,INA:192.0.2.7,U,ENC\n"},
            {{"-q", "-f", "INA:flo.example.org"},
             0,
             "2:5020/2.1\tFlo Gee\tMO,IBN,INA:flo.example.org\n"},
            {{"-q", "-f", "IB"}, 2, ""},
            {{"-q", "-f", "IBN", "3"}, 2, ""},
            {{"-f", "IBN", "2:5020/1"}, 0, "\r2:5020/1.0 is Di Orr\n\r2:5020/1.7 is Ed Fry\n"},
            {{"-f", "IBN", "2:2/0"}, 0, "\r2:2/0.0 is Zed Coord\n"},
            {{"-f", "XYZ"}, 2, "\nFlag not found\n"},
            {{"-q", "-v", "-f", "XA"},
             0,
             "2:5020/0\tCy Fox\tCM,XA\n" +
                 quiet({{"status", "Host"},
                        {"system", "Moscow Net"},
                        {"location", "Moscow"},
                        {"operator", "Cy Fox"},
                        {"phone", "7-095-555-0100"},
                        {"speed", "9600"},
                        {"flag", "CM"},
                        {"flag", "XA"}}) +
                 "\n2:5020/2\tWard Dossche\tXA\n" + quiet(WARD_IN_MOSCOW)},
        },
        ask);
}

TEST_F(EntryLookup, AFlagQueryTakesOneAddressFrontOrGetsTheUsage) {
    // The expected text is taken from a call without arguments, so the test need not repeat the
    // usage text.
    const std::string usage = ask({}).out;
    // Without this check a program that printed nothing at all would pass the comparisons below,
    // because both sides would be empty.
    ASSERT_NE(usage.find("Usage: AddrFind"), std::string::npos);
    // The address arguments are in turn unfinished, not a number, one part too long, too large a
    // number, and two arguments where one is allowed. The last case is -v with nothing to look up.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"-f", "IBN", "2:"},
             {"-f", "IBN", "x"},
             {"-f", "IBN", "2:5020/1/2"},
             {"-f", "IBN", "70000"},
             {"-f", "IBN", "2:5020", "1"},
             {"-v"},
         }) {
        // The last argument is the part that differs between the cases, so it is enough to label
        // one.
        SCOPED_TRACE(args.back());
        Query q = ask(args);
        // Status 1 keeps a query that was put wrongly apart from one that was understood and found
        // nothing, which ends with 2.
        EXPECT_EQ(q.status, 1);
        EXPECT_EQ(q.out, usage);
    }
}

// Without the entry files a query that needs them stops before the banner; without -v and -f
// they are never opened. Side files that the map's header does not tie to this Nodes.Dat stop
// it there too, as does a cut Nodes.Map; a Nodes.Ent of another database that the header does
// not tell apart is damage at the entry whose name differs.
TEST_F(EntryLookup, MissingOrForeignEntryFilesStopTheQuery) {
    // The undamaged text is kept for two uses: to work out the offset an error must name, and as
    // the base for a changed copy.
    const std::string entries = db_->read("Nodes.Ent");
    // Nodes.Ent holds the entries as text, so the place where Di Orr's line begins is the byte the
    // damage message must give. The search needs the system name as well, because Flo Gee's point
    // line also begins with ",1,".
    const std::string di_orr = std::to_string(entries.find(",1,Node_BBS"));
    // The map is this header followed by pairs of eight bytes, so pair n, counted from zero,
    // starts at header + 8 * n. The offsets in the rows below come from that.
    constexpr size_t header = sizeof(EntryMapHeader);
    // Another database: the same list with one more node.
    TempDir other;
    // The extra line adds 2:5030/4 at the end, so the other database's files are well formed and
    // differ from this one's only in belonging to another Nodes.Dat.
    compile_database(other, std::string(NODELIST) + ",4,One_More,Kiev,Hal_Roe\n", POINTS);
    // Both side files are replaced together so that they agree with each other. Only their tie to
    // Nodes.Dat can then give them away, unlike the row that replaces Nodes.Ent alone.
    const auto take_other_side_files = [&](const TempDir& dir) {
        dir.write("Nodes.Ent", other.read("Nodes.Ent"));
        dir.write("Nodes.Map", other.read("Nodes.Map"));
    };
    // Several rows share this message: a map whose header is foreign, absent or incomplete, and a
    // Nodes.Dat that changed under a good map, all count as files that do not belong together.
    const std::string foreign_map = "AddrFind: Nodes.Map: does not belong to this Nodes.Dat: "
                                    "rebuild the database\n";
    // One kind of damage, done by harm to a fresh copy, and what the query must then print on each
    // stream. Some of the harm functions capture locals of the test, so a plain function pointer
    // would not do.
    struct Row {
        const char* what;
        std::function<void(const TempDir&)> harm;
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    // Quiet queries report on standard error with the program's name, console queries on standard
    // output with standard error empty. A map cut at header + 21 ends inside the pair that starts
    // at header + 16, so that start is named. Cut at header + 24 it holds three whole pairs and
    // looks regular, so the damage is where the fourth should begin. Where an answer is expected
    // before the error, the fault shows only after the name has been printed.
    const Row rows[] = {
        {"no Nodes.Ent",
         [](const TempDir& dir) { fs::remove(dir.path / "Nodes.Ent"); },
         {"-q", "-v", "2:5020/1"},
         "",
         "AddrFind: Nodes.Ent: No such file or directory\n"},
        {"no Nodes.Map",
         [](const TempDir& dir) { fs::remove(dir.path / "Nodes.Map"); },
         {"-q", "-f", "IBN"},
         "",
         "AddrFind: Nodes.Map: No such file or directory\n"},
        {"a cut pair",
         [&](const TempDir& dir) { fs::resize_file(dir.path / "Nodes.Map", header + 21); },
         {"-q", "-f", "IBN"},
         "",
         "AddrFind: Nodes.Map: damaged at byte " + std::to_string(header + 16) +
             ": rebuild the database\n"},
        {"a map cut at a pair boundary",
         [&](const TempDir& dir) { fs::resize_file(dir.path / "Nodes.Map", header + 24); },
         {"-q", "-f", "IBN"},
         "",
         "AddrFind: Nodes.Map: damaged at byte " + std::to_string(header + 24) +
             ": rebuild the database\n"},
        {"a map cut at a pair boundary, in the console form",
         [&](const TempDir& dir) { fs::resize_file(dir.path / "Nodes.Map", header + 24); },
         {"-v", "2:5020/1"},
         "\nUnable to read Nodes.Map at " + std::to_string(header + 24) + "\n",
         ""},
        {"a pair too many",
         [&](const TempDir& dir) {
             // Eight bytes make one whole pair, so the map still divides evenly into pairs. The
             // damage is expected at the old end of the file, where the surplus begins.
             dir.write("Nodes.Map", dir.read("Nodes.Map") + std::string(8, '\x7f'));
         },
         {"-q", "-v", "2:5020/1"},
         "",
         "AddrFind: Nodes.Map: damaged at byte " + std::to_string(db_->read("Nodes.Map").size()) +
             ": rebuild the database\n"},
        {"another database's side files",
         take_other_side_files,
         {"-q", "-f", "IBN"},
         "",
         foreign_map},
        {"another database's side files, in the console form",
         take_other_side_files,
         {"-v", "2:5020/1"},
         "\nNodes.Map does not belong to this Nodes.Dat: rebuild the database\n",
         ""},
        {"another database's Nodes.Ent beside this one's map",
         [&](const TempDir& dir) { dir.write("Nodes.Ent", other.read("Nodes.Ent")); },
         {"-q", "-v", "2:5020/1"},
         "",
         "AddrFind: Nodes.Ent: does not belong to this Nodes.Dat: rebuild the database\n"},
        // An edit of the last line keeps the length but not the tail's CRC.
        {"Nodes.Dat changed since the map was written",
         [](const TempDir& dir) {
             std::string data = dir.read("Nodes.Dat");
             // Flipping one bit is certain to change the byte, whatever it holds, and leaves the
             // size alone. The byte lies in the last record, so the plain query for 2:5020/1 at
             // the end of the loop still works.
             data[data.size() - 3] ^= 1;
             dir.write("Nodes.Dat", data);
         },
         {"-q", "-f", "IBN"},
         "",
         foreign_map},
        {"a map from before the header",
         [&](const TempDir& dir) { dir.write("Nodes.Map", dir.read("Nodes.Map").substr(header)); },
         {"-q", "-v", "2:5020/1"},
         "",
         foreign_map},
        {"a map shorter than its header",
         [](const TempDir& dir) { fs::resize_file(dir.path / "Nodes.Map", 20); },
         {"-q", "-v", "2:5020/1"},
         "",
         foreign_map},
        // Two pairs swapped: the binary search misses Ed Fry's, which is no reason to say he
        // has none.
        {"pairs out of order",
         [](const TempDir& dir) {
             std::string map = dir.read("Nodes.Map");
             // Twenty-four bytes are three pairs, so this is pair 3 counted from zero and the swap
             // trades it with pair 4. The first place where the order then breaks is pair 4, at
             // header + 32, which is the byte the message names.
             const auto third = map.begin() + static_cast<std::ptrdiff_t>(header + 24);
             std::swap_ranges(third, third + 8, third + 8);
             dir.write("Nodes.Map", map);
         },
         {"-q", "-v", "2:5020/1.7"},
         "2:5020/1.7\tEd Fry\n",
         "AddrFind: Nodes.Map: damaged at byte " + std::to_string(header + 32) +
             ": rebuild the database\n"},
        // No ListBuild writes one: Nodes.Dat passes 2 GiB first.
        {"a Nodes.Map past 2 GiB",
         [](const TempDir& dir) { fs::resize_file(dir.path / "Nodes.Map", uintmax_t{3} << 30); },
         {"-q", "-v", "2:5020/1"},
         "",
         "AddrFind: Nodes.Map: File too large\n"},
        // Another list's entries: the same lengths, another name.
        {"another database's entries",
         [&](const TempDir& dir) {
             std::string changed = entries;
             // The new name is as long as the old one, so every offset in the map stays right and
             // the map's header still fits. Only comparing the entry's operator with the name from
             // Nodes.Dat can reveal the change.
             changed.replace(changed.find("Di_Orr"), 6, "Di_Orz");
             dir.write("Nodes.Ent", changed);
         },
         {"-q", "-v", "2:5020/1"},
         "2:5020/1\tDi Orr\n",
         "AddrFind: Nodes.Ent: damaged at byte " + di_orr + ": rebuild the database\n"},
    };
    // Each row starts from a fresh copy in a directory of its own, so one kind of damage never
    // adds to another and the order of the rows does not matter.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        copy_database(dir);
        row.harm(dir);
        Query q = run_addrfind(row.args, dir.path.string());
        EXPECT_EQ(q.status, 1);
        EXPECT_EQ(q.out, row.out);
        EXPECT_EQ(q.err, row.err);
        // A query without -v or -f must give its usual answer beside the damaged files, which
        // shows that it does not depend on them.
        EXPECT_EQ(run_addrfind({"-q", "2:5020/1"}, dir.path.string()).out, "2:5020/1\tDi Orr\n");
    }
    // The same loss seen by a flag query in the console form: the message is on standard output
    // and is compared raw, so a banner before it would fail the test.
    TempDir dir;
    copy_database(dir);
    fs::remove(dir.path / "Nodes.Ent");
    Query q = run_addrfind({"-f", "IBN"}, dir.path.string());
    EXPECT_EQ(q.status, 1);
    EXPECT_EQ(q.out, "\nUnable to open Nodes.Ent\n");
}

// A nodelist added with -a over one with a point list: the map's header, written again by each
// run, ties the old entries and the new ones to the grown Nodes.Dat.
TEST(AddedDatabase, ShowsTheOldEntriesAndTheNewOnes) {
    // This test has its own database and does not use the fixture's, because the added list
    // changes the files that the other tests share.
    TempDir db;
    compile_database(db, NODELIST, POINTS);
    // The added list brings a zone of its own, so its records cannot be confused with the old
    // ones: they come out as 3:3/0 and 3:3/5.
    db.write("more.txt", "Zone,3,Far_Zone,Far,Ira_Vale,3-555,9600,CM,IBN\n"
                         ",5,Far_Node,Far,Jo_Wren,-Unpublished-,300,IBN:24554\n");
    // An assertion and not an expectation: if the list was not added, the queries below would say
    // nothing about the joined database.
    ASSERT_EQ(run_program(program_path("NODETOOLS_LISTBUILD"), {"more.txt", "2", "5020", "1", "-a"},
                          db.path)
                  .status,
              0);
    // An old entry comes first: its fields must be the same as before the database grew.
    Query q = run_addrfind({"-q", "-v", "2:5020/1"}, db.path.string());
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out, "2:5020/1\tDi Orr\n" + quiet(DI_ORR));
    q = run_addrfind({"-q", "-f", "IBN", "3"}, db.path.string());
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out, "3:3/0\tIra Vale\tCM,IBN\n3:3/5\tJo Wren\tIBN:24554\n");
    // A record that had no entry before must not pick up one of the new entries.
    q = run_addrfind({"-q", "-v", "gus_hay"}, db.path.string());
    EXPECT_EQ(q.out, "2:5020/1.8\tGus Hay\n" + quiet(NO_ENTRY));
}

// Every read at an offset that a query under -v makes failing in turn, the header's and the tail's
// of Nodes.Dat among them: the query fails, and what it printed first is true.
TEST_F(EntryLookup, AFailedReadOfTheFilesIsNeverTakenForAnAnswer) {
    // The logs go to a directory of their own, since the query runs on the shared database, which
    // has to stay as it is.
    TempDir logs;
    const std::vector<std::string> args = {"-q", "-v", "2:5020/1"};
    // Runs the same query with the fault shim loaded and its two settings in the environment. The
    // lambda copies the strings it uses, and it reports failure if any of the three steps fails.
    const auto faulted = [&](const std::string& faults, const std::string& log) {
        return run_program(program_path("NODETOOLS_ADDRFIND"), args, db_->path, [=] {
            return child_preload(NODETOOLS_FAULT_SHIM) &&
                   setenv("NODETOOLS_FAULT", faults.c_str(), 1) == 0 &&
                   setenv("NODETOOLS_FAULT_LOG", log.c_str(), 1) == 0;
        });
    };
    // A run with no fault requested serves twice: its output is what the faulted runs are measured
    // against, and its log tells how many reads there are to fail.
    const RunResult clean = faulted("", logs.file("clean"));
    ASSERT_EQ(clean.status, 0);
    std::vector<std::string> reads;
    std::istringstream log(logs.read("clean"));
    // Keeps the bare file name of each logged pread, in call order, so that entry k - 1 names the
    // file of the k-th read.
    for (std::string line; std::getline(log, line);)
        if (line.starts_with("called pread ")) reads.push_back(line.substr(line.rfind('/') + 1));
    // These two checks keep the test from passing without testing anything: with an empty list the
    // loop below would not run once.
    ASSERT_NE(std::find(reads.begin(), reads.end(), "Nodes.Map"), reads.end());
    ASSERT_NE(std::find(reads.begin(), reads.end(), "Nodes.Dat"), reads.end());
    // The shim's count starts at 1. The arguments and files are the same each time, so the k-th
    // pread is the one logged in the clean run.
    for (size_t k = 1; k <= reads.size(); ++k) {
        SCOPED_TRACE("pread " + std::to_string(k) + " on " + reads[k - 1]);
        RunResult run = faulted("pread:" + std::to_string(k) + ":5", logs.file("faulted"));
        EXPECT_EQ(run.status, 1);
        // The output may stop early, even before the first line, but must agree with the clean run
        // as far as it goes. After the line for Di Orr, for example, an "entry" line saying "none"
        // would fail here.
        EXPECT_TRUE(clean.out.starts_with(run.out)) << run.out;
    }
}

// The longest entry, the first 510 characters of a longer line, is read back whole; the rest of
// the line, stored as a node line of its own, has its own entry.
TEST(LongEntry, TheFirstPieceOfALongLineIsShownWholeAndTheRestOnItsOwn) {
    // These 45 characters end with the U, so the filling that follows is a single user flag.
    std::string first = ",664,Sys,Loc,Long_Op,-Unpublished-,9600,CM,U,";
    // The filling brings the piece to the limit exactly: 510 - 45 gives 465 letters. With one
    // more, the cut would no longer fall just before ",665" and the rest would not start as a node
    // line.
    const std::string user_flag(ENTRY_TEXT_LIMIT - first.size(), 'Z');
    first += user_flag;
    TempDir db;
    // There is no line end between the two pieces, so ListBuild reads one long line and has to
    // split it itself. The point list has only its title line and adds no records.
    compile_database(db,
                     "Host,5020,Net,Loc,Cy_Fox\n" + first +
                         ",665,Tail_BBS,Loc,Tail_Op,-Unpublished-,9600,XA\n",
                     "Karvel point list\n");
    Query q = run_addrfind({"-q", "-v", "2:5020/664"}, db.path.string());
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out, "2:5020/664\tLong Op\n" + quiet({{"status", ""},
                                                       {"system", "Sys"},
                                                       {"location", "Loc"},
                                                       {"operator", "Long Op"},
                                                       {"phone", "-Unpublished-"},
                                                       {"speed", "9600"},
                                                       {"flag", "CM"},
                                                       {"user flag", user_flag}}));
    // XA stands only in the second piece. Finding 665 alone shows that the rest has its own entry
    // and that its flags are not credited to 664.
    q = run_addrfind({"-q", "-f", "XA"}, db.path.string());
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out, "2:5020/665\tTail Op\tXA\n");
}

// A blank after a flag's comma, as some real lists have it, is no part of the flag: -v shows it
// bare and -f finds it, while the flag query's line keeps the text as listed.
TEST(BlankFlag, IsShownAndFoundWithoutTheBlank) {
    TempDir db;
    // Blanks stand before and after CM, before the U and before ENC. The tab must not hide the U,
    // or ENC would be shown as an ordinary flag.
    compile_database(db,
                     "Host,5020,Net,Loc,Cy_Fox\n"
                     ",713,Act_BBS,Far,Al_Chin,65-2892209,9600,XA, CM ,\tU, ENC\n",
                     "Karvel point list\n");
    Query q = run_addrfind({"-q", "-v", "2:5020/713"}, db.path.string());
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out, "2:5020/713\tAl Chin\n" + quiet({{"status", ""},
                                                       {"system", "Act BBS"},
                                                       {"location", "Far"},
                                                       {"operator", "Al Chin"},
                                                       {"phone", "65-2892209"},
                                                       {"speed", "9600"},
                                                       {"flag", "XA"},
                                                       {"flag", "CM"},
                                                       {"user flag", "ENC"}}));
    // The flag is asked for without blanks, yet the third column must still hold the blanks and
    // the tab, so matching must not alter the text that is printed.
    q = run_addrfind({"-q", "-f", "CM"}, db.path.string());
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out, "2:5020/713\tAl Chin\tXA, CM ,\tU, ENC\n");
}

} // namespace

namespace {

// The flag query passes over an entry by its raw text before splitting it: a flag is found
// wherever a flag can stand (any letter case, blanks around it, a value, last on the line, a
// user flag), and the same letters elsewhere (a name, a longer flag) find nothing.
TEST(FlagText, IsFoundWhereAFlagStandsAndNowhereElse) {
    TempDir db;
    // Node 1 has the letters as system, location and operator but not as a flag, node 2 only
    // inside longer flags, and node 7 broken by a blank or cut short. Nodes 3 to 6 have the real
    // flag: lower case at the end of the line, with blanks and a value, after U, and with a colon
    // but no value.
    compile_database(db,
                     "Host,5020,Net,Loc,Cy_Fox\n"
                     ",1,IBN_BBS,IBN,IBN,65-1,9600,CM\n"
                     ",2,Sys,Loc,Al_One,65-2,9600,IBNX,XIBN,IBN2\n"
                     ",3,Sys,Loc,Bo_Two,65-3,9600,XA,ibn\n"
                     ",4,Sys,Loc,Cy_Three,65-4,9600,XA,\t IBN:b.example.net:24554 ,CM\n"
                     ",5,Sys,Loc,Di_Four,65-5,9600,CM,U,ENC,IBN\n"
                     ",6,Sys,Loc,Ed_Five,65-6,9600,IBN:,CM\n"
                     ",7,Sys,Loc,Fa_Six,65-7,9600,I BN,IB\n",
                     "Karvel point list\n");
    Query q = run_addrfind({"-q", "-f", "IBN"}, db.path.string());
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out, "2:5020/3\tBo Two\tXA,ibn\n"
                     "2:5020/4\tCy Three\tXA,\t IBN:b.example.net:24554 ,CM\n"
                     "2:5020/5\tDi Four\tCM,U,ENC,IBN\n"
                     "2:5020/6\tEd Five\tIBN:,CM\n");
    // The line's two earlier flags share letters with IBN2 but are not it, so the search has to go
    // on past a near miss to the last flag. Here too the letter case of the query does not matter.
    q = run_addrfind({"-q", "-f", "ibn2"}, db.path.string());
    EXPECT_EQ(q.out, "2:5020/2\tAl One\tIBNX,XIBN,IBN2\n");
    // BN ends several flags and in node 7 even follows a blank, inside "I BN". Neither makes it a
    // flag: one begins after a comma, with only blanks between.
    q = run_addrfind({"-f", "BN"}, db.path.string());
    EXPECT_EQ(q.status, 2) << q.out;
    EXPECT_NE(q.out.find("Flag not found"), std::string::npos) << q.out;
}

} // namespace
