/*
 * Exercises the configuration reader at three levels: text handed straight to config_parse, files
 * on disk through config_read, and the environment that config_search consults. Parsing fills a
 * Config whose sections stay in file order, and the lookups and the database check work on that
 * result, so their tests first assert that the text parsed. Failures are judged by their message,
 * which carries the path given to the parser and, for faults in the text, a line number. The
 * search tests change process-wide environment variables, so a fixture saves and restores them.
 * The last test holds the built-in help against the manual page.
 */
#include "common/config.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

// Two networks, every key, the comment forms, a quoted value, a relative name, DOS line ends
// in part, and the repeatable keys in the order given.
constexpr char EXAMPLE[] =
    "# the networks of this system\n"
    "\n"
    "[FidoNet]\r\n"
    "database  = /var/lib/karvel/fidonet\r\n"
    "zones     = 1-6\n"
    "address   = 2:5020/1\n"
    "nodelist  = /srv/ftn/NODELIST     # a base name, a file or a packed list\n"
    "nodediff  = /srv/ftn/NODEDIFF ; the week's difference\n"
    "pointlist = /srv/ftn/PNT5020.LST\n"
    "  ; an indented comment\n"
    "points24  = /srv/ftn/PNT5030.P24\n"
    "PointList = /srv/ftn/PNT#2.LST\n"
    "points24  = \"/srv/ftn/odd #name.P24\"  # quoted, so the # stays\n"
    "charset   = cp437\n"
    "\t\n"
    "[ othnet_2 ]  # a second network\n"
    "database = othnet\n"
    "zones = 2, 21-23 ,99\n"
    "address = 21:1/100.7\n";

// EXAMPLE goes through a real file here, so reading and parsing are covered together. The line
// numbers asserted below, 3 for [FidoNet] and 16 for [ othnet_2 ], shift when a line is added to
// EXAMPLE above them.
TEST(ConfigRead, ReadsBackEveryKeyOfAFile) {
    TempDir dir;
    dir.write("nodelists.conf", EXAMPLE);
    Config config;
    std::string error;
    std::string path = dir.file("nodelists.conf");
    ASSERT_TRUE(config_read(path.c_str(), &config, &error)) << error;
    EXPECT_EQ(config.path, path);
    // ASSERT and not EXPECT, because sections[0] and sections[1] are indexed next and a shorter
    // vector would be read out of bounds.
    ASSERT_EQ(config.sections.size(), 2u);

    const ConfigSection& fido = config.sections[0];
    // The file writes [FidoNet], but the domain is stored in lower case.
    EXPECT_EQ(fido.domain, "fidonet");
    EXPECT_EQ(fido.line, 3);
    EXPECT_EQ(fido.database, "/var/lib/karvel/fidonet");
    EXPECT_EQ(fido.database_line, 4);
    ASSERT_EQ(fido.zones.size(), 1u);
    EXPECT_EQ(fido.zones[0].first, 1);
    EXPECT_EQ(fido.zones[0].last, 6);
    ASSERT_TRUE(fido.has_address);
    EXPECT_EQ(fido.address.zone, 2);
    EXPECT_EQ(fido.address.net, 5020);
    EXPECT_EQ(fido.address.node, 1);
    // An address without a point part gets point 0; the 21:1/100.7 of the second section gives 7.
    EXPECT_EQ(fido.address.point, 0);
    EXPECT_EQ(fido.nodelist, "/srv/ftn/NODELIST");
    EXPECT_EQ(fido.nodediff, "/srv/ftn/NODEDIFF");
    // PointList and pointlist are one key, since letter case is ignored, and its values gather in
    // file order instead of counting as given twice. The # in PNT#2.LST stays although the value
    // is unquoted; the trailing comments in EXAMPLE all have a blank before their # or ;.
    EXPECT_EQ(fido.pointlists,
              (std::vector<std::string>{"/srv/ftn/PNT5020.LST", "/srv/ftn/PNT#2.LST"}));
    EXPECT_EQ(fido.points24,
              (std::vector<std::string>{"/srv/ftn/PNT5030.P24", "/srv/ftn/odd #name.P24"}));
    EXPECT_EQ(fido.charset, "cp437");

    const ConfigSection& other = config.sections[1];
    EXPECT_EQ(other.domain, "othnet_2");
    EXPECT_EQ(other.line, 16);
    // A relative name is found beside the file, wherever the program runs.
    EXPECT_EQ(other.database, (dir.path / "othnet").string());
    // The value is split at its commas and the blanks around each part are dropped. A single
    // number becomes a range of one zone, so 99 is stored as first 99 and last 99.
    ASSERT_EQ(other.zones.size(), 3u);
    EXPECT_EQ(other.zones[1].first, 21);
    EXPECT_EQ(other.zones[1].last, 23);
    EXPECT_EQ(other.zones[2].first, 99);
    EXPECT_EQ(other.zones[2].last, 99);
    EXPECT_EQ(other.address.zone, 21);
    EXPECT_EQ(other.address.point, 7);
    // Nothing carries over from the section above: keys left out here stay empty even though
    // [FidoNet] set them.
    EXPECT_TRUE(other.nodelist.empty());
    EXPECT_TRUE(other.pointlists.empty());
    EXPECT_TRUE(other.charset.empty());
}

