// The pages' HTML from AddrFind's JSON objects: escaping of every text (also in attributes and
// links), the fields each page shows, and objects that are not what the pages expect.
#include "nodeweb/pages.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "tests/nodeweb/page_objects.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

using nlohmann::json;

namespace {

// Folds case so that a search for "<script" also finds "<SCRIPT". The cast to unsigned char
// matters: the test texts hold UTF-8 bytes, which are negative where char is signed, and
// std::tolower is undefined for such values.
std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The values of every href="..." in the page, as written.
std::vector<std::string> hrefs(const std::string& html) {
    std::vector<std::string> found;
    // Group 1 is the text between the quotes, and that is what gets collected. The regex is static
    // because the iterators keep a pointer to it, and because building one for each page would be
    // slow.
    static const std::regex href("href=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), href);
         it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1]);
    return found;
}

// Finds text for the tests that compare the order of two pieces. A missing text fails the test
// here but does not stop it, and the npos returned is then the largest offset. Some callers drop
// the result and use this only as a check that the text is there.
size_t position(const std::string& html, const std::string& text) {
    size_t at = html.find(text);
    EXPECT_NE(at, std::string::npos) << "missing: " << text;
    return at;
}

// Newest first, the reverse of the order in which the timeline test wants the events shown. The
// three changes cover the three shapes a change can have: old and new together, new alone
// (something added) and old alone (something removed).
std::vector<json> history() {
    return {
        json::parse(R"({"day":"2025-03-08","address":"2:5020/1","event":"changed","changes":[
            {"field":"system","old":"Old BBS","new":"<script>alert(1)</script>"},
            {"field":"flag","new":"IBN"},
            {"field":"flag","old":"XX"}]})"),
        json::parse(R"({"day":"2024-11-02","address":"2:5020/1","event":"added"})"),
    };
}

// From the node up to its region, the order in which the page has to show the steps. The host's
// name holds markup, so the route is tested for escaping as well.
std::vector<json> route() {
    return {json::parse(R"({"address":"2:5020/1","name":"A","role":"node"})"),
            json::parse(R"({"address":"2:5020/0","name":"Host <one>","role":"host"})"),
            json::parse(R"({"address":"2:50/0","name":"R","role":"region"})")};
}

// The domain and one flag's name hold characters that need escaping; in the raw string, I\"NA is
// JSON for the flag I"NA. The null charset is there to show that a null member gets no row.
json info() {
    return json::parse(R"({"list":"nodelist.067","date":"2025-03-08","day_number":67,
        "crc":62185,"built":"2025-03-09T01:02:03Z","domain":"fido<net>","charset":null,
        "records":1198,"zones":[{"zone":1,"nodes":366},{"zone":2,"nodes":762}],
        "points":0,"macros":0,"flags":{"IBN":985,"I\"NA":868}})");
}

struct NamedPage {
    const char* name;
    std::string html;
};

// One page from each page function, mostly filled with texts that need escaping. The tests of the
// whole document and of the links loop over this list, so a new kind of page is covered by them
// only once it is added here.
std::vector<NamedPage> every_page() {
    return {
        {"home", page_home({info()})},
        {"search", page_search("\"><script>alert(2)</script>", hostile_answers())},
        {"node", page_node(hostile_entry(), route(), history())},
        {"net", page_net("2:5020", hostile_answers())},
        {"info", page_info({info()})},
        {"error", page_error(404, "No node 2:5020/<script>")},
    };
}

} // namespace

// Escaping is not idempotent: "&amp;" becomes "&amp;amp;", so a text has to be escaped exactly
// once on its way into a page. Bytes that are not valid UTF-8, such as \x80\xff, have to come
// through as they are.
TEST(HtmlEscape, EscapesTheFiveCharactersAndKeepsEveryOtherByte) {
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"", ""},
        {"a & b", "a &amp; b"},
        {"<b>", "&lt;b&gt;"},
        {"\"x\" 'y'", "&quot;x&quot; &#39;y&#39;"},
        {"&amp;", "&amp;amp;"},
        {UTF8_NAME, UTF8_NAME},
        {"\x80\xff bytes", "\x80\xff bytes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(html_escape(c.text), c.escaped) << c.text;
}

