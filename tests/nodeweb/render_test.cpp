// The pages as headless Chromium builds them, from files and from the running server over a
// list that ListBuild compiled: the rows and fields are where a person sees them, a hostile
// system name stays text, a host with a quote gives no link, and the UTF-8 declaration holds.
#include "nodeweb/pages.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "tests/addrfind/json_fixture.h"
#include "tests/nodeweb/chromium.h"
#include "tests/nodeweb/page_objects.h"
#include "tests/nodeweb/server_child.h"

namespace {

// Each check reads the DOM as Chromium writes it out after parsing, not the text the page
// functions returned. Entities, quotes and repaired tags therefore appear in the browser's
// spelling, and the expected strings in these tests must use that spelling too.
class Rendered : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip returns from this function alone, so a derived SetUp has to ask IsSkipped()
        // before it goes on.
        if (!chromium_found())
            GTEST_SKIP() << "Chromium is not installed (Debian package chromium)";
    }
    std::string render(const std::string& html) {
        dir.write("page.html", html);
        std::string dom = chromium_dump_dom("file://" + dir.file("page.html"), dir);
        EXPECT_NE(dom.find("</html>"), std::string::npos) << "Chromium gave no DOM";
        return dom;
    }
    TempDir dir;
};

// The node links that open each table row, in order.
std::vector<std::string> row_links(const std::string& dom) {
    // The cells must follow each other without a space between the tags. Only the link target
    // after /node/ is kept, so a difference between it and the link's text would go unnoticed
    // here.
    static const std::regex row("<tr><td><a href=\"/node/([^\"]*)\">([^<]*)</a></td>");
    std::vector<std::string> links;
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), row); it != std::sregex_iterator();
         ++it)
        links.push_back((*it)[1]);
    return links;
}

void expect_script_as_text(const std::string& dom) {
    // The tag is searched for without its closing bracket, so a script element with attributes
    // fails as well. For the same reason the pages tested here can have no script of their own.
    EXPECT_EQ(dom.find("<script"), std::string::npos);
    EXPECT_NE(dom.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
}

} // namespace

TEST_F(Rendered, SearchResultsAreOneRowPerAnswer) {
    std::string dom = render(page_search("<script>alert(1)</script>", hostile_answers()));
    EXPECT_EQ(row_links(dom),
              (std::vector<std::string>{"2:5020/1@fidonet", "2:5020/2", "2:5020/1.7@fidonet"}));
    EXPECT_NE(dom.find("<td>Ann Other</td><td>Plain BBS</td><td>Moscow</td>"), std::string::npos);
    // This attribute alone would satisfy the second check in expect_script_as_text, so for this
    // page the weight of that call lies on no script element being there.
    EXPECT_NE(dom.find("value=\"&lt;script&gt;alert(1)&lt;/script&gt;\""), std::string::npos)
        << "the query is the search box's value, not markup";
    expect_script_as_text(dom);
}

TEST_F(Rendered, NodePageShowsItsFieldsAndLinks) {
    std::string dom = render(page_node(hostile_entry(), {}, {}));
    // In written-out text an ampersand is &amp; while quotes stay plain, hence the mixed spelling
    // in the Location row. The telnet host has a quote in it, so its address is expected as a bare
    // list item with no anchor.
    const char* shown[] = {
        "<th scope=\"row\">Address</th><td>2:5020/1</td>",
        "<th scope=\"row\">Phone</th><td>7-095-555-0101</td>",
        "<th scope=\"row\">Location</th><td>O'Brien &amp; \"Sons\"</td>",
        "<a href=\"binkp://bbs.example.org:24554\">binkp://bbs.example.org:24554</a>",
        "<a href=\"binkp://[2001:db8::1]:24555\">",
        "<li>telnet://evil\" onmouseover=\"x:23</li>",
    };
    for (const char* text : shown)
        EXPECT_NE(dom.find(text), std::string::npos) << text;
    // The page is opened from a file, so no HTTP header names a charset and the page's own
    // declaration has to do it. Read as another charset, the name would come back as different
    // bytes.
    EXPECT_NE(dom.find(std::string("<td>") + UTF8_NAME + "</td>"), std::string::npos)
        << "the page's UTF-8 was read as another charset";
    EXPECT_EQ(dom.find("href=\"telnet:"), std::string::npos);
    expect_script_as_text(dom);
}

