// The cache beneath the pool: dirty blocks reach the file at the flush in offset order, a
// failed write there is still the engine's write failure, a full cache writes its dirty blocks
// back and never grows past its limit, a changed image is checked again and a damaged block read
// from the file is refused, transfers at odd offsets meet the bytes the file would hold, and any
// cache size gives the files the engine wrote before it had a cache.
#include <sys/resource.h>

#include <csignal>
#include <random>

#include "tests/index/block_files.h"
#include "tests/index/cache_workload.h"
#include "tests/support/tree_check.h"

namespace {

bool cached(int16_t handle, int32_t address) {
    for (int32_t i = 0; i < engine->block_cache.used; i++)
        if (engine->block_cache.entries[i].handle == handle &&
            engine->block_cache.entries[i].address == address)
            return true;
    return false;
}

bool in_pool(int16_t handle, int32_t address) {
    for (const BlockSlot& slot : engine->block_pool.slots)
        if (slot.handle == handle && slot.image.address == address) return true;
    return false;
}

int32_t blocks_held() {
    int32_t held = 0;
    for (int32_t i = 0; i < engine->block_cache.used; i++)
        if (engine->block_cache.entries[i].handle != 0) held++;
    return held;
}

void change_block(int k, unsigned char tag) {
    block_fetch(1, block_at(k));
    engine->current_block->keys[1] = tag;
    block_mark_dirty();
}

// SIGXFSZ is ignored so that a write past the limit fails instead of ending the process.
void limit_file_size(rlim_t limit) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit size{limit, limit};
    setrlimit(RLIMIT_FSIZE, &size);
}

TEST_F(BlockFileTest, DirtyBlocksReachTheFileAtTheFlushInOffsetOrder) {
    static IndexDesc desc;
    const std::string path = file("order.ndx");
    const Bytes original = index_image(12);
    write_file(path, original);
    ASSERT_EQ(index_open(path.c_str(), &desc, 0), 1);

    Bytes expected = original;
    for (int k : {9, 2, 6, 0, 5, 11, 4, 7}) {
        change_block(k, static_cast<unsigned char>(0xC0 + k));
        expected[block_at(k) + offsetof(IndexBlock, keys) + 1] =
            static_cast<unsigned char>(0xC0 + k);
    }
    // Four more loads send four of the changed blocks from the pool down to the cache.
    for (int k : {1, 3, 8, 10})
        block_fetch(1, block_at(k));
    EXPECT_EQ(file_bytes(path), original) << "a block left the cache before the flush";

    // Past the limit every write fails. In offset order the first to fail is block 5, which
    // goes out with blocks 4 and 6 in one transfer, and blocks 0, 2 and 4 are on disk by then.
    EXPECT_INDEX_FAIL(
        {
            limit_file_size(static_cast<rlim_t>(block_at(5) + 100));
            index_close(&desc);
        },
        "\n  ERROR WHILE WRITING FILE - Record Number 6150\n");
    const Bytes after_failure = file_bytes(path);
    for (int k : {0, 2, 4})
        EXPECT_EQ(block_in_file(after_failure, block_at(k)).keys[1], 0xC0 + k) << "block " << k;
    for (int k : {6, 7, 9, 11})
        EXPECT_EQ(block_in_file(after_failure, block_at(k)).keys[1], k + 1) << "block " << k;

    ASSERT_EQ(index_close(&desc), 1);
    EXPECT_EQ(file_bytes(path), expected);
    EXPECT_EQ(blocks_held(), 0);
}

TEST_F(BlockFileTest, AFullCacheWritesItsDirtyBlocksBackAndStaysWithinItsLimit) {
    static IndexDesc desc;
    engine->cache_limit = 3;
    const std::string path = file("full.ndx");
    constexpr int BLOCKS = 20;
    write_file(path, index_image(BLOCKS));
    ASSERT_EQ(index_open(path.c_str(), &desc, 0), 1);

    std::mt19937 rng(5);
    unsigned char latest[BLOCKS];
    for (int k = 0; k < BLOCKS; k++)
        latest[k] = static_cast<unsigned char>(k + 1);
    for (int step = 1; step <= 300; step++) {
        const int k = static_cast<int>(rng() % BLOCKS);
        if (rng() % 3 == 0) {
            block_fetch(1, block_at(k));
        } else {
            latest[k] = static_cast<unsigned char>(step);
            change_block(k, latest[k]);
        }
        ASSERT_LE(blocks_held(), engine->cache_limit);
        // A block that is neither in the pool nor in the cache lives only in the file.
        const Bytes on_disk = file_bytes(path);
        for (int b = 0; b < BLOCKS; b++) {
            if (in_pool(desc.handle, block_at(b)) || cached(desc.handle, block_at(b))) continue;
            ASSERT_EQ(block_in_file(on_disk, block_at(b)).keys[1], latest[b])
                << "block " << b << " after step " << step;
        }
    }

    ASSERT_EQ(index_close(&desc), 1);
    const Bytes closed = file_bytes(path);
    for (int k = 0; k < BLOCKS; k++)
        EXPECT_EQ(block_in_file(closed, block_at(k)).keys[1], latest[k]) << "block " << k;
}

