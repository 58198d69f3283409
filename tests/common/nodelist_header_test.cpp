// The nodelist header line, the day count of its date, the XMODEM CRC and the check that feeds
// on a list's raw bytes in pieces.
#include "common/nodelist_header.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct HeaderCase {
    const char* line;
    bool header;
    NodelistHeader expected; // year, month, day, day number, CRC
};

// The forms real lists carry, then near misses that must not pass for a header.
TEST(NodelistHeader, ReadsTheDatedFirstLineOfAList) {
    // A name before the weekday is optional, letter case and blanks at the end do not matter, and
    // a line end may be there or not. The weekday must be an English one but is not held against
    // the date: January 1, 2024 was a Monday and passes as Friday. The refusals spoil parts such
    // as the weekday's spelling, a day of 32, a two-digit year, a day number of 367 or a CRC of
    // 65536, one past sixteen bits.
    const HeaderCase cases[] = {
        {";A FidoNet Nodelist for Friday, January 3, 1997 -- Day number 003 : 02616\r\n",
         true,
         {1997, 1, 3, 3, 2616}},
        {";A Friday, October 3, 1986 -- Day number 276 : 20179", true, {1986, 10, 3, 276, 20179}},
        {";A  Nodelist for Friday, March 11, 2022 -- Day number 070 : 47145  ",
         true,
         {2022, 3, 11, 70, 47145}},
        {";A Friday, January 01, 2024 -- Day number 1 : 00001\n", true, {2024, 1, 1, 1, 1}},
        {";A tqwnet Nodelist for saturday, AUGUST 21, 2026 -- Day number 233 : 65535",
         true,
         {2026, 8, 21, 233, 65535}},
        {";A Fridays, January 3, 1997 -- Day number 003 : 02616", false, {}},
        {";A Friday, Janvier 3, 1997 -- Day number 003 : 02616", false, {}},
        {";A Friday, January 3 1997 -- Day number 003 : 02616", false, {}},
        {";A Friday, January 32, 1997 -- Day number 003 : 02616", false, {}},
        {";A Friday, January 3, 97 -- Day number 003 : 02616", false, {}},
        {";A Friday, January 3, 1997 -- Day number 003 : 65536", false, {}},
        {";A Friday, January 3, 1997 -- Day number 003 : 02616 extra", false, {}},
        {";A Friday, January 3, 1997 -- Day number 367 : 02616", false, {}},
        {";A Friday, January 3, 1997 -- Day 003 : 02616", false, {}},
        {";S Friday, January 3, 1997 -- Day number 003 : 02616", false, {}},
        {"Zone,2,Friday, January 3, 1997 -- Day number 003 : 02616", false, {}},
        {";A Test file with duplicate node addresses", false, {}},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.line);
        NodelistHeader header{};
        ASSERT_EQ(nodelist_header_read(c.line, &header), c.header);
        if (!c.header) continue;
        EXPECT_EQ(header.year, c.expected.year);
        EXPECT_EQ(header.month, c.expected.month);
        EXPECT_EQ(header.day, c.expected.day);
        EXPECT_EQ(header.day_number, c.expected.day_number);
        EXPECT_EQ(header.crc, c.expected.crc);
    }
}

TEST(NodelistHeader, DatesCountDaysAcrossMonthsYearsAndLeapDays) {
    auto days = [](int16_t year, int16_t month, int16_t day) {
        // The day number is 1 for each date, even December 31, so the count has to come from year,
        // month and day alone.
        NodelistHeader header{year, month, day, 1, 0};
        return nodelist_header_days(&header);
    };
    EXPECT_EQ(days(1970, 1, 1), 0);
    EXPECT_EQ(days(1969, 12, 31), -1);
    EXPECT_EQ(days(1997, 1, 3) - days(1996, 12, 27), 7);
    // 2000 has a February 29 and 1900, divisible by 100 but not by 400, has none, so the same step
    // is two days in one and one in the other.
    EXPECT_EQ(days(2000, 3, 1) - days(2000, 2, 28), 2);
    EXPECT_EQ(days(1900, 3, 1) - days(1900, 2, 28), 1);
    EXPECT_EQ(days(2026, 12, 22), 20809);
}

