// A seeded run of insertions and removals through the public operations only, into two indexes
// that share the pool (names with duplicate keys, addresses without), closed, reopened and
// worked on again. It needs nothing of the cache, so the same run built against the engine
// before the cache gave the fingerprints the cache tests compare with.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "index/index.h"
#include "tests/support/index_files.h"

struct CacheWorkload {
    std::string results; // one digit per operation, its return value
    std::vector<unsigned char> names, addresses;
};

// Keys of up to 40 characters, drawn from three letters in the second half of each phase so that
// removals find many of them and blocks are joined and borrowed from as well as split.
inline CacheWorkload cache_workload_run(const std::string& name_path,
                                        const std::string& address_path) {
    static IndexDesc names, addresses;
    std::mt19937 rng(17);
    CacheWorkload out;
    auto work = [&](int operations) {
        for (int i = 0; i < operations; i++) {
            IndexEntry e{};
            const int length = 1 + static_cast<int>(rng() % 40);
            for (int c = 0; c < length; c++)
                e.key[c] = static_cast<char>('A' + rng() % (i < operations / 2 ? 26 : 3));
            e.record = static_cast<int32_t>(rng() % 500);
            IndexDesc* desc = rng() % 2 ? &names : &addresses;
            const int16_t r = rng() % 4 == 0 ? index_remove(&e, desc) : index_insert(&e, desc);
            out.results += static_cast<char>('0' + r);
        }
    };
    index_create(name_path.c_str(), &names, 1);
    index_create(address_path.c_str(), &addresses, 0);
    work(4000);
    index_close(&names);
    index_close(&addresses);
    index_open(address_path.c_str(), &addresses, 0);
    index_open(name_path.c_str(), &names, 1);
    work(3000);
    index_close(&addresses);
    index_close(&names);
    out.names = file_bytes(name_path);
    out.addresses = file_bytes(address_path);
    return out;
}

// FNV-1a, 64 bits, of a string or a file's bytes: enough to tell two files apart in a test's
// message.
template <typename Range> uint64_t workload_fingerprint(const Range& bytes) {
    uint64_t hash = 14695981039346656037ull;
    for (const auto byte : bytes)
        hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211ull;
    return hash;
}
