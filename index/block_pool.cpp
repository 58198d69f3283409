// The engine's storage layer: the engines, the error sink, opening, creating and closing an
// index, the eight-slot block pool shared by the indexes open on one engine (write-back,
// round-robin replacement), and the free list of blocks. Below the pool, block_cache.cpp does the
// file I/O.
//
// The root never enters the pool: it lives in the IndexDesc and moves with the header.
#include <cstdio>
#include <cstdlib>

#include "index/index_int.h"
#include "platform/host_file.h"

int16_t split_limit = 1014;
int16_t combine_limit = 507;

namespace {

// Zeroed storage: an engine's pages cost memory only once it is used.
IndexEngine engines[INDEX_ENGINES];

constexpr const char* fail_messages[] = {
    "ERROR - CANNOT OPEN/CLOSE FILE",
    "ERROR WHILE READING FILE",
    "ERROR WHILE WRITING FILE",
};

// Handle 0 marks a dropped slot and the descriptor holds 16 bits, so only 1 to 32767 will do.
int16_t handle_or_fail(int handle) {
    if (handle < 1 || handle > INT16_MAX) {
        if (handle > 0) host_close(handle);
        index_fail(0, 0);
    }
    return static_cast<int16_t>(handle);
}

// The pool outlives every index, so only the first open or create of a run empties it.
void pool_prepare() {
    if (engine->pool_ready) return;
    pool_init();
    engine->pool_ready = 1;
}

void slot_write_back(BlockSlot* slot) {
    file_write_at(slot->handle, slot->image.address, &slot->image, BLOCK_SIZE);
    slot->dirty = 0;
}

} // namespace

thread_local IndexEngine* engine = &engines[0];
thread_local void (*index_fail_handler)(int code, int32_t number) = nullptr;

void index_engine_use(int number) {
    engine = &engines[number];
}

void index_engine_reset() {
    std::memset(&engine->block_pool, 0, sizeof engine->block_pool);
    engine->current_desc = nullptr;
    engine->current_block = nullptr;
    engine->other_block = nullptr;
    engine->current_slot = 0;
    engine->pool_ready = 0;
    cache_reset();
    search_tables_reset();
    split_limit = 1014;
    combine_limit = 507;
}

void index_fail(int code, int32_t number) {
    if (index_fail_handler) index_fail_handler(code, number);
    std::printf("\n  %s - Record Number %ld\n", fail_messages[code], static_cast<long>(number));
    std::exit(1);
}

// A handle closed outside the engine (a fuzzer leaving by longjmp) may come back: none of the
// blocks cached under its number belongs to the new file.
int16_t file_create(const char* path) {
    int16_t handle = handle_or_fail(host_create(path));
    cache_forget(handle);
    return handle;
}

int16_t file_open(const char* path) {
    int16_t handle = handle_or_fail(host_open(path));
    cache_forget(handle);
    return handle;
}

void file_close(int16_t handle) {
    if (host_close(handle) < 0) index_fail(2, 0);
}

int16_t index_open(const char* path, IndexDesc* desc, int16_t duplicates) {
    engine->current_desc = desc;
    desc->handle = file_open(path);
    desc->root_dirty = 0;
    desc->duplicates = duplicates;
    file_read_at(0, desc_header_bytes(desc), HEADER_SIZE);
    block_check(&desc->root, 0);
    pool_prepare();
    return 1;
}

int16_t index_create(const char* path, IndexDesc* desc, int16_t duplicates) {
    engine->current_desc = desc;
    desc->handle = file_create(path);
    desc->duplicates = duplicates;
    desc->root_dirty = 0;
    desc->levels = 1;
    desc->free_list = -1;
    desc->level = 0;
    desc->path[0].block = 0;
    desc->path[0].offset = -1;
    desc->root.address = 0;
    desc->root.used = 0;
    desc->root.first_child = -1;
    file_write_at(desc->handle, 0, desc_header_bytes(desc), HEADER_SIZE);
    pool_prepare();
    return 1;
}

