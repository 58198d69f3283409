// The two side files that keep each nodelist record's whole entry, as ListBuild writes them and
// AddrFind reads them. Nodes.Ent holds the entries: each stored nodelist line as it was read
// (trimmed, at most one piece of 510 characters), one CR LF line each, in the order of
// Nodes.Dat. Nodes.Map leads from a record to its entry: an EntryMapHeader, then one EntryPair
// per record that has an entry, in the same order. Both files only grow at their ends, and so
// do the record addresses, so the pairs stay sorted by record and a binary search finds a
// record's pair without a second index. A point list's lines and macros have no entry and no
// pair. The header ties the pairs to the files they were written with: a name in an entry
// alone cannot tell a cut map, or both side files of another database, from sound ones.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr char ENTRY_TEXT_NAME[] = "Nodes.Ent";
constexpr char ENTRY_MAP_NAME[] = "Nodes.Map";

// The longest entry: the longest piece of a list line that ListBuild reads at once.
constexpr int ENTRY_TEXT_LIMIT = 510;

// offset  size  field
//      0     4  record  the record address in Nodes.Dat, little-endian
//      4     4  entry   the offset of the record's line in Nodes.Ent, little-endian
struct EntryPair {
    unsigned char record[4];
    unsigned char entry[4];
};
static_assert(sizeof(EntryPair) == 8);
static_assert(offsetof(EntryPair, entry) == 4);

// offset  size  field
//      0     4  magic         "EMap"
//      4     4  version       1, little-endian; a map from before the header has its first
//                             pair's entry, always 0, here
//      8     4  data_length   the length of Nodes.Dat when the map was written
//     12     4  data_crc      the CRC-32 of its last ENTRY_DATA_TAIL bytes (all, when shorter)
//     16     4  entry_length  the length of Nodes.Ent
//     20     4  pairs         the pairs that follow
struct EntryMapHeader {
    unsigned char magic[4];
    unsigned char version[4];
    unsigned char data_length[4];
    unsigned char data_crc[4];
    unsigned char entry_length[4];
    unsigned char pairs[4];
};
static_assert(sizeof(EntryMapHeader) == 24);
static_assert(offsetof(EntryMapHeader, data_length) == 8);
static_assert(offsetof(EntryMapHeader, data_crc) == 12);
static_assert(offsetof(EntryMapHeader, entry_length) == 16);
static_assert(offsetof(EntryMapHeader, pairs) == 20);
// The pairs stay at multiples of their size, as before the header.
static_assert(sizeof(EntryMapHeader) % sizeof(EntryPair) == 0);

constexpr int32_t ENTRY_MAP_HEADER_SIZE = static_cast<int32_t>(sizeof(EntryMapHeader));
constexpr int32_t ENTRY_MAP_VERSION = 1;
// The tail of Nodes.Dat whose CRC identifies it: every build ends it with its own last lines,
// and reading it costs AddrFind one read however long the file is.
constexpr int32_t ENTRY_DATA_TAIL = 4096;

// What the header records of Nodes.Dat.
struct EntryDataIdentity {
    int32_t length;
    uint32_t crc;
};

// How the header and the files fit together.
enum EntryMapFit : int {
    ENTRY_MAP_FITS,
    ENTRY_MAP_UNMARKED,   // no header of this version: another file, or one from before it
    ENTRY_MAP_FOREIGN,    // written with another Nodes.Dat
    ENTRY_TEXT_FOREIGN,   // written with another Nodes.Ent
    ENTRY_MAP_WRONG_SIZE, // more or fewer pairs than the header counts
};

inline int32_t entry_load_le32(const unsigned char* p) {
    uint32_t v = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                 static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    return static_cast<int32_t>(v);
}

inline void entry_store_le32(unsigned char* p, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The CRC-32 (the polynomial of zip and Ethernet) of count bytes, continuing from crc (0 to
// start).
uint32_t entry_crc32(uint32_t crc, const unsigned char* bytes, int32_t count);

// Reads the open file's length and the CRC of its tail. False, errno set, when either fails.
bool entry_data_identity(int handle, EntryDataIdentity* identity);

void entry_map_header_make(EntryMapHeader* header, const EntryDataIdentity* data,
                           int32_t entry_length, int32_t pairs);

// Whether the header (the first count bytes of a Nodes.Map of map_length bytes) belongs to
// the files, checked in that order. On ENTRY_MAP_WRONG_SIZE *damaged_at is the first byte
// that is not a whole pair the header counts.
EntryMapFit entry_map_fit(const unsigned char* head, int32_t count, int32_t map_length,
                          const EntryDataIdentity* data, int32_t entry_length, int32_t* damaged_at);
