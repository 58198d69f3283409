// Traversal: the empty index, single steps from every entry of a three-level tree (inner
// entries included), walking past either end and turning back, and index_locate.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "index/index_int.h"
#include "tests/support/index_files.h"
#include "tests/support/tree_check.h"

namespace {

// Neither this key nor the record -7 is stored by the tests here, so an entry that a call was not
// meant to write can be recognised as unchanged.
IndexEntry untouched_entry() {
    return entry_of("UNTOUCHED", -7);
}

// Compares the whole struct, bytes behind the key's terminator included, so even a partial write
// that leaves the key text readable is noticed.
bool same_bytes(const IndexEntry& a, const IndexEntry& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class WalkTest : public IndexFileTest {
  protected:
    IndexDesc desc{};
    std::vector<TreeEntry> in_order; // the file's entries, read by the tree checker

    // 300 99-character keys (numbers 1, 3, 5, ... so that gaps remain) in a scattered order
    // give a tree of three levels; the checker's reading of the file is the expected order.
    void build() {
        std::string file = path("walk.ndx");
        index_create(file.c_str(), &desc, 0);
        for (int i = 0; i < 300; i++) {
            // 113 and 300 share no factor, so i * 113 % 300 takes each value from 0 to 299 once,
            // and 2 * value + 1 turns them into the odd numbers 1 to 599. The first ones are 1,
            // 227, 453 and 79 (339 % 300 = 39).
            int n = (i * 113) % 300 * 2 + 1;
            IndexEntry e = entry_of(key_of(n), n);
            ASSERT_EQ(index_insert(&e, &desc), 1);
        }
        // The checker reads the file itself, so the index is closed first and opened again
        // afterwards for the walks.
        index_close(&desc);
        TreeReport report = tree_check(file, false);
        ASSERT_EQ(report.problem, "");
        // Three levels give two kinds of inner block, the root and the middle level, and the
        // stepping tests need entries in both.
        ASSERT_EQ(report.levels, 3);
        ASSERT_EQ(report.entries.size(), 300u);
        in_order = report.entries;
        index_open(file.c_str(), &desc, 0);
    }
    // Four padded digits and 95 dots make 99 characters whose byte order follows the number;
    // build() stores the same number as the record.
    static std::string key_of(int n) {
        char head[8];
        std::snprintf(head, sizeof head, "%04d", n);
        return head + std::string(95, '.');
    }
    void expect_entry(const IndexEntry& e, const TreeEntry& t, const std::string& what) {
        EXPECT_EQ(std::string(e.key), t.key) << what;
        EXPECT_EQ(e.record, t.record) << what;
    }
};

TEST_F(WalkTest, EmptyIndexHasNoEntryInEitherDirection) {
    index_create(path("empty.ndx").c_str(), &desc, 1);
    const IndexEntry before = untouched_entry();
    // The same entry goes through all five calls. Since each must leave it alone, index_locate at
    // the end still searches for the key UNTOUCHED.
    IndexEntry e = before;
    EXPECT_EQ(index_first(&e, &desc), -2);
    EXPECT_EQ(index_next(&e, &desc), -2);
    EXPECT_EQ(index_last(&e, &desc), -2);
    EXPECT_EQ(index_prev(&e, &desc), -2);
    EXPECT_EQ(index_locate(&e, &desc), -2);
    EXPECT_TRUE(same_bytes(e, before));
}

// From every entry, found by key (so inner entries are left from their own block), one step
// either way gives its neighbours in key order.
TEST_F(WalkTest, StepsFromEveryEntryReachItsNeighbours) {
    build();
    int inner = 0;
    for (size_t i = 0; i < in_order.size(); i++) {
        const std::string what = "from " + in_order[i].key.substr(0, 4);
        IndexEntry e = entry_of(in_order[i].key, 0);
        ASSERT_EQ(index_find(&e, &desc), 1) << what;
        // A child other than -1 marks an entry found in an inner block. The count proves at the
        // end that the loop did exercise those cases.
        if (e.child != -1) inner++;
        int16_t r = index_next(&e, &desc);
        if (i + 1 < in_order.size()) {
            ASSERT_EQ(r, 1) << what;
            expect_entry(e, in_order[i + 1], what + ", next");
        } else {
            EXPECT_EQ(r, -2) << what;
        }

        // The step forward moved the position, so the entry is looked up again before stepping
        // back; otherwise prev would just return to the starting entry.
        e = entry_of(in_order[i].key, 0);
        ASSERT_EQ(index_find(&e, &desc), 1) << what;
        r = index_prev(&e, &desc);
        if (i > 0) {
            ASSERT_EQ(r, 1) << what;
            expect_entry(e, in_order[i - 1], what + ", prev");
        } else {
            EXPECT_EQ(r, -2) << what;
        }
    }
    EXPECT_GT(inner, 2) << "inner entries of both inner levels were visited";
}

TEST_F(WalkTest, PastEitherEndAndBack) {
    build();
    const TreeEntry& first = in_order.front();
    const TreeEntry& last = in_order.back();
    IndexEntry e = untouched_entry();

    ASSERT_EQ(index_last(&e, &desc), 1);
    expect_entry(e, last, "last");
    IndexEntry kept = e;
    // The second call checks that the end position is stable: it must neither move on nor wrap
    // round to the first entry.
    EXPECT_EQ(index_next(&e, &desc), -2);
    EXPECT_EQ(index_next(&e, &desc), -2);
    EXPECT_TRUE(same_bytes(e, kept));
    // Behind the last entry the position rests in the root, at level 0 with offset used. From
    // there prev has to descend to the last entry again rather than to the one before it.
    EXPECT_EQ(desc.level, 0);
    EXPECT_EQ(desc.path[0].offset, desc.root.used);
    ASSERT_EQ(index_prev(&e, &desc), 1);
    expect_entry(e, last, "prev after the end");

    ASSERT_EQ(index_first(&e, &desc), 1);
    expect_entry(e, first, "first");
    kept = e;
    EXPECT_EQ(index_prev(&e, &desc), -2);
    EXPECT_EQ(index_prev(&e, &desc), -2) << "a second step back stays before the first entry";
    EXPECT_TRUE(same_bytes(e, kept));
    EXPECT_EQ(desc.level, 0);
    // The mirror image of the other end: offset -1 in the root, from which next descends to the
    // first entry.
    EXPECT_EQ(desc.path[0].offset, -1);
    ASSERT_EQ(index_next(&e, &desc), 1);
    expect_entry(e, first, "next after the start");

    // A whole walk each way from the ends.
    std::vector<std::string> forward, backward;
    for (int16_t r = index_first(&e, &desc); r == 1; r = index_next(&e, &desc))
        forward.push_back(e.key);
    for (int16_t r = index_last(&e, &desc); r == 1; r = index_prev(&e, &desc))
        backward.insert(backward.begin(), e.key);
    std::vector<std::string> keys;
    for (const TreeEntry& t : in_order)
        keys.push_back(t.key);
    EXPECT_EQ(forward, keys);
    EXPECT_EQ(backward, keys);
}

TEST_F(WalkTest, LocateFindsTheFirstKeyNotBelow) {
    build();
    struct Case {
        std::string key;
        int16_t result;
        int expected; // number of the key returned, or -1 for none
    };
    // A result of 1 means the key is present, 0 that the next larger one was returned, and -2 that
    // there is none. Even numbers are absent, so 0002 gives 0003. The bare 0302 matches no stored
    // key, and its successor is 0303. \x80 sorts above any digit and so lies behind 0599.
    const Case cases[] = {
        {"", 0, 1},       {key_of(1), 1, 1},     {key_of(2), 0, 3},     {key_of(301), 1, 301},
        {"0302", 0, 303}, {key_of(599), 1, 599}, {key_of(600), -2, -1}, {"\x80", -2, -1},
    };
    for (const Case& c : cases) {
        IndexEntry e = entry_of(c.key, -7);
        IndexEntry before = e;
        ASSERT_EQ(index_locate(&e, &desc), c.result) << c.key;
        if (c.expected < 0) {
            EXPECT_TRUE(same_bytes(e, before)) << c.key;
            // Even a failed locate sets the position: one step back from behind the last entry
            // must give 599.
            ASSERT_EQ(index_prev(&e, &desc), 1) << "the position is behind the last entry";
            EXPECT_EQ(e.record, 599);
            continue;
        }
        EXPECT_EQ(std::string(e.key), key_of(c.expected)) << c.key;
        EXPECT_EQ(e.record, c.expected) << c.key;
        // Locate leaves the position on the entry it returned, so next gives the following odd
        // number. 599 is left out because nothing follows it.
        if (c.expected < 599) {
            ASSERT_EQ(index_next(&e, &desc), 1) << c.key;
            EXPECT_EQ(e.record, c.expected + 2) << c.key;
        }
    }
}

} // namespace
