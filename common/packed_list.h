// Packed lists: the archive and compressed forms a nodelist is distributed in, told by their
// first bytes, and the member of an archive that holds the list, read through the archive
// library as a text source within a bound on what it unpacks. The library's own types stay
// inside packed_list.cpp.
#pragma once

#include <cstdint>

#include "platform/text_stream.h"

struct archive;

struct PackedFormat {
    const char* name;      // "ZIP", "RAR", "7z", "LHA", "gzip", "xz", "bzip2", "zstd", ...
    const char* described; // as a refusal names it: "a ZIP archive", "an xz file"
    int16_t readable;      // the archive library reads it here: never ARJ nor ARC, and a
                           // compressed file only where the library unpacks it itself
    int16_t filter;        // the library's filter code of a compressed file, else 0
};

// The packed form whose signature the bytes start with, or null.
const PackedFormat* packed_format(const unsigned char* bytes, int32_t count);

constexpr int PACKED_TEXT_SIZE = 256;
constexpr int PACKED_PATH_SIZE = 4096;
// What a member may unpack to, or its dictionary take, unless packed_set_limit says otherwise.
constexpr int64_t PACKED_LIMIT_DEFAULT = int64_t{256} << 20;

struct PackedMember {
    struct archive* archive;       // null while closed
    const PackedFormat* format;    // the archive's form, or null for a plain file
    TextSource source;             // the member's bytes; its context is this record
    int64_t size;                  // the member's bytes in all, or -1 when unknown
    int64_t unpacked;              // the member's bytes read so far
    uint32_t crc;                  // the CRC-32 of those bytes
    int32_t entry;                 // the member's place among the archive's entries, from 0
    uint32_t declared_crc;         // a RAR 4 member's CRC, from its file header
    int16_t crc_declared;          // declared_crc holds one
    int16_t stream_checked;        // a gzip stream's trailers were checked at the open
    int64_t stream_size;           // what that check unpacked, or -1
    char name[PACKED_TEXT_SIZE];   // the member's name in the archive
    char reason[PACKED_TEXT_SIZE]; // why the last step failed, to follow the archive's name
    char path[PACKED_PATH_SIZE];   // the archive's, for the checks that read it again
};

// The bound, in bytes, on a member's unpacked size and an lzma dictionary, for every open after.
void packed_set_limit(int64_t bytes);

// Opens the archive at path at the member that holds the list: its only file, else the file
// named NAME.nnn (three digits; folders and letter case aside), NAME being the archive's own
// name without its extension, else the only file of the archive named like that under any
// NAME. With count_size, a member whose size the archive does not give is read through once
// to count it, and a gzip stream is checked whole first (the paths of a later check may no
// longer reach the file). A member whose size (declared or counted) passes the bound is refused
// before its bytes are taken. Returns false, with the reason, on a failure.
bool packed_open(PackedMember* member, const char* path, bool count_size);

// Reads what is left of the member and of the archive, so that the archive's own checks run
// even when the list's Ctrl-Z came first, and then those the library leaves out (a RAR 4
// member's CRC; a gzip stream's trailers, unless packed_open checked them). Returns false, with the
// reason, when one fails.
bool packed_drain(PackedMember* member);

void packed_close(PackedMember* member);
