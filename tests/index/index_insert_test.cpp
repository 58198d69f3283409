// Insertion: byte-exact files of the first splits, the capacity edge, the promoted entry,
// refusals (a present key without duplicates, a root that would need a ninth level).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "index/index_int.h"
#include "tests/support/index_files.h"
#include "tests/support/tree_check.h"

namespace {

struct Packed {
    int32_t child;
    int32_t record;
    std::string key;
};

// The meaningful bytes of a block image: the 10-byte head and the packed entries up to used.
std::vector<unsigned char> block_bytes(int32_t address, int32_t first_child,
                                       const std::vector<Packed>& entries) {
    std::vector<unsigned char> out(10);
    int16_t used = 0;
    for (const Packed& e : entries)
        used = static_cast<int16_t>(used + e.key.size() + 9);
    std::memcpy(out.data(), &address, 4);
    std::memcpy(out.data() + 4, &used, 2);
    std::memcpy(out.data() + 6, &first_child, 4);
    for (const Packed& e : entries) {
        unsigned char head[8];
        std::memcpy(head, &e.child, 4);
        std::memcpy(head + 4, &e.record, 4);
        out.insert(out.end(), head, head + 8);
        out.insert(out.end(), e.key.begin(), e.key.end());
        out.push_back(0);
    }
    return out;
}

std::vector<unsigned char> file_slice(const std::vector<unsigned char>& file, size_t at,
                                      size_t count) {
    if (at + count > file.size()) return {};
    return std::vector<unsigned char>(file.begin() + at, file.begin() + at + count);
}

// A 99-character key whose order is that of n.
std::string long_key(int n) {
    char head[8];
    std::snprintf(head, sizeof head, "%03d", n);
    return head + std::string(96, 'x');
}

class InsertTest : public IndexFileTest {
  protected:
    IndexDesc desc{};

    void insert(const std::string& key, int32_t record) {
        IndexEntry e = entry_of(key, record);
        ASSERT_EQ(index_insert(&e, &desc), 1) << key;
        EXPECT_EQ(e.child, -1);
    }
};

TEST_F(InsertTest, FirstEntryStaysInTheRootUntilClose) {
    std::string file = path("a.ndx");
    index_create(file.c_str(), &desc, 0);
    insert("HELLO", 77);
    EXPECT_EQ(desc.root.used, 14);
    EXPECT_EQ(desc.root_dirty, 1);
    EXPECT_EQ(desc.level, 0);
    EXPECT_EQ(desc.path[0].offset, 0);
    std::vector<unsigned char> before = file_bytes(file);
    ASSERT_EQ(before.size(), 1030u);
    EXPECT_EQ(before[4], 0) << "the header on disk still says used 0";

    index_close(&desc);
    std::vector<unsigned char> after = file_bytes(file);
    EXPECT_EQ(file_slice(after, 0, 24), block_bytes(0, -1, {{-1, 77, "HELLO"}}));
    EXPECT_EQ(file_slice(after, 1024, 6),
              (std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00}));
}

// Nine 108-byte entries fill 972 bytes; the tenth passes 1014. The split point is the last
// entry that begins before 972 / 2 + 4 = 490, the fifth at offset 432.
TEST_F(InsertTest, FirstRootSplitIsByteExact) {
    std::string file = path("a.ndx");
    index_create(file.c_str(), &desc, 0);
    for (int n = 0; n < 10; n++)
        insert(long_key(n), 100 + n);
    index_close(&desc);

    std::vector<unsigned char> bytes = file_bytes(file);
    ASSERT_EQ(bytes.size(), 3078u);
    std::vector<Packed> left, right;
    for (int n = 0; n < 4; n++)
        left.push_back({-1, 100 + n, long_key(n)});
    for (int n = 5; n < 10; n++)
        right.push_back({-1, 100 + n, long_key(n)});
    // The right half is written by the split, before the root growth allocates the left copy.
    EXPECT_EQ(file_slice(bytes, 1030, 10 + 540), block_bytes(1030, -1, right));
    EXPECT_EQ(file_slice(bytes, 2054, 10 + 432), block_bytes(2054, -1, left));
    EXPECT_EQ(file_slice(bytes, 4, 6 + 108),
              file_slice(block_bytes(0, 2054, {{1030, 104, long_key(4)}}), 4, 6 + 108));
    EXPECT_EQ(file_slice(bytes, 1024, 6),
              (std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00}));
    EXPECT_EQ(tree_check(file, false).problem, "");
}