TEST(Pages, EachIsAWholeDocumentWithTheSearchBoxAndNoScript) {
    for (const NamedPage& page : every_page()) {
        SCOPED_TRACE(page.name);
        // With a start position of 0, rfind can match only at the very beginning, so this tests
        // that the page starts with the doctype and has nothing before it.
        EXPECT_EQ(page.html.rfind("<!DOCTYPE html>\n", 0), 0u);
        EXPECT_NE(page.html.find("<meta charset=\"utf-8\">"), std::string::npos);
        EXPECT_NE(page.html.find("<meta name=\"viewport\" content=\"width=device-width, "
                                 "initial-scale=1\">"),
                  std::string::npos);
        EXPECT_NE(page.html.find("<link rel=\"stylesheet\" href=\"/style.css\">"),
                  std::string::npos);
        EXPECT_NE(page.html.find("<form class=\"search\" action=\"/search\" method=\"get\""),
                  std::string::npos);
        EXPECT_NE(page.html.find("name=\"q\""), std::string::npos);
        EXPECT_NE(page.html.find("<code>flag:IBN</code>"), std::string::npos);
        // "</html>\n" is 8 characters long, so nothing may follow the closing tag but one line
        // end.
        EXPECT_EQ(page.html.substr(page.html.size() - 8), "</html>\n");
        // Searches the lowered copy, so that a script tag in any mix of cases counts. It also bars
        // a script element of the page's own, since the search cannot tell the two apart.
        EXPECT_EQ(lower(page.html).find("<script"), std::string::npos);
        // "<net>" comes from the domain in info() and would stand here raw if that domain were not
        // escaped.
        EXPECT_EQ(page.html.find("<net>"), std::string::npos);
    }
}

TEST(Pages, EveryLinkHoldsOnlyUrlCharacters) {
    // regex_match must cover the whole link, so one character outside this set fails it: a quote,
    // a blank, "<" or "&". The percent sign admits encoded bytes such as %22, and the square
    // brackets are needed for IPv6 hosts.
    static const std::regex safe("[A-Za-z0-9._~:/?=%@\\[\\]-]*");
    for (const NamedPage& page : every_page()) {
        SCOPED_TRACE(page.name);
        for (const std::string& href : hrefs(page.html))
            EXPECT_TRUE(std::regex_match(href, safe)) << href;
    }
}

TEST(Pages, HostileTextsAreShownEscaped) {
    std::string node = page_node(hostile_entry(), route(), history());
    EXPECT_NE(node.find("<td>&lt;script&gt;alert(1)&lt;/script&gt;</td>"), std::string::npos);
    EXPECT_NE(node.find("<td>O&#39;Brien &amp; &quot;Sons&quot;</td>"), std::string::npos);
    EXPECT_NE(node.find("Host &lt;one&gt;"), std::string::npos);

    std::string search = page_search("\"><script>alert(2)</script>", hostile_answers());
    // The query is put back into the search box, inside an attribute. It begins with a quote and
    // ">", which would close the attribute and the tag if either were written raw.
    EXPECT_NE(search.find("value=\"&quot;&gt;&lt;script&gt;alert(2)&lt;/script&gt;\""),
              std::string::npos);
    EXPECT_NE(search.find("<td>Point &amp; Co</td>"), std::string::npos);

    std::string info_page = page_info({info()});
    EXPECT_NE(info_page.find("<h2>fido&lt;net&gt;</h2>"), std::string::npos);
    EXPECT_NE(info_page.find(">I&quot;NA</a>"), std::string::npos);
    // The same flag needs two encodings: I&quot;NA where it is shown as text, as checked above,
    // but I%22NA inside the link's query.
    EXPECT_NE(info_page.find("href=\"/search?q=flag:I%22NA\""), std::string::npos);
}

