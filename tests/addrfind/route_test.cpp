// --route: the node (a point, then its boss node), the nearest Hub line above it in its net,
// its net's host, its region and its zone coordinator, each left out where the node is itself
// that step or the list has none; in the text, -q and --json forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/addrfind/json_fixture.h"

namespace {

TEST(Route, EachStepIsTheNearestLeaderAboveTheNodeInListOrder) {
    TempDir db;
    build_structured(db);
    const std::string above = R"(, "host 2:5020/0", "region 2:24/0", "zone 2:2/0"])";
    struct Case {
        const char* address;
        std::string steps; // the roles and addresses, as a jq array
    };
    const Case cases[] = {
        {"2:5020/101", R"(["node 2:5020/101", "hub 2:5020/100")" + above},
        {"2:5020/101.7", R"(["point 2:5020/101.7", "node 2:5020/101", "hub 2:5020/100")" + above},
        // Listed after the hub's nodes without a Hub line between: still under that hub.
        {"2:5020/102", R"(["node 2:5020/102", "hub 2:5020/100")" + above},
        // Above the first Hub line of its net: directly under the host.
        {"2:5020/1", R"(["node 2:5020/1")" + above},
        {"2:5020/100", R"(["node 2:5020/100")" + above},
        {"2:5020/0", R"(["node 2:5020/0", "region 2:24/0", "zone 2:2/0"])"},
        {"2:24/5", R"(["node 2:24/5", "region 2:24/0", "zone 2:2/0"])"},
        {"2:24/0", R"(["node 2:24/0", "zone 2:2/0"])"},
        {"2:2/0", R"(["node 2:2/0"])"},
        // A point of the point list, under a node that no hub serves.
        {"2:5030/7.3", R"(["point 2:5030/7.3", "node 2:5030/7", "host 2:5030/0", "region 2:24/0", "zone 2:2/0"])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        Query q = run_addrfind({"--json", "--route", c.address}, db.path.string());
        EXPECT_EQ(q.status, 0);
        EXPECT_TRUE(jq_holds(q.out, "map(.role + \" \" + .address) == " + c.steps));
    }
    Query named = run_addrfind({"--json", "-v", "--route", "5020/101"}, db.path.string());
    EXPECT_TRUE(jq_holds(named.out, R"(.[1] | .role == "hub" and .name == "Hub Keeper" and
                                       .system == "Hub One" and .flags == ["CM", "IFC:hub.example.org"])"));
}

TEST(Route, TextAndQuietFormsNameTheRoleOfEachLine) {
    TempDir db;
    build_structured(db, {"--domain", "fidonet"});
    Query quiet = run_addrfind({"-q", "--route", "2", "5020", "101"}, db.path.string());
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "node\t2:5020/101@fidonet\tUna Hub\n"
                         "hub\t2:5020/100@fidonet\tHub Keeper\n"
                         "host\t2:5020/0@fidonet\tNet Host\n"
                         "region\t2:24/0@fidonet\tReg Coord\n"
                         "zone\t2:2/0@fidonet\tZed Coord\n");
    Query text = run_addrfind({"--route", "2:5030/7"}, db.path.string());
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(answers(text.out), "\rnode   2:5030/7.0 is Dan Direct\n"
                                 "\rhost   2:5030/0.0 is Kim Host\n"
                                 "\rregion 2:24/0.0 is Reg Coord\n"
                                 "\rzone   2:2/0.0 is Zed Coord\n");

    struct Missing {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const Missing missing[] = {
        {{"--route", "2:5030/9"}, 2, "\nAddress not found\n"},
        {{"-q", "--route", "2:5030/9"}, 2, ""},
        {{"--json", "--route", "2:5030/9"}, 2, ""},
        // A route leads to an address: a name, a flag or a search is no such query.
        {{"-q", "--route", "una_hub"}, 1, ""},
        {{"-q", "--route", "-f", "IBN"}, 1, ""},
    };
    for (const Missing& m : missing) {
        SCOPED_TRACE(m.args.back());
        Query q = run_addrfind(m.args, db.path.string());
        EXPECT_EQ(q.status, m.status);
        EXPECT_EQ(answers(q.out), m.out);
    }
}

} // namespace
