// The engine's files against a second, independent model of the tree (reference_tree.h):
// seeded random runs of insertions and removals go through both, and the file the engine
// leaves at index_close must be the model's byte for byte, block by block up to each block's
// used, with the same result from every call. A difference is traced back to the first
// operation after which the files part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "index/index.h"
#include "index/index_int.h"
#include "tests/index/reference_tree.h"
#include "tests/support/index_files.h"

namespace {

enum class Keys {
    Mixed,      // 1 to 99 characters, half of them short
    Long,       // always 99 characters
    Equal,      // drawn from a small set, so most keys come again
    Varied,     // 1 to 3 or 30 to 40 characters, for shrunk blocks
    ShortEqual, // a small set of keys of 0 to 12 characters, for shrunk blocks
};

// The hardest removals a plan must reach: a successor longer than the key it replaces, in
// blocks so full that they split, up to a new root.
enum class Hard { None, Split, NewRoot };

struct Plan {
    const char* name;
    bool duplicates;
    int split;   // split_limit for the run
    int combine; // combine_limit for the run
    Keys keys;
    int fill;         // insertions first
    int mixed;        // then insertions and removals mixed
    int remove_pct;   // share of removals among the mixed operations
    int reopen_every; // close and reopen the index after so many operations; 0 never
    Hard successors;
    uint32_t seed;
};

enum class OpKind { Insert, Remove, Reopen };

struct Op {
    OpKind kind;
    std::string key;
    int32_t record;
};

// Bytes >= 0x80 among them, so that a signed comparison would put keys out of order.
const std::string key_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 .,-/\x80\xC4\xE9\xFF";

std::string random_text(std::mt19937& rng, int length) {
    std::uniform_int_distribution<size_t> pick(0, key_alphabet.size() - 1);
    std::string s;
    for (int i = 0; i < length; ++i)
        s += key_alphabet[pick(rng)];
    return s;
}

class KeySource {
  public:
    KeySource(Keys shape, std::mt19937& rng) : shape_(shape), rng_(rng) {
        if (shape != Keys::Equal && shape != Keys::ShortEqual) return;
        const int longest = shape == Keys::Equal ? MAX_KEY_LENGTH : 12;
        equal_set_.push_back("");
        equal_set_.push_back(std::string(longest, 'Z'));
        equal_set_.push_back(std::string(longest, '\xE9'));
        for (int i = 0; i < 37; ++i)
            equal_set_.push_back(random_text(rng, 1 + static_cast<int>(rng() % longest)));
    }

    std::string next() {
        switch (shape_) {
        case Keys::Mixed:
            return random_text(rng_, rng_() % 2 ? 1 + static_cast<int>(rng_() % 10)
                                                : 1 + static_cast<int>(rng_() % MAX_KEY_LENGTH));
        case Keys::Long:
            return random_text(rng_, MAX_KEY_LENGTH);
        case Keys::Equal:
        case Keys::ShortEqual:
            return equal_set_[rng_() % equal_set_.size()];
        case Keys::Varied:
            return random_text(rng_, rng_() % 2 ? 1 + static_cast<int>(rng_() % 3)
                                                : 30 + static_cast<int>(rng_() % 11));
        }
        return {};
    }

