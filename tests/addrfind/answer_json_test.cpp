// --json over every query form: JSON Lines alone on standard output, read by jq; the entry's
// members under -v and -f; names decoded to UTF-8 from the stored charset (CP437 where none is
// stored), and bytes that are no text in it still valid JSON; failures and "not found" leave
// standard output empty, with the statuses of today.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/addrfind/json_fixture.h"

namespace {

struct JsonCase {
    std::vector<std::string> args; // behind --json
    int status;
    const char* filter; // over the array of lines
};

void expect_json(const TempDir& db, const JsonCase& c) {
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Query q = run_addrfind(args, db.path.string());
    EXPECT_EQ(q.status, c.status);
    EXPECT_EQ(q.err, "");
    EXPECT_TRUE(jq_holds(q.out, c.filter));
}

TEST(AnswerJson, EveryQueryFormPrintsOneObjectPerAnswer) {
    TempDir db;
    build_structured(db);
    const char* hub_one = R"(. == [{"address": "2:5020/100", "name": "Hub Keeper"}])";
    const JsonCase cases[] = {
        {{"2:5020/100"}, 0, hub_one},
        {{"2", "5020", "100"}, 0, hub_one},
        {{"5020/100"}, 0, hub_one},
        {{"hub_keeper"}, 0,
         R"(map(.address) == ["2:5020/100"] and (.[0] | has("status") | not))"},
        // A zone's own node at its real address; a point of the point list and of the list.
        {{"zed*"}, 0, R"(map(.address) == ["2:2/0"])"},
        {{"2:5030/7.3"}, 0, R"(.[0].address == "2:5030/7.3" and .[0].name == "Pia Three")"},
        {{"una_hub"}, 0, R"(map(.address) | sort == ["2:5020/101", "2:5020/102"])"},
        {{"!boss"}, 0,
         R"(. == [{"macro": "!BOSS", "expansion": "Hub Keeper", "second": "2:5020/100"}])"},
        // -v: the entry, flags trimmed, those behind U the user's, each way in resolved.
        {{"-v", "2:5020/101"}, 0,
         R"(.[0] | .status == "" and .system == "Under Hub" and .location == "Moscow" and
            .operator == "Una Hub" and .phone == "7-4" and .speed == "9600" and
            .flags == ["CM", "ITN", "INA:101.example.org"] and .user_flags == ["ENC", "XYZ"] and
            .protocols == [{"protocol": "telnet", "host": "101.example.org", "port": 23}])"},
        {{"-v", "2:5030/7.3"}, 0, R"(.[0] | has("flags") | not)"},
        {{"-v", "!BOSS"}, 0, R"(length == 1 and .[0].macro == "!BOSS")"},
        // -f: every answer with its entry; an IPv6 host without its brackets.
        {{"-f", "IBN"}, 0,
         R"(map(.address) == ["2:2/0", "2:24/0", "2:5020/0", "2:5030/7"] and
            all(.[]; .flags | any(startswith("IBN"))) and
            (.[2].protocols == [{"protocol": "binkp", "host": "host.example.org", "port": 24555}]) and
            (.[3].protocols[0].host == "2001:db8::7") and (.[3].status == ""))"},
        {{"-f", "IBN", "-v", "2:5030"}, 0, R"(map(.address) == ["2:5030/7"])"},
        {{"-s", "hub", "keeper"}, 0,
         R"(.[0] | .address == "2:5020/100" and .rank == 1 and .system == "Hub One" and
            .location == "Moscow")"},
        {{"-s", "-v", "dan", "direct"}, 0,
         R"(length == 1 and .[0].rank == 1 and .[0].phone == "380-7")"},
        {{"2:5020/999"}, 2, ". == []"},
        {{"nobody_here"}, 2, ". == []"},
        {{"-f", "IVM"}, 2, ". == []"},
    };
    for (const JsonCase& c : cases) {
        SCOPED_TRACE(c.args.back());
        expect_json(db, c);
    }
}

TEST(AnswerJson, TheDomainIsAMemberOfItsOwnAndFailuresGoToStandardError) {
    TempDir db, empty;
    build_structured(db, {"--domain", "FidoNet"});
    expect_json(db, {{"2:5020/100@fidonet"}, 0,
                     R"(. == [{"address": "2:5020/100", "domain": "fidonet", "name": "Hub Keeper"}])"});
    Query other = run_addrfind({"--json", "2:5020/100@othnet"}, db.path.string());
    EXPECT_EQ(other.status, 2);
    EXPECT_EQ(other.out, "");
    EXPECT_NE(other.err.find("fidonet's"), std::string::npos);

    Query none = run_addrfind({"--json", "-v", "2:5020/1"}, empty.path.string());
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err.rfind("AddrFind: ", 0), 0u) << none.err;
    // A damaged entry file is reported, and no half object printed.
    db.write("Nodes.Ent", "");
    Query damaged = run_addrfind({"--json", "-v", "2:5020/1"}, db.path.string());
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.out, "");
    EXPECT_NE(damaged.err, "");
}

// The list's own bytes: CP866 and CP437 names decoded, and a byte that UTF-8 cannot decode
// replaced rather than breaking the line.
TEST(AnswerJson, EightBitNamesAreDecodedFromTheDatabasesCharset) {
    const std::string cp866_name = "\x88\xa2\xa0\xad_\x8f\xa5\xe2\xe0\xae\xa2"; // Иван Петров
    const std::string cp437_name = "J\x81rgen_M\x94ller";                    // Jürgen Möller
    const std::string bad_utf8 = "Bad\xff_Byte";
    struct Case {
        std::vector<std::string> options;
        std::string sysop;
        const char* filter;
    };
    const Case cases[] = {
        {{"--charset", "cp866"}, cp866_name,
         R"(.[0].name == "Иван Петров" and .[0].operator == "Иван Петров" and
            .[0].location == "Москва")"},
        {{}, cp437_name, R"(.[0].name == "Jürgen Möller" and .[0].operator == "Jürgen Möller")"},
        // iconv's "?" or the JSON writer's U+FFFD, never a broken line.
        {{"--charset", "utf8"}, bad_utf8, R"(.[0].name | test("^Bad(\\?|\ufffd) Byte$"))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sysop);
        TempDir db;
        std::string list = STRUCTURED_LIST + ",9," + "Eight_Bit,\x8c\xae\xe1\xaa\xa2\xa0," + c.sysop +
                           ",7-9,9600\n";
        build_structured(db, c.options, list);
        Query q = run_addrfind({"--json", "-v", "2:5030/9"}, db.path.string());
        EXPECT_EQ(q.status, 0);
        EXPECT_TRUE(jq_holds(q.out, c.filter));
    }
}

} // namespace
