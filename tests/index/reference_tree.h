// A second, independent model of an index file for tests: the engine's tree algorithms
// (insertion with splits and root growth, removal with successor replacement, joins, borrows,
// root collapse and the last-in-first-out free list) over plain vectors of entries instead of
// packed key areas and a block pool. Its file_image() is the file the engine must leave behind
// at index_close, byte for byte up to each block's used.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct RefEntry {
    int32_t child = -1;
    int32_t record = 0;
    std::string key;

    int length() const;
};

struct RefBlock {
    int32_t address = 0;
    int32_t first_child = -1;
    std::vector<RefEntry> entries;

    int used() const;
};

// How often a run went through the rarer paths, so that a test can tell it reached them.
struct RefEvents {
    int splits = 0;
    int root_growths = 0;
    int reused_blocks = 0;       // allocations served by the free list
    int successor_moves = 0;     // inner entries replaced by their successor
    int successor_splits = 0;    // ... where the successor made blocks split
    int successor_new_roots = 0; // ... as far as a new root
    int joins_right = 0;
    int joins_left = 0;
    int borrows_right = 0;
    int borrows_left = 0;
    int rebalances_refused = 0; // an underfull block left as it was
    int root_collapses = 0;
};

class ReferenceTree {
  public:
    ReferenceTree(bool duplicates, int split_limit, int combine_limit);

    // 1 added, 0 refused (no duplicates and the key is present).
    int insert(const std::string& key, int32_t record);
    // 1 removed, with the stored entry in *removed; 0 no match, nothing changed.
    int remove(const std::string& key, int32_t record, RefEntry* removed);

    // The whole file; bytes behind each block's used are zero.
    std::vector<unsigned char> file_image() const;

    int levels() const { return levels_; }
    // Set once a root growth went past MAX_LEVELS, which the engine may refuse: a run that
    // gets there compares nothing meaningful from then on.
    bool too_deep() const { return too_deep_; }
    const RefEvents& events() const { return events_; }

  private:
    struct Step {
        int32_t block; // 0 for the root
        int index;     // entry index; -1 for first_child
    };
    using Path = std::vector<Step>;

    RefBlock& block(int32_t address);
    int32_t allocate();
    void release(int32_t address);
    bool insert_upward(Path& path, int level, RefEntry entry);
    RefEntry split(RefBlock& full, int at, const RefEntry& entry);
    void grow_root(const RefEntry& promoted);
    bool entry_replace(Path& path, int level, RefEntry entry);
    int seek(int32_t address, const std::string& key, int32_t record, Path& path);
    bool path_to(int32_t address, int32_t target, Path& path);
    void take_out(Path& path, int index);
    bool rebalance(Path& path, int level);

    bool duplicates_;
    int split_limit_;
    int combine_limit_;
    RefBlock root_;
    std::map<int32_t, RefBlock> blocks_; // every block ever appended, live or freed
    int32_t free_list_ = -1;
    int16_t levels_ = 1;
    bool too_deep_ = false;
    RefEvents events_;
};