// The structured list with two nodes of its own in net 5030: markup as a system name, a quote in
// a host.
class Served : public Rendered {
  protected:
    void SetUp() override {
        Rendered::SetUp();
        if (IsSkipped()) return;
        // The added lines follow the list's last net, 5030, so they become 2:5030/103 and
        // 2:5030/104.
        build_structured(db, {},
                         STRUCTURED_LIST +
                             ",103,<script>alert(1)</script>,Moscow,Sam_Quote,7-5,9600,CM,"
                             "INA:bbs.example.org,IBN,ITN:2323\n"
                             ",104,Quote_Host,Moscow,Quinn_Host,7-6,9600,IBN:ev\"il.example\n");
        server = std::make_unique<Server>(top, std::vector<std::string>{"-d", db.path.string()});
        // Port 0 means that the serving line did not appear on stderr within 500 waits of 20 ms,
        // about ten seconds. A fatal failure in SetUp also keeps the test body from running.
        ASSERT_NE(server->port(), 0) << server->errors();
    }
    std::string load(const std::string& path) {
        std::string dom = chromium_dump_dom(server->url(path), dir);
        EXPECT_NE(dom.find("</html>"), std::string::npos) << "Chromium gave no DOM for " << path;
        return dom;
    }
    // Declared before server and so destroyed after it: Server keeps a reference to top, and the
    // child uses both folders until its destructor stops it.
    TempDir top, db;
    std::unique_ptr<Server> server;
};

TEST_F(Served, SearchShowsARowForEachNodeFound) {
    std::string dom = load("/search?q=Moscow");
    // The whole vector is compared, so order and count matter too: addresses ascend, with point
    // 101.7 between its node 101 and node 102.
    EXPECT_EQ(row_links(dom),
              (std::vector<std::string>{"2:5020/0", "2:5020/1", "2:5020/100", "2:5020/101",
                                        "2:5020/101.7", "2:5020/102", "2:5030/103", "2:5030/104"}));
    EXPECT_NE(dom.find("<td>Una Hub</td><td>Private Node</td><td>Moscow</td>"), std::string::npos);
    expect_script_as_text(dom);
}

TEST_F(Served, NodePageShowsTheEntryItsLinksAndRoute) {
    std::string dom = load("/node/2:5030/103");
    // Node 103 gives its host once, in INA. IBN has neither host nor port and becomes
    // bbs.example.org:24554, while ITN:2323 brings only a port and becomes bbs.example.org:2323.
    // The last two rows are the route upwards, net host and then zone.
    const char* shown[] = {
        "<th scope=\"row\">Address</th><td>2:5030/103</td>",
        "<th scope=\"row\">Operator</th><td>Sam Quote</td>",
        "<th scope=\"row\">Phone</th><td>7-5</td>",
        "<th scope=\"row\">Speed</th><td>9600</td>",
        "<a href=\"/search?q=flag:INA\">INA:bbs.example.org</a>",
        "<a href=\"binkp://bbs.example.org:24554\">binkp://bbs.example.org:24554</a>",
        "<a href=\"telnet://bbs.example.org:2323\">telnet://bbs.example.org:2323</a>",
        "<span class=\"role\">host</span> <a href=\"/node/2:5030/0\">2:5030/0</a> Kim Host",
        "<span class=\"role\">zone</span> <a href=\"/node/2:2/0\">2:2/0</a> Zed Coord",
    };
    for (const char* text : shown)
        EXPECT_NE(dom.find(text), std::string::npos) << text;
    expect_script_as_text(dom);

    // IBN:ev"il.example names a host but no port, so 24554 is added and the address is shown as
    // text. The next check makes sure that no binkp link at all is on this page.
    std::string quoted = load("/node/2:5030/104");
    EXPECT_NE(quoted.find("<li>binkp://ev\"il.example:24554</li>"), std::string::npos) << quoted;
    EXPECT_EQ(quoted.find("href=\"binkp:"), std::string::npos);
}
