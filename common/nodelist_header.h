// The first line of a distributed nodelist and the CRC that it carries. The header reads
// ";A <title> <weekday>, <month> <day>, <year> -- Day number <n> : <crc>", and the CRC is the
// CRC-16 with polynomial 0x1021 and initial value 0 (XMODEM) of every byte on disk after the
// header line's line feed, up to the Ctrl-Z that ends the list or the end of the file.
#pragma once

#include <cstdint>

struct NodelistHeader {
    int16_t year;
    int16_t month; // 1 to 12
    int16_t day;   // 1 to 31
    int16_t day_number;
    uint16_t crc; // as the header gives it
};

// Whether the line has the header form (a line end may follow it); fills header when it has.
bool nodelist_header_read(const char* line, NodelistHeader* header);

// The header's date as days since 1 January 1970, so that dates compare as numbers.
int32_t nodelist_header_days(const NodelistHeader* header);

uint16_t nodelist_crc_update(uint16_t crc, const unsigned char* bytes, int32_t count);

constexpr int HEADER_LINE_SIZE = 256;

// The CRC check fed with a list's raw bytes as they come, in pieces of any size.
struct NodelistCheck {
    int16_t in_body;             // the first line's line feed has passed
    int16_t ended;               // a Ctrl-Z ended the data
    int32_t line_length;         // of the first line so far, or -1 once it outgrew line
    char line[HEADER_LINE_SIZE]; // the first line without its line end
    uint16_t crc;                // of the bytes after the first line so far
};

void nodelist_check_begin(NodelistCheck* check);
void nodelist_check_feed(NodelistCheck* check, const unsigned char* bytes, int32_t count);
// After the last byte: whether the first line was a header; fills header when it was.
bool nodelist_check_header(const NodelistCheck* check, NodelistHeader* header);
// After the last byte: whether the list has a header and its CRC is the one the header gives;
// when not, reason says which, to follow the list's name.
bool nodelist_check_passes(const NodelistCheck* check, char* reason, int size);