  private:
    Keys shape_;
    std::mt19937& rng_;
    std::vector<std::string> equal_set_;
};

// The operations of a run, drawn ahead so that a failing run can be replayed exactly.
// Removals aim mostly at stored pairs; the rest miss (an unknown key, or a known key with
// another record, which only an index without duplicates still removes).
std::vector<Op> draw_operations(const Plan& plan) {
    std::mt19937 rng(plan.seed);
    KeySource keys(plan.keys, rng);
    std::vector<Op> ops;
    // What the index holds, as far as the draw can tell: it only steers the removals.
    std::vector<std::pair<std::string, int32_t>> stored;
    std::set<std::string> unique_keys; // without duplicates
    int32_t record = 1;
    auto add_insert = [&] {
        std::string key = keys.next();
        ops.push_back({OpKind::Insert, key, record});
        if (plan.duplicates || unique_keys.insert(key).second) stored.emplace_back(key, record);
        record += 7;
    };
    auto add_remove = [&](size_t index) {
        ops.push_back({OpKind::Remove, stored[index].first, stored[index].second});
        unique_keys.erase(stored[index].first);
        stored[index] = stored.back();
        stored.pop_back();
    };
    auto maybe_reopen = [&] {
        if (plan.reopen_every && ops.size() % plan.reopen_every == 0)
            ops.push_back({OpKind::Reopen, {}, 0});
    };
    for (int i = 0; i < plan.fill; ++i) {
        add_insert();
        maybe_reopen();
    }
    for (int i = 0; i < plan.mixed; ++i) {
        if (static_cast<int>(rng() % 100) >= plan.remove_pct || stored.empty()) {
            add_insert();
        } else if (rng() % 8 == 0) {
            const bool known = rng() % 2;
            std::string key =
                known ? stored[rng() % stored.size()].first : keys.next().substr(0, 98) + "~";
            ops.push_back({OpKind::Remove, key, -record});
            if (known && !plan.duplicates) {
                unique_keys.erase(key);
                stored.erase(std::find_if(stored.begin(), stored.end(),
                                          [&](const auto& p) { return p.first == key; }));
            }
        } else {
            add_remove(rng() % stored.size());
        }
        maybe_reopen();
    }
    std::shuffle(stored.begin(), stored.end(), rng);
    while (!stored.empty())
        add_remove(stored.size() - 1);
    for (int i = 0; i < plan.fill / 4; ++i)
        add_insert();
    return ops;
}

std::string printable(const std::string& key) {
    std::string out;
    for (unsigned char c : key.substr(0, 24)) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    if (key.size() > 24) out += "...(" + std::to_string(key.size()) + ")";
    return "\"" + out + "\"";
}

std::string describe(const Op& op) {
    if (op.kind == OpKind::Reopen) return "close and reopen";
    return std::string(op.kind == OpKind::Insert ? "insert " : "remove ") + printable(op.key) +
           " record " + std::to_string(op.record);
}

int32_t get32(const unsigned char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return static_cast<int32_t>(v);
}

int get16(const unsigned char* p) {
    return static_cast<int16_t>(p[0] | (p[1] << 8));
}

std::string describe_block(const unsigned char* p) {
    const int used = get16(p + 4);
    std::string s = "address " + std::to_string(get32(p)) + ", used " + std::to_string(used) +
                    ", first_child " + std::to_string(get32(p + 6)) + ", entries:";
    for (int off = 0; off + ENTRY_OVERHEAD <= std::clamp(used, 0, KEY_AREA_SIZE);) {
        const char* key = reinterpret_cast<const char*>(p + 10 + off + 8);
        const std::string text(key, strnlen(key, KEY_AREA_SIZE - off - 8));
        s += "\n    @" + std::to_string(off) + " child " + std::to_string(get32(p + 10 + off)) +
             " record " + std::to_string(get32(p + 10 + off + 4)) + " key " + printable(text);
        off += static_cast<int>(text.size()) + ENTRY_OVERHEAD;
    }
    return s;
}

// The first place where the engine's file departs from the model's, or "" when none does.
// A block counts up to 10 + used (used as the model has it); the header also by its last six
// bytes (free_list, levels).
std::string first_difference(const std::vector<unsigned char>& engine,
                             const std::vector<unsigned char>& model) {
    if (engine.size() != model.size())
        return "file length " + std::to_string(engine.size()) + ", model " +
               std::to_string(model.size());
    auto compare = [&](size_t base, size_t from, size_t to) -> std::string {
        for (size_t i = from; i < to; ++i) {
            if (engine[base + i] == model[base + i]) continue;
            char bytes[64];
            std::snprintf(bytes, sizeof bytes, ", byte %zu: engine 0x%02X, model 0x%02X", i,
                          engine[base + i], model[base + i]);
            return (base == 0 ? std::string("header") : "block at " + std::to_string(base)) +
                   bytes + "\n  engine: " + describe_block(engine.data() + base) +
                   "\n  model:  " + describe_block(model.data() + base);
        }
        return {};
    };
    auto extent = [&](size_t base) {
        return 10 +
               static_cast<size_t>(std::clamp(get16(model.data() + base + 4), 0, KEY_AREA_SIZE));
    };
    std::string d = compare(0, 0, extent(0));
    if (d.empty()) d = compare(0, BLOCK_SIZE, HEADER_SIZE);
    for (size_t base = HEADER_SIZE; d.empty() && base < model.size(); base += BLOCK_SIZE)
        d = compare(base, 0, extent(base));
    return d;
}

// Both sides of a run: the engine on a real file, the model in memory. The engine's limits
// are those of the plan until the pair goes.
class Pair {
  public:
    Pair(const Plan& plan, std::string path)
        : plan_(plan), path_(std::move(path)), model_(plan.duplicates, plan.split, plan.combine),
          saved_split_(split_limit), saved_combine_(combine_limit) {
        index_engine_reset();
        split_limit = static_cast<int16_t>(plan.split);
        combine_limit = static_cast<int16_t>(plan.combine);
        std::memset(&desc_, 0, sizeof desc_);
        index_create(path_.c_str(), &desc_, plan.duplicates);
    }