// A text with no section at all parses, so a file of nothing but comments is no error. The last
// text also shows that the blanks around = are optional.
TEST(ConfigRead, TakesCommentsBlanksAndAnEmptyFile) {
    const char* texts[] = {
        "", "\n\n", "# only\n; comments\n", "\xEF\xBB\xBF# a byte-order mark first\n",
        "[a]\ndatabase=x", // no line end at the end
    };
    for (const char* text : texts) {
        Config config;
        std::string error;
        EXPECT_TRUE(config_parse("t.conf", text, &config, &error)) << text << ": " << error;
    }
}

// One input and the message expected for it. The first table below holds whole messages; the
// second leaves out the path and line, which its loop puts in front.
struct ErrorCase {
    const char* text;
    const char* error;
};

TEST(ConfigRead, NamesTheFileAndLineOfEachError) {
    // Some rows fix which complaint wins or where it points. A bare zones before any section is
    // reported for its form, not for the missing section. A section without a database is reported
    // at its own line, though the lack is certain only once the next section or the end of the
    // text is reached.
    const ErrorCase cases[] = {
        {"[a]\ndatabase = x\ncolour = red\n", "t.conf:3: unknown key colour"},
        {"database = x\n", "t.conf:1: database before any [domain] line"},
        {"# first\nzones\n", "t.conf:2: expected KEY = VALUE or a [domain] line"},
        {"[a]\n= x\n", "t.conf:2: expected KEY = VALUE or a [domain] line"},
        {"[a]\ndatabase =   # nothing\n", "t.conf:2: database has no value"},
        {"[a]\ndatabase = x\ndatabase = y\n",
         "t.conf:3: database given twice in [a] (first on line 2)"},
        {"[a]\nzones = 1\n", "t.conf:1: [a] names no database"},
        {"[a]\n[b]\ndatabase = x\n", "t.conf:1: [a] names no database"},
        {"[fido\n", "t.conf:1: a section line has no ]"},
        {"[fido] x\n", "t.conf:1: text after ]"},
        {"[fidonet]\ndatabase = x\n[FIDONET]\n", "t.conf:3: [fidonet] given twice (first on line 1)"},
        {"[a]\ndatabase = \"x\n", "t.conf:2: a quoted value has no closing quote"},
        {"[a]\ndatabase = \"x\" y\n", "t.conf:2: text after a quoted value"},
    };
    for (const auto& c : cases) {
        Config config;
        std::string error;
        EXPECT_FALSE(config_parse("t.conf", c.text, &config, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    Config config;
    std::string error;
    // The length is passed because a plain C string would end at the NUL. It counts 4 bytes for
    // the section line, 1 for the blank line, 12 for database = x, then the NUL, the y and the
    // newline: 20.
    EXPECT_FALSE(config_parse("t.conf", std::string_view("[a]\n\ndatabase = x\0y\n", 20),
                              &config, &error));
    EXPECT_EQ(error, "t.conf:3: a NUL byte");
}

TEST(ConfigRead, RefusesBadDomainsZonesAndAddresses) {
    // fidonet99 has nine characters, one over the limit. An empty part between two commas or after
    // the last one is a bad range too, which is why those messages have nothing behind the word
    // range. Zone 0 is refused alone and as the start of a range.
    const ErrorCase cases[] = {
        {"[]", "bad domain [] (1 to 8 letters, digits, - and _)"},
        {"[fidonet99]", "bad domain [fidonet99] (1 to 8 letters, digits, - and _)"},
        {"[fido.net]", "bad domain [fido.net] (1 to 8 letters, digits, - and _)"},
        {"[fido net]", "bad domain [fido net] (1 to 8 letters, digits, - and _)"},
        {"zones = 6-1", "bad zone range 6-1"},
        {"zones = 0", "bad zone range 0"},
        {"zones = 0-3", "bad zone range 0-3"},
        {"zones = 1-", "bad zone range 1-"},
        {"zones = 1,,2", "bad zone range "},
        {"zones = 1,2,", "bad zone range "},
        {"zones = 65536", "bad zone range 65536"},
        {"zones = two", "bad zone range two"},
        {"zones = 1-2-3", "bad zone range 1-2-3"},
        {"zones = -3", "bad zone range -3"},
        {"address = 2:5020", "bad address 2:5020"},
        {"address = 5020/1", "bad address 5020/1"},
        {"address = 0:5020/1", "bad address 0:5020/1"},
        {"address = 2:5020/1.", "bad address 2:5020/1."},
        {"address = 2:5020/1.2.3", "bad address 2:5020/1.2.3"},
        {"address = 2:5020/70000", "bad address 2:5020/70000"},
        {"address = 2:5020/1@fidonet", "bad address 2:5020/1@fidonet"},
        {"address = 2.1:5020/1", "bad address 2.1:5020/1"},
        {"address = 2:-1/1", "bad address 2:-1/1"},
        {"charset = koi8-r", "bad charset koi8-r (cp437, cp866, cp850, latin1 or utf8)"},
    };
    for (const auto& c : cases) {
        // A section line under test stands alone; a key comes on line 2 of a sound section.
        std::string text = c.text[0] == '[' ? std::string(c.text) + "\ndatabase = x\n"
                                            : "[a]\n" + std::string(c.text) + "\ndatabase = x\n";
        std::string line = c.text[0] == '[' ? "t.conf:1: " : "t.conf:2: ";
        Config config;
        std::string error;
        EXPECT_FALSE(config_parse("t.conf", text, &config, &error)) << c.text;
        // Only as many characters as the expected text has are compared, so a message may go on
        // after the words in the table.
        EXPECT_EQ(error.substr(0, line.size() + std::strlen(c.error)), line + c.error) << c.text;
    }
}

TEST(ConfigRead, ReportsAFileThatCannotBeRead) {
    TempDir dir;
    std::string missing = dir.file("none.conf");
    Config config;
    std::string error;
    EXPECT_FALSE(config_read(missing.c_str(), &config, &error));
    EXPECT_EQ(error, missing + ": cannot be read: No such file or directory");
    EXPECT_FALSE(config_read(dir.path.c_str(), &config, &error));
    EXPECT_EQ(error, dir.path.string() + ": cannot be read: Is a directory");
    // (1 << 20) + 1 is 1048577, one byte over the limit. The content is a single comment line,
    // which is valid as text, so the refusal comes from the size alone.
    dir.write("big.conf", std::string((1 << 20) + 1, '#'));
    std::string big = dir.file("big.conf");
    EXPECT_FALSE(config_read(big.c_str(), &config, &error));
    EXPECT_EQ(error, big + ": longer than 1 MiB, not a configuration file");
}

TEST(ConfigLookup, FindsADomainAndTheFirstSectionOfAZone) {
    Config config;
    std::string error;
    ASSERT_TRUE(config_parse("t.conf",
                             "[fidonet]\ndatabase=f\nzones=1-6\n"
                             "[nozones]\ndatabase=n\n"
                             "[othnet]\ndatabase=o\nzones=2,21-23\n",
                             &config, &error))
        << error;
    // The lookups return pointers into config.sections, so they are compared by address and hold
    // only while that vector is unchanged.
    EXPECT_EQ(config_domain(config, "FidoNet"), &config.sections[0]);
    EXPECT_EQ(config_domain(config, "OTHNET"), &config.sections[2]);
    EXPECT_EQ(config_domain(config, "fido"), nullptr);
    // Zone 2 lies in the ranges of both fidonet and othnet, and the section that comes first in
    // the file wins. 7 and 24 are the first numbers past 1-6 and 21-23; a null domain means that
    // no section may be found.
    const struct {
        int32_t zone;
        const char* domain;
    } zones[] = {{1, "fidonet"}, {2, "fidonet"}, {6, "fidonet"}, {21, "othnet"},
                 {23, "othnet"}, {7, nullptr},   {24, nullptr},  {0, nullptr}};
    for (const auto& z : zones) {
        const ConfigSection* found = config_zone(config, z.zone);
        // A missing section becomes an empty string in the comparison, so a failed lookup shows as
        // a mismatch and not as a null pointer followed.
        if (z.domain == nullptr)
            EXPECT_EQ(found, nullptr) << z.zone;
        else
            EXPECT_EQ(found != nullptr ? found->domain : "", z.domain) << z.zone;
    }
}

TEST(ConfigLookup, ChecksTheDatabaseFolder) {
    TempDir dir;
    dir.write("file", "x");
    std::filesystem::create_directory(dir.path / "db");
    std::filesystem::create_directory_symlink(dir.path / "db", dir.path / "link");
    std::string path = dir.file("n.conf");
    Config config;
    std::string error;
    // Parsing accepts all four sections whatever their folders are; only config_database_check
    // looks at the disk. The relative names resolve beside path, although n.conf itself is never
    // written.
    ASSERT_TRUE(config_parse(path.c_str(),
                             "[db]\ndatabase = db\n[link]\ndatabase = link\n"
                             "[missing]\n\ndatabase = gone\n[file]\ndatabase = file\n",
                             &config, &error))
        << error;
    EXPECT_TRUE(config_database_check(config, config.sections[0], &error)) << error;
    // The database is a symbolic link to a folder, which counts as a folder.
    EXPECT_TRUE(config_database_check(config, config.sections[1], &error)) << error;
    EXPECT_FALSE(config_database_check(config, config.sections[2], &error));
    EXPECT_EQ(error, path + ":7: the database folder " + dir.file("gone") + " does not exist");
    EXPECT_FALSE(config_database_check(config, config.sections[3], &error));
    EXPECT_EQ(error, path + ":9: the database " + dir.file("file") + " is not a folder");
}

// Sets or clears the variables the search reads for one test, and puts them back after.
class ConfigSearch : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : NAMES) {
            const char* value = std::getenv(name);
            // The flag tells an unset variable from one set to an empty value, since both are
            // saved with an empty string.
            saved.emplace_back(value != nullptr, value != nullptr ? value : "");
            unsetenv(name);
        }
    }
    void TearDown() override {
        // saved was filled in the order of NAMES, so one index serves both. gtest runs TearDown
        // after a failed ASSERT as well, so the changes do not reach later tests.
        for (size_t i = 0; i < std::size(NAMES); ++i)
            if (saved[i].first)
                setenv(NAMES[i], saved[i].second.c_str(), 1);
            else
                unsetenv(NAMES[i]);
    }
    static constexpr const char* NAMES[] = {"KARVEL_CONFIG", "XDG_CONFIG_HOME", "HOME"};
    std::vector<std::pair<bool, std::string>> saved;
    TempDir dir;
};