// A new bound takes effect on an empty cache: the blocks it held are in their file first.
TEST_F(BlockFileTest, ANewLimitWritesTheCachedBlocksBackAndIsClamped) {
    static IndexDesc desc;
    const std::string path = file("limit.ndx");
    const Bytes original = index_image(12);
    write_file(path, original);
    ASSERT_EQ(index_open(path.c_str(), &desc, 0), 1);
    for (int k = 0; k < 12; k++)
        change_block(k, static_cast<unsigned char>(0xA0 + k));
    ASSERT_EQ(file_bytes(path), original) << "the changes should still wait in pool and cache";

    index_cache_limit(0);
    EXPECT_EQ(engine->cache_limit, 1);
    EXPECT_EQ(blocks_held(), 0);
    const Bytes written = file_bytes(path);
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(block_in_file(written, block_at(k)).keys[1], 0xA0 + k) << "block " << k;

    index_cache_limit(CACHE_CAPACITY + 1);
    EXPECT_EQ(engine->cache_limit, CACHE_CAPACITY);
    ASSERT_EQ(index_close(&desc), 1);
    const Bytes closed = file_bytes(path);
    for (int k = 0; k < 12; k++)
        EXPECT_EQ(block_in_file(closed, block_at(k)).keys[1], 0xA0 + k) << "block " << k;
}

// A freed image written over a checked one must be checked again when a damaged link leads
// back to it, as a read of the file would be.
TEST_F(BlockFileTest, AnImageChangedInTheCacheIsCheckedAgain) {
    static IndexDesc desc;
    const std::string path = file("freed.ndx");
    write_file(path, index_image(3));
    EXPECT_INDEX_FAIL(
        {
            index_open(path.c_str(), &desc, 0);
            block_fetch(1, block_at(1));
            block_release(block_at(1), engine->current_block);
            engine->block_pool.slots[engine->current_slot].handle = 0;
            block_fetch(1, block_at(1));
        },
        "\n  ERROR WHILE READING FILE - Record Number 2054\n");
}

// Blocks the engine wrote while it only inserted are taken as checked; from the first call of
// index_remove on, every image it writes is checked again when it is loaded.
TEST_F(BlockFileTest, OnlyInsertionsLeaveTheImagesTheEngineWroteChecked) {
    static IndexDesc desc;
    index_create(file("written.ndx").c_str(), &desc, 0);
    auto written_images = [](int checked) {
        int count = 0;
        for (int32_t i = 0; i < engine->block_cache.used; i++) {
            const CachedBlock& entry = engine->block_cache.entries[i];
            if (entry.handle != 0 && entry.checked == checked) count++;
        }
        return count;
    };
    for (int i = 0; i < 400; i++) {
        IndexEntry e = entry_of(std::string(60, 'a') + std::to_string(i * 7919 % 400), i);
        ASSERT_EQ(index_insert(&e, &desc), 1);
    }
    index_flush(&desc);
    EXPECT_GT(written_images(1), 20);
    EXPECT_EQ(written_images(0), 0);

    // Even a removal that finds nothing, so that no freed block is what tells.
    IndexEntry absent = entry_of("absent", 0);
    ASSERT_EQ(index_remove(&absent, &desc), 0);
    for (int i = 400; i < 440; i++) {
        IndexEntry e = entry_of(std::string(60, 'b') + std::to_string(i), i);
        ASSERT_EQ(index_insert(&e, &desc), 1);
    }
    index_flush(&desc);
    EXPECT_GT(written_images(0), 0);
    EXPECT_EQ(tree_check(file("written.ndx"), false).problem, "");
    index_close(&desc);
}

