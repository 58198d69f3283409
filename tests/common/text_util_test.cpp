/*
 * Checks the small text helpers for decimal numbers, trimming, upper case and folding of blanks,
 * mostly against tables of inputs and results. The trims, text_upper_ascii and text_fold_blanks
 * edit the text they are given, so the tests pass writable copies or arrays, not literals. Samples
 * with bytes above 0x7F hold the helpers to plain ASCII rules.
 */
#include "common/text_util.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <string>

namespace {

struct DecimalCase {
    const char* text;
    int16_t value;
};

TEST(DecimalValue, ReadsSignedSixteenBitsOfTheNumber) {
    // The result is the low sixteen bits, signed: 40000 - 65536 = -25536, and 65537 gives 1.
    // Reading stops at the first character that is no digit, and text without a number gives 0.
    const DecimalCase cases[] = {
        {"0", 0},          {"250", 250},      {"+7", 7},           {"-3", -3},
        {"  \t12", 12},    {"\n\v\f\r9", 9},  {"65537", 1},        {"65536", 0},
        {"40000", -25536}, {"-40000", 25536}, {"3rd_floor", 3},    {"", 0},
        {"abc", 0},        {"+", 0},          {"-", 0},            {"+-5", 0},
        {"--5", 0},        {"12 34", 12},     {"4294967296", 0},   {"4294967297", 1},
        {"99999999999", -6145}, {"\xA0" "5", 0}, {"007", 7},       {"1,250", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(decimal_value(c.text), c.value) << '"' << c.text << '"';
}

struct TrimCase {
    const char* in;
    const char* trailing;
    const char* leading;
};

TEST(Trim, RemovesOnlyTheSixWhiteSpaceCharacters) {
    const TrimCase cases[] = {
        {"", "", ""},
        {"   ", "", ""},
        {"abc", "abc", "abc"},
        {" \t a b \r\n", " \t a b", "a b \r\n"},
        {"\v\fx\f\v", "\v\fx", "x\f\v"},
        {"x\xA0", "x\xA0", "x\xA0"},
        {"\xA0x ", "\xA0x", "\xA0x "},
        {"\x1Ax", "\x1Ax", "\x1Ax"},
    };
    for (const auto& c : cases) {
        std::string a = c.in, b = c.in;
        EXPECT_STREQ(trim_trailing(a.data()), c.trailing) << '"' << c.in << '"';
        EXPECT_STREQ(trim_leading(b.data()), c.leading) << '"' << c.in << '"';
    }
}

TEST(Trim, LeavesNullTextAlone) {
    EXPECT_EQ(trim_trailing(nullptr), nullptr);
    EXPECT_EQ(trim_leading(nullptr), nullptr);
}

TEST(Trim, ReturnsTheSameText) {
    char line[] = "  Zone,2  \n";
    // The result must be the start of the same array, so trim_leading has to move the text down
    // instead of returning a pointer past the blanks.
    EXPECT_EQ(trim_leading(trim_trailing(line)), line);
    EXPECT_STREQ(line, "Zone,2");
}

TEST(UpperAscii, ChangesOnlyAToZ) {
    // The characters { and ` stand right beside a to z in ASCII, where a range one too wide would
    // change them.
    char text[] = "john_doe \xE9t\xE0 z{`";
    EXPECT_STREQ(text_upper_ascii(text), "JOHN_DOE \xE9T\xE0 Z{`");
}

TEST(FoldBlanks, LeavesOneBlankBetweenWords) {
    struct Case {
        const char* typed;
        bool keep_trailing;
        const char* folded;
        bool changed;
    };
    // With keep_trailing a run at the end shrinks to one blank instead of none, and the return
    // value tells whether the text changed. A tab does not count as a blank here.
    const Case cases[] = {
        {"WARD DOSSCHE", false, "WARD DOSSCHE", false},
        {"  WARD   DOSSCHE  ", false, "WARD DOSSCHE", true},
        {"WARD  ", true, "WARD ", true},
        {"WARD ", true, "WARD ", false},
        {"   ", false, "", true},
        {"A\tB", false, "A\tB", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        char text[32];
        std::snprintf(text, sizeof text, "%s", c.typed);
        EXPECT_EQ(text_fold_blanks(text, c.keep_trailing), c.changed);
        EXPECT_STREQ(text, c.folded);
    }
}

}  // namespace
