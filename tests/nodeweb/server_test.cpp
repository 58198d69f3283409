// NodeWeb end to end: the built server started as a child on a free loopback port, asked with
// curl, its JSON read with jq; the log it writes, its limits, and a database that ListBuild
// replaces while it serves.
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/addrfind/json_fixture.h"
#include "tests/nodeweb/server_child.h"

namespace {

// Whether jq takes the text as JSON and the filter holds over it.
::testing::AssertionResult jq_true(const std::string& json, const std::string& filter) {
    // With -e, jq exits with 0 only if its last output is neither false nor null, and text that
    // does not parse gives another status. One exit status therefore answers both questions.
    TempDir dir;
    dir.write("reply.json", json);
    RunResult run = run_program(NODETOOLS_JQ, {"-e", filter, "reply.json"}, dir.path);
    if (run.status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "jq -e '" << filter << "' is " << run.out << " over "
                                         << json;
}

std::string header_value(const std::string& headers, const std::string& name) {
    // The name must stand at the start of a line, so asking for Type does not find Content-Type,
    // and case is ignored as HTTP header names require. The name goes into the pattern unescaped,
    // so it must hold no regex characters. An absent header and an empty one both give an empty
    // string.
    std::regex line("(^|\r\n)" + name + ": ([^\r\n]*)", std::regex::icase);
    std::smatch match;
    return std::regex_search(headers, match, line) ? match[2].str() : std::string();
}

// Compiles list.txt in dir, ListBuild's own address zone:5020/1.
void compile_list(const TempDir& dir, const std::string& list, const std::string& zone = "2") {
    dir.write("list.txt", list);
    // A failed ASSERT leaves only this function, which must return void for it; the calling test
    // runs on, with the failure recorded.
    ASSERT_EQ(run_program(program_path("NODETOOLS_LISTBUILD"), {"list.txt", zone, "5020", "1", "-q"},
                          dir.path)
                  .status,
              0);
}

// Each test starts its own Server as a local variable, since the options and the state of the
// database differ. The local is destroyed before these folders, so the child has been stopped by
// the time they are removed.
class NodeWeb : public ::testing::Test {
  protected:
    void SetUp() override { build_structured(db_); }
    // The database's folder as the server is given it: relative to the folder it stands in, so
    // that a query that did not come back from the database's would break the next one.
    std::vector<std::string> folder() const {
        // For two folders side by side this gives ../ and the name of the database's folder. The
        // server starts in top_, so the path is right only as long as it is resolved from there.
        return {"-d", std::filesystem::relative(db_.path, top_.path).string()};
    }
    TempDir top_;
    TempDir db_;
};

TEST_F(NodeWeb, TheApiAnswersAddrFindsObjectsAsArrays) {
    Server server(top_, folder());
    ASSERT_NE(server.port(), 0) << server.errors();
    // A text that is no address, flag or day gets 400, and a well-formed one with nothing behind
    // it gets 404, except that a search or the list of changes answers 200 with an empty array.
    // Paths are sent as written, so %20 and %2F reach the server still encoded. Of the bad days,
    // 2025-02-30 has the right shape but is not in the calendar, and 2025-3-009 has the right
    // length of ten characters but the wrong field widths.
    struct Case {
        const char* path;
        int status;
        const char* filter;
    } cases[] = {
        {"/api/node/2:5020/101", 200,
         R"(length == 1 and .[0].address == "2:5020/101" and .[0].operator == "Una Hub" and
            .[0].protocols[0].protocol == "telnet" and (.[0] | keys_unsorted[0]) == "address")"},
        {"/api/node/5020/100", 200, R"(.[0].name == "Hub Keeper")"},
        {"/api/node/2:5030/7.3", 200, R"(.[0].name == "Pia Three")"},
        {"/api/node/2:5020/999", 404, R"(. == {"error": "address not listed"})"},
        {"/api/node/2:5020", 200, R"(.[0].status == "Host")"},
        {"/api/node/john", 400, R"(.error | startswith("not an address"))"},
        {"/api/node/2:5020/1/2", 400, R"(.error != null)"},
        {"/api/node/2:70000/1", 400, R"(.error != null)"},
        {"/api/search?q=2:5020/1", 200, R"(map(.name) == ["Ben Fore"])"},
        {"/api/search?q=una%20hub", 200, R"(map(.address) == ["2:5020/101", "2:5020/102"])"},
        {"/api/search?q=hub_*", 200, R"(map(.name) == ["Hub Keeper"])"},
        {"/api/search?q=flag:IBN%202:5020", 200, R"(map(.address) == ["2:5020/0"])"},
        {"/api/search?q=nobody%20here", 200, ". == []"},
        {"/api/search?q=", 400, ".error != null"},
        {"/api/search?q=flag:I%2FB", 400, ".error != null"},
        {"/api/flag/CM", 200, R"(length == 6 and all(.[]; .flags | index("CM")))"},
        {"/api/flag/I.B", 400, ".error != null"},
        {"/api/info", 200, R"(length == 1 and .[0].records > 0 and .[0].flags.IBN == 4)"},
        {"/api/history/2:5020/101", 404, R"(. == {"error": "nothing recorded of the address"})"},
        {"/api/history/junk", 400, ".error != null"},
        {"/api/changes", 200, ". == []"},
        {"/api/changes?day=2025-03-09", 404, ".error != null"},
        {"/api/changes?day=tomorrow", 400, ".error != null"},
        {"/api/changes?day=2025-02-30", 400, R"(.error | startswith("not a day"))"},
        {"/api/changes?day=2025-3-009", 400, R"(.error | startswith("not a day"))"},
        {"/api/nothing", 404, ".error != null"},
    };
    for (const Case& c : cases) {
        Reply reply = server.ask(c.path);
        EXPECT_EQ(reply.status, c.status) << c.path << ": " << reply.body;
        // This holds for the failing rows too: an error under /api/ is a JSON object, never a
        // page.
        EXPECT_EQ(header_value(reply.headers, "Content-Type"), "application/json") << c.path;
        EXPECT_TRUE(jq_true(reply.body, c.filter)) << c.path;
    }
}

TEST_F(NodeWeb, TheHistoryOfTheNextBuildAndNoneWhereNoneIsKept) {
    std::string list = STRUCTURED_LIST;
    // The 11 characters replaced are exactly Una_Hub,7-4, so the phone of 2:5020/101 becomes 7-99
    // and the rest of the list keeps its text.
    list.replace(list.find("Una_Hub,7-4"), 11, "Una_Hub,7-99");
    // This is the second build in the same folder, after the one in SetUp. History is the
    // difference between two builds, and after SetUp's build alone there is nothing to report.
    compile_list(db_, list.substr(list.find('\n') + 1));
    Server server(top_, folder());
    ASSERT_NE(server.port(), 0) << server.errors();
    // The same filter serves the node's history and the list of changes. The array of changes is
    // compared as a whole, so a second changed field would fail it.
    const char* change = R"(.[0] | .address == "2:5020/101" and .event == "changed" and
        .changes == [{"field": "phone", "old": "7-4", "new": "7-99"}])";
    Reply history = server.ask("/api/history/2:5020/101");
    EXPECT_EQ(history.status, 200);
    EXPECT_TRUE(jq_true(history.body, change));
    EXPECT_TRUE(jq_true(server.ask("/api/changes").body, change));
    // The old phone is nowhere but in the node's timeline.
    EXPECT_NE(server.ask("/node/2:5020/101").body.find("7-4<"), std::string::npos);
    // The file goes while the server is running, and the next requests must notice without a
    // restart. The error differs from the one for an address with no records, and the node's page
    // still has to answer 200 without its history.
    std::filesystem::remove(db_.path / "Nodes.Hst");
    for (const char* path : {"/api/history/2:5020/101", "/api/changes"}) {
        Reply none = server.ask(path);
        EXPECT_EQ(none.status, 404) << path;
        EXPECT_TRUE(jq_true(none.body, R"(. == {"error": "no history kept"})")) << path;
    }
    EXPECT_EQ(server.ask("/node/2:5020/101").status, 200);
}

TEST_F(NodeWeb, PagesAreHtmlAndTheStylesheetIsBuiltIn) {
    // A name with markup in it comes back escaped.
    compile_list(db_, STRUCTURED_LIST + ",8,<b>Bold</b>_BBS,Kiev,Eve_<script>,380-8,9600\n");
    Server server(top_, folder());
    ASSERT_NE(server.port(), 0) << server.errors();
    // Unlike the API, where an empty query is an error, /search without a query is a page with
    // status 200. The node 2:5030/8 is the line added above, which falls into the list's last net.
    for (const char* path : {"/", "/info", "/search?q=hub", "/node/2:5020/101", "/net/2:5020",
                             "/search", "/node/2:5030/8", "/search?q=eve"}) {
        Reply reply = server.ask(path);
        EXPECT_EQ(reply.status, 200) << path;
        EXPECT_EQ(header_value(reply.headers, "Content-Type"), "text/html; charset=utf-8") << path;
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the body begins with the doctype.
        EXPECT_EQ(reply.body.rfind("<!DOCTYPE html>", 0), 0u) << path;
        EXPECT_EQ(reply.body.find("<script>"), std::string::npos) << path;
    }
    EXPECT_NE(server.ask("/search?q=eve").body.find("&lt;script&gt;"), std::string::npos);
    EXPECT_NE(server.ask("/net/2:5020").body.find("2:5020/101"), std::string::npos);
    // The net's page must keep to its own net, although the same database also holds net 5030.
    EXPECT_EQ(server.ask("/net/2:5020").body.find("2:5030/7"), std::string::npos);
    struct Failing {
        const char* path;
        int status;
    } failing[] = {{"/node/2:5020/999", 404}, {"/node/junk", 400}, {"/net/2", 400},
                   {"/net/9:9", 404},         {"/nowhere", 404}};
    // Errors outside /api/ are HTML pages, with the same split as in the API: /net/2 is malformed
    // and gets 400, /net/9:9 is well formed but unlisted and gets 404.
    for (const Failing& f : failing) {
        Reply reply = server.ask(f.path);
        EXPECT_EQ(reply.status, f.status) << f.path;
        EXPECT_EQ(header_value(reply.headers, "Content-Type"), "text/html; charset=utf-8") << f.path;
    }
    Reply css = server.ask("/style.css");
    EXPECT_EQ(css.status, 200);
    EXPECT_EQ(header_value(css.headers, "Content-Type"), "text/css; charset=utf-8");
    EXPECT_FALSE(css.body.empty());
}

TEST_F(NodeWeb, OnlyGetAndHeadAreTaken) {
    Server server(top_, folder());
    ASSERT_NE(server.port(), 0) << server.errors();
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
        // curl's -X changes only the method's name, so these requests differ from a good one in
        // nothing else.
        Reply reply = server.ask("/api/info", {"-X", method});
        EXPECT_EQ(reply.status, 405) << method;
        EXPECT_EQ(header_value(reply.headers, "Allow"), "GET, HEAD") << method;
        EXPECT_TRUE(jq_true(reply.body, ".error != null")) << method;
    }
    EXPECT_EQ(server.ask("/", {"-X", "POST"}).status, 405);
    Reply get = server.ask("/api/node/2:5020/101");
    // With -I curl sends HEAD. The reply must announce the length that GET would deliver, so it is
    // checked against the size of the body fetched just before, and an unlisted address must still
    // give 404.
    Reply head = server.ask("/api/node/2:5020/101", {"-I"});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(header_value(head.headers, "Content-Length"), std::to_string(get.body.size()));
    EXPECT_EQ(server.ask("/api/node/2:5020/999", {"-I"}).status, 404);
}

