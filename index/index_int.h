// Internals of the index engine: the block pool and the cache beneath it, the engine's working
// state, the byte helpers for packed entries, and the operations the public ones are built from.
// Included only by index/*.cpp and by tests.
#pragma once

#include <cstring>

#include "index/index.h"

// One buffer of the pool. A slot is empty when image.address is -1 and is found only by the
// pair (image.address, handle); handle 0 marks a slot whose block was released.
struct BlockSlot {
    int16_t dirty;
    int16_t handle;
    IndexBlock image;
};

struct BlockPool {
    BlockSlot slots[POOL_SLOTS];
};

// One block of the cache beneath the pool, found by (handle, address) through its hash chain;
// its image lies apart, at the same number, so that a lookup walks only these small records.
// Links hold an entry's number plus one, so that 0 ends a chain and zeroed memory is an empty
// cache.
struct CachedBlock {
    int32_t address;
    int16_t handle;     // 0 marks an entry that holds no block
    uint8_t dirty;      // newer than the file
    uint8_t checked;    // passed block_check since it last changed
    uint8_t referenced; // used since the clock hand last passed it
    int32_t next;       // the next entry of its hash chain, or of the free chain
};

constexpr int32_t CACHE_CHAINS = 2 * CACHE_CAPACITY;

struct BlockCache {
    int32_t used; // entries handed out so far; the rest have never held a block
    int32_t free; // the first entry of the free chain
    int32_t hand; // the entry the clock looks at next
    int32_t chains[CACHE_CHAINS];
    CachedBlock entries[CACHE_CAPACITY];
    IndexBlock images[CACHE_CAPACITY];
};

// The inner blocks' entry offsets kept for searching them by halves (index_search.cpp).
constexpr int TABLE_ENTRIES = KEY_AREA_SIZE / ENTRY_OVERHEAD;
constexpr int SEARCH_TABLES = 128;

struct SearchTable {
    int32_t address; // the block it is kept for, 0 for a root
    int16_t handle;
    int16_t count;  // entries in offsets; -1 until the block is met again
    int16_t sorted; // every key not above the next
    int16_t used;
    int16_t offsets[TABLE_ENTRIES];
    unsigned char keys[KEY_AREA_SIZE]; // the key area the offsets were taken from
};

// A file's length as the engine has made it, cached blocks not yet written counted.
struct FileEnd {
    int16_t handle; // 0 marks a free place
    int64_t length;
};
constexpr int FILE_ENDS = 8;

// Neighbours on disk that one transfer of a flush writes.
constexpr int32_t RUN_BLOCKS = 64;

// One engine's working state: the pool, the cache beneath it and the bookkeeping of the files
// it has open. Zeroed memory is a fresh engine, so that the engines lie in zeroed storage and
// cost no memory until used. One operation runs at a time on an engine; each thread works on
// the engine it chose, the first one until it chooses.
struct IndexEngine {
    BlockPool block_pool;
    IndexDesc* current_desc;
    IndexBlock* current_block;
    IndexBlock* other_block;
    int16_t current_slot;
    int16_t pool_ready;
    // Most blocks the cache holds, CACHE_DEFAULT while 0, up to CACHE_CAPACITY. Tests shrink it
    // to fill the cache; set it through index_cache_limit, or only while the cache is empty.
    int32_t cache_limit;
    // 1 once a block has been removed or freed. Until then every block the engine writes is
    // sound, for an insertion makes sound blocks of sound ones; a join or a rebalance in a
    // damaged tree can move a leaf's entries into an inner block, which only block_check finds.
    int16_t writes_unsound;
    FileEnd file_ends[FILE_ENDS];
    BlockCache block_cache;
    // Entry numbers of the blocks going out, sorted by file and offset, and the bytes of one
    // run of neighbours among them.
    int32_t write_order[CACHE_CAPACITY];
    unsigned char run_bytes[RUN_BLOCKS * BLOCK_SIZE];
    SearchTable search_tables[SEARCH_TABLES];
};

// The engine the calling thread works on.
extern thread_local IndexEngine* engine;

