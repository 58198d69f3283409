// The storage layer: the empty header, opening failures, the round-robin pool with its
// write-back to the owning file, closing one index among two, and the free list.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/index/block_files.h"

namespace {

// Drives the block engine directly on small index files and compares its state, and the bytes on
// disk, with worked-out values. Most tests write an image, open it, which also makes that index
// the current one, fetch or change blocks, then flush or close before reading the file back. The
// pool and the current block and slot are shared through engine, so the order of loads decides
// where each block lands. slot_of matches handle and offset together, because two files hold
// blocks at the same offsets, and gives -1 when no slot has the block. Statements expected to fail
// run in a child process and leave this one's engine as it was.
int slot_of(IndexDesc* desc, int32_t address) {
    for (int s = 0; s < POOL_SLOTS; s++)
        if (engine->block_pool.slots[s].handle == desc->handle &&
            engine->block_pool.slots[s].image.address == address)
            return s;
    return -1;
}

TEST_F(BlockFileTest, CreateThenCloseWritesExactlyTheEmptyHeader) {
    static IndexDesc desc;
    const std::string path = file("empty.ndx");
    write_file(path, Bytes(5000, 0xAB)); // an existing file is truncated
    ASSERT_EQ(index_create(path.c_str(), &desc, 1), 1);
    EXPECT_EQ(desc.level, 0);
    EXPECT_EQ(desc.path[0].block, 0);
    EXPECT_EQ(desc.path[0].offset, -1);
    EXPECT_EQ(desc.root_dirty, 0);
    ASSERT_EQ(index_close(&desc), 1);

    Bytes expected(HEADER_SIZE, 0);
    // Little-endian fields in file order: address 0 in four bytes, used 0 in two, first_child -1
    // in four. The end array is free_list -1 and levels 1. The key area between them must be zero,
    // and the length of 1030 shows that nothing remains of the 5000 old bytes.
    const unsigned char start[] = {0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    const unsigned char end[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00};
    std::memcpy(expected.data(), start, sizeof start);
    std::memcpy(expected.data() + 1024, end, sizeof end);
    EXPECT_EQ(file_bytes(path), expected);
}

TEST_F(BlockFileTest, OpenReadsTheHeaderAndKeepsThePosition) {
    static IndexDesc desc;
    Bytes image = index_image(2);
    image[1024] = 0x06; // free_list 1030 + 1024 = 0x806
    image[1025] = 0x08;
    image[1026] = image[1027] = 0;
    // levels takes two bytes from 1028. The high byte is still 0 from index_image, so the field
    // reads as 3.
    image[1028] = 3;
    const std::string path = file("open.ndx");
    write_file(path, image);
    // The position is set before the open, to a block the file does not have: 4102 is block_at(3),
    // while two blocks end at 3078. Finding it unchanged shows that opening fills the header
    // fields but neither resets nor checks level and path.
    desc.level = 5;
    desc.path[5] = {4102, 17};
    ASSERT_EQ(index_open(path.c_str(), &desc, 1), 1);
    EXPECT_EQ(engine->current_desc, &desc);
    EXPECT_GT(desc.handle, 0);
    EXPECT_EQ(desc.duplicates, 1);
    EXPECT_EQ(desc.free_list, block_at(1));
    EXPECT_EQ(desc.levels, 3);
    EXPECT_EQ(desc.level, 5);
    EXPECT_EQ(desc.path[5].block, 4102);
    EXPECT_EQ(desc.path[5].offset, 17);
    EXPECT_EQ(engine->pool_ready, 1);
    index_close(&desc);
}

TEST_F(BlockFileTest, OpenFailuresEndTheProgramWithTheirMessages) {
    static IndexDesc desc;
    const std::string missing = file("missing.ndx");
    EXPECT_INDEX_FAIL(index_open(missing.c_str(), &desc, 0),
                      "\n  ERROR - CANNOT OPEN/CLOSE FILE - Record Number 0\n");

    const std::string empty = file("empty.ndx");
    write_file(empty, {});
    EXPECT_INDEX_FAIL(index_open(empty.c_str(), &desc, 0),
                      "\n  ERROR WHILE READING FILE - Record Number 0\n");

    const std::string short_header = file("short.ndx");
    // One byte short of a header, 1029 instead of 1030: a partial read has to fail just as the
    // empty file does.
    Bytes header = index_image(0);
    header.pop_back();
    write_file(short_header, header);
    EXPECT_INDEX_FAIL(index_open(short_header.c_str(), &desc, 0),
                      "\n  ERROR WHILE READING FILE - Record Number 0\n");

    const std::string in_missing_dir = file("no/such/dir.ndx");
    EXPECT_INDEX_FAIL(index_create(in_missing_dir.c_str(), &desc, 0),
                      "\n  ERROR - CANNOT OPEN/CLOSE FILE - Record Number 0\n");
}

TEST_F(BlockFileTest, WriteAndReadFailuresNameTheOffset) {
    static IndexDesc desc;
    // On Linux this device accepts an open but refuses written data for lack of space, so creation
    // gets past the open and fails on its first header write, at offset 0. Systems without it skip
    // the check.
    if (access("/dev/full", W_OK) == 0) {
        EXPECT_INDEX_FAIL(index_create("/dev/full", &desc, 0),
                          "\n  ERROR WHILE WRITING FILE - Record Number 0\n");
    }

    const std::string path = file("two.ndx");
    write_file(path, index_image(2));
    // Two blocks end at 1030 + 2 * 1024 = 3078, so this offset has the form of a block address but
    // no bytes behind it.
    EXPECT_INDEX_FAIL(
        {
            index_open(path.c_str(), &desc, 0);
            block_fetch(1, block_at(2)); // past the end of the file
        },
        "\n  ERROR WHILE READING FILE - Record Number 3078\n");
    // The block at 2054 exists and is sound, so only the level can cause this failure. Levels run
    // from 0 to MAX_LEVELS - 1, and the check keeps the fetch from recording a position past them.
    EXPECT_INDEX_FAIL(
        {
            index_open(path.c_str(), &desc, 0);
            block_fetch(MAX_LEVELS, block_at(1));
        },
        "\n  ERROR WHILE READING FILE - Record Number 2054\n");

    // The host reports a failed seek as -1, which must not pass for the position -1.
    int32_t word = 0;
    EXPECT_INDEX_FAIL(
        {
            index_open(path.c_str(), &desc, 0);
            file_read_at(-1, &word, 4);
        },
        "\n  ERROR WHILE READING FILE - Record Number -1\n");
    EXPECT_INDEX_FAIL(
        {
            index_open(path.c_str(), &desc, 0);
            file_write_at(desc.handle, -1, &word, 4);
        },
        "\n  ERROR WHILE WRITING FILE - Record Number -1\n");
}

TEST_F(BlockFileTest, LoadsGoRoundRobinFromTheSlotUsedLast) {
    static IndexDesc desc;
    const std::string path = file("ten.ndx");
    write_file(path, index_image(10));
    ASSERT_EQ(index_open(path.c_str(), &desc, 0), 1);

    // Ten distinct blocks in turn: slots 1..7, 0, then 1 and 2 again.
    for (int k = 0; k < 10; k++) {
        // Each image is tagged k + 1 in its keys, so keys[0] proves which block was loaded
        // whatever its slot. The first load goes to slot 1, since the search starts after the slot
        // used last, which begins as 0.
        block_fetch(1, block_at(k));
        EXPECT_EQ(engine->current_slot, (k + 1) % POOL_SLOTS) << "block " << k;
        EXPECT_EQ(engine->current_block, &engine->block_pool.slots[engine->current_slot].image);
        EXPECT_EQ(engine->current_block->keys[0], k + 1);
        EXPECT_EQ(desc.path[1].block, block_at(k));
    }
    // The ninth and tenth loads reused slots 1 and 2, which held blocks 0 and 1. Block 2 in slot 3
    // is now the oldest one left.
    EXPECT_EQ(slot_of(&desc, block_at(0)), -1);
    EXPECT_EQ(slot_of(&desc, block_at(1)), -1);
    EXPECT_EQ(slot_of(&desc, block_at(2)), 3);

    // A hit is served from the pool, not the file, and makes its slot the one used last.
    engine->block_pool.slots[5].image.keys[0] = 0xEE;
    block_fetch(2, block_at(4));
    EXPECT_EQ(engine->current_slot, 5);
    EXPECT_EQ(engine->current_block->keys[0], 0xEE);
    EXPECT_EQ(desc.path[2].block, block_at(4));
    // Block 0 was evicted, so this is a load. It takes slot 6, the one after the hit, and pushes
    // out block 5; without the hit the next slot would have been 3.
    block_fetch(1, block_at(0));
    EXPECT_EQ(engine->current_slot, 6);
    EXPECT_EQ(slot_of(&desc, block_at(5)), -1);

    // Level 0 is the root inside the descriptor, whatever address is passed.
    block_fetch(0, block_at(3));
    EXPECT_EQ(engine->current_block, &desc.root);
    // Fetching the root leaves the rotation where it was, so the next load would still follow slot
    // 6.
    EXPECT_EQ(engine->current_slot, 6);
    index_close(&desc);
}

TEST_F(BlockFileTest, DirtySlotTakenByAnotherIndexGoesBackToItsOwnFile) {
    static IndexDesc a, b;
    const std::string path_a = file("a.ndx"), path_b = file("b.ndx");
    write_file(path_a, index_image(1, 0x10));
    write_file(path_b, index_image(8, 0x20));
    ASSERT_EQ(index_open(path_a.c_str(), &a, 0), 1);
    ASSERT_EQ(index_open(path_b.c_str(), &b, 0), 1);

    // Fetches work on the current descriptor, and opening B last made B current, so the test must
    // switch back to A by hand.
    engine->current_desc = &a;
    block_fetch(1, block_at(0));
    const int slot = engine->current_slot;
    engine->current_block->keys[7] = 0x77;
    block_mark_dirty();
    EXPECT_EQ(engine->block_pool.slots[slot].dirty, 1);
    EXPECT_EQ(a.root_dirty, 0);

    // B's blocks sit at the same offsets; the eighth load takes A's slot.
    engine->current_desc = &b;
    // A's block sits in slot 1, so B's eight loads fill slots 2 to 7, 0 and then 1. The last has
    // tag 0x20 + 8, which tells it from A's block at the same offset.
    for (int k = 0; k < POOL_SLOTS; k++)
        block_fetch(1, block_at(k));
    EXPECT_EQ(engine->current_slot, slot);
    EXPECT_EQ(engine->block_pool.slots[slot].handle, b.handle);
    EXPECT_EQ(engine->block_pool.slots[slot].image.keys[0], 0x20 + POOL_SLOTS);

    // The evicted block waits in the cache beneath the pool until its own index is flushed.
    index_flush(&a);
    Bytes file_a = file_bytes(path_a);
    EXPECT_EQ(block_in_file(file_a, block_at(0)).keys[7], 0x77);
    index_close(&a);
    index_close(&b);
    // B was only read. A write-back sent to the wrong handle would leave A's 0x77 in this file.
    EXPECT_EQ(file_bytes(path_b), index_image(8, 0x20));
}

TEST_F(BlockFileTest, ClosingOneIndexWritesAndEmptiesOnlyItsOwnSlots) {
    static IndexDesc a, b;
    const std::string path_a = file("a.ndx"), path_b = file("b.ndx");
    write_file(path_a, index_image(2, 0x10));
    write_file(path_b, index_image(2, 0x20));
    ASSERT_EQ(index_open(path_a.c_str(), &a, 0), 1);
    ASSERT_EQ(index_open(path_b.c_str(), &b, 0), 1);

    // Each index dirties two blocks and its root. Four slots out of eight are used, so nothing is
    // evicted and every change is still in memory when A is closed.
    for (IndexDesc* d : {&a, &b}) {
        engine->current_desc = d;
        for (int k = 0; k < 2; k++) {
            block_fetch(1, block_at(k));
            engine->current_block->keys[0] = 0x99;
            block_mark_dirty();
        }
        // Makes the root the current block, so the next mark sets root_dirty in the descriptor and
        // not the flag of a slot.
        block_fetch(0, 0);
        engine->current_block->keys[0] = 0x98;
        block_mark_dirty();
        EXPECT_EQ(d->root_dirty, 1);
    }

    ASSERT_EQ(index_close(&a), 1);
    const Bytes file_a = file_bytes(path_a);
    // Byte 10 of the file is the root's keys[0], after the ten bytes of address, used and
    // first_child.
    EXPECT_EQ(file_a[10], 0x98);
    for (int k = 0; k < 2; k++)
        EXPECT_EQ(block_in_file(file_a, block_at(k)).keys[0], 0x99);
    EXPECT_EQ(file_bytes(path_b), index_image(2, 0x20));
    for (const BlockSlot& slot : engine->block_pool.slots) {
        // A slot that still carries A's handle must have address -1, which no block has, so a
        // later lookup cannot find a stale image there.
        if (slot.handle == a.handle) {
            EXPECT_EQ(+slot.image.address, -1);
        }
    }
    for (int k = 0; k < 2; k++) {
        const int s = slot_of(&b, block_at(k));
        ASSERT_GE(s, 0);
        EXPECT_EQ(engine->block_pool.slots[s].dirty, 1);
    }
    EXPECT_EQ(b.root_dirty, 1);

    ASSERT_EQ(index_close(&b), 1);
    const Bytes file_b = file_bytes(path_b);
    EXPECT_EQ(file_b[10], 0x98);
    for (int k = 0; k < 2; k++)
        EXPECT_EQ(block_in_file(file_b, block_at(k)).keys[0], 0x99);
}

TEST_F(BlockFileTest, CloseOfAnIndexOnlyReadWritesNothing) {
    static IndexDesc desc;
    const std::string path = file("read.ndx");
    write_file(path, index_image(3));
    ASSERT_EQ(index_open(path.c_str(), &desc, 0), 1);
    for (int k = 0; k < 3; k++)
        block_fetch(1, block_at(k));
    block_fetch(0, 0);

    // Change the file behind the engine's back: any write at close would undo this.
    const Bytes changed = index_image(3, 0x40);
    // The blocks in the pool carry tags 1 to 3 and the file now has 0x41 to 0x43, so a slot
    // written at close would show.
    write_file(path, changed);
    ASSERT_EQ(index_close(&desc), 1);
    EXPECT_EQ(file_bytes(path), changed);
}

TEST_F(BlockFileTest, AllocationAndReleaseFollowTheFreeList) {
    static IndexDesc desc;
    const std::string path = file("free.ndx");
    write_file(path, index_image(3));
    ASSERT_EQ(index_open(path.c_str(), &desc, 0), 1);

    // With an empty free list the answer is the end of the file, 1030 + 3 * 1024 = 4102.
    // Allocating does not extend the file, so a second call before any write gives the same
    // offset, and the header stays clean.
    EXPECT_EQ(block_alloc(), block_at(3));
    EXPECT_EQ(block_alloc(), block_at(3));
    EXPECT_EQ(desc.root_dirty, 0);

    // Release two blocks: the list is last in, first out, each freed image linking to the
    // previous head.
    for (int k : {0, 2}) {
        block_fetch(1, block_at(k));
        block_release(block_at(k), engine->current_block);
        // Drops the slot by hand: clearing dirty means the freed image found on disk below must
        // come from block_release itself, and handle 0 stops the slot from matching this index.
        engine->block_pool.slots[engine->current_slot].dirty = 0;
        engine->block_pool.slots[engine->current_slot].handle = 0;
    }
    EXPECT_EQ(desc.free_list, block_at(2));
    // The list head is stored in the header along with the root, so a release must mark the root
    // dirty for the new head to reach the file.
    EXPECT_EQ(desc.root_dirty, 1);
    index_flush(&desc);
    Bytes on_disk = file_bytes(path);
    const IndexBlock first = block_in_file(on_disk, block_at(0));
    const IndexBlock second = block_in_file(on_disk, block_at(2));
    // A freed block has first_child -2 and keeps the link in address. Block 0 was released first
    // and ends the list with -1; block 2 links to 1030. The unary plus passes a copy of the field,
    // which lies at byte 6 of the image.
    EXPECT_EQ(+first.first_child, -2);
    EXPECT_EQ(+first.address, -1);
    EXPECT_EQ(+second.first_child, -2);
    EXPECT_EQ(+second.address, block_at(0));
    EXPECT_EQ(second.keys[0], 3); // used and keys keep what they held
    EXPECT_EQ(slot_of(&desc, block_at(2)), -1);

    // Each allocation takes the head and moves free_list to the link stored in that block: 3078,
    // then 1030, then -1. Once the list is empty the next offset is the end of the file again,
    // still 4102.
    EXPECT_EQ(block_alloc(), block_at(2));
    EXPECT_EQ(desc.free_list, block_at(0));
    EXPECT_EQ(block_alloc(), block_at(0));
    EXPECT_EQ(desc.free_list, -1);
    EXPECT_EQ(block_alloc(), block_at(3));

    ASSERT_EQ(index_close(&desc), 1);
    on_disk = file_bytes(path);
    IndexHeader header;
    std::memcpy(&header, on_disk.data(), sizeof header);
    EXPECT_EQ(+header.free_list, -1);
}

} // namespace