TEST_F(NodeWeb, NoPathEverLeadsToAFile) {
    // The file stands in the server's working folder, where a request path opened as a relative
    // file name would find it.
    top_.write("secret.txt", "root:x:0:0");
    Server server(top_, folder());
    ASSERT_NE(server.port(), 0) << server.errors();
    // Plain and percent-encoded dots and slashes are both tried, since a check made before
    // decoding would miss the second kind. The plain ones arrive intact only because Server::ask
    // passes --path-as-is; curl would otherwise resolve the dots itself.
    for (const char* path :
         {"/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/secret.txt", "/Nodes.Dat",
          "/style.css/../secret.txt", "/api/node/..%2f..%2fsecret.txt", "/api/node/..%2f..",
          "/node/%2e%2e%2fsecret.txt", "/api/flag/..%2fsecret.txt", "/net/..%2f..",
          "/search?q=..%2f..%2fsecret.txt"}) {
        Reply reply = server.ask(path);
        // Only /search may answer 200, because there the path is merely a text to look for. The
        // body checks below apply to that answer as well.
        EXPECT_TRUE(reply.status == 404 || reply.status == 400 ||
                    (reply.status == 200 && std::string(path).rfind("/search", 0) == 0))
            << path << " " << reply.status;
        // The marker begins the planted file and is also usual in /etc/passwd, so one search
        // covers both targets.
        EXPECT_EQ(reply.body.find("root:"), std::string::npos) << path;
        // Answers write names with spaces, so the underscored form would point to raw list data
        // being sent.
        EXPECT_EQ(reply.body.find("Zone_Two"), std::string::npos) << path;
    }
}

