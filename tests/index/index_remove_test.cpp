// Key deletion: exact matches, the successor of an inner entry (also when putting it in place
// splits blocks), joins with root collapse, borrows, the position left behind, and long
// seeded runs against a model with the tree checker after every batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/index/block_files.h"
#include "tests/support/tree_check.h"

namespace {

using E = PackedEntry;

using Entries = std::vector<std::pair<std::string, int32_t>>;

// A key of exactly `length` characters that sorts by its stem: the stem padded with '.'.
std::string key_of(const std::string& stem, int length) {
    // The padding starts after the stem, so the character after a stem counts in the order too:
    // '.' sorts above '-' but below digits, letters and '~'.
    std::string k = stem;
    // resize cuts as well as pads, so a length shorter than the stem would drop the very
    // characters that tell the keys apart.
    k.resize(static_cast<size_t>(length), '.');
    return k;
}

// Entries whose packed sizes add up to exactly `bytes` (at least 12): 108-byte entries and
// smaller ones at the end, every key at least as long as its stem so that stems decide order.
std::vector<E> entries_of(const std::string& stem, int bytes, int32_t record_base) {
    // The stem gets a two-digit number, which keeps the entries in ascending order for up to 100
    // of them. The minimum of 12 bytes leaves a key of 3 characters, just enough for a one-letter
    // stem and its number.
    std::vector<E> out;
    for (int i = 0; bytes > 0; i++) {
        // A remainder under 12 bytes could not hold another entry, so the entry before it gives up
        // space. With 111 bytes left, a 108-byte entry would leave 3; instead this one takes 99
        // and the last takes 12. For 510 bytes the sizes are 108, 108, 108, 108 and 78.
        int size = bytes <= 108 ? bytes : bytes - 108 >= 12 ? 108 : bytes - 12;
        char stem_i[16];
        std::snprintf(stem_i, sizeof stem_i, "%s%02d", stem.c_str(), i);
        out.push_back({key_of(stem_i, size - ENTRY_OVERHEAD), record_base + i});
        bytes -= size;
    }
    return out;
}

// The root is stored inside the header rather than in a block of its own, so a tree with levels ==
// 1 is a file of nothing but the header. Value-initialising h keeps the remaining header fields at
// zero.
Bytes header_bytes(const IndexBlock& root, int16_t levels, int32_t free_list) {
    IndexHeader h{};
    h.root = root;
    h.free_list = free_list;
    h.levels = levels;
    Bytes out(sizeof h);
    std::memcpy(out.data(), &h, sizeof h);
    return out;
}

// Blocks are appended in the order given, and nothing here looks at their address fields. The
// caller must pass them so that element i is the block packed with address block_at(i).
Bytes file_of(const IndexBlock& root, int16_t levels, const std::vector<IndexBlock>& blocks,
              int32_t free_list = -1) {
    Bytes out = header_bytes(root, levels, free_list);
    for (const IndexBlock& b : blocks) {
        const auto* p = reinterpret_cast<const unsigned char*>(&b);
        out.insert(out.end(), p, p + sizeof b);
    }
    return out;
}

// Collects entries as long as the engine returns 1, so the end of the index and any other result
// both end the list. It moves the position of the descriptor, so a position under test must be
// read before calling it.
Entries walk(IndexDesc* desc) {
    Entries out;
    IndexEntry e{};
    for (int16_t r = index_first(&e, desc); r == 1; r = index_next(&e, desc))
        out.emplace_back(e.key, e.record);
    return out;
}

// Reads from the last entry to the first and then reverses, so the result can be compared directly
// with what walk returns. Equal keys must therefore come out in exactly the mirrored order as
// well.
Entries walk_back(IndexDesc* desc) {
    Entries out;
    IndexEntry e{};
    for (int16_t r = index_last(&e, desc); r == 1; r = index_prev(&e, desc))
        out.emplace_back(e.key, e.record);
    std::reverse(out.begin(), out.end());
    return out;
}

Entries as_entries(const std::vector<E>& v) {
    Entries out;
    for (const E& e : v)
        out.emplace_back(e.key, e.record);
    return out;
}

// The key is copied with its NUL and without a length check, so it must fit e.key; the tests use
// at most 99 characters. The child starts at 0, which lets a test see that a removal filled it in.
IndexEntry carrier(const std::string& key, int32_t record) {
    IndexEntry e{};
    e.record = record;
    std::memcpy(e.key, key.c_str(), key.size() + 1);
    return e;
}

int16_t insert(IndexDesc* desc, const std::string& key, int32_t record) {
    IndexEntry e = carrier(key, record);
    return index_insert(&e, desc);
}

// The first `10 + used` bytes of a block: address, used, first_child and the entries.
Bytes live_bytes(const IndexBlock& b) {
    // Bytes behind the used part are left out of comparisons, since removals may leave old entry
    // data there. Clamping used to 0..KEY_AREA_SIZE keeps the copy inside the block even when a
    // block under test holds a bad count.
    const auto* p = reinterpret_cast<const unsigned char*>(&b);
    return Bytes(p, p + 10 + std::max<int>(0, std::min<int>(b.used, KEY_AREA_SIZE)));
}

// Returns a list of one entry, or an empty list when every key is smaller. After a removal this is
// the entry that index_next has to deliver, given the expected contents and the removed key.
Entries first_not_less(const Entries& entries, const std::string& key) {
    for (size_t i = 0; i < entries.size(); i++)
        if (entries[i].first >= key) return Entries(entries.begin() + i, entries.begin() + i + 1);
    return {};
}

using IndexRemoveTest = BlockFileTest;

TEST_F(IndexRemoveTest, OnlyEntryLeavesAnEmptyRoot) {
    static IndexDesc desc;
    const std::string path = file("one.ndx");
    index_create(path.c_str(), &desc, 0);
    insert(&desc, "ONLY", 7);
    IndexEntry e = carrier("ONLY", 7);
    ASSERT_EQ(index_remove(&e, &desc), 1);
    // The unary plus hands the macro a copy of the value; the macro takes its arguments by
    // reference, which a field of a packed block may not allow.
    EXPECT_EQ(+desc.root.used, 0);
    EXPECT_EQ(+desc.root.first_child, -1);
    EXPECT_EQ(desc.levels, 1);
    // A second removal of the same key reports 0, not found, while reading from the empty index
    // below reports -2, the same code that marks the end of a walk.
    EXPECT_EQ(index_remove(&e, &desc), 0);
    IndexEntry f{};
    EXPECT_EQ(index_first(&f, &desc), -2);
    index_close(&desc);
    // A single entry lives in the root, so no block was ever added behind the header.
    EXPECT_EQ(file_bytes(path).size(), static_cast<size_t>(HEADER_SIZE));
}

TEST_F(IndexRemoveTest, WithoutDuplicatesTheKeyAloneMatches) {
    static IndexDesc desc;
    const std::string path = file("nodup.ndx");
    index_create(path.c_str(), &desc, 0);
    insert(&desc, "J", 1);
    insert(&desc, "K", 5);
    insert(&desc, "L", 9);
    // Record 99 differs from the stored 5. The removal must succeed all the same and write the
    // stored record back into the carrier.
    IndexEntry e = carrier("K", 99);
    ASSERT_EQ(index_remove(&e, &desc), 1);
    EXPECT_EQ(e.record, 5);
    EXPECT_EQ(e.child, -1);
    IndexEntry next{};
    ASSERT_EQ(index_next(&next, &desc), 1);
    EXPECT_STREQ(next.key, "L");
    EXPECT_EQ(walk(&desc), (Entries{{"J", 1}, {"L", 9}}));
    index_close(&desc);
}

TEST_F(IndexRemoveTest, WithDuplicatesKeyAndRecordMatch) {
    static IndexDesc desc;
    const std::string path = file("dup.ndx");
    index_create(path.c_str(), &desc, 1);
    // Each new equal key goes in front of the older ones, so these three inserts are read back as
    // 30, 20, 10.
    for (int32_t r : {10, 20, 30})
        insert(&desc, "K", r);
    insert(&desc, "L", 1);

    IndexEntry e = carrier("K", 20);
    ASSERT_EQ(index_remove(&e, &desc), 1);
    EXPECT_EQ(walk(&desc), (Entries{{"K", 30}, {"K", 10}, {"L", 1}}));
    // The carrier still holds K with record 20. Other K entries remain, but none with that record,
    // so the result is 0.
    ASSERT_EQ(index_remove(&e, &desc), 0);

    const IndexBlock before = desc.root;
    IndexEntry absent = carrier("K", 40);
    // An arbitrary value that a failed removal must leave alone, just like the record. The
    // comparison of the whole root then shows that the search changed nothing in the block.
    absent.child = 1234;
    ASSERT_EQ(index_remove(&absent, &desc), 0);
    EXPECT_EQ(absent.record, 40);
    EXPECT_EQ(absent.child, 1234);
    EXPECT_EQ(std::memcmp(&before, &desc.root, sizeof before), 0);
    EXPECT_EQ(walk(&desc), (Entries{{"K", 30}, {"K", 10}, {"L", 1}}));

    // The position is in front of the remaining equal keys.
    e = carrier("K", 10);
    // K 10 stood behind K 30, yet the next read delivers K 30: the position is found by key alone
    // and not by the place the entry was taken from.
    ASSERT_EQ(index_remove(&e, &desc), 1);
    IndexEntry next{};
    ASSERT_EQ(index_next(&next, &desc), 1);
    EXPECT_STREQ(next.key, "K");
    EXPECT_EQ(next.record, 30);
    index_close(&desc);
}

// Two leaves under a one-entry root: L at 1030 (first_child) and R at 2054. One entry is
// removed; the outcome names what must become of the three blocks.
enum class Outcome { unchanged, join, borrow_right, borrow_left, successor };

struct TwoLeafCase {
    const char* what;
    int left_bytes, right_bytes; // before the removal; the separator always takes 108
    char side;                   // 'L', 'R' or 'M' (the separator)
    int index;                   // entry of that side to remove
    Outcome outcome;
};

// Each case checks the file byte for byte. A leaf below 507 joins only if leaf + separator +
// neighbour stay under 1014: 402 + 108 + 503 = 1013 joins, while 504 gives 1014 and does not.
// Failing that, it borrows only if the neighbour is larger than leaf + separator: 511 > 510
// borrows, 510 does not. With 408 and 606 the sum is 300 + 108 + 606 = 1014, so one entry is
// borrowed because 606 > 408.
TEST_F(IndexRemoveTest, TwoLeafRebalancing) {
    // Removing the first entry (108 bytes) of a 510-byte leaf leaves 402 < 507.
    const TwoLeafCase cases[] = {
        {"join reaching 1013", 510, 503, 'L', 0, Outcome::join},
        {"join would reach 1014", 510, 504, 'L', 0, Outcome::unchanged},
        {"neighbour no larger than leaf + separator", 510, 510, 'L', 0, Outcome::unchanged},
        {"right neighbour larger: one entry borrowed", 510, 511, 'L', 0, Outcome::borrow_right},
        {"full right neighbour: one entry borrowed", 510, 1014, 'L', 0, Outcome::borrow_right},
        {"larger right neighbour, join of exactly 1014", 408, 606, 'L', 0, Outcome::borrow_right},
        {"last child joins its left neighbour", 503, 510, 'R', 0, Outcome::join},
        {"last child left alone", 504, 510, 'R', 0, Outcome::unchanged},
        {"last child borrows from the left", 511, 510, 'R', 0, Outcome::borrow_left},
        {"larger left neighbour, join of exactly 1014", 606, 408, 'R', 0, Outcome::borrow_left},
        {"leaf still at 507 after the removal", 615, 510, 'L', 2, Outcome::unchanged},
        {"separator replaced by its successor", 600, 700, 'M', 0, Outcome::successor},
    };
    for (const TwoLeafCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one path and one static descriptor, so the engine state of the previous
        // case is dropped before the file is written anew.
        index_engine_reset();
        static IndexDesc desc;
        const std::string path = file("two.ndx");
        std::vector<E> left = entries_of("B", c.left_bytes, 100);
        std::vector<E> right = entries_of("R", c.right_bytes, 300);
        E sep{key_of("M", 99), 200, block_at(1)};
        write_file(
            path, file_of(pack_block(0, block_at(0), {sep}), 2,
                          {pack_block(block_at(0), -1, left), pack_block(block_at(1), -1, right)}));
        // Checks the handmade tree first, so that a mistake in the case data is not taken for a
        // fault of the removal.
        ASSERT_EQ(tree_check(path, false).problem, "");

        // Copied before the erase below, because left and right turn from the starting contents
        // into the expected ones.
        E gone = c.side == 'M' ? sep : c.side == 'L' ? left[c.index] : right[c.index];
        if (c.side == 'L') left.erase(left.begin() + c.index);
        if (c.side == 'R') right.erase(right.begin() + c.index);
        ASSERT_EQ(index_open(path.c_str(), &desc, 0), 1);
        // Record -5 occurs nowhere in the tree. The index is opened without duplicates, so the key
        // alone matches and the record found in e afterwards must come from the removed entry.
        IndexEntry e = carrier(gone.key, -5);
        ASSERT_EQ(index_remove(&e, &desc), 1);
        EXPECT_EQ(e.record, gone.record);
        EXPECT_EQ(e.child, gone.child);
        IndexEntry next{};
        // The position has to be read here, while the descriptor is still open; the result is
        // judged at the end, when the expected walk is known.
        const int16_t next_result = index_next(&next, &desc);
        ASSERT_EQ(index_close(&desc), 1);

        E up{};
        // The separator's child is the right leaf. A borrow or a successor changes only the key
        // and record of the root entry, so each replacement below is rebuilt with block_at(1) as
        // its child.
        std::vector<E> root_entries{sep};
        switch (c.outcome) {
        case Outcome::unchanged:
        case Outcome::join:
            break;
        case Outcome::borrow_right:
            // Borrowing rotates through the root: the old separator goes down to the end of the
            // left leaf and the first right entry takes its place. The separator is rebuilt
            // without its child, as a leaf entry points to no block.
            left.push_back({sep.key, sep.record});
            up = right.front();
            right.erase(right.begin());
            root_entries = {{up.key, up.record, block_at(1)}};
            break;
        case Outcome::borrow_left:
            right.insert(right.begin(), E{sep.key, sep.record});
            up = left.back();
            left.pop_back();
            root_entries = {{up.key, up.record, block_at(1)}};
            break;
        case Outcome::successor:
            // The smallest entry of the right leaf replaces the separator. That leaf drops from
            // 700 to 592 bytes, still above 507, so no join or borrow follows.
            up = right.front();
            right.erase(right.begin());
            root_entries = {{up.key, up.record, block_at(1)}};
            break;
        }

        const Bytes actual = file_bytes(path);
        // The size is the same for every outcome: a join puts its blocks on the free list and does
        // not shorten the file.
        ASSERT_EQ(actual.size(), static_cast<size_t>(HEADER_SIZE + 2 * BLOCK_SIZE));
        IndexHeader header;
        std::memcpy(&header, actual.data(), sizeof header);
        const IndexBlock at_left = block_in_file(actual, block_at(0));
        const IndexBlock at_right = block_in_file(actual, block_at(1));
        Entries expected_walk;
        if (c.outcome == Outcome::join) {
            // The left leaf took all entries and moved into the root; both leaves are free,
            // the one that received the entries first.
            std::vector<E> joined = left;
            joined.push_back({sep.key, sep.record});
            joined.insert(joined.end(), right.begin(), right.end());
            EXPECT_EQ(live_bytes(header.root), live_bytes(pack_block(block_at(0), -1, joined)));
            EXPECT_EQ(+header.levels, 1);
            EXPECT_EQ(+header.free_list, block_at(0));
            // A free block is marked by first_child == -2 and uses its address field as the link
            // to the next one. The chain here runs from the header to block_at(0), then to
            // block_at(1), and ends with -1.
            EXPECT_EQ(+at_left.first_child, -2);
            EXPECT_EQ(+at_left.address, block_at(1));
            EXPECT_EQ(+at_right.first_child, -2);
            EXPECT_EQ(+at_right.address, -1);
            expected_walk = as_entries(joined);
        } else {
            EXPECT_EQ(live_bytes(header.root),
                      live_bytes(pack_block(0, block_at(0), root_entries)));
            EXPECT_EQ(+header.levels, 2);
            EXPECT_EQ(+header.free_list, -1);
            EXPECT_EQ(live_bytes(at_left), live_bytes(pack_block(block_at(0), -1, left)));
            EXPECT_EQ(live_bytes(at_right), live_bytes(pack_block(block_at(1), -1, right)));
            expected_walk = as_entries(left);
            expected_walk.emplace_back(root_entries[0].key, root_entries[0].record);
            for (const E& x : right)
                expected_walk.emplace_back(x.key, x.record);
        }
        EXPECT_EQ(tree_check(path, false).problem, "");
        ASSERT_EQ(index_open(path.c_str(), &desc, 0), 1);
        EXPECT_EQ(walk(&desc), expected_walk);
        index_close(&desc);

        Entries next_expected = first_not_less(expected_walk, gone.key);
        ASSERT_EQ(next_result, next_expected.empty() ? -2 : 1);
        if (next_result == 1) {
            EXPECT_EQ(std::string(next.key), next_expected[0].first);
        }
    }
}

// A full root of ten separators over eleven leaves of 99-character keys. Removing its one
// short separator puts the 99-character successor in its place, which splits the root: the leaf
// copy of the successor must still go, although the path to its leaf has changed.
TEST_F(IndexRemoveTest, SuccessorThatSplitsTheRootIsTakenFromItsLeaf) {
    // The successor has to be removed from its leaf under both matching rules, by key alone and by
    // key and record.
    for (int16_t duplicates : {0, 1}) {
        SCOPED_TRACE(duplicates ? "with duplicates" : "without duplicates");
        index_engine_reset();
        static IndexDesc desc;
        const std::string path = file("split.ndx");
        const int short_separator = 4;
        std::vector<E> separators;
        std::vector<IndexBlock> leaves;
        Entries all;
        for (int g = 0; g <= 10; g++) {
            char stem[8];
            std::snprintf(stem, sizeof stem, "G%02d-", g);
            // Six entries of 108 bytes. After giving up the successor the leaf still holds 540,
            // above 507, so the only change of shape comes from the root.
            std::vector<E> leaf = entries_of(stem, 648, 1000 * g);
            leaves.push_back(pack_block(block_at(g), -1, leaf));
            for (const E& x : leaf)
                all.emplace_back(x.key, x.record);
            if (g == 10) break;
            // '~' sorts above '-', which puts separator g behind all keys of leaf g and before
            // those of leaf g + 1. Its record 1000 * g + 999 cannot collide with the leaf records,
            // which start at 1000 * g.
            std::snprintf(stem, sizeof stem, "G%02d~", g);
            E sep{key_of(stem, g == short_separator ? 33 : 99), 1000 * g + 999, block_at(g + 1)};
            separators.push_back(sep);
            all.emplace_back(sep.key, sep.record);
        }
        IndexBlock root = pack_block(0, block_at(0), separators);
        // Nine separators of 108 bytes and one of 42 make 972 + 42 = 1014, exactly the limit.
        // Putting a 108-byte successor in place of the short one needs 1080, which forces the
        // split.
        ASSERT_EQ(root.used, split_limit);
        write_file(path, file_of(root, 2, leaves));
        ASSERT_EQ(tree_check(path, duplicates).problem, "");

        const E gone = separators[short_separator];
        std::sort(all.begin(), all.end());
        all.erase(std::find(all.begin(), all.end(), std::make_pair(gone.key, gone.record)));
        ASSERT_EQ(index_open(path.c_str(), &desc, duplicates), 1);
        IndexEntry e = carrier(gone.key, gone.record);
        ASSERT_EQ(index_remove(&e, &desc), 1);
        // The removal makes the tree taller: splitting the root adds a level to the two that the
        // file started with.
        EXPECT_EQ(desc.levels, 3);
        IndexEntry next{};
        ASSERT_EQ(index_next(&next, &desc), 1);
        EXPECT_EQ(std::string(next.key), key_of("G05-00", 99)); // the successor
        ASSERT_EQ(index_close(&desc), 1);

        const TreeReport report = tree_check(path, duplicates);
        EXPECT_EQ(report.problem, "");
        EXPECT_EQ(report.levels, 3);
        Entries listed;
        for (const TreeEntry& x : report.entries)
            listed.emplace_back(x.key, x.record);
        EXPECT_EQ(listed, all);
    }
}

// Damaged files that the removal of the root's or an inner block's key runs into. Each ends in a
// read failure at the offending block, before any block changes.
struct DamagedRemoveCase {
    const char* what;
    Bytes file;
    const char* key;
    int32_t failing_block;
};

std::vector<DamagedRemoveCase> damaged_remove_cases() {
    const E sep{"M", 5, block_at(1)};
    const IndexBlock root = pack_block(0, block_at(0), {sep});
    const IndexBlock left = pack_block(block_at(0), -1, {{"A", 1}});

    // The successor would be the first entry of a leaf that holds none; the bytes past its
    // used hold no NUL.
    IndexBlock empty_leaf = pack_block(block_at(1), -1, {});
    std::memset(empty_leaf.keys, 'X', sizeof empty_leaf.keys);

    // Block 1 is its own child: the successor walk meets it again on the way down. It is full
    // enough that, followed, the removal would borrow from it and rewrite it in place.
    std::vector<E> looped{{"P", 2, block_at(1)}};
    // P takes 10 bytes, so with these 995 the block holds 1005. The Q entries point to a valid
    // leaf; only P's child leads back to the block itself.
    for (E e : entries_of("Q", 995, 100)) {
        e.child = block_at(2);
        looped.push_back(e);
    }
    const IndexBlock cycle = pack_block(block_at(1), block_at(2), looped);
    const IndexBlock below = pack_block(block_at(2), -1, {{"N", 3}, {"O", 4}});

    return {
        {"successor leaf without entries", file_of(root, 2, {left, empty_leaf}), "M", block_at(1)},
        {"inner block below itself", file_of(root, 3, {left, cycle, below}), "P", block_at(1)},
    };
}

TEST_F(IndexRemoveTest, DamagedFilesEndInAReadFailure) {
    static IndexDesc desc;
    const std::string path = file("damaged.ndx");
    // Key M stands in the root and P in the inner block, so the cases reach the damage from
    // different levels, but both on the way down to the successor.
    for (const DamagedRemoveCase& c : damaged_remove_cases()) {
        SCOPED_TRACE(c.what);
        write_file(path, c.file);
        // The message names the block by its file offset, so both cases expect 2054, the value of
        // block_at(1).
        EXPECT_INDEX_FAIL(
            {
                index_open(path.c_str(), &desc, 0);
                IndexEntry e = carrier(c.key, 0);
                index_remove(&e, &desc);
            },
            "\n  ERROR WHILE READING FILE - Record Number " + std::to_string(c.failing_block) +
                "\n");
        EXPECT_EQ(file_bytes(path), c.file);
    }
}

// Seeded mixed runs against a model, on both kinds of index, with shrunken limits for deep
// trees as well as the real ones.
struct RunCase {
    int16_t duplicates;
    int16_t split;
    int max_key;
    uint32_t seed;
};

// GoogleTest picks up this overload when it prints the parameter of a failing run, so the seed and
// limits needed to repeat it appear as text rather than raw bytes.
void PrintTo(const RunCase& c, std::ostream* os) {
    *os << (c.duplicates ? "duplicates" : "unique") << ", split_limit " << c.split
        << ", keys up to " << c.max_key << ", seed " << c.seed;
}

class IndexRemoveRun : public BlockFileTest, public ::testing::WithParamInterface<RunCase> {};

using Model = std::multimap<std::string, int32_t>;

Entries model_entries(const Model& m) {
    return Entries(m.begin(), m.end());
}

// Every operation is made on the index and on the model, and the return value, the returned record
// and the position afterwards are compared at once. The costlier checks of the whole tree come
// once per batch.
TEST_P(IndexRemoveRun, MatchesTheModelThroughGrowthShrinkAndRegrowth) {
    const RunCase rc = GetParam();
    // The limits are shared engine state and have to be set before the first insert. combine_limit
    // stays at half of split_limit: 507 for 1014, and 150 for 300.
    split_limit = rc.split;
    combine_limit = static_cast<int16_t>(rc.split / 2);
    std::mt19937 rng(rc.seed);
    auto random_key = [&] {
        std::string k(1 + rng() % rc.max_key, 'A');
        for (char& ch : k)
            ch = "ABCDEFGHIJ\xE9z"[rng() % 12];
        return k;
    };
    // With 1500 inserts in the first phase and at most 150 keys, a key gets about ten entries on
    // average, enough for runs of equal keys to cross block borders.
    std::vector<std::string> pool; // a small key set, so that equal keys pile up
    for (int i = 0; i < 150; i++)
        pool.push_back(random_key());

    static IndexDesc desc;
    const std::string path = file("run.ndx");
    index_create(path.c_str(), &desc, rc.duplicates);
    Model model;

    auto check_batch = [&](int batch) {
        // tree_check reads the file and not the descriptor, so changes held in memory must be
        // written out first.
        index_flush(&desc);
        const TreeReport report = tree_check(path, rc.duplicates);
        ASSERT_EQ(report.problem, "") << "batch " << batch;
        Entries listed;
        for (const TreeEntry& x : report.entries)
            listed.emplace_back(x.key, x.record);
        ASSERT_EQ(listed, model_entries(model)) << "batch " << batch;
        ASSERT_EQ(walk(&desc), listed);
        if (batch % 3 == 0) {
            ASSERT_EQ(walk_back(&desc), listed);
        }
        // Closing and reopening every fourth batch shows that the file alone carries the complete
        // state, including the root and the free list.
        if (batch % 4 == 3) {
            ASSERT_EQ(index_close(&desc), 1);
            ASSERT_EQ(index_open(path.c_str(), &desc, rc.duplicates), 1);
        }
    };

    auto do_insert = [&] {
        const std::string key = rc.duplicates ? pool[rng() % pool.size()] : random_key();
        const int32_t record = static_cast<int32_t>(rng() % 4);
        const bool present = model.count(key) > 0;
        const auto size_before = fs::file_size(path);
        // Without duplicates, inserting a key that is present returns 0 and must leave the old
        // record in place, so the model is changed only when 1 is expected.
        ASSERT_EQ(insert(&desc, key, record), rc.duplicates || !present ? 1 : 0) << key;
        // The hint places the new pair directly before the first equal key, which reproduces the
        // newest-first order of the index. A plain emplace would append it behind the equal keys
        // and the walks would differ.
        if (rc.duplicates || !present) model.emplace_hint(model.lower_bound(key), key, record);
        // The file grows only once the free list is used up.
        if (fs::file_size(path) > size_before) {
            ASSERT_EQ(desc.free_list, -1);
        }
    };

    auto do_remove = [&] {
        std::string key;
        int32_t record;
        Model::iterator match = model.end();
        // About one removal in ten uses a fresh random key, which is usually absent. The test for
        // an empty model comes first, as the other branch takes a remainder by its size.
        if (model.empty() || rng() % 10 == 0) {
            key = random_key();
            record = static_cast<int32_t>(rng() % 4);
            // A random key may still hit an existing entry, so the expected result is looked up
            // rather than assumed to be 0.
            for (auto it = model.lower_bound(key); it != model.end() && it->first == key; ++it)
                if (!rc.duplicates || it->second == record) {
                    match = it;
                    break;
                }
        } else {
            match = std::next(model.begin(), static_cast<long>(rng() % model.size()));
            key = match->first;
            // In a unique index the record plays no part in the match, so -1, which is never
            // stored, must not prevent the removal.
            record = rc.duplicates ? match->second : -1;
            // The first entry in key order with this key and record is the one removed.
            for (auto it = model.lower_bound(key); it != match; ++it)
                if (!rc.duplicates || it->second == record) {
                    match = it;
                    break;
                }
        }
        IndexEntry e = carrier(key, record);
        const int16_t expected = match == model.end() ? 0 : 1;
        ASSERT_EQ(index_remove(&e, &desc), expected) << key;
        if (!expected) return;
        EXPECT_EQ(e.record, match->second);
        model.erase(match);
        IndexEntry next{};
        // Looked up after the erase: this is the first remaining equal key if there is one, and
        // otherwise the next larger key.
        const auto after = model.lower_bound(key);
        const int16_t r = index_next(&next, &desc);
        ASSERT_EQ(r, after == model.end() ? -2 : 1) << key;
        if (r == 1) {
            ASSERT_EQ(std::string(next.key), after->first);
            ASSERT_EQ(next.record, after->second);
        }
    };

    // Grow, churn, shrink almost to nothing, then grow again on the freed blocks.
    const struct {
        int ops;
        int insert_percent;
    } phases[] = {{1500, 100}, {2000, 50}, {1500, 10}, {1500, 90}};
    int batch = 0;
    size_t free_after_shrink = 0;
    for (size_t p = 0; p < std::size(phases); p++) {
        for (int i = 0; i < phases[p].ops; i++) {
            if (static_cast<int>(rng() % 100) < phases[p].insert_percent)
                do_insert();
            else
                do_remove();
            // A failed ASSERT inside a lambda returns only from that lambda, so the test has to
            // stop itself here; otherwise it would go on with index and model out of step.
            if (HasFatalFailure()) return;
            if (i % 250 == 249) {
                check_batch(batch++);
                if (HasFatalFailure()) return;
            }
        }
        // The last operation of each phase has just been checked in the loop, as all operation
        // counts are multiples of 250. This further check shifts the batch number and with it
        // which batches walk backwards or reopen the file.
        check_batch(batch++);
        if (HasFatalFailure()) return;
        if (p == 2)
            free_after_shrink = static_cast<size_t>(tree_check(path, rc.duplicates).free_blocks);
    }
    // Shrinking must have freed blocks, and regrowth must have used some of them: a smaller count
    // at the end shows that inserts draw on the free list.
    EXPECT_GT(free_after_shrink, 0u);
    EXPECT_LT(static_cast<size_t>(tree_check(path, rc.duplicates).free_blocks), free_after_shrink);
    index_close(&desc);
}

INSTANTIATE_TEST_SUITE_P(Seeded, IndexRemoveRun,
                         ::testing::Values(RunCase{0, 1014, 99, 1}, RunCase{1, 1014, 99, 2},
                                           RunCase{0, 300, 24, 3}, RunCase{1, 300, 24, 4}),
                         [](const auto& info) {
                             // GoogleTest requires unique names without punctuation. Kind and
                             // split limit are enough for these four; a further case differing
                             // only in seed or key length would clash.
                             const RunCase& c = info.param;
                             return std::string(c.duplicates ? "Duplicates" : "Unique") + "Split" +
                                    std::to_string(c.split);
                         });

} // namespace