// The name must reach both the table cell and the title byte for byte, neither turned into
// entities nor percent-encoded.
TEST(Pages, Utf8TextsPassUnchanged) {
    std::string node = page_node(hostile_entry(), {}, {});
    EXPECT_NE(node.find(std::string("<td>") + UTF8_NAME + "</td>"), std::string::npos);
    EXPECT_NE(node.find(std::string("<title>2:5020/1 ") + UTF8_NAME), std::string::npos);
}

TEST(NodePage, ShowsEveryFieldFlagsAndUserFlags) {
    // The Net row has no member of its own in the entry: 2:5020 is taken from the address
    // 2:5020/1. A flag with a value links by the part before its colon, so INA:evil... searches
    // for flag:INA while the whole text is shown.
    std::string html = page_node(hostile_entry(), {}, {});
    const char* rows[] = {
        "<th scope=\"row\">Address</th><td>2:5020/1</td>",
        "<th scope=\"row\">Domain</th><td>fidonet</td>",
        "<th scope=\"row\">Status</th><td>Hub</td>",
        "<th scope=\"row\">Phone</th><td>7-095-555-0101</td>",
        "<th scope=\"row\">Speed</th><td>33600</td>",
        "<th scope=\"row\">Net</th><td><a href=\"/net/2:5020\">2:5020</a></td>",
        "<li><a href=\"/search?q=flag:XA\">XA</a></li>",
        "<li><a href=\"/search?q=flag:INA\">INA:evil&quot; onmouseover=&quot;x</a></li>",
        "<th scope=\"row\">User flags</th><td><ul class=\"flags\"><li><a "
        "href=\"/search?q=flag:ENC\">ENC</a></li></ul>",
    };
    for (const char* row : rows)
        EXPECT_NE(html.find(row), std::string::npos) << row;

    // An empty status stands for an ordinary node, so the row has to say Node and not be blank.
    json plain = hostile_entry();
    plain["status"] = "";
    EXPECT_NE(page_node(plain, {}, {}).find("<th scope=\"row\">Status</th><td>Node</td>"),
              std::string::npos);
}

TEST(NodePage, ProtocolsLinkOnlyWhereTheHostIsAPlainName) {
    std::string html = page_node(hostile_entry(), {}, {});
    const char* shown[] = {
        "<li><a href=\"binkp://bbs.example.org:24554\">binkp://bbs.example.org:24554</a></li>",
        "<li><a href=\"binkp://[2001:db8::1]:24555\">binkp://[2001:db8::1]:24555</a></li>",
        "<li><a href=\"ftp://files.example.org\">ftp://files.example.org</a></li>",
        "<li>telnet://evil&quot; onmouseover=&quot;x:23</li>",
        "<li>ifcico://two words</li>",
    };
    for (const char* item : shown)
        EXPECT_NE(html.find(item), std::string::npos) << item;
}

TEST(NodePage, RouteLinksEachStepInOrder) {
    std::string html = page_node(hostile_entry(), route(), {});
    size_t node = position(html, "<span class=\"role\">node</span> <a href=\"/node/2:5020/1\">");
    size_t host = position(html, "<span class=\"role\">host</span> <a href=\"/node/2:5020/0\">");
    size_t region = position(html, "<span class=\"role\">region</span> <a href=\"/node/2:50/0\">");
    EXPECT_LT(node, host);
    EXPECT_LT(host, region);
}

TEST(NodePage, TimelineOldestFirstWithOldAndNew) {
    std::string html = page_node(hostile_entry(), {}, history());
    size_t added = position(html, "<time>2024-11-02</time> <span class=\"event\">added</span>");
    size_t changed = position(html, "<time>2025-03-08</time> <span class=\"event\">changed</span>");
    // history() gives 2025-03-08 before 2024-11-02, so this holds only if the page turns the order
    // round.
    EXPECT_LT(added, changed);
    position(html, "<li>system: <span class=\"old\">Old BBS</span> \u2192 <span class=\"new\">"
                   "&lt;script&gt;alert(1)&lt;/script&gt;</span></li>");
    // A flag's change is worded by the side it has: new alone reads "flag added", old alone "flag
    // removed", and neither shows an arrow.
    position(html, "<li>flag added: <span class=\"new\">IBN</span></li>");
    position(html, "<li>flag removed: <span class=\"old\">XX</span></li>");
    EXPECT_NE(page_node(hostile_entry(), {}, {}).find("No change recorded."), std::string::npos);
}