    ~Pair() {
        split_limit = saved_split_;
        combine_limit = saved_combine_;
    }

    // "" when both sides answered alike.
    std::string apply(const Op& op) {
        if (op.kind == OpKind::Reopen) {
            index_close(&desc_);
            index_open(path_.c_str(), &desc_, plan_.duplicates);
            return {};
        }
        IndexEntry entry = entry_of(op.key, op.record);
        const IndexEntry given = entry;
        if (op.kind == OpKind::Insert) {
            const int got = index_insert(&entry, &desc_);
            const int want = model_.insert(op.key, op.record);
            if (model_.too_deep()) return too_deep;
            if (got != want)
                return "engine " + std::to_string(got) + ", model " + std::to_string(want);
            if (got == 1 && entry.child != -1) return "the inserted entry's child is not -1";
            if (got == 0 && std::memcmp(&entry, &given, sizeof entry) != 0)
                return "a refused insertion changed the caller's entry";
            return {};
        }
        RefEntry removed;
        const int got = index_remove(&entry, &desc_);
        const int want = model_.remove(op.key, op.record, &removed);
        if (model_.too_deep()) return too_deep;
        if (got != want) return "engine " + std::to_string(got) + ", model " + std::to_string(want);
        if (got == 0) {
            if (std::memcmp(&entry, &given, sizeof entry) != 0)
                return "a removal that found nothing changed the caller's entry";
            return {};
        }
        if (entry.child != removed.child || entry.record != removed.record ||
            std::string(entry.key) != removed.key)
            return "removed entry: engine child " + std::to_string(entry.child) + " record " +
                   std::to_string(entry.record) + " key " + printable(entry.key) +
                   ", model child " + std::to_string(removed.child) + " record " +
                   std::to_string(removed.record) + " key " + printable(removed.key);
        return {};
    }

    // The engine's file as it would be after index_close, the index staying open.
    std::string compare_now() {
        index_flush(&desc_);
        return first_difference(file_bytes(path_), model_.file_image());
    }

    std::string close_and_compare() {
        index_close(&desc_);
        return first_difference(file_bytes(path_), model_.file_image());
    }

    const ReferenceTree& model() const { return model_; }

