// Key search: the key order, the small steps over the packed entries of current_block, the
// search of one block, the descent from the root that fills the descriptor's path, and the
// public lookup index_find.
//
// Every entry step stores its result as the position of the current level as well as
// returning it: the traversal and the insertion read the position back from the path.
//
// Every descent passes through the same few inner blocks, so the second time one is met its
// entry offsets are kept in a table and it is searched by halves from then on. A table serves
// only a key area holding exactly the bytes it was taken from, and only one whose keys are in
// order (a damaged file's may not be), so the halving finds the very entry the scan would.
#include "index/index_int.h"

namespace {

SearchTable* table_of(int16_t handle, int32_t address) {
    const uint32_t mixed =
        static_cast<uint32_t>(address / BLOCK_SIZE) ^ (static_cast<uint32_t>(handle) << 20);
    return &engine->search_tables[mixed * 2654435761u >> 25];
}
static_assert(SEARCH_TABLES == 1 << (32 - 25));

void table_build(SearchTable* table, const IndexBlock* block) {
    table->used = block->used;
    std::memcpy(table->keys, block->keys, static_cast<size_t>(block->used));
    table->count = 0;
    table->sorted = 1;
    for (int off = 0; off < block->used; off += entry_length(block, off)) {
        if (table->count == TABLE_ENTRIES) {
            table->sorted = 0;
            break;
        }
        if (table->count > 0 && key_compare(entry_key(block, table->offsets[table->count - 1]),
                                            entry_key(block, off)) > 0)
            table->sorted = 0;
        table->offsets[table->count++] = static_cast<int16_t>(off);
    }
}

// The table to search current_block by, or nullptr: a leaf, a block met for the first time
// (most leaves and inner blocks of a large tree are met once while they stay in the pool),
// keys out of order.
const SearchTable* current_table() {
    const IndexBlock* block = engine->current_block;
    if (block->first_child == -1) return nullptr;
    const int16_t handle = engine->current_desc->handle;
    const int32_t address = block == &engine->current_desc->root ? 0 : block->address;
    SearchTable* table = table_of(handle, address);
    if (table->handle != handle || table->address != address) {
        table->handle = handle;
        table->address = address;
        table->count = -1;
        return nullptr;
    }
    if (table->count < 0 || table->used != block->used ||
        std::memcmp(table->keys, block->keys, static_cast<size_t>(block->used)) != 0)
        table_build(table, block);
    return table->sorted ? table : nullptr;
}

// block_search by halves: the first entry not below the key is the one the scan stops at.
int table_search(const SearchTable* table, const IndexEntry* entry, int16_t* pos, int16_t* prev) {
    int low = 0;
    int high = table->count;
    while (low < high) {
        const int middle = (low + high) / 2;
        if (key_compare(entry->key, entry_key(engine->current_block, table->offsets[middle])) > 0)
            low = middle + 1;
        else
            high = middle;
    }
    *prev = low > 0 ? table->offsets[low - 1] : static_cast<int16_t>(-1);
    const int at = low < table->count ? low : low - 1;
    const int result =
        at < 0 ? 1 : key_compare(entry->key, entry_key(engine->current_block, table->offsets[at]));
    *pos = result == 0 ? table->offsets[low] : *prev;
    return result;
}

void position_store(int16_t position) {
    engine->current_desc->path[engine->current_desc->level].offset = position;
}

// The last entry of the block that begins before p, walking from offset 0; -1 when none.
int16_t block_entry_before(const IndexBlock* block, int p) {
    int16_t before = -1;
    int off = 0;
    while (off < p && off < block->used) {
        before = static_cast<int16_t>(off);
        off += entry_length(block, off);
    }
    return before;
}

} // namespace

int key_compare(const char* a, const char* b) {
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    while (*x != 0 && *x == *y) {
        x++;
        y++;
    }
    return static_cast<int>(*x) - static_cast<int>(*y);
}

void entry_copy(void* destination, const void* source) {
    // An IndexEntry and a packed entry share their layout, so one copy serves both ways.
    const char* key = static_cast<const char*>(source) + ENTRY_OVERHEAD - 1;
    std::memcpy(destination, source, std::strlen(key) + ENTRY_OVERHEAD);
}

int16_t step_forward(int16_t position) {
    if (position == -1)
        position = 0;
    else if (position >= 0 && position < engine->current_block->used)
        position = static_cast<int16_t>(position + entry_length(engine->current_block, position));
    position_store(position);
    return position;
}

int16_t entry_before(int16_t offset) {
    int16_t before = block_entry_before(engine->current_block, offset);
    position_store(before);
    return before;
}

int16_t step_back(int16_t position) {
    if (position > 0) return entry_before(position);
    position_store(-1);
    return -1;
}

int16_t entry_last() {
    return entry_before(engine->current_block->used);
}

void search_tables_reset() {
    std::memset(engine->search_tables, 0, sizeof engine->search_tables);
}

int block_search(const IndexEntry* entry, int16_t* pos, int16_t* prev) {
    if (const SearchTable* table = current_table()) {
        const int result = table_search(table, entry, pos, prev);
        position_store(*pos);
        return result;
    }
    *prev = -1;
    int result = 1;
    int p = 0;
    while (p < engine->current_block->used) {
        result = key_compare(entry->key, entry_key(engine->current_block, p));
        if (result <= 0) break;
        *prev = static_cast<int16_t>(p);
        p += entry_length(engine->current_block, p);
    }
    *pos = result == 0 ? static_cast<int16_t>(p) : *prev;
    position_store(*pos);
    return result;
}

int16_t descend(const IndexEntry* entry, IndexDesc* desc, int16_t lookup) {
    engine->current_desc = desc;
    int16_t met = 0;
    bool remembered = false;
    int32_t remembered_block = 0;
    int16_t remembered_level = 0;
    int16_t remembered_pos = -1;
    int last_result = 1;

    int32_t block = 0;
    int16_t level = 0;
    while (block != -1) {
        // block_fetch refuses a level beyond path before anything is stored there.
        block_fetch(level, block);
        desc->level = level;
        int16_t pos;
        int16_t prev;
        last_result = block_search(entry, &pos, &prev);
        if (last_result == 0) met = 1;
        if (met && lookup && !desc->duplicates) return met;
        if (last_result == 0 && desc->duplicates) {
            // Earlier equal keys can only lie left of the block's first equal entry.
            remembered = true;
            remembered_block = block;
            remembered_level = level;
            remembered_pos = pos;
            pos = prev;
        }
        block = pos == -1 ? engine->current_block->first_child
                          : entry_child(engine->current_block, pos);
        desc->path[level].offset = pos;
        level++;
    }

    if (lookup && remembered) {
        if (last_result != 0) {
            block_fetch(remembered_level, remembered_block);
            desc->level = remembered_level;
        }
        desc->path[remembered_level].offset = remembered_pos;
    }
    return met;
}

int16_t index_find(IndexEntry* entry, IndexDesc* desc) {
    if (!descend(entry, desc, 1)) return 0;
    entry_copy(entry, engine->current_block->keys + desc->path[desc->level].offset);
    return 1;
}
