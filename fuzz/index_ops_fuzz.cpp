// Fuzz target: a sequence of insertions, removals and lookups taken from the input bytes, run
// on a new index and compared with a model after every operation; every 64 operations and at
// the end the file is flushed and read back by the tree checker. Any difference aborts.
//
// Input: one byte of settings (bit 0 duplicates, bits 1-2 split_limit), then operations of
// [kind][key length][key bytes...][record].
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "fuzz/fuzz_workdir.h"
#include "index/index_int.h"
#include "tests/support/tree_check.h"

namespace {

using Model = std::multimap<std::string, int32_t>;

// Reports on stderr, since stdout is sent to /dev/null.
[[noreturn]] void wrong(const char* what, const std::string& key) {
    std::fprintf(stderr, "index_ops_fuzz: %s (key \"%s\")\n", what, key.c_str());
    std::abort();
}

[[noreturn]] void fail_is_wrong(int code, int32_t number) {
    std::fprintf(stderr, "index_ops_fuzz: index_fail(%d, %ld) on a sound index\n", code,
                 static_cast<long>(number));
    std::abort();
}

const char* scratch_path() {
    return fuzz_scratch_file("index_ops_fuzz");
}

// The key is copied with its terminator and the rest of the entry is zero. The caller keeps keys
// to at most 99 characters, none of them NUL.
IndexEntry carrier(const std::string& key, int32_t record) {
    IndexEntry e{};
    e.record = record;
    std::memcpy(e.key, key.c_str(), key.size() + 1);
    return e;
}

// The first model entry that index_remove takes: by key alone, or by key and record.
Model::iterator model_match(Model& m, const std::string& key, int32_t record, bool duplicates) {
    // Equal keys stand side by side from lower_bound on. Without duplicates the record is not
    // compared, so the key's single entry matches whatever record the input names.
    for (auto it = m.lower_bound(key); it != m.end() && it->first == key; ++it)
        if (!duplicates || it->second == record) return it;
    return m.end();
}

void check_file(IndexDesc* desc, const Model& model) {
    // The checker reads the file by its path, so what the engine still holds must be written out
    // first.
    index_flush(desc);
    const TreeReport report = tree_check(scratch_path(), desc->duplicates != 0);
    if (!report.problem.empty()) wrong(report.problem.c_str(), "");
    // Equal counts must be settled before the walk, or the model's iterator could run past its
    // end.
    if (report.entries.size() != model.size()) wrong("entry count differs from the model", "");
    auto it = model.begin();
    for (const TreeEntry& e : report.entries) {
        if (e.key != it->first || e.record != it->second) wrong("walk differs", e.key);
        ++it;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)ready;
    if (size < 1) return 0;
    static const int16_t limits[] = {1014, 400, 200, 120};
    const bool duplicates = data[0] & 1;
    index_engine_reset();
    // A first byte of 5 turns duplicates on and picks limits[2], so split_limit is 200 and
    // combine_limit 100. Any limit below 1014 also shortens the longest key from 99 to 24
    // characters.
    split_limit = limits[(data[0] >> 1) & 3];
    combine_limit = static_cast<int16_t>(split_limit / 2);
    const size_t max_key = split_limit == 1014 ? 99 : 24;
    index_fail_handler = fail_is_wrong;

    static IndexDesc desc;
    index_create(scratch_path(), &desc, duplicates);
    Model model;
    size_t pos = 1;
    // An operation needs its kind, its length and at least one byte more; a shorter tail is
    // ignored.
    for (int ops = 1; pos + 2 < size; ops++) {
        const uint8_t kind = data[pos++];
        // The remainder keeps the key within max_key: with 99, a length byte of 100 gives the
        // empty key.
        const size_t length = data[pos++] % (max_key + 1);
        std::string key;
        // Six letters make repeated keys and shared beginnings common. The byte 0xE9 sorts after z
        // in the model, since std::string compares characters as unsigned, and the index must
        // agree.
        for (size_t i = 0; i < length && pos < size; i++)
            key += "ABCD\xE9z"[data[pos++] % 6];
        const int32_t record = pos < size ? data[pos++] % 4 : 0;
        IndexEntry e = carrier(key, record);
        // Two of the four kinds insert, so evenly spread kind bytes insert twice as often as they
        // remove and the index tends to grow.
        switch (kind % 4) {
        case 0:
        case 1: {
            const bool present = model.count(key) > 0;
            const int16_t r = index_insert(&e, &desc);
            if (r != (duplicates || !present ? 1 : 0)) {
                // A tree of MAX_LEVELS levels refuses to grow a ninth.
                if (!(r == 0 && desc.levels == MAX_LEVELS)) wrong("insert result", key);
            } else if (r == 1) {
                // The hint puts the new entry in front of those with an equal key, so the model
                // lists duplicates newest first; check_file holds the index to that same order.
                model.emplace_hint(model.lower_bound(key), key, record);
            }
            break;
        }
        case 2: {
            // The match is looked up before the removal and erased only after its record has been
            // compared, as erasing ends the iterator's validity.
            auto match = model_match(model, key, record, duplicates);
            const int16_t r = index_remove(&e, &desc);
            if (r != (match == model.end() ? 0 : 1)) wrong("remove result", key);
            if (r == 1) {
                if (e.record != match->second) wrong("removed record", key);
                model.erase(match);
                IndexEntry next{};
                const auto after = model.lower_bound(key);
                // The walk must go on at the first remaining entry whose key is not below the
                // removed one, or return -2 at the end. If B was inserted with record 2 and then
                // 3, removing B with 2 must make B with 3 the next entry.
                const int16_t n = index_next(&next, &desc);
                if (n != (after == model.end() ? -2 : 1)) wrong("next after remove", key);
                if (n == 1 && (after->first != next.key || after->second != next.record))
                    wrong("entry after remove", key);
            }
            break;
        }
        default: {
            // Among duplicates index_find must return the first, which is the one inserted last;
            // the record from the input plays no part in what is expected.
            const auto it = model.lower_bound(key);
            const bool found = it != model.end() && it->first == key;
            if (index_find(&e, &desc) != (found ? 1 : 0)) wrong("find result", key);
            if (found && e.record != it->second) wrong("found record", key);
            break;
        }
        }
        if (ops % 64 == 0) check_file(&desc, model);
    }
    // Covers the operations since the last multiple of 64, and the empty index when the input held
    // none. It must come before index_close, because check_file flushes through the open
    // descriptor.
    check_file(&desc, model);
    index_close(&desc);
    index_fail_handler = nullptr;
    return 0;
}