// The XMODEM check value of the nine digits.
TEST(NodelistCrc, IsTheXmodemCrc) {
    const unsigned char digits[] = "123456789";
    // The array also holds the terminating zero; the count of 9 keeps it out of the sum.
    EXPECT_EQ(nodelist_crc_update(0, digits, 9), 0x31C3);
    // The CRC of the first four bytes is passed in as the start for the other five, as a list read
    // in pieces needs.
    EXPECT_EQ(nodelist_crc_update(nodelist_crc_update(0, digits, 4), digits + 4, 5), 0x31C3);
}

// Feeds the bytes in runs of piece, the last one shorter if need be. piece must not be 0, or the
// loop would never advance.
NodelistCheck checked(const std::string& bytes, size_t piece) {
    NodelistCheck check;
    nodelist_check_begin(&check);
    for (size_t at = 0; at < bytes.size(); at += piece) {
        size_t count = std::min(piece, bytes.size() - at);
        nodelist_check_feed(&check, reinterpret_cast<const unsigned char*>(bytes.data()) + at,
                            static_cast<int32_t>(count));
    }
    return check;
}

uint16_t crc_of(const std::string& text) {
    return nodelist_crc_update(0, reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int32_t>(text.size()));
}

// The CRC covers what follows the first line's line feed up to the Ctrl-Z, in whatever pieces
// the bytes arrive.
TEST(NodelistCheck, CoversTheBytesAfterTheFirstLineUpToCtrlZ) {
    const std::string first = ";A Friday, January 3, 1997 -- Day number 003 : 06024";
    const std::string body = "Zone,2,Europe\r\n,20,Zone_BBS\r\n";
    // Ctrl-Z is a literal of its own because a hex escape takes in each hex digit that follows,
    // and the a and f of "after" are such digits.
    const std::string list = first + "\r\n" + body + "\x1a" + "after the end\r\n";
    // The first line has 52 characters, so a piece of 53 ends between its carriage return and line
    // feed, and one of 54 ends just after the line feed.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{53}, size_t{54}, list.size()}) {
        SCOPED_TRACE(piece);
        NodelistCheck check = checked(list, piece);
        EXPECT_EQ(check.crc, crc_of(body));
        EXPECT_TRUE(check.ended);
        EXPECT_EQ(std::string(check.line), first);
    }
    // Without a Ctrl-Z the CRC is the same, but ended stays false.
    NodelistCheck unended = checked(first + "\r\n" + body, 7);
    EXPECT_EQ(unended.crc, crc_of(body));
    EXPECT_FALSE(unended.ended);
}

TEST(NodelistCheck, PassesOnlyAHeaderWithTheListsCrc) {
    const std::string body = "Zone,2,Europe\r\n";
    char reason[128] = "";
    const std::string crc = std::to_string(crc_of(body));
    const std::string good = ";A Friday, January 3, 1997 -- Day number 003 : " + crc + "\r\n";
    NodelistCheck check = checked(good + body + "\x1a", 5);
    EXPECT_TRUE(nodelist_check_passes(&check, reason, sizeof reason));

    check = checked(";A Friday, January 3, 1997 -- Day number 003 : 00001\r\n" + body, 5);
    EXPECT_FALSE(nodelist_check_passes(&check, reason, sizeof reason));
    EXPECT_EQ(std::string(reason),
              "fails its CRC check: the header says 00001, the list gives " + crc);

    // A first line longer than any header is none, even when its end reads like one.
    check = checked(";A " + std::string(300, 'x') +
                        " Friday, January 3, 1997 -- Day number 003 : " + crc + "\r\n" + body,
                    64);
    // The CRC in this line is the right one, so the refusal comes from the line itself and not
    // from the sum.
    EXPECT_FALSE(nodelist_check_passes(&check, reason, sizeof reason));
    EXPECT_EQ(std::string(reason), "has no nodelist header line to check its CRC against");
}

} // namespace