TEST(SearchPage, RowsLinkToTheNodesAndMacrosHaveTheirOwnTable) {
    std::vector<json> answers = hostile_answers();
    // An object with a macro member in place of an address belongs in the second table, and its
    // expansion is escaped like any other text.
    answers.push_back({{"macro", "!SYSOP"}, {"expansion", "Ann <Other>"}, {"second", "2:5020/2"}});
    // An address that is not in the usual form still gets a link. Its blank, "#" and "?" become
    // %20, %23 and %3F, as the last two would otherwise end the path, while the slash stays.
    answers.push_back({{"address", "5020/1.3 x#?"}, {"name", "Stored as typed"}});
    std::string html = page_search("Ann", answers);
    // A link carries @domain only when its answer has a domain: 2:5020/1 links to
    // 2:5020/1@fidonet, but 2:5020/2, which has none, to the bare address. That second row is
    // checked whole: its empty cells stay because other answers fill those columns, and its rank
    // is not shown. The count takes in both tables: three answers from hostile_answers() and the
    // two added here make 5.
    const char* cells[] = {
        "<tr><td><a href=\"/node/2:5020/1@fidonet\">2:5020/1</a></td>",
        "<tr><td><a href=\"/node/2:5020/2\">2:5020/2</a></td><td></td><td>Ann Other</td><td>Plain "
        "BBS</td>"
        "<td>Moscow</td><td class=\"flags\"></td></tr>",
        "<tr><td><a href=\"/node/2:5020/1.7@fidonet\">2:5020/1.7</a></td>",
        "<td class=\"flags\">CM XA IBN INA:evil&quot; onmouseover=&quot;x</td>",
        "<tr><td>!SYSOP</td><td>Ann &lt;Other&gt;</td><td><a href=\"/node/2:5020/2\">2:5020/2</a>",
        "<a href=\"/node/5020/1.3%20x%23%3F\">5020/1.3 x#?</a>",
        "<p class=\"count\">5 answers</p>",
    };
    for (const char* cell : cells)
        EXPECT_NE(html.find(cell), std::string::npos) << cell;
    EXPECT_LT(position(html, "2:5020/1.7</a>"), position(html, "<h2>Macros</h2>"));

    std::vector<json> names = {{{"address", "1:1/2"}, {"name", "Only A Name"}}};
    EXPECT_NE(page_search("only*", names)
                  .find("<thead><tr><th>Address</th><th>Name</th></tr></thead>\n<tbody>\n"
                        "<tr><td><a href=\"/node/1:1/2\">1:1/2</a></td><td>Only A Name</td></tr>"),
              std::string::npos)
        << "columns that no answer fills are left out";

    std::string none = page_search("Nobody", {});
    EXPECT_NE(none.find("<p>Nothing matches.</p>"), std::string::npos);
    // With no answers there must be no table at all, not even one with only its headings.
    EXPECT_EQ(none.find("<table"), std::string::npos);
}

