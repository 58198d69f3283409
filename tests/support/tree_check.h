// The tree checker for tests and fuzzers: reads a whole index file by itself, without the
// engine, and verifies the shape the engine promises. Also lists the entries in key order,
// so a test can compare the file with its own model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TreeEntry {
    std::string key;
    int32_t record;
};

struct TreeReport {
    std::string problem;            // empty for a sound file, else the first problem found
    int levels = 0;                 // depth of the tree as walked
    int blocks = 0;                 // blocks in the tree, the root not counted
    int free_blocks = 0;            // blocks on the free list
    std::vector<TreeEntry> entries; // every entry, in key order
};

// Checked: file length 1030 + 1024 * k; each block read once, at its own address, no deeper
// than MAX_LEVELS; used within 0..split_limit and filled exactly by well-formed entries;
// leaves with only -1 children, inner blocks with real ones; keys ascending in each block and
// within the bounds of the separators above (strictly without duplicates); all leaves at one
// depth equal to the header's levels; every non-root block holding an entry, and an empty
// root only as a leaf; every block of the file either in the tree or on the free list.
TreeReport tree_check(const std::string& path, bool duplicates);