int16_t index_close(IndexDesc* desc) {
    index_flush(desc);
    pool_forget(desc);
    cache_forget(desc->handle);
    file_close(desc->handle);
    return 1;
}

void index_release(IndexDesc* desc) {
    index_flush(desc);
    pool_forget(desc);
    cache_forget(desc->handle);
    host_close(desc->handle);
}

void index_flush(IndexDesc* desc) {
    if (desc->root_dirty) {
        file_write_at(desc->handle, 0, desc_header_bytes(desc), HEADER_SIZE);
        desc->root_dirty = 0;
    }
    for (BlockSlot& slot : engine->block_pool.slots)
        if (slot.handle == desc->handle && slot.dirty) slot_write_back(&slot);
    cache_flush(desc->handle);
}

void pool_forget(IndexDesc* desc) {
    for (BlockSlot& slot : engine->block_pool.slots)
        if (slot.handle == desc->handle) slot.image.address = -1;
}

void pool_init() {
    for (BlockSlot& slot : engine->block_pool.slots) {
        slot.dirty = 0;
        slot.image.address = -1;
    }
}

int16_t pool_find(int32_t address) {
    for (int16_t s = 0; s < POOL_SLOTS; s++) {
        const BlockSlot& slot = engine->block_pool.slots[s];
        if (slot.image.address == address && slot.handle == engine->current_desc->handle) {
            engine->current_slot = s;
            return 1;
        }
    }
    return -1;
}

int16_t pool_next_slot() {
    int16_t s = static_cast<int16_t>((engine->current_slot + 1) % POOL_SLOTS);
    BlockSlot* slot = &engine->block_pool.slots[s];
    // The block goes back to its own file, which need not be the current one.
    if (slot->dirty) slot_write_back(slot);
    slot->handle = engine->current_desc->handle;
    slot->dirty = 0;
    return s;
}

void pool_load(int32_t address) {
    engine->current_slot = pool_next_slot();
    cache_load(address, &engine->block_pool.slots[engine->current_slot].image);
}

void pool_get(int32_t address) {
    if (pool_find(address) < 0) pool_load(address);
    engine->current_block = &engine->block_pool.slots[engine->current_slot].image;
}

void block_fetch(int16_t level, int32_t address) {
    // Child links of a damaged file may form a cycle or lead too deep: never index past path.
    if (level < 0 || level >= MAX_LEVELS) index_fail(1, address);
    // A block met again below itself is a cycle, even one that a walk leaves before the depth
    // runs out; a change at one level would leave the offset of the other pointing nowhere.
    for (int16_t above = 1; above < level; above++)
        if (engine->current_desc->path[above].block == address) index_fail(1, address);
    if (level == 0)
        engine->current_block = &engine->current_desc->root;
    else
        pool_get(address);
    engine->current_desc->path[level].block = engine->current_block->address;
}

void block_mark_dirty() {
    if (engine->current_block == &engine->current_desc->root)
        engine->current_desc->root_dirty = 1;
    else
        engine->block_pool.slots[engine->current_slot].dirty = 1;
}

int32_t block_alloc() {
    int32_t head = engine->current_desc->free_list;
    if (head != -1) {
        if (!block_address_valid(head)) index_fail(1, head);
        // The link, and first_child to prove the block free: a damaged list that leads to a
        // live block would give one address to two blocks, and the pool two slots for it.
        unsigned char freed[offsetof(IndexBlock, keys)];
        file_read_at(head, freed, sizeof freed);
        if (load_le32(freed + offsetof(IndexBlock, first_child)) != -2) index_fail(1, head);
        engine->current_desc->free_list = load_le32(freed);
        engine->current_desc->root_dirty = 1;
        return head;
    }
    int32_t length = file_length(engine->current_desc->handle);
    if (length < 0) index_fail(1, 0);
    return length;
}

void block_release(int32_t address, IndexBlock* image) {
    engine->writes_unsound = 1;
    image->first_child = -2;
    image->address = engine->current_desc->free_list;
    file_write_at(engine->current_desc->handle, address, image, BLOCK_SIZE);
    engine->current_desc->free_list = address;
    engine->current_desc->root_dirty = 1;
}
