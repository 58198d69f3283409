// Reading the nodelist header and computing its CRC. The title before the weekday is free
// text (a network's name, or nothing), so the date is looked for at each weekday name in it;
// words compare without regard to letter case.
#include "common/nodelist_header.h"

#include <cstdio>
#include <cstring>

namespace {

// Parses a list's header line, turns its date into a day number and checks the list's bytes
// against the CRC in that line. A check starts with nodelist_check_begin, takes the raw bytes in
// order through nodelist_check_feed, and is then asked for its header or its verdict. Feeding
// first collects the opening line, then sums what follows; all progress sits in the caller's
// NodelistCheck, so several checks can run side by side.
constexpr const char* WEEKDAYS[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                    "Thursday", "Friday", "Saturday"};
constexpr const char* MONTHS[] = {"January",   "February", "March",    "April",
                                  "May",       "June",     "July",     "August",
                                  "September", "October",  "November", "December"};
constexpr char DAY_NUMBER[] = "-- Day number";
constexpr unsigned char CTRL_Z = 0x1A;

// One bit, high end first: the bit shifted out decides whether the polynomial is applied, and the
// cast drops it.
constexpr uint16_t crc_step(uint16_t crc) {
    return (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                               : static_cast<uint16_t>(crc << 1);
}

struct CrcTable {
    uint16_t entries[256];
};

// Entry i is byte i placed in the high half and stepped eight times. For i = 1, seven shifts turn
// 0x0100 into 0x8000 and the eighth gives 0x1021.
constexpr CrcTable make_crc_table() {
    CrcTable table{};
    for (int i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = crc_step(crc);
        table.entries[i] = crc;
    }
    return table;
}

constexpr CrcTable CRC_TABLE = make_crc_table();

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

const char* skip_blanks(const char* p) {
    while (is_blank(*p))
        ++p;
    return p;
}

// The index of the word at p in words (whole words only), or -1.
int word_index(const char* p, const char* const* words, int count) {
    int length = 0;
    while (is_letter(p[length]))
        ++length;
    for (int i = 0; i < count; ++i) {
        // Comparing lengths first refuses abbreviations, so "Fri" does not match "Friday".
        if (static_cast<int>(std::strlen(words[i])) != length) continue;
        int k = 0;
        // Setting bit 0x20 folds letter case; it is enough because both sides hold only letters
        // here.
        while (k < length && (p[k] | 0x20) == (words[i][k] | 0x20))
            ++k;
        if (k == length) return i;
    }
    return -1;
}

// Reads one to max_digits digits at *p; false when there are none or more.
bool read_number(const char** p, int max_digits, int32_t* value) {
    const char* start = *p;
    int32_t number = 0;
    while (**p >= '0' && **p <= '9' && *p - start < max_digits) {
        number = number * 10 + (**p - '0');
        ++*p;
    }
    // A digit beyond the limit refuses the number instead of cutting it: with a limit of 3, "1234"
    // fails and is not read as 123.
    if (*p == start || (**p >= '0' && **p <= '9')) return false;
    *value = number;
    return true;
}

// "<weekday>, <month> <day>, <year>" at p, then blanks up to end.
bool read_date(const char* p, const char* end, NodelistHeader* header) {
    // The weekday only marks where a date may begin; its index is not kept.
    if (word_index(p, WEEKDAYS, 7) < 0) return false;
    while (is_letter(*p))
        ++p;
    if (*p++ != ',') return false;
    p = skip_blanks(p);
    int month = word_index(p, MONTHS, 12);
    if (month < 0) return false;
    while (is_letter(*p))
        ++p;
    if (!is_blank(*p)) return false;
    p = skip_blanks(p);
    int32_t day = 0, year = 0;
    if (!read_number(&p, 2, &day) || day < 1 || day > 31 || *p++ != ',') return false;
    p = skip_blanks(p);
    // At most four digits and at least 1000 means exactly four digits without a leading zero.
    if (!read_number(&p, 4, &year) || year < 1000) return false;
    // The date must run right up to the day number text, so a date inside the title with more
    // words behind it is passed over.
    if (skip_blanks(p) != end) return false;
    header->year = static_cast<int16_t>(year);
    header->month = static_cast<int16_t>(month + 1);
    header->day = static_cast<int16_t>(day);
    return true;
}

} // namespace

// The fields gather in a local copy, so header stays untouched when any part is refused. "-- Day
// number" itself must match in letter case.
bool nodelist_header_read(const char* line, NodelistHeader* header) {
    if (line[0] != ';' || line[1] != 'A') return false;
    const char* tail = std::strstr(line, DAY_NUMBER);
    if (tail == nullptr) return false;
    NodelistHeader read{};
    // The date ends with the blanks before "--"; a weekday starts the text or follows a blank.
    bool dated = false;
    // In ";A Friday Net Friday, March 8, 2024 -- Day number 068 : 12345" the first Friday fails
    // for want of a comma, and the search goes on to the second.
    for (const char* p = line + 2; p < tail && !dated; ++p)
        if (p == line + 2 || is_blank(p[-1])) dated = read_date(p, tail, &read);
    if (!dated) return false;
    const char* p = skip_blanks(tail + sizeof DAY_NUMBER - 1);
    int32_t day_number = 0, crc = 0;
    if (!read_number(&p, 3, &day_number) || day_number < 1 || day_number > 366) return false;
    p = skip_blanks(p);
    if (*p++ != ':') return false;
    p = skip_blanks(p);
    // The range is tested before the value is narrowed to 16 bits; 70000 is refused, not wrapped.
    if (!read_number(&p, 5, &crc) || crc > 0xFFFF) return false;
    while (is_blank(*p) || *p == '\r' || *p == '\n')
        ++p;
    if (*p != '\0') return false;
    read.day_number = static_cast<int16_t>(day_number);
    read.crc = static_cast<uint16_t>(crc);
    *header = read;
    return true;
}

int32_t nodelist_header_days(const NodelistHeader* header) {
    // The civil-date arithmetic of the proleptic Gregorian calendar, years starting in March.
    int32_t year = header->year - (header->month <= 2 ? 1 : 0);
    // Rounds down for negative years too, which keeps year_of_era within 0 to 399.
    int32_t era = (year >= 0 ? year : year - 399) / 400;
    int32_t year_of_era = year - era * 400;
    int32_t month = header->month > 2 ? header->month - 3 : header->month + 9;
    // With March as month 0, the leap day falls at the year's end and this formula gives the days
    // before each month: April, month 1, gives 155 / 5 = 31.
    int32_t day_of_year = (153 * month + 2) / 5 + header->day - 1;
    int32_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 1 January 1970 counts as month 10 of 1969: 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + day_of_era - 719468;
}

uint16_t nodelist_crc_update(uint16_t crc, const unsigned char* bytes, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ CRC_TABLE.entries[(crc >> 8) ^ bytes[i]]);
    return crc;
}

