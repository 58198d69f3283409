// Key search: the byte order, the entry steps and block search on a small block, and the
// lookups of inner-block keys with and without duplicates.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "index/index_int.h"
#include "tests/support/index_files.h"
#include "tests/support/tree_check.h"

namespace {

// Reduces a comparison result to -1, 0 or 1, so the tables below pin the direction of key_compare
// and block_search but not the size of the number they return.
int sign(int v) {
    return (v > 0) - (v < 0);
}

TEST(KeyCompare, UnsignedBytesWithoutCaseFolding) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // The bytes above 0x7F are there to catch signed comparison: \xE9 is 233 and sorts after z
    // (122), but as a signed char it would be negative and sort first. A key that is a prefix of
    // another sorts before it, so ABC < ABCD, and ABCD < ABD is decided at the third byte.
    const Case cases[] = {
        {"ABC", "ABC", 0},       {"ABC", "ABCD", -1}, {"ABCD", "ABD", -1},
        {"abc", "ABC", 1},       {"", "A", -1},       {"", "", 0},
        {"ab\xE9", "abz", 1},    {"\x80", "\x7F", 1}, {"A\xFF", "A\x80", 1},
        {"SMITH J", "SMITH", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(key_compare(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, so each row also checks the opposite order,
        // and equal keys must give 0 both ways.
        EXPECT_EQ(sign(key_compare(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
    }
}

// A root holding B at 0, D at 10, D at 20 and F at 30 (used 40), with duplicates.
class BlockStepTest : public ::testing::Test {
  protected:
    IndexDesc desc{};

    void SetUp() override {
        index_engine_reset();
        desc.duplicates = 1;
        desc.root.first_child = -1;
        for (const char* key : {"B", "D", "D", "F"}) {
            IndexEntry e{};
            e.child = -1;
            e.record = desc.root.used;
            std::strcpy(e.key, key);
            block_insert_entry(&desc.root, &e, desc.root.used);
        }
        engine->current_desc = &desc;
        engine->current_block = &desc.root;
        desc.level = 0;
    }
    int16_t position() const { return desc.path[0].offset; }
};

TEST_F(BlockStepTest, StepsStoreTheirResultAsThePosition) {
    ASSERT_EQ(desc.root.used, 40);
    struct Case {
        const char* step;
        int16_t (*op)(int16_t);
        int16_t from;
        int16_t expected;
    };
    const Case cases[] = {
        {"forward", step_forward, -1, 0},  {"forward", step_forward, 10, 20},
        {"forward", step_forward, 30, 40}, {"forward", step_forward, 40, 40},
        {"before", entry_before, 15, 10},  {"before", entry_before, 0, -1},
        {"before", entry_before, 99, 30},  {"back", step_back, 40, 30},
        {"back", step_back, 10, 0},        {"back", step_back, 0, -1},
        {"back", step_back, -1, -1},
    };
    for (const Case& c : cases) {
        desc.path[0].offset = 555;
        EXPECT_EQ(c.op(c.from), c.expected) << c.step << " from " << c.from;
        EXPECT_EQ(position(), c.expected) << c.step << " from " << c.from;
    }
    EXPECT_EQ(entry_last(), 30);
    IndexBlock empty{};
    engine->current_block = &empty;
    EXPECT_EQ(entry_last(), -1);
    EXPECT_EQ(step_forward(-1), 0);
}

TEST_F(BlockStepTest, SearchStopsAtTheFirstEqualKey) {
    struct Case {
        const char* key;
        int result;
        int16_t pos;
        int16_t prev;
    };
    const Case cases[] = {
        {"A", -1, -1, -1},  {"B", 0, 0, -1},  {"C", -1, 0, 0},  {"D", 0, 10, 0},
        {"DD", -1, 20, 20}, {"F", 0, 30, 20}, {"G", 1, 30, 30},
    };
    for (const Case& c : cases) {
        IndexEntry e{};
        std::strcpy(e.key, c.key);
        int16_t pos = 555, prev = 555;
        EXPECT_EQ(sign(block_search(&e, &pos, &prev)), c.result) << c.key;
        EXPECT_EQ(pos, c.pos) << c.key;
        EXPECT_EQ(prev, c.prev) << c.key;
        EXPECT_EQ(position(), c.pos) << c.key;
    }
    IndexBlock empty{};
    engine->current_block = &empty;
    IndexEntry e{};
    int16_t pos = 555, prev = 555;
    EXPECT_EQ(block_search(&e, &pos, &prev), 1);
    EXPECT_EQ(pos, -1);
    EXPECT_EQ(prev, -1);
}

// An inner block is searched by a scan the first time it is met and through its table of
// entry offsets after that; each search must find what the scan finds, also for keys out of
// order (a damaged file) and after the block's bytes change under the same used.
TEST(InnerBlockSearch, SearchesAfterTheFirstFindWhatTheScanFinds) {
    const std::vector<std::string> orders[] = {
        {"B", "D", "D", "F", "HH", "HH", "K"},
        {"A", "Z", "B", "C", "C", "Y"},
        {"M"},
    };
    const std::string wanted[] = {"",  "A",  "B", "C", "CC", "D", "E",
                                  "F", "HH", "K", "M", "Y",  "Z", "ZZ"};
    static IndexDesc desc;
    static IndexBlock block;
    auto search = [](const std::string& key) {
        desc.handle = 3;
        engine->current_desc = &desc;
        engine->current_block = &block;
        IndexEntry e = entry_of(key, 0);
        int16_t pos = 555, prev = 555;
        const int result = sign(block_search(&e, &pos, &prev));
        return std::to_string(result) + " " + std::to_string(pos) + " " + std::to_string(prev);
    };
    // What a scan finds: each search the first meeting of the block.
    auto scans = [&] {
        std::vector<std::string> found;
        for (const std::string& key : wanted) {
            index_engine_reset();
            found.push_back(search(key));
        }
        return found;
    };
    constexpr int FIRST_LETTER = ENTRY_OVERHEAD - 1;
    for (const auto& keys : orders) {
        SCOPED_TRACE(keys[1 % keys.size()]);
        block = IndexBlock{};
        block.address = HEADER_SIZE;
        block.first_child = HEADER_SIZE + BLOCK_SIZE;
        for (const std::string& key : keys) {
            IndexEntry e = entry_of(key, block.used);
            e.child = HEADER_SIZE + 2 * BLOCK_SIZE;
            block_insert_entry(&block, &e, block.used);
        }
        const std::vector<std::string> scanned = scans();
        // The same used, other bytes: the first key now sorts last.
        block.keys[FIRST_LETTER] = 'X';
        const std::vector<std::string> scanned_changed = scans();
        block.keys[FIRST_LETTER] = static_cast<unsigned char>(keys[0][0]);

        index_engine_reset();
        for (int round = 0; round < 3; round++)
            for (size_t i = 0; i < std::size(wanted); i++)
                EXPECT_EQ(search(wanted[i]), scanned[i]) << wanted[i] << " round " << round;
        block.keys[FIRST_LETTER] = 'X';
        for (size_t i = 0; i < std::size(wanted); i++)
            EXPECT_EQ(search(wanted[i]), scanned_changed[i]) << wanted[i] << " after a change";
    }
}

// 99-character keys in a scattered order, so a few dozen make a tree of two levels.
std::string long_key(int n) {
    char head[8];
    // Zero padding to four digits makes byte order agree with numeric order, and the tests get the
    // number back by parsing the first four characters.
    std::snprintf(head, sizeof head, "%04d", n);
    return head + std::string(95, '-');
}

class FindTest : public IndexFileTest {
  protected:
    IndexDesc desc{};

    // Keys 0000, 0010, ... so that gaps remain, taken in the order (i * stride) % count.
    void build(bool duplicates, int count, int stride) {
        index_create(path("f.idx").c_str(), &desc, duplicates);
        for (int i = 0; i < count; i++) {
            // Stride and count must share no factor, or numbers would repeat and others be left
            // out. With 37 and 60 the first keys are 0000, 0370 and 0140 (74 % 60 = 14). The
            // number also serves as the record, which lets a test check both from either one.
            int n = (i * stride) % count * 10;
            IndexEntry e = entry_of(long_key(n), n);
            ASSERT_EQ(index_insert(&e, &desc), 1);
        }
        ASSERT_EQ(desc.levels, 2);
    }
};

TEST_F(FindTest, AbsentKeysLeaveTheEntryUntouched) {
    index_create(path("empty.idx").c_str(), &desc, 0);
    // The first round runs on an empty index, the second on a tree of 60 keys. The four keys miss
    // in different places: below every key, between 0000 and 0010 as a short key, between 0010 and
    // 0020 at full length, and above every key.
    for (int step = 0; step < 2; step++) {
        for (const std::string& key :
             {std::string(""), std::string("0005"), long_key(15), std::string("\xFF")}) {
            IndexEntry e = entry_of(key, -7);
            IndexEntry before = e;
            EXPECT_EQ(index_find(&e, &desc), 0) << key;
            EXPECT_EQ(std::memcmp(&e, &before, sizeof e), 0) << key;
        }
        if (step == 0) {
            index_close(&desc);
            build(false, 60, 37);
        }
    }
}

TEST_F(FindTest, SeparatorFoundInItsInnerBlockThenNextEntersItsRightSubtree) {
    build(false, 60, 37);
    std::string separator(entry_key(&desc.root, 0));
    IndexEntry e = entry_of(separator, -7);
    ASSERT_EQ(index_find(&e, &desc), 1);
    EXPECT_EQ(desc.level, 0);
    EXPECT_EQ(desc.path[0].offset, 0);
    // A successful find fills in the stored child and record. That child is the subtree to the
    // right of the separator, where the next key in order must be.
    EXPECT_EQ(e.child, entry_child(&desc.root, 0));
    EXPECT_EQ(e.record, std::stoi(separator.substr(0, 4)));

    ASSERT_EQ(index_next(&e, &desc), 1);
    EXPECT_EQ(desc.level, 1);
    EXPECT_EQ(e.child, -1);
    // Keys are 10 apart, so the successor of the separator is its number plus 10, read from a leaf
    // as the child of -1 shows.
    EXPECT_EQ(std::stoi(std::string(e.key).substr(0, 4)), std::stoi(separator.substr(0, 4)) + 10);
}

// Ten ascending keys: one split, the root holding 0040, the leaf to its left four entries.
// Two newer copies of 0040 land at the end of that leaf: the newest is found there and the
// oldest, the separator itself, comes last.
TEST_F(FindTest, EqualKeysOverALeafAndItsParentFoundFirstInOrder) {
    build(true, 10, 1);
    std::string separator(entry_key(&desc.root, 0));
    int32_t oldest = entry_record(&desc.root, 0);
    IndexEntry e = entry_of(separator, -7);
    ASSERT_EQ(index_find(&e, &desc), 1);
    EXPECT_EQ(e.record, oldest) << "left subtree holds only smaller keys";
    EXPECT_EQ(desc.level, 0);

    // A new copy goes in front of the equal keys already there. For a separator in the root that
    // means the end of the leaf to its left: 9001 lands there first, then 9002 in front of it.
    for (int32_t record : {9001, 9002}) {
        IndexEntry copy = entry_of(separator, record);
        ASSERT_EQ(index_insert(&copy, &desc), 1);
    }
    ASSERT_EQ(std::string(entry_key(&desc.root, 0)), separator) << "no split moved it";
    e = entry_of(separator, -7);
    ASSERT_EQ(index_find(&e, &desc), 1);
    // Level 1 shows that the search did not settle for the equal key in the root but went on to
    // the leaf on its left, where earlier copies are.
    EXPECT_EQ(desc.level, 1);
    std::vector<int32_t> records{e.record};
    // The loop ends with e already holding the first entry of a different key, which is why the
    // last check can read 0050 from it.
    while (index_next(&e, &desc) == 1 && e.key == separator)
        records.push_back(e.record);
    EXPECT_EQ(records, (std::vector<int32_t>{9002, 9001, oldest}));
    EXPECT_EQ(std::stoi(std::string(e.key).substr(0, 4)), oldest + 10);
}

} // namespace
