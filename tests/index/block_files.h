// Test helpers for the storage layer: index files written byte by byte in a private temporary
// folder, and the expectation that an engine failure ends the program with its message.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "index/index_int.h"
#include "tests/support/index_files.h"

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

inline void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline int32_t block_at(int k) {
    return HEADER_SIZE + BLOCK_SIZE * k;
}

// An empty leaf block that holds its own offset, tagged in its key area so that its image
// can be told apart from any other.
inline IndexBlock tagged_block(int32_t address, unsigned char tag) {
    IndexBlock b{};
    b.address = address;
    b.used = 0;
    b.first_child = -1;
    std::memset(b.keys, tag, sizeof b.keys);
    return b;
}

// A file whose header holds an empty leaf root and whose blocks are tagged_block(k + 1).
inline Bytes index_image(int blocks, unsigned char tag_base = 0) {
    Bytes bytes(HEADER_SIZE + static_cast<size_t>(BLOCK_SIZE) * blocks);
    IndexHeader header{};
    header.root.first_child = -1;
    header.free_list = -1;
    header.levels = 1;
    std::memcpy(bytes.data(), &header, sizeof header);
    for (int k = 0; k < blocks; k++) {
        IndexBlock b = tagged_block(block_at(k), static_cast<unsigned char>(tag_base + k + 1));
        std::memcpy(bytes.data() + block_at(k), &b, sizeof b);
    }
    return bytes;
}

// One entry of a block built by hand.
struct PackedEntry {
    std::string key;
    int32_t record;
    int32_t child = -1;
};

// Packs entries back to back as the engine would; used is their total.
inline IndexBlock pack_block(int32_t address, int32_t first_child,
                             const std::vector<PackedEntry>& entries) {
    IndexBlock b{};
    b.address = address;
    b.first_child = first_child;
    int off = 0;
    for (const PackedEntry& e : entries) {
        store_le32(b.keys + off, e.child);
        store_le32(b.keys + off + 4, e.record);
        std::memcpy(b.keys + off + 8, e.key.c_str(), e.key.size() + 1);
        off += static_cast<int>(e.key.size()) + ENTRY_OVERHEAD;
    }
    b.used = static_cast<int16_t>(off);
    return b;
}

inline IndexBlock block_in_file(const Bytes& file, int32_t address) {
    IndexBlock b;
    std::memcpy(&b, file.data() + address, sizeof b);
    return b;
}

// The storage tests' fixture: the engine tests' folder, its files named by file().
class BlockFileTest : public IndexFileTest {
  protected:
    std::string file(const char* name) const { return path(name); }
};

// Death statements run in a child: our messages go to standard output, so point it at the
// standard error that the death test captures.
#define EXPECT_INDEX_FAIL(statement, text)                                                         \
    EXPECT_EXIT(                                                                                   \
        {                                                                                          \
            dup2(2, 1);                                                                            \
            statement;                                                                             \
        },                                                                                         \
        ::testing::ExitedWithCode(1), ::testing::Eq(text))
