// A node database written straight through the engine, for the cases ListBuild never
// produces: record addresses that lead nowhere, and files whose modes a test chooses.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "index/index.h"
#include "index/index_int.h"
#include "tests/support/temp_dir.h"

using KeyRecords = std::vector<std::pair<std::string, int32_t>>;

// Equal names are filed in the order given, so the last one is found first.
inline void write_database(const std::filesystem::path& dir, const KeyRecords& names,
                           const KeyRecords& addresses, const std::string& data) {
    index_engine_reset();
    static IndexDesc desc;
    static IndexEntry entry;
    auto file = [&](const char* name, int16_t duplicates, const KeyRecords& keys) {
        std::string path = (dir / name).string();
        index_create(path.c_str(), &desc, duplicates);
        for (const auto& [key, record] : keys) {
            std::snprintf(entry.key, sizeof entry.key, "%s", key.c_str());
            entry.record = record;
            if (index_insert(&entry, &desc) != 1) std::abort();
        }
        index_close(&desc);
    };
    file("Nodes.NDX", 1, names);
    file("Nodes.ADX", 0, addresses);
    std::ofstream(dir / "Nodes.Dat", std::ios::binary) << data;
}
