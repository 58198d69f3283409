// The index engine: B-tree files of variable-length text keys, each key carrying a 32-bit
// record address that the engine stores and hands back untouched.
//
// A file is a 1030-byte header holding the root block, followed by 1024-byte blocks whose
// file offset is their address. All integers on disk are little-endian. The records below are
// the file: their field order, sizes and offsets are fixed and checked at compile time.
//
// Every operation takes the caller's IndexEntry first and IndexDesc second and returns
// 1 (success), 0 (not found or refused) or -2 (no entry in that direction). I/O failures are
// never returned: they end the program with a fixed message (index_fail).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "index files are little-endian and are read by overlaying these records");

constexpr int BLOCK_SIZE = 1024;
constexpr int HEADER_SIZE = 1030;
constexpr int KEY_AREA_SIZE = 1014;
constexpr int ENTRY_OVERHEAD = 9;
constexpr int MAX_KEY_LENGTH = 99;
constexpr int POOL_SLOTS = 8;
constexpr int MAX_LEVELS = 8;

// Most block images the cache beneath the pool can hold (32 MiB), and how many it holds unless
// told otherwise (16 MiB: a list of 1M lines builds as fast as with twice that).
constexpr int32_t CACHE_CAPACITY = 32768;
constexpr int32_t CACHE_DEFAULT = 16384;

// Most bytes of packed entries a block may hold, and the fill below which a non-root block is
// rebalanced after a removal. Variables, not constants: tests shrink them to grow deep trees.
extern int16_t split_limit;
extern int16_t combine_limit;

#pragma pack(push, 1)

// A block image, 1024 bytes.
//   offset  size  field
//        0     4  address      the block's own file offset (free-list link once freed)
//        4     2  used         bytes of keys holding packed entries, 0 to 1014
//        6     4  first_child  block of the keys before the first entry; -1 leaf, -2 freed
//       10  1014  keys         packed entries back to back: child 4, record 4, key + NUL
struct IndexBlock {
    int32_t address;
    int16_t used;
    int32_t first_child;
    unsigned char keys[KEY_AREA_SIZE];
};

// The header at file offset 0, 1030 bytes.
//   offset  size  field
//        0  1024  root       the root block image; its address field means nothing
//     1024     4  free_list  offset of the first freed block, -1 when none
//     1028     2  levels     levels of the tree, 1 while the root is the only block
struct IndexHeader {
    IndexBlock root;
    int32_t free_list;
    int16_t levels;
};

#pragma pack(pop)

static_assert(sizeof(IndexBlock) == BLOCK_SIZE);
static_assert(offsetof(IndexBlock, address) == 0);
static_assert(offsetof(IndexBlock, used) == 4);
static_assert(offsetof(IndexBlock, first_child) == 6);
static_assert(offsetof(IndexBlock, keys) == 10);
static_assert(BLOCK_SIZE - offsetof(IndexBlock, keys) == KEY_AREA_SIZE);
static_assert(sizeof(IndexHeader) == HEADER_SIZE);
static_assert(offsetof(IndexHeader, root) == 0);
static_assert(offsetof(IndexHeader, free_list) == 1024);
static_assert(offsetof(IndexHeader, levels) == 1028);

// The caller's carrier of one entry, laid out like a packed entry so that an entry moves
// between block and carrier as one copy of strlen(key) + 9 bytes.
struct IndexEntry {
    int32_t child;  // stored child on output; index_insert sets it to -1
    int32_t record; // the record address
    char key[MAX_KEY_LENGTH + 1];
};

static_assert(offsetof(IndexEntry, child) == 0);
static_assert(offsetof(IndexEntry, record) == 4);
static_assert(offsetof(IndexEntry, key) == ENTRY_OVERHEAD - 1);
static_assert(sizeof(IndexEntry) == 108);

// One level of the descent from the root to the current entry.
struct PathStep {
    int32_t block;  // file offset of the block at this level (unused for the root)
    int16_t offset; // entry offset in its keys; -1 before the first entry; used after the last
};

// One open index. The caller owns it; root, free_list and levels lie together in header
// order, so the header moves between file and descriptor as one 1030-byte transfer.
struct IndexDesc {
    int16_t handle;
    int16_t root_dirty;
    int16_t level;
    int16_t duplicates;
    PathStep path[MAX_LEVELS];
    IndexBlock root;
    int32_t free_list;
    int16_t levels;
};

static_assert(offsetof(IndexDesc, free_list) == offsetof(IndexDesc, root) + sizeof(IndexBlock));
static_assert(offsetof(IndexDesc, levels) == offsetof(IndexDesc, free_list) + 4);
static_assert(offsetof(IndexDesc, levels) + 2 - offsetof(IndexDesc, root) == HEADER_SIZE);

// Every failure ends the program with status 1 after its message, "  <text> - Record Number
// <offset>". When set, the calling thread's handler is called first, with the message's code (0
// open/close, 1 read, 2 write) and the offset: a program reports the failure in its own form and
// ends itself, a fuzzer leaves by longjmp; a handler that returns lets the message print.
extern thread_local void (*index_fail_handler)(int code, int32_t number);
// Ends the program with the message of that failure, as the engine does: also for a failure
// that another thread met and left to this one to report.
[[noreturn]] void index_fail(int code, int32_t number);

// Engines: each has a pool, a cache and a bookkeeping of open files of its own, so that indexes
// open on different engines can be worked on by different threads at once. A thread works on
// engine 0 until it chooses another (0 to INDEX_ENGINES - 1); an index is opened, used and
// closed on one engine, by one thread at a time.
constexpr int INDEX_ENGINES = 3;
void index_engine_use(int number);

// Bounds the block cache beneath the pool, which the indexes open on the calling thread's engine
// share, at blocks images (clamped to 1 to CACHE_CAPACITY). Blocks it holds are written back to
// their files first.
void index_cache_limit(int32_t blocks);

// Opening and closing.
int16_t index_open(const char* path, IndexDesc* desc, int16_t duplicates);
int16_t index_create(const char* path, IndexDesc* desc, int16_t duplicates);
int16_t index_close(IndexDesc* desc);
// Closes an index that was only read: a failed close has lost nothing then, so it is no
// failure. Anything left to write is still written first, a failure of that ending the run.
void index_release(IndexDesc* desc);

// Lookup: 1 and the stored entry copied over entry, or 0 with entry untouched.
int16_t index_find(IndexEntry* entry, IndexDesc* desc);

// Insertion: 1 added; 0 refused (no duplicates and the key is present, or the tree would
// need more than MAX_LEVELS levels); nothing changes on 0.
int16_t index_insert(IndexEntry* entry, IndexDesc* desc);

// Traversal in key order from the descriptor's position.
int16_t index_first(IndexEntry* entry, IndexDesc* desc);
int16_t index_last(IndexEntry* entry, IndexDesc* desc);
int16_t index_next(IndexEntry* entry, IndexDesc* desc);
int16_t index_prev(IndexEntry* entry, IndexDesc* desc);
int16_t index_locate(IndexEntry* entry, IndexDesc* desc);

// Removal by key (and record, in an index with duplicates): 1 removed, 0 no match.
int16_t index_remove(IndexEntry* entry, IndexDesc* desc);
