// The soundness check of a block image read from an index file. An index file is outside
// input: whatever it holds, the engine must not read or write past a block image or follow a
// link to a place where no block can be. A block that fails is reported as a read failure at
// its offset; a block written by the engine always passes.
#include <algorithm>
#include <cstring>

#include "index/index_int.h"

bool block_address_valid(int32_t address) {
    return address >= HEADER_SIZE && (address - HEADER_SIZE) % BLOCK_SIZE == 0;
}

namespace {

bool block_sound(const IndexBlock* block, int32_t offset) {
    // The root's address field is left over from creation or a collapse and means nothing.
    if (offset != 0 && block->address != offset) return false;
    int used = block->used;
    if (used < 0 || used > KEY_AREA_SIZE) return false;

    bool leaf = block->first_child == -1;
    if (!leaf && !block_address_valid(block->first_child)) return false;

    int off = 0;
    while (off < used) {
        if (used - off < ENTRY_OVERHEAD) return false;
        // The key's NUL must lie within the used bytes and at most MAX_KEY_LENGTH bytes on.
        const unsigned char* key = block->keys + off + ENTRY_OVERHEAD - 1;
        int span = std::min(used - off - (ENTRY_OVERHEAD - 1), MAX_KEY_LENGTH + 1);
        const void* nul = std::memchr(key, 0, static_cast<size_t>(span));
        if (nul == nullptr) return false;
        int length = static_cast<int>(static_cast<const unsigned char*>(nul) - key);

        int32_t child = entry_child(block, off);
        if (leaf ? child != -1 : !block_address_valid(child)) return false;
        off += length + ENTRY_OVERHEAD;
    }
    return true;
}

} // namespace

void block_check(const IndexBlock* block, int32_t offset) {
    if (!block_sound(block, offset)) index_fail(1, offset);
}
