// Damaged index files: every block image that could lead the engine outside a block or to a
// place where no block lives is a read failure at its offset; sound blocks pass untouched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/index/block_files.h"

namespace {

struct RawEntry {
    int32_t child;
    std::string key;
};

// Packs entries as the engine would; used is their total unless a damaged value is asked for.
IndexBlock raw_block(int32_t address, int32_t first_child, const std::vector<RawEntry>& entries,
                     int used = -1) {
    std::vector<PackedEntry> packed;
    int off = 0;
    for (const RawEntry& e : entries) {
        packed.push_back({e.key, 1000 + off, e.child});
        off += static_cast<int>(e.key.size()) + ENTRY_OVERHEAD;
    }
    IndexBlock b = pack_block(address, first_child, packed);
    if (used >= 0) b.used = static_cast<int16_t>(used);
    return b;
}

const int32_t at = HEADER_SIZE; // the block under test lives at 1030
const int32_t inner = HEADER_SIZE + BLOCK_SIZE;

struct DamageCase {
    const char* what;
    IndexBlock block;
};

std::vector<DamageCase> damaged_blocks() {
    IndexBlock no_nul = raw_block(at, -1, {{-1, "ABC"}, {-1, "DEF"}});
    no_nul.used = static_cast<int16_t>(no_nul.used - 1); // the last key runs into used
    IndexBlock overhang = raw_block(at, -1, {{-1, "ABC"}});
    overhang.used = 5;
    return {
        {"used 2000", raw_block(at, -1, {{-1, "A"}}, 2000)},
        {"used negative", raw_block(at, -1, {}, 0xFFFF)},
        {"key without NUL", no_nul},
        {"entry shorter than its overhead", overhang},
        {"key of 100 characters", raw_block(at, -1, {{-1, std::string(100, 'K')}})},
        {"leaf with an inner child", raw_block(at, -1, {{-1, "A"}, {inner, "B"}})},
        {"inner block with a leaf child", raw_block(at, inner, {{inner, "A"}, {-1, "B"}})},
        {"child not of the block form", raw_block(at, inner, {{inner + 1, "A"}})},
        {"first_child inside the header", raw_block(at, 0, {{inner, "A"}})},
        {"first_child of a freed block", raw_block(at, -2, {})},
    };
}

std::vector<DamageCase> sound_blocks() {
    std::vector<RawEntry> full(9, RawEntry{-1, std::string(99, 'a')});
    full.push_back({-1, std::string(33, 'b')}); // 9 * 108 + 42 = 1014
    return {
        {"empty leaf", raw_block(at, -1, {})},
        {"key of 99 characters", raw_block(at, -1, {{-1, std::string(99, 'K')}})},
        {"empty key", raw_block(at, -1, {{-1, ""}, {-1, "B"}})},
        {"used exactly 1014", raw_block(at, -1, full)},
        {"inner block", raw_block(at, inner, {{inner + BLOCK_SIZE, "A"}, {inner, "B"}})},
    };
}

Bytes file_with(const IndexBlock& root, const IndexBlock& block) {
    Bytes bytes = index_image(2);
    std::memcpy(bytes.data(), &root, sizeof root);
    std::memcpy(bytes.data() + at, &block, sizeof block);
    return bytes;
}

const IndexBlock empty_root = raw_block(0, -1, {});

TEST_F(BlockFileTest, DamagedPoolBlockIsAReadFailureAtItsOffset) {
    static IndexDesc desc;
    const std::string path = file("damaged.ndx");
    std::vector<DamageCase> cases = damaged_blocks();
    cases.push_back({"address not its offset", raw_block(at + BLOCK_SIZE, -1, {{-1, "A"}})});
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path, file_with(empty_root, c.block));
        EXPECT_INDEX_FAIL(
            {
                index_open(path.c_str(), &desc, 0);
                block_fetch(1, at);
            },
            "\n  ERROR WHILE READING FILE - Record Number 1030\n");
    }
}

TEST_F(BlockFileTest, DamagedRootIsAReadFailureAtOpen) {
    static IndexDesc desc;
    const std::string path = file("root.ndx");
    for (DamageCase c : damaged_blocks()) {
        SCOPED_TRACE(c.what);
        c.block.address = 0;
        write_file(path, file_with(c.block, empty_root));
        EXPECT_INDEX_FAIL(index_open(path.c_str(), &desc, 0),
                          "\n  ERROR WHILE READING FILE - Record Number 0\n");
    }
}

TEST_F(BlockFileTest, SoundBlocksPass) {
    static IndexDesc desc;
    const std::string path = file("sound.ndx");
    for (const DamageCase& c : sound_blocks()) {
        SCOPED_TRACE(c.what);
        // The root's address field may hold anything.
        IndexBlock root = c.block;
        root.address = 0x12345678;
        write_file(path, file_with(root, c.block));
        index_engine_reset();
        ASSERT_EQ(index_open(path.c_str(), &desc, 0), 1);
        EXPECT_EQ(std::memcmp(&desc.root, &root, sizeof root), 0);
        block_fetch(1, at);
        EXPECT_EQ(std::memcmp(engine->current_block, &c.block, sizeof c.block), 0);
        index_close(&desc);
    }
}

TEST_F(BlockFileTest, FreeListHeadThatIsNoBlockIsAReadFailure) {
    static IndexDesc desc;
    const std::string path = file("free.ndx");
    for (int32_t head : {0, 1029, at + 1, at + BLOCK_SIZE * 7 + 512, at + BLOCK_SIZE * 7, -2}) {
        SCOPED_TRACE(head);
        Bytes bytes = index_image(1);
        std::memcpy(bytes.data() + 1024, &head, 4);
        write_file(path, bytes);
        EXPECT_INDEX_FAIL(
            {
                index_open(path.c_str(), &desc, 0);
                block_alloc();
            },
            "\n  ERROR WHILE READING FILE - Record Number " + std::to_string(head) + "\n");
    }
}

// The head of the list, and every link after it, must be a freed block: one that is still in
// the tree would get a second block at its address and a second slot in the pool.
TEST_F(BlockFileTest, FreeListThatLeadsToALiveBlockIsAReadFailure) {
    static IndexDesc desc;
    const std::string path = file("live.ndx");
    Bytes bytes = index_image(2);
    const int32_t head = block_at(1);
    std::memcpy(bytes.data() + 1024, &head, 4);
    write_file(path, bytes);
    EXPECT_INDEX_FAIL(
        {
            index_open(path.c_str(), &desc, 0);
            block_alloc();
        },
        "\n  ERROR WHILE READING FILE - Record Number 2054\n");

    // A freed block that links to itself: once taken and written, it is live.
    IndexBlock freed = tagged_block(block_at(0), 7);
    freed.first_child = -2;
    freed.address = block_at(0);
    std::memcpy(bytes.data() + block_at(0), &freed, sizeof freed);
    const int32_t first = block_at(0);
    std::memcpy(bytes.data() + 1024, &first, 4);
    write_file(path, bytes);
    EXPECT_INDEX_FAIL(
        {
            index_open(path.c_str(), &desc, 0);
            const int32_t taken = block_alloc();
            if (taken != first) std::exit(3);
            const IndexBlock live = tagged_block(taken, 8);
            file_write_at(desc.handle, taken, &live, BLOCK_SIZE);
            block_alloc();
        },
        "\n  ERROR WHILE READING FILE - Record Number 1030\n");
}

} // namespace