// Candidates are taken away one at a time, from the strongest down: the given name, KARVEL_CONFIG,
// the XDG folder, HOME, then the system file. The steps depend on their order, because a file
// removed in one stays gone for the rest.
TEST_F(ConfigSearch, TakesTheFirstPlaceThatNamesAFile) {
    std::string system = dir.file("etc.conf");
    std::string xdg = dir.file("xdg/karvel/nodelists.conf");
    std::string home = dir.file("home/.config/karvel/nodelists.conf");
    dir.put({{"etc.conf", ""},
             {"xdg/karvel/nodelists.conf", ""},
             {"home/.config/karvel/nodelists.conf", ""}});
    setenv("HOME", dir.file("home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.file("xdg").c_str(), 1);
    setenv("KARVEL_CONFIG", "named.conf", 1);
    std::string path;

    // -C and the variable are taken even when nothing has the name, so that reading says so.
    EXPECT_TRUE(config_search("given.conf", system.c_str(), &path));
    EXPECT_EQ(path, "given.conf");
    EXPECT_TRUE(config_search(nullptr, system.c_str(), &path));
    EXPECT_EQ(path, "named.conf");
    // An empty KARVEL_CONFIG counts as unset, so the search moves on to the per-user file.
    setenv("KARVEL_CONFIG", "", 1);
    EXPECT_TRUE(config_search(nullptr, system.c_str(), &path));
    EXPECT_EQ(path, xdg);
    // XDG_CONFIG_HOME, when set, is the only per-user place looked at.
    std::filesystem::remove(xdg);
    // The file under HOME still exists here, so getting the system file shows that HOME was passed
    // over.
    EXPECT_TRUE(config_search(nullptr, system.c_str(), &path));
    EXPECT_EQ(path, system);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_TRUE(config_search(nullptr, system.c_str(), &path));
    EXPECT_EQ(path, home);
    // Set but empty falls back to HOME, just as unset does.
    setenv("XDG_CONFIG_HOME", "", 1);
    EXPECT_TRUE(config_search(nullptr, system.c_str(), &path));
    EXPECT_EQ(path, home);
    std::filesystem::remove(home);
    EXPECT_TRUE(config_search(nullptr, system.c_str(), &path));
    EXPECT_EQ(path, system);
    std::filesystem::remove(system);
    // path still holds the system name from the call before, so the empty string shows that a
    // failed search clears it.
    EXPECT_FALSE(config_search(nullptr, system.c_str(), &path));
    EXPECT_EQ(path, "");
    unsetenv("HOME");
    EXPECT_FALSE(config_search(nullptr, system.c_str(), &path));
}

// Every key a file may hold is described on the manual page.
TEST(ConfigHelp, EveryKeyIsOnTheManualPage) {
    std::ifstream in(std::string(NODETOOLS_SOURCE_DIR) + "/man/nodelists.conf.5");
    ASSERT_TRUE(in) << "man/nodelists.conf.5";
    std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string help = config_help();
    // With an empty help text the loop would not run, and the test would pass without checking a
    // key.
    ASSERT_FALSE(help.empty());
    // Each round takes one line of the help: the key is the first word after the leading blanks,
    // and at then moves just past the next newline. After a final newline at equals help.size()
    // and the loop ends.
    for (size_t at = 0; at < help.size(); at = help.find('\n', at) + 1) {
        size_t start = help.find_first_not_of(' ', at);
        std::string key = help.substr(start, help.find(' ', start) - start);
        // The newline in front of .BI ties the match to the start of a line, so a key merely
        // mentioned within a paragraph does not count.
        EXPECT_NE(page.find("\n.BI \"" + key + " = \""), std::string::npos) << key;
    }
}

} // namespace