TEST(NetPage, CountsNodesByStatus) {
    // Each address takes the vector's size before the push, so the statuses fall on 2:5020/0 to
    // 2:5020/5 and Down lands on 2:5020/3, the row checked below. The three empty statuses are
    // counted as Node.
    std::vector<json> nodes;
    for (const char* status : {"Host", "", "", "Down", "Hub", ""})
        nodes.push_back({{"address", "2:5020/" + std::to_string(nodes.size())},
                         {"name", "N"},
                         {"status", status}});
    // The ".1" makes this a point. It is counted apart from the nodes, hence "6 nodes, 1 point",
    // and adds nothing to the counts by status.
    nodes.push_back({{"address", "2:5020/4.1"}, {"name", "A point"}});
    std::string html = page_net("2:5020", nodes);
    const char* counts[] = {
        "<h1>Net 2:5020</h1>",
        "<p class=\"count\">6 nodes, 1 point</p>",
        "<tr><td>Node</td><td class=\"number\">3</td></tr>",
        "<tr><td>Host</td><td class=\"number\">1</td></tr>",
        "<tr><td>Down</td><td class=\"number\">1</td></tr>",
        "<tr><td>Hub</td><td class=\"number\">1</td></tr>",
        "<tr><td><a href=\"/node/2:5020/3\">2:5020/3</a></td><td>Down</td>",
    };
    for (const char* count : counts)
        EXPECT_NE(html.find(count), std::string::npos) << count;

    // A name query's answers have no status: the totals alone.
    std::vector<json> names = {{{"address", "1:1/0"}}, {{"address", "1:1/2"}}};
    std::string plain = page_net("1:1", names);
    // The closing tag straight after "nodes" shows that the points are left out when there are
    // none.
    EXPECT_NE(plain.find("<p class=\"count\">2 nodes</p>"), std::string::npos);
    EXPECT_EQ(plain.find("Status"), std::string::npos);
}

TEST(InfoPages, ShowEachNetworkAndItsCounts) {
    json second = info();
    // Without a domain a network goes by its list's name. That is why othernet.233 is expected in
    // two cells side by side on the home page, and as the heading on the info page.
    second["domain"] = nullptr;
    second["list"] = "othernet.233";
    std::string home = page_home({info(), second});
    EXPECT_NE(home.find("<td>fido&lt;net&gt;</td><td>nodelist.067</td><td>2025-03-08</td>"
                        "<td class=\"number\">1198</td><td>zone 1: 366, zone 2: 762</td>"),
              std::string::npos);
    EXPECT_NE(home.find("<td>othernet.233</td><td>othernet.233</td>"), std::string::npos);

    std::string html = page_info({info(), second});
    const char* rows[] = {
        "<th scope=\"row\">Day</th><td>67</td>",
        "<th scope=\"row\">CRC</th><td>62185</td>",
        "<th scope=\"row\">Built</th><td>2025-03-09T01:02:03Z</td>",
        "<tr><td>2</td><td class=\"number\">762</td></tr>",
        "<tr><td><a href=\"/search?q=flag:IBN\">IBN</a></td><td class=\"number\">985</td></tr>",
        "<h2>othernet.233</h2>",
    };
    for (const char* row : rows)
        EXPECT_NE(html.find(row), std::string::npos) << row;
    EXPECT_EQ(html.find("Charset"), std::string::npos) << "a null member is left out";
    EXPECT_NE(page_home({}).find("No network is served."), std::string::npos);
}

TEST(ErrorPage, NamesTheStatusAndEscapesTheMessage) {
    const struct {
        int status;
        const char* title;
    } cases[] = {{400, "400 Bad Request"},
                 {404, "404 Not Found"},
                 {405, "405 Method Not Allowed"},
                 {500, "500 Internal Server Error"}};
    for (const auto& c : cases) {
        // The title must pair the number with its reason phrase. In the message only the angle
        // brackets change; the colon and the slash stay as they are.
        std::string html = page_error(c.status, "Bad address <2:x/1>");
        EXPECT_NE(html.find(std::string("<h1>") + c.title + "</h1>"), std::string::npos);
        EXPECT_NE(html.find("<p class=\"error\">Bad address &lt;2:x/1&gt;</p>"), std::string::npos);
    }
}