// Puts the calling thread's engine (its pool, its cache) and the limits back to their start
// values, for tests and fuzzers.
void index_engine_reset();

// Packed entries start at any byte of the key area: read and write their fields by bytes.
inline int32_t load_le32(const unsigned char* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void store_le32(unsigned char* p, int32_t v) {
    std::memcpy(p, &v, 4);
}

inline int32_t entry_child(const IndexBlock* b, int off) {
    return load_le32(b->keys + off);
}
inline int32_t entry_record(const IndexBlock* b, int off) {
    return load_le32(b->keys + off + 4);
}
inline const char* entry_key(const IndexBlock* b, int off) {
    return reinterpret_cast<const char*>(b->keys + off + 8);
}
inline int entry_length(const IndexBlock* b, int off) {
    return static_cast<int>(std::strlen(entry_key(b, off))) + ENTRY_OVERHEAD;
}
inline int entry_length(const IndexEntry* e) {
    return static_cast<int>(std::strlen(e->key)) + ENTRY_OVERHEAD;
}
inline unsigned char* desc_header_bytes(IndexDesc* d) {
    return reinterpret_cast<unsigned char*>(d) + offsetof(IndexDesc, root);
}

// Unsigned byte comparison of two keys, no case folding, no locale.
int key_compare(const char* a, const char* b);

// Block pool and file I/O.
void file_read_at(int32_t offset, void* buffer, int32_t count);
void file_write_at(int16_t handle, int32_t offset, const void* buffer, int32_t count);
int16_t file_create(const char* path);
int16_t file_open(const char* path);
void file_close(int16_t handle);
void index_flush(IndexDesc* desc);
void pool_forget(IndexDesc* desc);
void pool_init();
int16_t pool_find(int32_t address);
int16_t pool_next_slot();
void pool_load(int32_t address);
void pool_get(int32_t address);
void block_fetch(int16_t level, int32_t address);
void block_mark_dirty();
int32_t block_alloc();
void block_release(int32_t address, IndexBlock* image);
// The file's length in bytes, or -1; asked of the host only the first time.
int32_t file_length(int16_t handle);

// The cache beneath the pool. cache_load copies a block, checked, from the cache or the file;
// cache_flush writes the dirty blocks of one file (of every file for handle 0) in offset order;
// cache_forget drops a file's blocks, dirty or not.
void cache_load(int32_t address, IndexBlock* image);
void cache_flush(int16_t handle);
void cache_forget(int16_t handle);
void cache_reset();

// Checks a block read from a file: fails with index_fail(1, offset) unless used, the entries,
// their keys and the child links are those of a live block.
void block_check(const IndexBlock* block, int32_t offset);

// True for an offset of the form 1030 + 1024 * k, the only places a block can live.
bool block_address_valid(int32_t address);

// Forgets the entry offsets kept for searching inner blocks.
void search_tables_reset();

// Entry operations on current_block; each stores its result as the current level's position.
void entry_copy(void* destination, const void* source);
int16_t step_forward(int16_t position);
int16_t entry_before(int16_t offset);
int16_t step_back(int16_t position);
int16_t entry_last();
int block_search(const IndexEntry* entry, int16_t* pos, int16_t* prev);
int16_t descend(const IndexEntry* entry, IndexDesc* desc, int16_t lookup);

// Insertion.
int16_t insert_upward(IndexEntry* entry, IndexDesc* desc);
void place_entry(int16_t level, IndexEntry* entry);
void block_split(int16_t level, IndexEntry* entry, IndexEntry* promoted);
void block_insert_entry(IndexBlock* block, const IndexEntry* entry, int16_t offset);
void block_open_gap(IndexBlock* block, int16_t offset, int16_t count);
void block_close_gap(IndexBlock* block, int16_t offset, int16_t count);

// Removal.
int16_t find_exact(IndexEntry* entry, IndexDesc* desc);
void block_remove_entry(IndexBlock* block, int16_t offset);
void entry_replace(IndexEntry* entry);
int16_t block_rebalance(int32_t address, int16_t used);