// The terminator makes line a valid empty string, so a list without any bytes simply has no
// header.
void nodelist_check_begin(NodelistCheck* check) {
    check->in_body = 0;
    check->ended = 0;
    check->line_length = 0;
    check->line[0] = '\0';
    check->crc = 0;
}

// The loop consumes only the first line and stops just past its line feed; the rest of the piece
// is body. Later pieces skip the loop through in_body.
void nodelist_check_feed(NodelistCheck* check, const unsigned char* bytes, int32_t count) {
    int32_t i = 0;
    for (; i < count && !check->in_body && !check->ended; ++i) {
        unsigned char c = bytes[i];
        if (c == CTRL_Z) {
            check->ended = 1;
        } else if (c == '\n') {
            check->in_body = 1;
        } else if (check->line_length >= 0 && c != '\r') {
            // One place is kept for the terminator, so 255 characters fit. A longer line sets -1,
            // and its remaining bytes are skipped until the line feed.
            if (check->line_length == HEADER_LINE_SIZE - 1) {
                check->line_length = -1;
            } else {
                check->line[check->line_length++] = static_cast<char>(c);
                check->line[check->line_length] = '\0';
            }
        }
    }
    if (check->ended || i == count) return;
    const unsigned char* body = bytes + i;
    // The Ctrl-Z is left out of the sum, and ended makes later pieces count for nothing.
    const void* stop = std::memchr(body, CTRL_Z, static_cast<size_t>(count - i));
    int32_t length = stop == nullptr ? count - i : static_cast<const unsigned char*>(stop) - body;
    check->crc = nodelist_crc_update(check->crc, body, length);
    if (stop != nullptr) check->ended = 1;
}

bool nodelist_check_header(const NodelistCheck* check, NodelistHeader* header) {
    return check->line_length >= 0 && nodelist_header_read(check->line, header);
}

// reason is written only on failure.
bool nodelist_check_passes(const NodelistCheck* check, char* reason, int size) {
    NodelistHeader header;
    if (!nodelist_check_header(check, &header)) {
        std::snprintf(reason, static_cast<size_t>(size),
                      "has no nodelist header line to check its CRC against");
        return false;
    }
    if (header.crc == check->crc) return true;
    std::snprintf(reason, static_cast<size_t>(size),
                  "fails its CRC check: the header says %05u, the list gives %05u",
                  static_cast<unsigned>(header.crc), static_cast<unsigned>(check->crc));
    return false;
}