TEST(Pages, ObjectsOfTheWrongShapeGiveAPageNotAThrow) {
    // The members have the names the pages look for but the wrong types: a number for the address,
    // a string for the flags, an object for the changes. The list below adds elements that are not
    // objects at all.
    json odd = json::parse(R"({"address":5020,"name":null,"status":7,"flags":"CM",
        "user_flags":[1,"ENC"],"protocols":[null,{"protocol":5,"host":[]},
        {"protocol":"binkp","host":"ok.example","port":"x"}],"changes":{}})");
    std::vector<json> odd_list = {odd, json::array(), json("text"), json(nullptr)};
    // Good parts next to bad ones must survive: the number 5020 is still shown as the address, and
    // ENC although a number stands before it in its array. For the other pages only the absence of
    // a throw is tested. The block is a macro argument, so a comma outside parentheses would split
    // it.
    EXPECT_NO_THROW({
        std::string html = page_node(odd, odd_list, odd_list);
        EXPECT_NE(html.find("<td>5020</td>"), std::string::npos);
        EXPECT_NE(html.find("ENC"), std::string::npos);
        page_node(json::array(), {}, {});
        page_search("q", odd_list);
        page_net("1:1", odd_list);
        page_home(odd_list);
        page_info(odd_list);
    });
}

TEST(Stylesheet, IsTheSourceFileWhole) {
    std::ifstream in(NODEWEB_STYLE_CSS, std::ios::binary);
    std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A file that could not be opened reads as empty. Stopping here keeps that from passing as
    // equal to an empty stylesheet.
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(stylesheet(), file);
}

// Every node page of the real lists, where NODETOOLS_REAL_LISTS names their folder, from what
// AddrFind --json -v prints for them: no script, every link of URL characters only, each
// protocol shown once.
TEST(RealLists, EveryNodePageIsSafeAndShowsItsProtocols) {
    const char* folder = std::getenv("NODETOOLS_REAL_LISTS");
    if (folder == nullptr) GTEST_SKIP() << "NODETOOLS_REAL_LISTS names no folder of real lists";
    static const std::regex safe("[A-Za-z0-9._~:/?=%@\\[\\]-]*");
    const char* lists[] = {"oldzoomer-ru-nodelistj__src_test_resources__nodelist.txt",
                           "spool-fidonet-nodepatch__data__nodelist.003",
                           "christiansacks-tqwnet_nodelist__outfile__tqwnet.233",
                           "robbiew-retrox_nodelist__outfile__retrox.070"};
    for (const char* name : lists) {
        SCOPED_TRACE(name);
        const std::filesystem::path list = std::filesystem::path(folder) / name;
        if (!std::filesystem::exists(list)) GTEST_SKIP() << list << " is not there";
        // A fresh folder for each list, so that AddrFind answers only from what ListBuild made of
        // this one. The build has to succeed before the query, hence the ASSERT.
        TempDir db;
        std::filesystem::copy_file(list, db.path / "list.txt");
        ASSERT_EQ(run_program(program_path("NODETOOLS_LISTBUILD"),
                              {"list.txt", "1", "1", "1", "-q"}, db.path)
                      .status,
                  0);
        RunResult all =
            run_program(program_path("NODETOOLS_ADDRFIND"), {"--json", "-v", "*"}, db.path);
        ASSERT_EQ(all.status, 0);
        // The output holds one JSON object to a line, so each line is parsed by itself and printed
        // when its page fails.
        std::istringstream lines(all.out);
        size_t pages = 0;
        for (std::string line; std::getline(lines, line); pages++) {
            json entry = json::parse(line);
            std::string html = page_node(entry, {}, {});
            ASSERT_EQ(lower(html).find("<script"), std::string::npos) << line;
            for (const std::string& href : hrefs(html))
                ASSERT_TRUE(std::regex_match(href, safe)) << href << " in " << line;
            // Counts the items between the start of the protocols list and the first "</ul>" after
            // it. When no item is left, find returns npos, which is never below the end, and the
            // loop stops.
            size_t from = html.find("<ul class=\"protocols\">"), items = 0;
            if (from != std::string::npos)
                for (size_t at = html.find("<li>", from); at < html.find("</ul>", from);
                     at = html.find("<li>", at + 1))
                    items++;
            // An entry without protocols counts as having an empty array, so its page must show no
            // items: 0 equals 0.
            ASSERT_EQ(items, entry.value("protocols", json::array()).size()) << line;
        }
        // Without this, an empty answer from AddrFind would pass, as the loop would never run.
        EXPECT_GT(pages, 0u);
    }
}
