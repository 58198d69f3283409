// Every record at its real address: a Zone line's at z:z/0 and its own nodes at z:z/n, a Host 1
// under it and its nodes at z:1/n, though the Zone line took z,1,0,0 in Nodes.ADX; where two
// lines share a real address the first in the list keeps it, and -f lists each address once.
// The lists are shaped like the othernets' (Zone z, Region z, Host 1) and like FidoNet's (a
// zone's own nodes, then a Host 1 whose node shares a number with one of them).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/addrfind/query_runner.h"

namespace {

struct Answer {
    std::string address;
    std::string name; // empty: not found
};
using Answers = std::vector<Answer>;

struct Layout {
    const char* what;
    const char* zone; // ListBuild's own zone, the context a list added with -a starts in
    std::string list;
    Answers owners; // every line that keeps its real address, in list order
    Answers others; // addresses no line has as its own, answered as before
};

const Layout LAYOUTS[] = {
    {"othernet", "1337",
     "Zone,1337,ZC,Here,Zoe_Coord,-Unpublished-,9600,CM,IBN\n"
     "Region,1337,RC,Here,Rex_Coord,-Unpublished-,9600,CM,IBN\n"
     "Host,1,R1,Here,Hal_One,-Unpublished-,9600,CM,IBN\n"
     "Hub,100,Hub,Here,Hub_Man,-Unpublished-,9600,CM,IBN\n"
     ",101,Node,Here,Ned_Node,-Unpublished-,9600,CM,IBN\n"
     "Host,2,R2,Here,Hal_Two,-Unpublished-,9600,CM,IBN\n"
     ",1,Node,Here,Ona_Two,-Unpublished-,9600,CM,IBN\n",
     {{"1337:1337/0", "Zoe Coord"},
      {"1337:1/0", "Hal One"},
      {"1337:1/100", "Hub Man"},
      {"1337:1/101", "Ned Node"},
      {"1337:2/0", "Hal Two"},
      {"1337:2/1", "Ona Two"}},
     {{"1337:1337/100", ""}}},
    {"fidonet", "2",
     "Zone,2,Europe,Here,Zed_Coord,1-1,9600,CM,IBN\n"
     ",20,Zone_BBS,Here,Ann_Lee,1-2,9600,CM,IBN\n"
     ",7,Zone_BBS,Here,Sam_Zone,1-3,9600,CM,IBN\n"
     "Region,24,Germany,Here,Reg_Ger,1-4,9600,CM,IBN\n"
     "Host,1,Net_One,Here,Net_Host,1-5,9600,CM,IBN\n"
     ",7,Net_BBS,Here,Bob_Ray,1-6,9600,CM,IBN\n"
     ",8,Net_BBS,Here,Cy_Fox,1-7,9600,CM,IBN\n",
     {{"2:2/0", "Zed Coord"},
      {"2:2/20", "Ann Lee"},
      {"2:2/7", "Sam Zone"},
      {"2:24/0", "Reg Ger"},
      {"2:1/0", "Net Host"},
      {"2:1/7", "Bob Ray"},
      {"2:1/8", "Cy Fox"}},
     {{"2:1/20", "Ann Lee"}, {"2:2/8", ""}}},
    // The tie the other way round: the Region line comes first and keeps 5:5/0.
    {"region first", "5",
     "Region,5,RC,Here,Rex_First,1-1,9600,CM,IBN\n"
     ",3,Node,Here,Ida_Three,1-2,9600,CM,IBN\n"
     "Zone,5,ZC,Here,Zoe_Later,1-3,9600,CM,IBN\n"
     ",4,Node,Here,Ivo_Four,1-4,9600,CM,IBN\n",
     {{"5:5/0", "Rex First"}, {"5:5/3", "Ida Three"}, {"5:5/4", "Ivo Four"}},
     {{"5:1/0", "Zoe Later"}, {"5:1/4", "Ivo Four"}}},
};

std::string quiet_answer(const TempDir& dir, const std::string& address) {
    Query q = run_addrfind({"-q", address}, dir.path.string());
    return q.out;
}

std::string expected_line(const Answer& answer) {
    return answer.name.empty() ? "" : answer.address + "\t" + answer.name + "\n";
}

// The address and name of each line of a quiet flag query.
std::string listed(const Query& q) {
    std::istringstream lines(q.out);
    std::string line, out;
    while (std::getline(lines, line))
        out += line.substr(0, line.rfind('\t')) + "\n";
    return out;
}

void compile_plain(const TempDir& dir, const std::string& list, const char* zone,
                   const std::vector<std::string>& options = {}) {
    dir.write("list.txt", list);
    std::vector<std::string> args = {"list.txt", zone, "1", "1"};
    args.insert(args.end(), options.begin(), options.end());
    ASSERT_EQ(run_program(program_path("NODETOOLS_LISTBUILD"), args, dir.path).status, 0);
}

void expect_real_addresses(const TempDir& dir, const Layout& layout) {
    std::string every;
    for (const Answer& owner : layout.owners) {
        EXPECT_EQ(quiet_answer(dir, owner.address), expected_line(owner));
        every += expected_line(owner);
    }
    for (const Answer& other : layout.others)
        EXPECT_EQ(quiet_answer(dir, other.address), expected_line(other));
    EXPECT_EQ(listed(run_addrfind({"-q", "-f", "ibn"}, dir.path.string())), every);
}

TEST(RealAddress, EveryLineAnswersAtItsRealAddressAndIsListedOnce) {
    for (const Layout& layout : LAYOUTS) {
        SCOPED_TRACE(layout.what);
        TempDir dir;
        compile_plain(dir, layout.list, layout.zone);
        expect_real_addresses(dir, layout);
    }
}

// A zone index the system cannot look at is opened anyway and answers, rather than being taken
// for one that is not there.
TEST(RealAddress, AZoneIndexThatCannotBeLookedAtIsStillAsked) {
    const Layout& layout = LAYOUTS[1];
    TempDir dir;
    compile_plain(dir, layout.list, layout.zone);
    // With -d, AddrFind looks at Nodes.Dat first and at Nodes.ZDX second.
    RunResult run = run_program(program_path("NODETOOLS_ADDRFIND"), {"-q", "-d", ".", "2:2/20"},
                                dir.path, [] {
                                    return child_preload(NODETOOLS_FAULT_SHIM) &&
                                           setenv("NODETOOLS_FAULT", "lstat:2:5", 1) == 0;
                                });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "2:2/20\tAnn Lee\n");
}

