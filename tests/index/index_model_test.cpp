// Seeded random insertions into a duplicates index and a no-duplicates index open side by
// side (sharing the pool, as the compiler's two indexes do), compared with a std::multimap
// after every batch: the tree checker, index_find of every key, and both walks.
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "index/index_int.h"
#include "tests/support/index_files.h"
#include "tests/support/tree_check.h"

namespace {

using Model = std::multimap<std::string, int32_t>;
using Sequence = std::vector<std::pair<std::string, int32_t>>;

struct Index {
    std::string file;
    bool duplicates;
    IndexDesc desc{};
    Model model;
};

// Short keys collide and share prefixes, 99-character keys make splits come early, bytes of
// 0x80 and above test the unsigned order, and repeats of earlier keys test equal keys.
std::string random_key(std::mt19937& rng, const std::vector<std::string>& earlier) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    switch (pick(8)) {
    case 0:
    case 1: {
        std::string k(static_cast<size_t>(pick(4)), 'A');
        for (char& c : k)
            c = static_cast<char>('A' + pick(4));
        return k;
    }
    case 2: {
        std::string k(MAX_KEY_LENGTH, 'M');
        for (size_t i = 0; i < 6; i++)
            k[i] = static_cast<char>('A' + pick(26));
        return k;
    }
    case 3: {
        std::string k(static_cast<size_t>(1 + pick(12)), 'a');
        for (char& c : k)
            c = static_cast<char>(pick(2) ? 0x80 + pick(128) : 'a' + pick(26));
        return k;
    }
    case 4:
        if (!earlier.empty()) return earlier[static_cast<size_t>(pick(int(earlier.size())))];
        [[fallthrough]];
    default: {
        std::string k(static_cast<size_t>(1 + pick(30)), 'a');
        for (char& c : k)
            c = static_cast<char>(1 + pick(255));
        return k;
    }
    }
}

// Equal keys stand newest first: a new one goes in front of those already there.
void model_insert(Model* model, const std::string& key, int32_t record) {
    model->emplace_hint(model->lower_bound(key), key, record);
}

Sequence walk(Index* ix, bool forward) {
    Sequence out;
    IndexEntry e = entry_of("", 0);
    int16_t r = forward ? index_first(&e, &ix->desc) : index_last(&e, &ix->desc);
    while (r == 1) {
        out.emplace_back(e.key, e.record);
        r = forward ? index_next(&e, &ix->desc) : index_prev(&e, &ix->desc);
    }
    EXPECT_EQ(r, -2);
    return out;
}

void check_against_model(Index* ix) {
    SCOPED_TRACE(ix->duplicates ? "duplicates" : "no duplicates");
    Sequence expected(ix->model.begin(), ix->model.end());

    index_close(&ix->desc);
    TreeReport report = tree_check(ix->file, ix->duplicates);
    ASSERT_EQ(report.problem, "");
    Sequence in_file;
    for (const TreeEntry& e : report.entries)
        in_file.emplace_back(e.key, e.record);
    EXPECT_EQ(in_file, expected);
    index_open(ix->file.c_str(), &ix->desc, ix->duplicates);

    EXPECT_EQ(walk(ix, true), expected);
    Sequence backward = walk(ix, false);
    EXPECT_EQ(Sequence(backward.rbegin(), backward.rend()), expected);

    // index_find gives the first of equal keys, the newest one.
    for (auto it = ix->model.begin(); it != ix->model.end();
         it = ix->model.upper_bound(it->first)) {
        IndexEntry e = entry_of(it->first, -7);
        ASSERT_EQ(index_find(&e, &ix->desc), 1) << it->first;
        EXPECT_EQ(e.key, it->first);
        EXPECT_EQ(e.record, it->second) << it->first;
    }
}

class ModelTest : public IndexFileTest {};

TEST_F(ModelTest, RandomInsertionsMatchAMultimap) {
    Index both[2];
    both[0].file = path("dup.ndx");
    both[0].duplicates = true;
    both[1].file = path("unique.adx");
    both[1].duplicates = false;
    for (Index& ix : both)
        index_create(ix.file.c_str(), &ix.desc, ix.duplicates);

    std::mt19937 rng(20240611);
    std::vector<std::string> earlier;
    int32_t record = 0;
    for (int batch = 0; batch < 6; batch++) {
        for (int i = 0; i < 700; i++) {
            std::string key = random_key(rng, earlier);
            earlier.push_back(key);
            record++;
            for (Index& ix : both) {
                if (rng() % 4 == 0 && &ix == &both[1]) continue; // the indexes drift apart
                IndexEntry e = entry_of(key, record);
                bool present = ix.model.count(key) > 0;
                int16_t expected = present && !ix.duplicates ? 0 : 1;
                ASSERT_EQ(index_insert(&e, &ix.desc), expected) << key;
                if (expected) model_insert(&ix.model, key, record);
            }
        }
        for (Index& ix : both)
            check_against_model(&ix);
        if (HasFatalFailure() || HasFailure()) return;
    }
    for (Index& ix : both) {
        index_close(&ix.desc);
        EXPECT_GE(tree_check(ix.file, ix.duplicates).levels, 3);
    }
}

} // namespace