// The new entry's insertion offset equals the split point (432): it goes up itself, the old
// block keeps what lies before it, the new block takes the rest with W's child (-1) first.
TEST_F(InsertTest, EntryAtTheSplitPointIsPromotedItself) {
    std::string file = path("a.ndx");
    index_create(file.c_str(), &desc, 0);
    for (int n = 0; n < 9; n++)
        insert(long_key(n * 2), n);
    std::string middle = "007" + std::string(40, 'y'); // between 006... and 008..., 52 bytes
    insert(middle, 99);
    index_close(&desc);

    std::vector<unsigned char> bytes = file_bytes(file);
    ASSERT_EQ(bytes.size(), 3078u);
    std::vector<Packed> left, right;
    for (int n = 0; n < 4; n++)
        left.push_back({-1, n, long_key(n * 2)});
    for (int n = 4; n < 9; n++)
        right.push_back({-1, n, long_key(n * 2)});
    EXPECT_EQ(file_slice(bytes, 1030, 10 + 540), block_bytes(1030, -1, right));
    EXPECT_EQ(file_slice(bytes, 2054, 10 + 432), block_bytes(2054, -1, left));
    EXPECT_EQ(file_slice(bytes, 4, 6 + 52),
              file_slice(block_bytes(0, 2054, {{1030, 99, middle}}), 4, 6 + 52));
}

// 972 bytes of long keys, then an entry of 42 bytes fills the root to exactly 1014; one of 43
// bytes splits it.
TEST_F(InsertTest, SplitOnlyPastTheLimit) {
    struct Case {
        size_t last_key;
        bool splits;
    };
    for (Case c : {Case{33, false}, Case{34, true}}) {
        std::string file = path("edge" + std::to_string(c.last_key));
        IndexDesc d{};
        desc = d;
        index_create(file.c_str(), &desc, 0);
        for (int n = 0; n < 9; n++)
            insert(long_key(n), n);
        insert(std::string(c.last_key, 'z'), 9);
        if (!c.splits) {
            EXPECT_EQ(desc.root.used, 1014);
        }
        EXPECT_EQ(desc.levels, c.splits ? 2 : 1);
        index_close(&desc);
        EXPECT_EQ(file_bytes(file).size(), c.splits ? 3078u : 1030u) << c.last_key;
        EXPECT_EQ(tree_check(file, false).problem, "");
    }
}

TEST_F(InsertTest, PresentKeyWithoutDuplicatesChangesNothing) {
    std::string file = path("a.adx");
    index_create(file.c_str(), &desc, 0);
    for (int n = 0; n < 60; n++)
        insert(long_key(n), n);
    ASSERT_GE(desc.levels, 2);
    // A separator of the root and a key in a leaf.
    std::string separator(entry_key(&desc.root, 0));
    index_flush(&desc);
    std::vector<unsigned char> before = file_bytes(file);

    for (const std::string& key : {separator, long_key(59)}) {
        IndexEntry e = entry_of(key, 1234);
        EXPECT_EQ(index_insert(&e, &desc), 0) << key;
        EXPECT_EQ(e.child, 0x5A5A5A5A) << "the caller's entry is untouched";
        EXPECT_EQ(desc.root_dirty, 0);
    }
    index_close(&desc);
    EXPECT_EQ(file_bytes(file), before);
}

// With split_limit 40 a block holds three 13-byte entries, so ascending keys reach the full
// depth after a few hundred insertions; the root of such a tree must not split.
TEST_F(InsertTest, FullDepthTreeRefusesANinthLevel) {
    split_limit = 40;
    combine_limit = 20;
    std::string file = path("deep.adx");
    index_create(file.c_str(), &desc, 0);
    int n = 0;
    int16_t result = 1;
    char key[8];
    for (; n < 10000 && result == 1; n++) {
        std::snprintf(key, sizeof key, "%04d", n);
        IndexEntry e = entry_of(key, n);
        result = index_insert(&e, &desc);
        ASSERT_LE(desc.levels, MAX_LEVELS);
    }
    ASSERT_EQ(result, 0) << "no refusal after " << n << " keys";
    EXPECT_EQ(desc.levels, MAX_LEVELS);
    std::string refused = key;

    index_flush(&desc);
    std::vector<unsigned char> before = file_bytes(file);
    IndexEntry again = entry_of(refused, 1);
    EXPECT_EQ(index_insert(&again, &desc), 0);
    index_flush(&desc);
    EXPECT_EQ(file_bytes(file), before) << "a refusal writes nothing";

    // The leftmost leaf holds one entry, so a key that lands there still goes in.
    IndexEntry fits = entry_of("0000a", 5);
    EXPECT_EQ(index_insert(&fits, &desc), 1);
    IndexEntry missing = entry_of(refused, 0);
    EXPECT_EQ(index_find(&missing, &desc), 0);
    index_close(&desc);

    TreeReport report = tree_check(file, false);
    EXPECT_EQ(report.problem, "");
    EXPECT_EQ(report.levels, MAX_LEVELS);
    EXPECT_EQ(report.entries.size(), static_cast<size_t>(n)); // n - 1 keys and "0000a"
}

} // namespace