TEST_F(NodeWeb, OversizedRequestsAreRefusedAndTheServerGoesOn) {
    Server server(top_, folder());
    ASSERT_NE(server.port(), 0) << server.errors();
    // The path comes to 9010 characters and is refused for its length, before the question whether
    // it is an address: that would have given 400, not 414.
    std::string long_path = "/api/node/" + std::string(9000, '1');
    EXPECT_EQ(server.ask(long_path).status, 414);
    EXPECT_EQ(server.ask("/api/info", {"-H", "X-Big: " + std::string(9000, 'a')}).status, 400);
    std::vector<std::string> many;
    // No header is long by itself here. Together the 200 come to more than 21,000 bytes, so this
    // tests their number and sum where the request before tested a single line.
    for (int i = 0; i < 200; ++i)
        many.insert(many.end(), {"-H", "X-" + std::to_string(i) + ": " + std::string(100, 'b')});
    int status = server.ask("/api/info", many).status;
    // Any of the three is a proper answer. A dropped connection would show as 0, because curl then
    // reports its status code as 000.
    EXPECT_TRUE(status == 200 || status == 400 || status == 431) << status;
    // A body is refused with the method, unread.
    EXPECT_EQ(server.ask("/api/info", {"--data", std::string(50000, 'x')}).status, 405);
    // After all the refusals an ordinary request must still work on the same server process.
    EXPECT_EQ(server.ask("/api/info").status, 200);
}

