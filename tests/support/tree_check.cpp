// The tree checker: a second, independent reading of the index file format, written for
// clarity rather than speed, that stops at the first problem and says where it is.
#include "tests/support/tree_check.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "index/index.h"

namespace {

// Loads an index file into memory and walks its tree depth first from the root, then follows the
// free list and accounts for the blocks left over. check_block and check_child call each other
// down the tree, handing each subtree the key range it must stay in, while one Walk carries the
// file bytes, the blocks seen, the leaf depth and the report. The tree walk must finish before the
// free list is read, because that step looks up its blocks in the seen set. A false return unwinds
// the whole walk, so the report then holds only what was gathered up to that point.
struct Packed {
    int offset;
    int32_t child;
    int32_t record;
    std::string key;
};

struct Walk {
    std::vector<unsigned char> file;
    bool duplicates = false;
    // Addresses of the child blocks reached so far; the root lives in the header and is never
    // entered here.
    std::set<int32_t> seen;
    // Zero means no leaf has been met yet, which cannot clash with a real depth because the root
    // is at depth 1.
    int leaf_depth = 0;
    TreeReport* report = nullptr;

    // Always returns false, so a caller can record the problem and leave in one statement.
    bool fail(const std::string& text) {
        report->problem = text;
        return false;
    }
};

std::string where(int32_t address) {
    return address == 0 ? std::string("root") : "block " + std::to_string(address);
}

int32_t le32(const unsigned char* p) {
    // Copied rather than cast, since key lengths vary and an entry can start at an unaligned
    // offset.
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

bool block_place_valid(const Walk& w, int32_t address) {
    // The lower bound comes first so that a negative address never reaches the cast to size_t. In
    // a file of 3078 bytes, 1030 and 2054 pass, while 3078 fails because its block would end past
    // the file.
    return address >= HEADER_SIZE && (address - HEADER_SIZE) % BLOCK_SIZE == 0 &&
           static_cast<size_t>(address) + BLOCK_SIZE <= w.file.size();
}

// std::string compares through char_traits<char>, which orders bytes as unsigned values.
bool ordered(const Walk& w, const std::string& a, const std::string& b) {
    return w.duplicates ? a <= b : a < b;
}

// A null bound leaves that side open. With duplicates, a key equal to a separator may lie on
// either side of it; without them, on neither.
bool in_bounds(const Walk& w, const std::string& key, const std::string* low,
               const std::string* high) {
    return (!low || ordered(w, *low, key)) && (!high || ordered(w, key, *high));
}

// Relies on check_block having limited used beforehand, as used is the only limit on reading here.
bool entries_read(Walk& w, const IndexBlock& block, int32_t address, std::vector<Packed>* entries) {
    int off = 0;
    while (off < block.used) {
        const std::string at = where(address) + ": entry at " + std::to_string(off);
        if (block.used - off < ENTRY_OVERHEAD) return w.fail(at + " runs past used");
        const char* key = reinterpret_cast<const char*>(block.keys + off + ENTRY_OVERHEAD - 1);
        // At least 1 after the check above, so the search for the NUL always has a byte to look
        // at.
        size_t room = static_cast<size_t>(block.used - off - (ENTRY_OVERHEAD - 1));
        size_t length = strnlen(key, room);
        if (length == room) return w.fail(at + " has no NUL before used");
        if (length > MAX_KEY_LENGTH)
            return w.fail(at + " has a key of " + std::to_string(length) + " characters");
        entries->push_back(Packed{off, le32(block.keys + off), le32(block.keys + off + 4),
                                  std::string(key, length)});
        // The length is below room, so this step can land on used but never pass it.
        off += static_cast<int>(length) + ENTRY_OVERHEAD;
    }
    return true;
}

bool check_block(Walk& w, const IndexBlock& block, int32_t address, int depth,
                 const std::string* low, const std::string* high);

bool check_child(Walk& w, int32_t parent, int32_t child, int depth, const std::string* low,
                 const std::string* high) {
    // The depth is the parent's, so a parent already at MAX_LEVELS may have no children.
    if (depth >= MAX_LEVELS)
        return w.fail(where(parent) + ": has children below level " + std::to_string(depth) +
                      ", beyond the " + std::to_string(MAX_LEVELS) + " a path can hold");
    if (!block_place_valid(w, child))
        return w.fail(where(parent) + ": child " + std::to_string(child) +
                      " is not a block of the file");
    // Marked before descending, so a link back to a block still being walked ends here instead of
    // recursing again.
    if (!w.seen.insert(child).second)
        return w.fail(where(parent) + ": child " + std::to_string(child) + " reached twice");
    IndexBlock block;
    std::memcpy(&block, w.file.data() + child, BLOCK_SIZE);
    if (block.address != child)
        return w.fail(where(child) + ": address field holds " + std::to_string(block.address));
    if (block.used == 0) return w.fail(where(child) + ": a non-root block without entries");
    w.report->blocks++;
    return check_block(w, block, child, depth + 1, low, high);
}

bool check_block(Walk& w, const IndexBlock& block, int32_t address, int depth,
                 const std::string* low, const std::string* high) {
    if (block.used < 0 || block.used > split_limit)
        return w.fail(where(address) + ": used " + std::to_string(block.used) + " outside 0.." +
                      std::to_string(split_limit));
    std::vector<Packed> entries;
    if (!entries_read(w, block, address, &entries)) return false;

    bool leaf = block.first_child == -1;
    if (leaf) {
        if (w.leaf_depth == 0) w.leaf_depth = depth;
        if (w.leaf_depth != depth)
            return w.fail(where(address) + ": a leaf at depth " + std::to_string(depth) +
                          " while another is at " + std::to_string(w.leaf_depth));
    } else if (entries.empty()) {
        return w.fail(where(address) + ": an inner block without entries");
    }

    // The block's own keys are all checked before any descent, because they become the bounds of
    // the subtrees below.
    for (size_t i = 0; i < entries.size(); i++) {
        const Packed& e = entries[i];
        const std::string at = where(address) + ": entry at " + std::to_string(e.offset);
        if (leaf != (e.child == -1))
            return w.fail(at + (leaf ? " of a leaf has child " : " of an inner block has child ") +
                          std::to_string(e.child));
        if (i > 0 && !ordered(w, entries[i - 1].key, e.key))
            return w.fail(at + " is out of order after \"" + entries[i - 1].key + "\"");
        if (!in_bounds(w, e.key, low, high))
            return w.fail(at + " lies outside the bounds set by the separators above");
    }

    // In key order: first_child's subtree, then each entry followed by its child's subtree.
    if (!leaf && !check_child(w, address, block.first_child, depth, low, &entries[0].key))
        return false;
    for (size_t i = 0; i < entries.size(); i++) {
        const Packed& e = entries[i];
        w.report->entries.push_back(TreeEntry{e.key, e.record});
        if (leaf) continue;
        // With keys d and m under an upper bound t, first_child must stay below d, d's child
        // between d and m, and m's child between m and t.
        const std::string* next = i + 1 < entries.size() ? &entries[i + 1].key : high;
        if (!check_child(w, address, e.child, depth, &e.key, next)) return false;
    }
    return true;
}

bool free_list_check(Walk& w, int32_t head) {
    std::set<int32_t> chained;
    for (int32_t at = head; at != -1;) {
        if (!block_place_valid(w, at))
            return w.fail("free list: link " + std::to_string(at) + " is not a block of the file");
        if (w.seen.count(at)) return w.fail("free list: " + where(at) + " is also in the tree");
        // A set separate from seen, so a chain that loops is told apart from one that runs into
        // the tree.
        if (!chained.insert(at).second) return w.fail("free list: a cycle at " + where(at));
        IndexBlock block;
        std::memcpy(&block, w.file.data() + at, BLOCK_SIZE);
        if (block.first_child != -2)
            return w.fail("free list: " + where(at) + " has first_child " +
                          std::to_string(block.first_child) + ", not -2");
        w.report->free_blocks++;
        // In a free block the address field holds the next link rather than the block's own place,
        // and -1 ends the chain.
        at = block.address;
    }
    return true;
}

} // namespace

TreeReport tree_check(const std::string& path, bool duplicates) {
    TreeReport report;
    Walk w;
    w.duplicates = duplicates;
    w.report = &report;

    std::ifstream in(path, std::ios::binary);
    if (!in) {
        report.problem = "cannot open " + path;
        return report;
    }
    w.file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The size test comes first because the subtraction is unsigned and would wrap for a shorter
    // file. It also ensures that the header copy below has enough bytes.
    if (w.file.size() < HEADER_SIZE || (w.file.size() - HEADER_SIZE) % BLOCK_SIZE != 0) {
        report.problem = "file length " + std::to_string(w.file.size()) + " is not 1030 + 1024 * k";
        return report;
    }

    IndexHeader header;
    std::memcpy(&header, w.file.data(), HEADER_SIZE);
    if (header.root.used == 0 && header.root.first_child != -1) {
        report.problem = "root: empty but not a leaf";
        return report;
    }
    // The root starts at depth 1 with both bounds open. An empty root leaf passes with no entries
    // and gives a depth of 1.
    if (!check_block(w, header.root, 0, 1, nullptr, nullptr)) return report;
    report.levels = w.leaf_depth;
    if (header.levels != w.leaf_depth) {
        report.problem = "header levels " + std::to_string(header.levels) + ", tree depth " +
                         std::to_string(w.leaf_depth);
        return report;
    }
    if (!free_list_check(w, header.free_list)) return report;

    int in_file = static_cast<int>((w.file.size() - HEADER_SIZE) / BLOCK_SIZE);
    // No block is counted twice, in the tree or on the free list, so equal totals mean full
    // coverage. With 5 blocks in the file, 3 in the tree and 1 free, the message reports 1.
    if (report.blocks + report.free_blocks != in_file)
        report.problem = std::to_string(in_file - report.blocks - report.free_blocks) +
                         " blocks of the file are neither in the tree nor free";
    return report;
}
