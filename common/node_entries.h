// The two side files that keep each nodelist record's whole entry, as ListBuild writes them and
// AddrFind reads them. Nodes.Ent holds the entries: each stored nodelist line as it was read
// (trimmed, at most one piece of 510 characters), one CR LF line each, in the order of
// Nodes.Dat. Nodes.Map leads from a record to its entry: one EntryPair per record that has an
// entry, in the same order. Both files only grow at their ends, and so do the record addresses,
// so the pairs stay sorted by record and a binary search finds a record's pair without a second
// index. A point list's lines and macros have no entry and no pair.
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
