// The header of Nodes.Map: its bytes, the identity of Nodes.Dat that it records, and the check
// that the map, Nodes.Ent and Nodes.Dat were written together (the layout is in
// common/node_entries.h).
#include "common/node_entries.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/host_file.h"

namespace {

// Ties a map to the files it was written with. entry_data_identity reduces an open data file to
// its length and a checksum of its tail; entry_map_header_make stores that identity with the text
// file's length and the pair count, and entry_map_fit later compares a header read back with
// freshly taken values. Numbers pass through the little-endian helpers, so the bytes do not depend
// on the host's byte order.
constexpr unsigned char MAGIC[4] = {'E', 'M', 'a', 'p'};

// Entry n is byte n after eight shifts, low bit first, computed at compile time. For n = 128,
// seven plain shifts leave 1 and the eighth gives 0xEDB88320.
constexpr std::array<uint32_t, 256> CRC_TABLE = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}();

// The casts keep all 32 bits, so a CRC above 0x7FFFFFFF survives the signed helpers.
void store_u32(unsigned char* p, uint32_t value) {
    entry_store_le32(p, static_cast<int32_t>(value));
}

uint32_t load_u32(const unsigned char* p) {
    return static_cast<uint32_t>(entry_load_le32(p));
}

} // namespace

// The inversions on entry and exit cancel between calls, so bytes fed in pieces, each call given
// the last result, yield the CRC of one run.
uint32_t entry_crc32(uint32_t crc, const unsigned char* bytes, int32_t count) {
    crc = ~crc;
    for (int32_t i = 0; i < count; ++i)
        crc = CRC_TABLE[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// The buffer is static, so calls must not overlap. A file of 10000 bytes is read from offset 5904;
// identity is written only after a full read.
bool entry_data_identity(int handle, EntryDataIdentity* identity) {
    static unsigned char tail[ENTRY_DATA_TAIL];
    int32_t length = host_length(handle);
    if (length < 0) return false;
    int32_t count = length < ENTRY_DATA_TAIL ? length : ENTRY_DATA_TAIL;
    int32_t read = host_read_at(handle, length - count, tail, count);
    if (read != count) {
        // A file that shrank under the read is as unreadable as a failed one.
        if (read >= 0) errno = EIO;
        return false;
    }
    identity->length = length;
    identity->crc = entry_crc32(0, tail, count);
    return true;
}

void entry_map_header_make(EntryMapHeader* header, const EntryDataIdentity* data,
                           int32_t entry_length, int32_t pairs) {
    std::memcpy(header->magic, MAGIC, sizeof MAGIC);
    entry_store_le32(header->version, ENTRY_MAP_VERSION);
    entry_store_le32(header->data_length, data->length);
    store_u32(header->data_crc, data->crc);
    entry_store_le32(header->entry_length, entry_length);
    entry_store_le32(header->pairs, pairs);
}

// The order matters: the later fields mean something only once magic and version match.
// *damaged_at is set for ENTRY_MAP_WRONG_SIZE alone.
EntryMapFit entry_map_fit(const unsigned char* head, int32_t count, int32_t map_length,
                          const EntryDataIdentity* data, int32_t entry_length,
                          int32_t* damaged_at) {
    EntryMapHeader header;
    if (count < ENTRY_MAP_HEADER_SIZE) return ENTRY_MAP_UNMARKED;
    std::memcpy(&header, head, sizeof header);
    if (std::memcmp(header.magic, MAGIC, sizeof MAGIC) != 0 ||
        entry_load_le32(header.version) != ENTRY_MAP_VERSION)
        return ENTRY_MAP_UNMARKED;
    if (entry_load_le32(header.data_length) != data->length ||
        load_u32(header.data_crc) != data->crc)
        return ENTRY_MAP_FOREIGN;
    if (entry_load_le32(header.entry_length) != entry_length) return ENTRY_TEXT_FOREIGN;
    constexpr int32_t PAIR_SIZE = static_cast<int32_t>(sizeof(EntryPair));
    int32_t pairs = entry_load_le32(header.pairs);
    // A map of 60 bytes holds (60 - 24) / 8 = 4 pairs with 4 bytes over. Whether the header counts
    // 4 pairs or 6, the damage starts at 24 + 4 * 8 = 56.
    int32_t held = (map_length - ENTRY_MAP_HEADER_SIZE) / PAIR_SIZE;
    bool whole = (map_length - ENTRY_MAP_HEADER_SIZE) % PAIR_SIZE == 0;
    if (pairs >= 0 && held == pairs && whole) return ENTRY_MAP_FITS;
    // Past the pairs counted, or at the first one that is not all there.
    int32_t first_missing = held < pairs || pairs < 0 ? held : pairs;
    *damaged_at = ENTRY_MAP_HEADER_SIZE + first_missing * PAIR_SIZE;
    return ENTRY_MAP_WRONG_SIZE;
}