TEST_F(NodeWeb, EachRequestIsOneCommonLogFormatLine) {
    Server server(top_, folder());
    ASSERT_NE(server.port(), 0) << server.errors();
    server.ask("/api/node/2:5020/101");
    server.ask("/api/node/2:5020/999?x=\"y\"");
    server.ask("/api/info", {"-X", "POST"});
    server.ask("/api/info", {"-I"});
    // The log is read as soon as the fourth reply is in, so each line has to be written by then.
    // It is also read before the extra request below, which is why exactly four lines are
    // expected.
    std::string log = server.log();
    // The request may hold no bare quote, so an unescaped one from the second request's query
    // would break the match. The size is a number or a dash.
    std::regex line(R"re(127\.0\.0\.1 - - \[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d \+0000\] "([^"]*)" (\d{3}) (\d+|-))re");
    std::vector<std::string> seen;
    std::istringstream lines(log);
    for (std::string text; std::getline(lines, text);) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, line)) << text;
        seen.push_back(match[1].str() + " " + match[2].str() + " " + match[3].str());
    }
    // Asked again only to learn the size of the body, which the first log line must give in bytes.
    std::string node = server.ask("/api/node/2:5020/101").body;
    ASSERT_EQ(seen.size(), 4u) << log;
    EXPECT_EQ(seen[0], "GET /api/node/2:5020/101 HTTP/1.1 200 " + std::to_string(node.size()));
    // Each quote in the query is logged as \x22. Only the start of the line is compared, so the
    // size of the error's body is left open.
    EXPECT_EQ(seen[1].rfind("GET /api/node/2:5020/999?x=\\x22y\\x22 HTTP/1.1 404 ", 0), 0u) << seen[1];
    EXPECT_EQ(seen[2].rfind("POST /api/info HTTP/1.1 405 ", 0), 0u) << seen[2];
    // HEAD sends no body, so the size is a dash, even though the reply's headers announce a
    // length.
    EXPECT_EQ(seen[3], "HEAD /api/info HTTP/1.1 200 -");
}

