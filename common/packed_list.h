// Packed lists: the archive forms a nodelist is distributed in, told by their first bytes, and
// the member of an archive that holds the list, read through the archive library as a text
// source. The library's own types stay inside packed_list.cpp.
#pragma once

#include <cstdint>

#include "platform/text_stream.h"

struct archive;

struct PackedFormat {
    const char* name; // "ZIP", "RAR", "7z", "gzip", "LHA", "ARJ" or "ARC"
    int16_t readable; // the archive library reads it (not ARJ nor ARC)
};

// The packed form whose signature the bytes start with, or null.
const PackedFormat* packed_format(const unsigned char* bytes, int32_t count);

constexpr int PACKED_TEXT_SIZE = 256;

struct PackedMember {
    struct archive* archive;       // null while closed
    const PackedFormat* format;    // the archive's form, or null for a plain file
    TextSource source;             // the member's bytes; its context is this record
    int64_t size;                  // the member's bytes in all, or -1 when unknown
    char name[PACKED_TEXT_SIZE];   // the member's name in the archive
    char reason[PACKED_TEXT_SIZE]; // why the last step failed, to follow the archive's name
};

// Opens the archive at path at the member that holds the list: its only file, or else the
// file named NAME.nnn (three digits; folders and letter case aside), NAME being the archive's
// own name without its extension. With count_size, a member whose size the archive does not
// give is read through once to count it. Returns false, with the reason, on a failure.
bool packed_open(PackedMember* member, const char* path, bool count_size);

// Reads what is left of the member, so that the archive's own check of it (a ZIP's CRC) runs
// even when the list's Ctrl-Z came first. Returns false, with the reason, when it fails.
bool packed_drain(PackedMember* member);

void packed_close(PackedMember* member);
