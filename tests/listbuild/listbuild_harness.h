// Runs the built ListBuild in a temporary directory on given or generated lists and reads back
// what it wrote: the lines of its text files with their byte offsets, and the (key, record)
// pairs of both indexes walked in key order through the engine.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "index/index.h"
#include "index/index_int.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

using KeyRecords = std::vector<std::pair<std::string, int32_t>>;

// before_exec runs in the child, as for run_program.
inline RunResult run_listbuild(const TempDir& dir, const std::vector<std::string>& args,
                               const ChildHook& before_exec = {}) {
    return run_program(program_path("NODETOOLS_LISTBUILD"), args, dir.path, before_exec);
}

struct Captured {
    int status;
    std::string out;
    std::string err;
};

// Runs ListBuild in dir with standard error kept in a file there; variable, when given, is
// set for the child only.
inline Captured run_captured(const TempDir& dir, const std::vector<std::string>& args,
                             const char* variable = nullptr, const std::string& value = {}) {
    std::string err_path = dir.file(".stderr");
    RunResult run = run_listbuild(dir, args, [&] {
        int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 2) < 0) return false;
        return variable == nullptr || setenv(variable, value.c_str(), 1) == 0;
    });
    std::string err = dir.read(".stderr");
    std::remove(err_path.c_str());
    return {run.status, run.out, err};
}

// A plain node line ",n,Sys,Loc,name". Built by appending: GCC 12 at -O3 warns falsely
// (-Wrestrict) inside libstdc++ on a chain of + that starts with a literal.
inline std::string plain_node_line(int n, const std::string& name) {
    std::string line(",");
    line.append(std::to_string(n)).append(",Sys,Loc,").append(name).append("\n");
    return line;
}

// Compiles the list text as list.txt with zone 1, net 250, node 664 and the options.
inline RunResult compile(const TempDir& dir, const std::string& list,
                         std::vector<std::string> options = {}) {
    dir.write("list.txt", list);
    std::vector<std::string> args = {"list.txt", "1", "250", "664"};
    args.insert(args.end(), options.begin(), options.end());
    return run_listbuild(dir, args);
}

// A nodelist of that many node lines, a Host line before every 50 and a Zone line before every
// 10000, the operators' names drawn from the seed: two seeds give two different lists.
inline std::string generated_nodelist(int nodes, uint32_t seed) {
    std::string list = ";A Generated nodelist " + std::to_string(seed) + "\n";
    for (int n = 0; n < nodes; ++n) {
        if (n % 10000 == 0)
            list += "Zone," + std::to_string(1 + n / 10000) +
                    ",Zone_Gate,Place,Zone_Keeper,1-555,9600\n";
        if (n % 50 == 0)
            list += "Host," + std::to_string(100 + n % 10000 / 50) +
                    ",Net_Gate,Place,Net_Keeper,1-555,9600\n";
        // Names mostly in list order, as the trees fill fastest that way; the letters differ by
        // seed.
        std::string name = "Op_" + std::to_string(n) + "_";
        for (int i = 0; i < 3; ++i) {
            seed = seed * 1103515245u + 12345u;
            name += static_cast<char>('a' + (seed >> 16) % 26);
        }
        list += ',';
        list += std::to_string(1 + n % 50) + ",System_" + std::to_string(n) + ",Place," + name +
                ",1-555-555-0199,9600\n";
    }
    return list;
}

// Every entry of an index in key order (equal keys in the order the index holds them).
inline KeyRecords index_entries(const std::string& path, int16_t duplicates) {
    index_engine_reset();
    static IndexDesc desc;
    static IndexEntry entry;
    KeyRecords entries;
    if (!std::filesystem::exists(path)) {
        ADD_FAILURE() << path << " is missing";
        return entries;
    }
    index_open(path.c_str(), &desc, duplicates);
    for (int16_t r = index_first(&entry, &desc); r == 1; r = index_next(&entry, &desc))
        entries.emplace_back(entry.key, entry.record);
    index_close(&desc);
    index_engine_reset();
    return entries;
}

inline KeyRecords name_entries(const TempDir& dir) {
    return index_entries(dir.file("Nodes.NDX"), 1);
}
inline KeyRecords address_entries(const TempDir& dir) {
    return index_entries(dir.file("Nodes.ADX"), 0);
}

// The lines of a text file of the database by their offsets; every line must end with CR LF.
inline std::map<int32_t, std::string> text_lines(const TempDir& dir, const std::string& name) {
    std::map<int32_t, std::string> lines;
    std::string data = dir.read(name);
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find("\r\n", start);
        if (end == std::string::npos) {
            ADD_FAILURE() << name << " ends without CR LF";
            break;
        }
        lines[static_cast<int32_t>(start)] = data.substr(start, end - start);
        start = end + 2;
    }
    return lines;
}

// The lines of Nodes.Dat by record address.
inline std::map<int32_t, std::string> data_lines(const TempDir& dir) {
    return text_lines(dir, "Nodes.Dat");
}

// The stored lines in file order.
inline std::vector<std::string> data_texts(const TempDir& dir) {
    std::vector<std::string> texts;
    for (const auto& [address, text] : data_lines(dir))
        texts.push_back(text);
    return texts;
}

// The database seen from the lines: each key with the text of the line its record names.
using KeyLines = std::vector<std::pair<std::string, std::string>>;
inline KeyLines keyed_lines(const TempDir& dir, const KeyRecords& entries) {
    std::map<int32_t, std::string> lines = data_lines(dir);
    KeyLines keyed;
    for (const auto& [key, record] : entries) {
        auto line = lines.find(record);
        keyed.emplace_back(key, line == lines.end() ? "<no line at record>" : line->second);
    }
    return keyed;
}

// One input line and what it must leave in the database; nullptr where it leaves nothing.
struct StoredRow {
    const char* input;
    const char* record;      // the line in Nodes.Dat
    const char* name_key;    // its key in Nodes.NDX
    const char* address_key; // its key in Nodes.ADX
};

inline std::string list_of(const std::vector<StoredRow>& rows) {
    std::string list;
    for (const StoredRow& row : rows)
        list += std::string(row.input) + "\n";
    return list;
}

// Nodes.Dat holds the rows' records in order and each index exactly the rows' keys, each
// pointing at its own row's line.
inline void expect_database(const TempDir& dir, const std::vector<StoredRow>& rows) {
    std::vector<std::string> records;
    KeyLines names, addresses;
    for (const StoredRow& row : rows) {
        if (row.record == nullptr) continue;
        records.push_back(row.record);
        if (row.name_key != nullptr) names.emplace_back(row.name_key, row.record);
        if (row.address_key != nullptr) addresses.emplace_back(row.address_key, row.record);
    }
    KeyLines stored_names = keyed_lines(dir, name_entries(dir));
    KeyLines stored_addresses = keyed_lines(dir, address_entries(dir));
    std::sort(names.begin(), names.end());
    std::sort(addresses.begin(), addresses.end());
    std::sort(stored_names.begin(), stored_names.end());
    std::sort(stored_addresses.begin(), stored_addresses.end());
    EXPECT_EQ(data_texts(dir), records);
    EXPECT_EQ(stored_names, names);
    EXPECT_EQ(stored_addresses, addresses);
}