  private:
    const Plan& plan_;
    std::string path_;
    ReferenceTree model_;
    IndexDesc desc_;
    int16_t saved_split_;
    int16_t saved_combine_;
    static constexpr const char* too_deep =
        "the plan grows the tree past MAX_LEVELS levels, where the engine may refuse";
};

// Runs the operations again to name the first one after which the files part: once with a
// comparison every `stride` operations, then with one after every operation of the stretch
// where they parted.
std::string locate_divergence(const Plan& plan, const std::vector<Op>& ops,
                              const std::string& path) {
    constexpr size_t stride = 128;
    size_t from = 0;
    size_t to = ops.size();
    {
        Pair run(plan, path + ".coarse");
        for (size_t i = 0; i < ops.size(); ++i) {
            run.apply(ops[i]);
            if ((i + 1) % stride != 0) continue;
            if (!run.compare_now().empty()) {
                to = i + 1;
                break;
            }
            from = i + 1;
        }
    }
    Pair run(plan, path + ".fine");
    for (size_t i = 0; i < to; ++i) {
        run.apply(ops[i]);
        if (i + 1 <= from) continue;
        const std::string d = run.compare_now();
        if (!d.empty())
            return "files part after operation " + std::to_string(i) + " (" + describe(ops[i]) +
                   "): " + d;
    }
    return "the files agree when flushed after every operation, but not at the end";
}

void PrintTo(const Plan& plan, std::ostream* os) {
    *os << plan.name;
}

class IndexReferenceTest : public IndexFileTest, public ::testing::WithParamInterface<Plan> {};

TEST_P(IndexReferenceTest, EngineFileEqualsTheModel) {
    const Plan& plan = GetParam();
    const std::vector<Op> ops = draw_operations(plan);
    std::string difference;
    {
        Pair run(plan, path("run.idx"));
        for (size_t i = 0; i < ops.size(); ++i) {
            const std::string d = run.apply(ops[i]);
            ASSERT_EQ(d, "") << "operation " << i << " (" << describe(ops[i]) << ")";
            if (ops[i].kind == OpKind::Reopen && difference.empty())
                difference =
                    first_difference(file_bytes(path("run.idx")), run.model().file_image());
        }
        if (difference.empty()) difference = run.close_and_compare();

        // The run must have gone through the paths it exists to check.
        const RefEvents& e = run.model().events();
        const std::string counts =
            "splits " + std::to_string(e.splits) + ", root growths " +
            std::to_string(e.root_growths) + ", reused blocks " + std::to_string(e.reused_blocks) +
            ", successors " + std::to_string(e.successor_moves) + " (splitting " +
            std::to_string(e.successor_splits) + ", new root " +
            std::to_string(e.successor_new_roots) + "), joins " + std::to_string(e.joins_right) +
            "+" + std::to_string(e.joins_left) + ", borrows " + std::to_string(e.borrows_right) +
            "+" + std::to_string(e.borrows_left) + ", collapses " +
            std::to_string(e.root_collapses);
        auto reached = [&](int count, const char* what) {
            EXPECT_GT(count, 0) << "the run never reached " << what << "; " << counts;
        };
        reached(e.root_growths - 1, "a third level");
        reached(e.reused_blocks, "a block from the free list");
        reached(e.successor_moves, "an inner entry replaced by its successor");
        reached(e.joins_right, "a join with the right neighbour");
        reached(e.joins_left, "a join with the left neighbour");
        reached(e.borrows_right, "a borrow from the right neighbour");
        reached(e.borrows_left, "a borrow from the left neighbour");
        reached(e.root_collapses, "a root collapse");
        if (plan.successors != Hard::None) reached(e.successor_splits, "a successor that splits");
        if (plan.successors == Hard::NewRoot)
            reached(e.successor_new_roots, "a successor that makes a new root");
    }
    if (!difference.empty()) FAIL() << locate_divergence(plan, ops, path("replay.idx"));
}

const Plan plans[] = {
    // name, duplicates, split, combine, keys, fill, mixed, remove %, reopen, successors, seed
    {"UniqueMixedLengths", false, 1014, 507, Keys::Mixed, 2500, 5000, 60, 0, Hard::Split, 11},
    {"UniqueLongKeys", false, 1014, 507, Keys::Long, 1200, 2500, 60, 0, Hard::None, 12},
    {"UniqueReopened", false, 1014, 507, Keys::Mixed, 1500, 3000, 55, 700, Hard::Split, 13},
    {"DuplicatesEqualKeys", true, 1014, 507, Keys::Equal, 2500, 5000, 60, 0, Hard::Split, 21},
    {"DuplicatesMixedLengths", true, 1014, 507, Keys::Mixed, 2500, 5000, 60, 0, Hard::Split, 22},
    {"SmallBlocksEqualKeys", true, 200, 100, Keys::ShortEqual, 1500, 3000, 60, 0, Hard::None, 32},
    {"SmallBlocksUnique", false, 250, 125, Keys::Varied, 1500, 3000, 60, 0, Hard::NewRoot, 44},
    {"SmallBlocksDuplicates", true, 200, 100, Keys::Varied, 1500, 3000, 60, 0, Hard::NewRoot, 42},
};

INSTANTIATE_TEST_SUITE_P(Runs, IndexReferenceTest, ::testing::ValuesIn(plans),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