// The list split before its Host 1 line, the rest added with -a: the same answers.
TEST(RealAddress, AListAddedWithAppendFindsItsNetOneBehindTheZone) {
    for (const Layout& layout : {LAYOUTS[0], LAYOUTS[1]}) {
        SCOPED_TRACE(layout.what);
        size_t host = layout.list.find("Host,1,");
        TempDir dir;
        compile_plain(dir, layout.list.substr(0, host), layout.zone);
        compile_plain(dir, layout.list.substr(host), layout.zone, {"-a"});
        expect_real_addresses(dir, layout);
    }
}

// A name answer gives each record's real address: the Zone line's is not its stored net 1 where
// that is the Host's. The loser of a tie still has its own.
TEST(RealAddress, NameAnswersGiveRealAddresses) {
    TempDir dir;
    compile_plain(dir, LAYOUTS[0].list, "1337");
    EXPECT_EQ(run_addrfind({"-q", "zoe_coord"}, dir.path.string()).out, "1337:1337/0\tZoe Coord\n");
    EXPECT_EQ(run_addrfind({"-q", "rex_coord"}, dir.path.string()).out, "1337:1337/0\tRex Coord\n");
    EXPECT_EQ(answers(run_addrfind({"zoe_coord"}, dir.path.string()).out),
              "\rZOE COORD is 1337,1337,0,0\n");
    EXPECT_EQ(answers(run_addrfind({"hal_one"}, dir.path.string()).out),
              "\rHAL ONE is 1337,1,0,0\n");
    // Without a Host 1 the zone's net 1 is still its own, and shown as stored.
    compile_plain(dir, LAYOUTS[2].list, "5");
    EXPECT_EQ(answers(run_addrfind({"zoe_later"}, dir.path.string()).out),
              "\rZOE LATER is 5,1,0,0\n");
}

// A database without the side index answers from Nodes.ADX alone, as it always did: the Zone
// line at net 1, the Region at z:z/0, and -f lists both.
TEST(RealAddress, ADatabaseWithoutTheSideIndexAnswersAsBefore) {
    TempDir dir;
    compile_plain(dir, LAYOUTS[0].list, "1337");
    std::filesystem::remove(dir.file("Nodes.ZDX"));
    EXPECT_EQ(quiet_answer(dir, "1337:1/0"), "1337:1/0\tZoe Coord\n");
    EXPECT_EQ(quiet_answer(dir, "1337:1337/0"), "1337:1337/0\tRex Coord\n");
    std::string flagged = listed(run_addrfind({"-q", "-f", "ibn", "1337:1337"}, dir.path.string()));
    EXPECT_EQ(flagged, "1337:1337/0\tRex Coord\n");
    flagged = listed(run_addrfind({"-q", "-f", "ibn", "1337:1/0"}, dir.path.string()));
    EXPECT_EQ(flagged, "1337:1/0\tZoe Coord\n1337:1/0\tHal One\n");
}

} // namespace