// Only a damaged file leads to transfers at odd offsets; they must meet and leave the bytes
// that writing every block at once would.
TEST_F(BlockFileTest, TransfersAtOddOffsetsMeetTheCachedBlocks) {
    static IndexDesc desc;
    const std::string path = file("odd.ndx");
    Bytes expected = index_image(3);
    write_file(path, expected);
    ASSERT_EQ(index_open(path.c_str(), &desc, 0), 1);

    const IndexBlock first = tagged_block(block_at(0), 0x51);
    const IndexBlock straddling = tagged_block(block_at(0) + 17, 0x52);
    const IndexBlock second = tagged_block(block_at(1), 0x53);
    block_fetch(1, block_at(0));
    block_fetch(1, block_at(1));
    file_write_at(desc.handle, block_at(0), &first, BLOCK_SIZE);
    file_write_at(desc.handle, block_at(1), &second, BLOCK_SIZE);
    ASSERT_TRUE(cached(desc.handle, block_at(0)) && cached(desc.handle, block_at(1)));

    unsigned char seen[40];
    file_read_at(block_at(1) - 20, seen, sizeof seen);
    EXPECT_EQ(seen[19], 0x51) << "the dirty blocks were not read";
    EXPECT_EQ(seen[30], 0x53) << "the dirty blocks were not read";

    file_write_at(desc.handle, block_at(0) + 17, &straddling, BLOCK_SIZE);
    file_read_at(block_at(1), seen, 1);
    EXPECT_EQ(seen[0], 0x52) << "a block written over was read from the cache";
    std::memcpy(expected.data() + block_at(0), &first, BLOCK_SIZE);
    std::memcpy(expected.data() + block_at(1), &second, BLOCK_SIZE);
    std::memcpy(expected.data() + block_at(0) + 17, &straddling, BLOCK_SIZE);
    ASSERT_EQ(index_close(&desc), 1);
    EXPECT_EQ(file_bytes(path), expected);
}

// A fuzzer that leaves by longjmp closes the handle itself; the number may come back for
// another file, which must not meet the blocks cached under it.
TEST_F(BlockFileTest, AHandleClosedOutsideTheEngineLeavesNoBlocksBehind) {
    static IndexDesc desc;
    const std::string path = file("again.ndx");
    write_file(path, index_image(2, 0x10));
    ASSERT_EQ(index_open(path.c_str(), &desc, 0), 1);
    block_fetch(1, block_at(1));
    const int16_t handle = desc.handle;
    close(handle);
    pool_forget(&desc);

    write_file(path, index_image(2, 0x20));
    ASSERT_EQ(index_open(path.c_str(), &desc, 0), 1);
    ASSERT_EQ(desc.handle, handle);
    block_fetch(1, block_at(1));
    EXPECT_EQ(engine->current_block->keys[0], 0x22);
    index_close(&desc);

    engine->cache_limit = 5;
    index_engine_reset();
    EXPECT_EQ(engine->block_cache.used, 0);
    EXPECT_EQ(engine->cache_limit, CACHE_DEFAULT);
}

// The engine keeps a file's length once it has asked for it; a handle number that comes back
// for another file, or a file made anew, must start from that file's own length.
TEST_F(BlockFileTest, NewBlocksGoAtTheEndOfTheFileTheHandleNowHolds) {
    static IndexDesc desc;
    const std::string big = file("big.ndx"), small = file("small.ndx");
    write_file(big, index_image(12));
    write_file(small, index_image(2));
    auto allocate_twice = [](IndexDesc* d) {
        const int32_t first = block_alloc();
        const IndexBlock image = tagged_block(first, 0x77);
        file_write_at(d->handle, first, &image, BLOCK_SIZE);
        return std::pair(first, block_alloc());
    };
    ASSERT_EQ(index_open(big.c_str(), &desc, 0), 1);
    const int16_t handle = desc.handle;
    EXPECT_EQ(allocate_twice(&desc), std::pair(block_at(12), block_at(13)));
    ASSERT_EQ(index_close(&desc), 1);

    ASSERT_EQ(index_open(small.c_str(), &desc, 0), 1);
    ASSERT_EQ(desc.handle, handle);
    EXPECT_EQ(allocate_twice(&desc), std::pair(block_at(2), block_at(3)));
    ASSERT_EQ(index_close(&desc), 1);

    index_create(big.c_str(), &desc, 0);
    ASSERT_EQ(desc.handle, handle);
    EXPECT_EQ(allocate_twice(&desc), std::pair(block_at(0), block_at(1)));
    ASSERT_EQ(index_close(&desc), 1);
}

