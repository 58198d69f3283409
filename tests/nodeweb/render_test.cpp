// The pages as headless Chromium builds them from files: the rows and fields are where a
// person sees them, a hostile system name stays text, and the UTF-8 declaration holds.
#include "nodeweb/pages.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/nodeweb/chromium.h"
#include "tests/nodeweb/page_objects.h"

namespace {

class Rendered : public ::testing::Test {
protected:
    void SetUp() override {
        if (!chromium_found()) GTEST_SKIP() << "Chromium is not installed (Debian package chromium)";
    }
    std::string render(const std::string& html) {
        dir.write("page.html", html);
        std::string dom = chromium_dump_dom("file://" + dir.file("page.html"), dir);
        EXPECT_NE(dom.find("</html>"), std::string::npos) << "Chromium gave no DOM";
        return dom;
    }
    TempDir dir;
};

void expect_script_as_text(const std::string& dom) {
    EXPECT_EQ(dom.find("<script"), std::string::npos);
    EXPECT_NE(dom.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
}

} // namespace

TEST_F(Rendered, SearchResultsAreOneRowPerAnswer) {
    std::string dom = render(page_search("<script>alert(1)</script>", hostile_answers()));
    static const std::regex row("<tr><td><a href=\"/node/([^\"]*)\">([^<]*)</a></td>");
    std::vector<std::string> links;
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), row); it != std::sregex_iterator();
         ++it)
        links.push_back((*it)[1]);
    EXPECT_EQ(links, (std::vector<std::string>{"2:5020/1@fidonet", "2:5020/2", "2:5020/1.7@fidonet"}));
    EXPECT_NE(dom.find("<td>Ann Other</td><td>Plain BBS</td><td>Moscow</td>"), std::string::npos);
    EXPECT_NE(dom.find("value=\"&lt;script&gt;alert(1)&lt;/script&gt;\""), std::string::npos)
        << "the query is the search box's value, not markup";
    expect_script_as_text(dom);
}

TEST_F(Rendered, NodePageShowsItsFieldsAndLinks) {
    std::string dom = render(page_node(hostile_entry(), {}, {}));
    const char* shown[] = {
        "<th scope=\"row\">Address</th><td>2:5020/1</td>",
        "<th scope=\"row\">Phone</th><td>7-095-555-0101</td>",
        "<th scope=\"row\">Location</th><td>O'Brien &amp; \"Sons\"</td>",
        "<a href=\"binkp://bbs.example.org:24554\">binkp://bbs.example.org:24554</a>",
        "<a href=\"binkp://[2001:db8::1]:24555\">",
        "<li>telnet://evil\" onmouseover=\"x:23</li>",
    };
    for (const char* text : shown) EXPECT_NE(dom.find(text), std::string::npos) << text;
    EXPECT_NE(dom.find(std::string("<td>") + UTF8_NAME + "</td>"), std::string::npos)
        << "the page's UTF-8 was read as another charset";
    EXPECT_EQ(dom.find("href=\"telnet:"), std::string::npos);
    expect_script_as_text(dom);
}
