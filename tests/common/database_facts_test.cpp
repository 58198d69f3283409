// The database's facts file: what the reader takes from a text and what it refuses, the text
// the writer makes for it, and the reads of real files.
#include "common/database_facts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

// The outcome of one parse. what stays empty unless read is FACTS_DAMAGED, so a test can print it
// with any result.
struct Parsed {
    FactsRead read;
    DatabaseFacts facts;
    std::string what;
};

// Hands over pointer and length, so a NUL inside the text reaches the parser instead of ending the
// text. Both structs start zeroed, which keeps stray values out of the checks.
Parsed parse(std::string text) {
    Parsed parsed{};
    FactsProblem problem{};
    parsed.read = database_facts_parse(text.data(), static_cast<int32_t>(text.size()),
                                       &parsed.facts, &problem);
    // Copied into a std::string, because problem ends with this function.
    if (parsed.read == FACTS_DAMAGED) parsed.what = problem.what;
    return parsed;
}

TEST(DatabaseFacts, TheAddressAmongLinesAReaderSkips) {
    struct Case {
        const char* text;
        uint16_t zone, net, node;
    };
    // 65535 is the largest value a uint16_t holds and is accepted for zone and node, as is 0 for
    // the net. Tabs, extra blanks and a carriage return around the value are dropped.
    const Case cases[] = {
        {"address 2:5020/1\n", 2, 5020, 1},
        {"address 65535:0/65535\n", 65535, 0, 65535},
        {"address\t 1:250/664 \r\n", 1, 250, 664},
        // Comments, blank lines and keys of later facts, whatever their values.
        {"# facts\n\nlist nodelist.123 with blanks\ncounts x\naddress 3:1/2\nnames \x80\n", 3,
         1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p = parse(c.text);
        ASSERT_EQ(p.read, FACTS_READ) << p.what;
        EXPECT_EQ(p.facts.has_address, 1);
        EXPECT_EQ(p.facts.zone, c.zone);
        EXPECT_EQ(p.facts.net, c.net);
        EXPECT_EQ(p.facts.node, c.node);
    }
    // A text without an address still reads as FACTS_READ; only has_address tells the caller. Keys
    // match as whole words, so addresses is an unknown key and its line is skipped.
    for (const char* text : {"", "\n", "# address 1:1/1\n", "addresses 1:1/1\n"}) {
        Parsed p = parse(text);
        EXPECT_EQ(p.read, FACTS_READ) << text;
        EXPECT_EQ(p.facts.has_address, 0) << text;
    }
}

TEST(DatabaseFacts, AKnownKeyOfTheWrongFormOrTwiceAndCutTextAreDamage) {
    const char* const wrong_form = "line 1: address is not zone:net/node";
    struct Case {
        std::string text;
        const char* what;
    };
    const Case cases[] = {
        {"address\n", wrong_form},
        {"address 2:5020\n", wrong_form},
        {"address 2:5020/1.7\n", wrong_form},
        {"address 2:5020/1 2\n", wrong_form},
        {"address 2:5020/65536\n", wrong_form},
        {"address -2:5020/1\n", wrong_form},
        {"address 2:5020/1@fidonet\n", wrong_form},
        {"Address 2:5020/1\naddress 2:5020/x\n", "line 2: address is not zone:net/node"},
        {"address 2:5020/1\n\naddress 2:5020/1\n", "line 3: address given twice"},
        {"address 2:5020/1\nlist nodelist", "line 2: cut short"},
        {std::string("list a\0b\naddress 2:5020/1\n", 25), "line 1: not text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p = parse(c.text);
        EXPECT_EQ(p.read, FACTS_DAMAGED);
        EXPECT_EQ(p.what, c.what);
    }
}

TEST(DatabaseFacts, ADomainIsUpToEightLettersDigitsDashesAndUnderscoresKeptLowerCase) {
    struct Case {
        const char* text;
        const char* folded; // null: no domain name
    };
    // tqw-Net8 has exactly eight characters and fidonet9x nine. The literal with the bytes c3 a9
    // is split in two because a hex escape takes in every hex digit that follows, and the d of do
    // is one.
    const Case cases[] = {
        {"fidonet", "fidonet"}, {"FidoNet", "fidonet"}, {"Retro_X", "retro_x"},
        {"tqw-Net8", "tqw-net8"}, {"0", "0"},       {"", nullptr},
        {"fidonet9x", nullptr},   {"fido.net", nullptr}, {"fido net", nullptr},
        {"f\xc3\xa9" "do", nullptr}, {"@fidonet", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Preset to a text that no row expects, so the comparison passes only if the call wrote
        // the buffer.
        char folded[DOMAIN_NAME_SIZE] = "unset";
        ASSERT_EQ(domain_name_fold(c.text, folded), c.folded != nullptr);
        if (c.folded != nullptr) {
            EXPECT_STREQ(folded, c.folded);
        }
        // The facts file holds a domain by the same rule, read back lower-case.
        Parsed p = parse(std::string("domain ") + c.text + "\n");
        if (c.folded != nullptr) {
            EXPECT_EQ(p.read, FACTS_READ);
            EXPECT_STREQ(p.facts.domain, c.folded);
        } else {
            EXPECT_EQ(p.read, FACTS_DAMAGED);
            EXPECT_EQ(p.what, "line 1: domain is not a domain name");
        }
    }
    EXPECT_EQ(parse("domain a\ndomain a\n").what, "line 2: domain given twice");
}

TEST(DatabaseFacts, TheTextHoldsALineForEachKnownFactAndReadsBack) {
    // Zone 40000 is above 32767, so a signed 16-bit step on the way out or back would show.
    // CHARSET_NONE and the two empty lists add no line to the text.
    DatabaseFacts facts{1, 40000, 5020, 1, "fsx_net", CHARSET_NONE, {}, {}};
    char text[64];
    ASSERT_EQ(database_facts_text(&facts, text, sizeof text), 36);
    EXPECT_STREQ(text, "address 40000:5020/1\ndomain fsx_net\n");
    Parsed p = parse(text);
    EXPECT_EQ(p.read, FACTS_READ);
    EXPECT_EQ(p.facts.zone, 40000);
    EXPECT_STREQ(p.facts.domain, "fsx_net");
    // Too small for the last line and its terminator.
    EXPECT_EQ(database_facts_text(&facts, text, 36), -1);
    // Without a domain there is no line for it: a build without one writes what it always did.
    facts.domain[0] = '\0';
    EXPECT_EQ(database_facts_text(&facts, text, sizeof text), 21);
    DatabaseFacts none{};
    // No facts give length 0, which is distinct from the -1 of a buffer too small. The buffer is
    // still terminated, replacing the address line left by the call before.
    EXPECT_EQ(database_facts_text(&none, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
}

// The domain and the list an update compiled: written in a fixed order, read back whole, the
// source's name with its blanks; a header-less list's fields are dashes.
TEST(DatabaseFacts, TheDomainAndTheSourceReadBackAndRefuseOtherForms) {
    DatabaseFacts facts{1, 2, 5020, 1, "fidonet", CHARSET_CP866, {}, {}};
    // The values go by position: known, has_header, then the header's year, month, day, day number
    // and CRC, then size, modified time and name. Reordering the struct's fields would change
    // their meaning here.
    facts.source = {1, 1, {2026, 1, 3, 3, 4660}, 5120000, 1767427200, "NODE LIST.003"};
    char text[256];
    ASSERT_GT(database_facts_text(&facts, text, sizeof text), 0);
    // The name stands last on its line, so the blanks in it need no quoting: whatever follows the
    // fifth value belongs to the name.
    EXPECT_STREQ(text, "address 2:5020/1\ndomain fidonet\ncharset cp866\n"
                       "source 2026-01-03 3 4660 5120000 1767427200 NODE LIST.003\n");
    Parsed p = parse(text);
    ASSERT_EQ(p.read, FACTS_READ) << p.what;
    EXPECT_STREQ(p.facts.domain, "fidonet");
    EXPECT_EQ(p.facts.charset, CHARSET_CP866);
    const FactsSource& s = p.facts.source;
    EXPECT_EQ(s.known, 1);
    EXPECT_EQ(s.has_header, 1);
    EXPECT_EQ(s.header.year, 2026);
    EXPECT_EQ(s.header.month, 1);
    EXPECT_EQ(s.header.day, 3);
    EXPECT_EQ(s.header.day_number, 3);
    EXPECT_EQ(s.header.crc, 4660);
    EXPECT_EQ(s.size, 5120000);
    EXPECT_EQ(s.modified, 1767427200);
    EXPECT_STREQ(s.name, "NODE LIST.003");

    // The three dashes take the places of date, day number and CRC. Size, time and name still
    // follow, so 17 is read as the size while has_header is 0.
    Parsed bare = parse("source - - - 17 5 points.lst\n");
    ASSERT_EQ(bare.read, FACTS_READ) << bare.what;
    EXPECT_EQ(bare.facts.source.has_header, 0);
    EXPECT_EQ(bare.facts.source.size, 17);
    EXPECT_STREQ(bare.facts.source.name, "points.lst");

    const char* const wrong_source = "line 1: source is not DATE DAY CRC SIZE TIME NAME";
    // The three header values are given together or not at all: a date with a dash for its day
    // number is refused, and so is a day number between two dashes. The other source rows lack the
    // name, have a month 13, a CRC one past 16 bits, or a negative size.
    const struct {
        const char* text;
        const char* what;
    } cases[] = {
        {"domain waytoolongname\n", "line 1: domain is not a domain name"},
        {"domain fido.net\n", "line 1: domain is not a domain name"},
        {"charset koi8-r\n", "line 1: charset is not a charset's name"},
        {"source 2026-01-03 3 4660 5 6\n", wrong_source},
        {"source 2026-13-03 3 4660 5 6 x\n", wrong_source},
        {"source 2026-01-03 - 4660 5 6 x\n", wrong_source},
        {"source - 3 - 5 6 x\n", wrong_source},
        {"source 2026-01-03 3 65536 5 6 x\n", wrong_source},
        {"source 2026-01-03 3 4660 -5 6 x\n", wrong_source},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed q = parse(c.text);
        EXPECT_EQ(q.read, FACTS_DAMAGED);
        EXPECT_EQ(q.what, c.what);
    }
}

// The list a build compiled first: its header's fields and its name behind them, dashes for a
// list without a header; the source's own form is not taken for it.
TEST(DatabaseFacts, TheCompiledListReadsBackAndRefusesOtherForms) {
    DatabaseFacts facts{};
    // 67 is the day of the year for 8 March 2025: 31 + 28 + 8. The CRC of 65535 is the largest
    // accepted, as 65536 is refused below.
    facts.compiled = {1, 1, {2025, 3, 8, 67, 65535}, "NODE LIST.067"};
    char text[128];
    ASSERT_GT(database_facts_text(&facts, text, sizeof text), 0);
    // This line has no size or time, unlike the source line. It stands alone because the zeroed
    // facts have no address, domain or charset to write.
    EXPECT_STREQ(text, "compiled 2025-03-08 67 65535 NODE LIST.067\n");
    Parsed p = parse(text);
    ASSERT_EQ(p.read, FACTS_READ) << p.what;
    EXPECT_EQ(p.facts.compiled.header.day_number, 67);
    EXPECT_EQ(p.facts.compiled.header.crc, 65535);
    EXPECT_STREQ(p.facts.compiled.name, "NODE LIST.067");
    // A compiled line fills only its own fact and leaves the source unknown.
    EXPECT_EQ(p.facts.source.known, 0);

    Parsed bare = parse("compiled - - - points.lst\n");
    ASSERT_EQ(bare.read, FACTS_READ) << bare.what;
    EXPECT_EQ(bare.facts.compiled.has_header, 0);
    EXPECT_STREQ(bare.facts.compiled.name, "points.lst");
    for (const char* wrong : {"compiled 2025-03-08 67 65535\n", "compiled - 67 - x\n",
                              "compiled 2025-03-08 67 65536 x\n"}) {
        SCOPED_TRACE(wrong);
        EXPECT_EQ(parse(wrong).what, "line 1: compiled is not DATE DAY CRC NAME");
    }
}

TEST(DatabaseFacts, FilesMissingTooLongOrNoFile) {
    TempDir dir;
    // Filled beforehand on purpose: after the read of a missing file the address and the domain
    // must be gone, so facts from an earlier read cannot pass for this one's.
    DatabaseFacts facts{1, 9, 9, 9, "x", CHARSET_NONE, {}, {}};
    FactsProblem problem{};
    EXPECT_EQ(database_facts_read(dir.file("Nodes.Inf").c_str(), &facts, &problem),
              FACTS_MISSING);
    EXPECT_EQ(facts.has_address, 0);
    EXPECT_STREQ(facts.domain, "");
    // A folder exists but cannot be read as a file, so the result differs from FACTS_MISSING and
    // the errno value is kept in problem.error.
    EXPECT_EQ(database_facts_read(dir.path.c_str(), &facts, &problem), FACTS_UNREADABLE);
    EXPECT_EQ(problem.error, EISDIR);

    // The limit's worth of comment lines is read; one byte more is not.
    std::string text = "address 2:5020/1\n";
    while (text.size() < DATABASE_FACTS_LIMIT)
        text += "#\n";
    // Cutting to 8191 bytes and adding a newline gives exactly 8192 with a line end last; without
    // it the text could be refused as cut short instead of testing the length.
    text.resize(DATABASE_FACTS_LIMIT - 1);
    text += "\n";
    dir.write("Nodes.Inf", text);
    EXPECT_EQ(database_facts_read(dir.file("Nodes.Inf").c_str(), &facts, &problem), FACTS_READ);
    EXPECT_EQ(facts.node, 1);
    // The added byte is only a blank line, which is valid as content, so the refusal comes from
    // the length of 8193.
    dir.write("Nodes.Inf", text + "\n");
    EXPECT_EQ(database_facts_read(dir.file("Nodes.Inf").c_str(), &facts, &problem),
              FACTS_DAMAGED);
    EXPECT_STREQ(problem.what, "longer than 8192 bytes");
}

} // namespace
