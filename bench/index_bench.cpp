// Index engine speed on 100k keys: building an index by insertion in key order (as the
// addresses of a nodelist come) and in random order, under the default block cache and under
// one of 1 MiB that has to write back while it fills; index_find of stored keys, and a full
// index_next walk. Files live in the system's temporary folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "index/index_int.h"

namespace {

// A key list drawn once from a fixed seed feeds three benchmarks. The insertion benchmark creates
// its index again in each iteration, while the lookup and walk benchmarks share one index that is
// left open. Insertion is registered first, so its engine resets come before the shared index is
// built.
constexpr int KEY_COUNT = 100000;

// Distinct keys shaped like the compiler's: addresses and upper-case names, 6 to 40 bytes.
const std::vector<std::string>& keys() {
    static std::vector<std::string> all = [] {
        // The fixed seed repeats the same draws on each run, so timings of two runs can be
        // compared.
        std::mt19937 rng(7);
        auto draw = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
        std::vector<std::string> out;
        char text[64];
        for (int i = 0; i < KEY_COUNT; i++) {
            // The loop number at the end keeps the keys distinct: i = 3 ends an address in ".3", i
            // = 4 ends a name in a blank and "4".
            if (i % 2) {
                std::snprintf(text, sizeof text, "%u:%u/%u.%d", 1 + draw(6), draw(5000), draw(1000),
                              i);
            } else {
                // 5 to 34 letters, then a blank and at most five digits: 40 characters at the
                // longest, which fits text with its terminator.
                int length = 5 + static_cast<int>(rng() % 30);
                for (int c = 0; c < length; c++)
                    text[c] = static_cast<char>('A' + rng() % 26);
                std::snprintf(text + length, sizeof text - length, " %d", i);
            }
            out.emplace_back(text);
        }
        return out;
    }();
    return all;
}

std::string bench_path(const char* name) {
    return (std::filesystem::temp_directory_path() /
            ("nodetools-bench-" + std::to_string(getpid()) + "-" + name))
        .string();
}

const std::vector<std::string>& sorted_keys() {
    static std::vector<std::string> all = [] {
        std::vector<std::string> out = keys();
        std::sort(out.begin(), out.end());
        return out;
    }();
    return all;
}

void insert_all(IndexDesc* desc, const std::string& path,
                const std::vector<std::string>& order = keys()) {
    index_create(path.c_str(), desc, 1);
    IndexEntry e{};
    int32_t record = 0;
    for (const std::string& key : order) {
        std::memcpy(e.key, key.c_str(), key.size() + 1);
        e.record = record++;
        index_insert(&e, desc);
    }
}

// Arguments: 1 for key order, 0 for random order; the cache in blocks.
void BM_Insert100k(benchmark::State& state) {
    std::string path = bench_path("insert");
    const std::vector<std::string>& order = state.range(0) ? sorted_keys() : keys();
    for (auto _ : state) {
        index_engine_reset();
        index_cache_limit(static_cast<int32_t>(state.range(1)));
        static IndexDesc desc;
        insert_all(&desc, path, order);
        index_close(&desc);
    }
    state.SetItemsProcessed(state.iterations() * KEY_COUNT);
    state.counters["file_kb"] = static_cast<double>(std::filesystem::file_size(path)) / 1024;
    std::filesystem::remove(path);
}
BENCHMARK(BM_Insert100k)
    ->ArgNames({"key_order", "cache_blocks"})
    ->ArgsProduct({{1, 0}, {CACHE_DEFAULT, 1024}})
    ->Unit(benchmark::kMillisecond);

// One index of the 100k keys, built once and left open for the lookups and walks.
IndexDesc* built_index() {
    static IndexDesc desc;
    static bool ready = false;
    if (!ready) {
        index_engine_reset();
        std::string path = bench_path("lookup");
        insert_all(&desc, path);
        index_flush(&desc);
        std::filesystem::remove(path); // the open handle keeps it readable
        ready = true;
    }
    return &desc;
}

void BM_Find(benchmark::State& state) {
    IndexDesc* desc = built_index();
    std::mt19937 rng(11);
    IndexEntry e{};
    int64_t found = 0;
    for (auto _ : state) {
        const std::string& key = keys()[rng() % KEY_COUNT];
        std::memcpy(e.key, key.c_str(), key.size() + 1);
        found += index_find(&e, desc);
    }
    // A hit returns 1, so the sum equals the iteration count only when no lookup missed.
    if (found != state.iterations()) state.SkipWithError("a stored key was not found");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Find);

void BM_WalkAll(benchmark::State& state) {
    IndexDesc* desc = built_index();
    IndexEntry e{};
    for (auto _ : state) {
        int count = 0;
        // Any result but 1 ends the walk, so one that stops early shows as a short count below.
        for (int16_t r = index_first(&e, desc); r == 1; r = index_next(&e, desc))
            count++;
        if (count != KEY_COUNT) state.SkipWithError("the walk missed entries");
    }
    state.SetItemsProcessed(state.iterations() * KEY_COUNT);
}
BENCHMARK(BM_WalkAll)->Unit(benchmark::kMillisecond);

} // namespace