TEST_F(NodeWeb, AFailingDatabaseAnswers500AndTheServerLivesOn) {
    Server server(top_, folder());
    ASSERT_NE(server.port(), 0) << server.errors();
    // The good index is kept so that it can be put back further down, to show that the running
    // server recovers without a restart.
    std::string index = db_.read("Nodes.ADX");
    // A root block number far past the end of the file: the engine fails inside the query.
    std::string damaged = index;
    // The second condition keeps the loop inside the string if the index is shorter than 16 bytes.
    for (size_t i = 8; i < 16 && i < damaged.size(); ++i)
        damaged[i] = '\x7f';
    db_.write("Nodes.ADX", damaged);
    Reply failed = server.ask("/api/node/2:5020/101");
    EXPECT_EQ(failed.status, 500) << failed.body;
    // The client learns the file, not where the server keeps it; the operator gets both.
    EXPECT_TRUE(jq_true(failed.body, R"(.error | startswith("Nodes.ADX: "))")) << failed.body;
    // Only the folder's last name is looked for. The server was given a relative path, so its
    // messages need not contain the absolute one, and a search for that in the body could miss a
    // leak.
    const std::string in_folder = db_.path.filename().string() + "/Nodes.ADX: ";
    EXPECT_EQ(failed.body.find(db_.path.filename().string()), std::string::npos) << failed.body;
    EXPECT_NE(server.errors().find(in_folder), std::string::npos) << server.errors();
    db_.write("Nodes.ADX", index);
    EXPECT_EQ(server.ask("/api/node/2:5020/101").status, 200);
    // With the main file gone, the information call and the start page must fail with 500 as well,
    // and the process must outlive that too.
    std::filesystem::remove(db_.path / "Nodes.Dat");
    EXPECT_EQ(server.ask("/api/info").status, 500);
    EXPECT_EQ(server.ask("/").status, 500);
    // stop() gives -1 for a process that was ended by a signal, so 0 shows that the server was
    // still running and left by its own exit. It also clears the pid, which keeps the destructor
    // from stopping it again.
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(NodeWeb, EveryNetworkOfTheConfigurationFile) {
    TempDir other;
    // The Zone line opens net 555 of zone 555, so the node numbered 1 below it is 555:555/1.
    compile_list(other, "Zone,555,Retro_Zone,Here,Rex_Zone,-Unpublished-,300,CM\n"
                        ",1,Retro_One,Here,Rita_One,1-1,9600,CM\n", "555");
    // The file lies in top_, the folder the server starts in, so -C can name it without a path.
    top_.write("nodelists.conf", "[fidonet]\ndatabase = " + db_.path.string() +
                                     "\nzones = 1-7\n\n[retronet]\ndatabase = " +
                                     other.path.string() + "\nzones = 555\n");
    Server server(top_, {"-C", "nodelists.conf"});
    ASSERT_NE(server.port(), 0) << server.errors();
    EXPECT_TRUE(jq_true(server.ask("/api/info").body, "length == 2"));
    // The request names no domain: zone 555 lies in the range of the second section alone, which
    // decides the database.
    EXPECT_TRUE(jq_true(server.ask("/api/node/555:555/1").body,
                        R"(.[0].name == "Rita One" and .[0].domain == "retronet")"));
    EXPECT_TRUE(jq_true(server.ask("/api/node/2:5020/101@fidonet").body,
                        R"(.[0].domain == "fidonet")"));
    // The address exists in fidonet, but an unknown domain must give 404 and not fall back to
    // another network.
    EXPECT_EQ(server.ask("/api/node/2:5020/101@nonet").status, 404);
    // jq's unique also sorts, so this shows that both networks answered but says nothing about
    // their order.
    EXPECT_TRUE(jq_true(server.ask("/api/flag/CM").body,
                        R"(map(.domain) | unique == ["fidonet", "retronet"])"));
}

// The list as rebuilt: every node of net 5020 named for one generation.
std::string generation_list(const std::string& name) {
    // The name goes into the fifth field of each line, which the API returns as both name and
    // operator, with spaces for underscores. Only the Host line has CM, so a search for that flag
    // finds exactly one entry.
    return "Host,5020,Moscow_Net,Moscow," + name + ",7-1,9600,CM\n,1,One,Moscow," + name +
           ",7-2,9600\n,2,Two,Moscow," + name + ",7-3,9600\n";
}

TEST_F(NodeWeb, AReplacedDatabaseAnswersFromTheNextRequestAndNeverAMix) {
    // Both lists lie beside the database under names of their own, so the rebuilds only switch
    // between them and never rewrite a list.
    db_.write("old.txt", generation_list("Old_Name"));
    db_.write("new.txt", generation_list("New_Name"));
    const std::string listbuild = program_path("NODETOOLS_LISTBUILD");
    ASSERT_EQ(run_program(listbuild, {"old.txt", "2", "5020", "1", "-q"}, db_.path).status, 0);
    Server server(top_, folder());
    ASSERT_NE(server.port(), 0) << server.errors();
    EXPECT_TRUE(jq_true(server.ask("/api/node/2:5020/1").body, R"(.[0].name == "Old Name")"));
    ASSERT_EQ(run_program(listbuild, {"new.txt", "2", "5020", "1", "-q"}, db_.path).status, 0);
    EXPECT_TRUE(jq_true(server.ask("/api/node/2:5020/1").body, R"(.[0].name == "New Name")"));

    std::atomic<bool> done{false};
    // The lists take turns, old for even i and new for odd. The database holds the new one at the
    // start, so each successful rebuild changes the names while requests are under way.
    std::thread rebuilds([&] {
        for (int i = 0; i < 20; ++i)
            run_program(listbuild, {i % 2 ? "new.txt" : "old.txt", "2", "5020", "1", "-q"},
                        db_.path);
        done = true;
    });
    int asked = 0;
    // The loop runs as long as the rebuilds do, and for at least 20 rounds if they finish sooner.
    while (!done || asked < 20) {
        Reply reply = server.ask("/api/flag/CM");
        ++asked;
        ASSERT_EQ(reply.status, 200) << reply.body;
        // One list's host, whichever list answered, and its node's name with it.
        ASSERT_TRUE(jq_true(reply.body, R"(length == 1 and
            (.[0].name == "Old Name" or .[0].name == "New Name") and .[0].operator == .[0].name)"));
        Reply node = server.ask("/api/node/2:5020/2");
        ASSERT_EQ(node.status, 200) << node.body;
        ASSERT_TRUE(jq_true(node.body, R"(.[0].name | IN("Old Name", "New Name"))"));
        // The page's entry and its route (the host's name) from the same database.
        std::string page = server.ask("/node/2:5020/2").body;
        // Exactly one of the two names may be on the page. Only the old one gives false and true,
        // which differ; a mix gives false twice and neither name gives true twice, and both of
        // those fail.
        ASSERT_NE(page.find("Old Name") == std::string::npos,
                  page.find("New Name") == std::string::npos)
            << page;
    }
    rebuilds.join();
}

TEST(NodeWebOptions, UsageErrorsAndABusyPortEndWithStatusOne) {
    TempDir dir;
    const std::string program = program_path("NODETOOLS_NODEWEB");
    // The test takes a port itself and keeps it until all cases have run. The address is zeroed,
    // so port 0 lets the system pick a free one, and getsockname then tells which; it comes in
    // network byte order, hence ntohs.
    int busy = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(busy, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(listen(busy, 1), 0);
    ASSERT_EQ(getsockname(busy, reinterpret_cast<sockaddr*>(&address), &size), 0);
    std::string taken = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--listen", taken}, "the address is in use"},
        {{"--listen", "127.0.0.1"}, "not address:port"},
        {{"--listen", "127.0.0.1:65536"}, "not address:port"},
        {{"--listen", "::1:80"}, "not address:port"},
        {{"--listen", "192.0.2.1:8080"}, "cannot listen on 192.0.2.1:8080"},
        {{"--threads", "0"}, "not a number of threads"},
        {{"--threads"}, "needs a value"},
        {{"-x"}, "unknown option"},
        {{"-C", "a.conf", "-d", "db"}, "not with -C"},
    };
    for (const Case& c : cases) {
        // The lambda is called on the spot, so the folder for stderr lives just long enough to be
        // read into the result. The inner function points the child's descriptor 2 at the file,
        // which keeps the messages apart from standard output.
        Query run = [&] {
            TempDir errors;
            std::string err = errors.file("stderr");
            RunResult result = run_program(program, c.args, dir.path, [err] {
                int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                return fd >= 0 && dup2(fd, 2) >= 0;
            });
            return Query{result.status, result.out, errors.read("stderr")};
        }();
        EXPECT_EQ(run.status, 1) << c.says;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    close(busy);
    // Help and version are no errors: what they print is expected on standard output, and help
    // ends with status 0.
    RunResult help = run_program(program, {"--help"}, dir.path);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--listen"), std::string::npos);
    EXPECT_EQ(run_program(program, {"--version"}, dir.path).out.rfind("NodeWeb v", 0), 0u);
}

} // namespace