// The same seeded insertions and removals into two indexes that share the pool, closed and
// reopened, under caches from one block to all of them: every result and every byte of both
// files must agree with each other and with what the engine wrote before it had a cache.
TEST_F(BlockFileTest, AnyCacheSizeGivesTheFilesOfTheEngineBeforeTheCache) {
    const std::string name_path = file("n.ndx"), address_path = file("a.adx");
    auto run = [&](int32_t limit) {
        index_engine_reset();
        index_cache_limit(limit);
        CacheWorkload out = cache_workload_run(name_path, address_path);
        EXPECT_EQ(tree_check(name_path, true).problem, "");
        EXPECT_EQ(tree_check(address_path, false).problem, "");
        return out;
    };
    const CacheWorkload whole = run(CACHE_CAPACITY);
    ASSERT_GT(whole.names.size(), static_cast<size_t>(HEADER_SIZE + 100 * BLOCK_SIZE));
    EXPECT_EQ(workload_fingerprint(whole.results), 0x1f53e66821dfcd5fu);
    EXPECT_EQ(whole.names.size(), 119814u);
    EXPECT_EQ(workload_fingerprint(whole.names), 0x1da2fbb1564a7b92u);
    EXPECT_EQ(whole.addresses.size(), 114694u);
    EXPECT_EQ(workload_fingerprint(whole.addresses), 0x432c623f5a224aa2u);
    for (int32_t limit : {1, 2, 9, 64, CACHE_DEFAULT}) {
        SCOPED_TRACE(limit);
        const CacheWorkload small = run(limit);
        EXPECT_EQ(small.results, whole.results);
        EXPECT_TRUE(small.names == whole.names);
        EXPECT_TRUE(small.addresses == whole.addresses);
    }
}

// Blocks the engine wrote may count as checked only while it holds them: one that left a small
// cache, or any after the file was closed, is checked again when it is read back, and a block
// damaged on disk meanwhile is refused as a read failure at its offset.
TEST_F(BlockFileTest, ADamagedBlockReadFromTheFileIsStillRefused) {
    static IndexDesc desc;
    const std::string path = file("damaged.ndx");
    auto damage_a_leaf = [&](auto held) {
        Bytes bytes = file_bytes(path);
        for (int32_t at = HEADER_SIZE; at + BLOCK_SIZE <= static_cast<int32_t>(bytes.size());
             at += BLOCK_SIZE) {
            if (held(at) || block_in_file(bytes, at).first_child != -1) continue;
            IndexBlock b = block_in_file(bytes, at);
            b.used = KEY_AREA_SIZE + 1;
            std::memcpy(bytes.data() + at, &b, sizeof b);
            write_file(path, bytes);
            return at;
        }
        return int32_t{-1};
    };
    auto fill = [&] {
        index_create(path.c_str(), &desc, 0);
        for (int i = 0; i < 400; i++) {
            IndexEntry e = entry_of(std::string(60, 'a') + std::to_string(i * 7919 % 400), i);
            ASSERT_EQ(index_insert(&e, &desc), 1);
        }
        index_flush(&desc);
    };
    const std::string refused = "\n  ERROR WHILE READING FILE - Record Number ";

    // Still open, under a cache of two blocks: most of what the engine wrote is only on disk.
    index_cache_limit(2);
    fill();
    const int32_t evicted = damage_a_leaf(
        [&](int32_t at) { return in_pool(desc.handle, at) || cached(desc.handle, at); });
    ASSERT_GT(evicted, 0);
    EXPECT_INDEX_FAIL(block_fetch(1, evicted), refused + std::to_string(evicted) + "\n");

    // Closed and opened again under the whole cache: the handle may be the same number.
    index_close(&desc);
    index_engine_reset();
    fill();
    index_close(&desc);
    const int32_t reopened = damage_a_leaf([](int32_t) { return false; });
    ASSERT_GT(reopened, 0);
    ASSERT_EQ(index_open(path.c_str(), &desc, 0), 1);
    EXPECT_INDEX_FAIL(block_fetch(1, reopened), refused + std::to_string(reopened) + "\n");
    index_close(&desc);
}

} // namespace
