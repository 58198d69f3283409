// The second model of an index file; see reference_tree.h. Positions are entry indexes, not
// byte offsets: bytes matter only for the size tests and the split point, which are computed
// from the entries' lengths.
#include "tests/index/reference_tree.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "index/index.h"

namespace {

// Compares as unsigned bytes over the common length, then lets the shorter key sort first: AB
// comes before ABC, and \x80 after z. The order is written out here rather than taken from the
// engine, so that an error in the engine's comparison is not copied into the model.
int key_order(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Writes the low byte first whatever the host's byte order. The shifts work on the unsigned value,
// so -1, used for an absent child or an empty free list, comes out as four FF bytes.
void put32(unsigned char* p, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(u >> (8 * i));
}

void put16(unsigned char* p, int v) {
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

// Writes one block in file form: address at 0, used at 4, first_child at 6 and the entries from 10
// on. Each entry is child, record, key text and a zero byte. The pointer advances by length(), so
// ENTRY_OVERHEAD has to equal the 9 bytes written besides the key. Bytes behind the last entry are
// not touched.
void put_block(unsigned char* p, const RefBlock& b) {
    put32(p, b.address);
    put16(p + 4, b.used());
    put32(p + 6, b.first_child);
    unsigned char* at = p + 10;
    for (const RefEntry& e : b.entries) {
        put32(at, e.child);
        put32(at + 4, e.record);
        std::memcpy(at + 8, e.key.data(), e.key.size());
        at[8 + e.key.size()] = 0;
        at += e.length();
    }
}

} // namespace

int RefEntry::length() const {
    return static_cast<int>(key.size()) + ENTRY_OVERHEAD;
}

// Summed afresh on each call rather than stored, so it can't drift from the entries while the code
// below edits the vectors directly.
int RefBlock::used() const {
    int n = 0;
    for (const RefEntry& e : entries)
        n += e.length();
    return n;
}

ReferenceTree::ReferenceTree(bool duplicates, int split_limit, int combine_limit)
    : duplicates_(duplicates), split_limit_(split_limit), combine_limit_(combine_limit) {}

RefBlock& ReferenceTree::block(int32_t address) {
    // Address 0 stands for the root, which is kept outside blocks_. The references handed out stay
    // valid while blocks are added, because a std::map does not move its elements; split() and
    // rebalance() rely on that.
    if (address == 0) return root_;
    auto it = blocks_.find(address);
    if (it == blocks_.end())
        throw std::logic_error("reference: no block at " + std::to_string(address));
    return it->second;
}

int32_t ReferenceTree::allocate() {
    // Takes the block freed last and makes its link the new head of the list. The old contents are
    // still in it, so callers overwrite the whole block.
    if (free_list_ != -1) {
        const int32_t address = free_list_;
        free_list_ = blocks_.at(address).address;
        ++events_.reused_blocks;
        return address;
    }
    // Blocks are never erased from the map, so its size counts every block ever appended and gives
    // the end of the file: the first goes at HEADER_SIZE, the second at HEADER_SIZE + BLOCK_SIZE.
    const auto address = static_cast<int32_t>(HEADER_SIZE + BLOCK_SIZE * blocks_.size());
    blocks_[address] = RefBlock{address, -1, {}};
    return address;
}

// The image keeps its entries: only the link and the freed mark change.
void ReferenceTree::release(int32_t address) {
    RefBlock& b = blocks_.at(address);
    // -2 is the freed mark, and the address field becomes the link to the block freed before, or
    // -1 at the end of the list. Releasing A and then B leaves B pointing to A, so the next
    // allocation gets B.
    b.first_child = -2;
    b.address = free_list_;
    free_list_ = address;
}

int ReferenceTree::insert(const std::string& key, int32_t record) {
    Path path;
    int32_t address = 0;
    for (;;) {
        const RefBlock& b = block(address);
        // below ends on the last entry strictly smaller than the key, or -1 if there is none. A
        // duplicate is therefore placed in front of its equals, and the descent goes to the left
        // of an equal separator.
        int below = -1;
        while (below + 1 < static_cast<int>(b.entries.size()) &&
               key_order(b.entries[below + 1].key, key) < 0)
            ++below;
        // Tested in each block on the way down, since an equal key may sit in an inner block and
        // would not be met in the leaf. Nothing has been changed yet when 0 is returned.
        if (!duplicates_ && below + 1 < static_cast<int>(b.entries.size()) &&
            key_order(b.entries[below + 1].key, key) == 0)
            return 0;
        path.push_back({address, below});
        const int32_t next = below < 0 ? b.first_child : b.entries[below].child;
        if (next == -1) break;
        address = next;
    }
    insert_upward(path, static_cast<int>(path.size()) - 1, RefEntry{-1, record, key});
    return 1;
}

// Puts the entry behind the position of the level, splitting upward as far as needed.
// True when some block split.
bool ReferenceTree::insert_upward(Path& path, int level, RefEntry entry) {
    bool split_happened = false;
    for (; level >= 0; --level) {
        RefBlock& b = block(path[level].block);
        // The path holds the entry behind which the new one belongs. In a parent that is the entry
        // whose child was entered, so a promoted entry lands directly after the half it came from.
        const int at = path[level].index + 1;
        // An entry that brings the block exactly to the limit still fits; one byte more splits it.
        if (b.used() + entry.length() <= split_limit_) {
            b.entries.insert(b.entries.begin() + at, entry);
            return split_happened;
        }
        split_happened = true;
        entry = split(b, at, entry);
    }
    // Reached when the root itself has split, leaving a promoted entry with no parent to take it.
    grow_root(entry);
    return true;
}

// Splits a full block while inserting the entry at index `at`; returns the promoted entry.
RefEntry ReferenceTree::split(RefBlock& full, int at, const RefEntry& entry) {
    ++events_.splits;
    // The split point is the last entry that starts before half. With nine entries of 108 bytes
    // used is 972 and half is 490; the starts 0, 108, 216, 324 and 432 lie below it and 540 does
    // not, so point is 4.
    const int half = full.used() / 2 + 4;
    int point = 0;
    for (int i = 0, offset = 0; i < static_cast<int>(full.entries.size()) && offset < half; ++i) {
        point = i;
        offset += full.entries[i].length();
    }
    RefBlock right;
    RefEntry promoted;
    // If the new entry belongs exactly at the split point, it is promoted itself and the old entry
    // there opens the right half. Otherwise the old entry at point goes up and leaves both halves,
    // which is why an index on the right is reduced by point + 1: with point 4, index 9 becomes 4.
    if (point == at) {
        promoted = entry;
        right.entries.assign(full.entries.begin() + point, full.entries.end());
        full.entries.resize(point);
    } else {
        promoted = full.entries[point];
        right.entries.assign(full.entries.begin() + point + 1, full.entries.end());
        full.entries.resize(point);
        if (at < point)
            full.entries.insert(full.entries.begin() + at, entry);
        else
            right.entries.insert(right.entries.begin() + (at - point - 1), entry);
    }
    // The promoted entry's child holds the keys directly above it, so it becomes the first child
    // of the right half. This has to be read before promoted.child is redirected to the new block.
    right.first_child = promoted.child;
    right.address = allocate();
    promoted.child = right.address;
    blocks_[right.address] = right;
    return promoted;
}

// The left half stays in the root until here; its copy is allocated after the right half.
void ReferenceTree::grow_root(const RefEntry& promoted) {
    ++events_.root_growths;
    // The root keeps its fixed place, so its remaining half moves to a block of its own. The root
    // is then left with that block as first_child and one entry, whose child is the right half.
    RefBlock left = root_;
    left.address = allocate();
    blocks_[left.address] = left;
    root_.first_child = left.address;
    root_.entries.assign(1, promoted);
    ++levels_;
    if (levels_ > MAX_LEVELS) too_deep_ = true;
}

// Puts the entry in the place of the one at the level's position, taking over its child.
bool ReferenceTree::entry_replace(Path& path, int level, RefEntry entry) {
    RefBlock& b = block(path[level].block);
    const int at = path[level].index;
    // The entry is erased and inserted again rather than overwritten, because the new key may be
    // longer and split the block. The child has to be saved before the erase, and the position
    // goes back by one since insert_upward() inserts behind it.
    entry.child = b.entries[at].child;
    b.entries.erase(b.entries.begin() + at);
    path[level].index = at - 1;
    // Drops the levels below, whose steps would no longer describe a path once the block has
    // changed.
    path.resize(level + 1);
    return insert_upward(path, level, entry);
}

// In-order search for the first entry with the key (and, with duplicates, the record),
// skipping subtrees whose keys all lie below it. 1 found (the path ends on it), -1 passed the
// key, 0 not in this subtree.
int ReferenceTree::seek(int32_t address, const std::string& key, int32_t record, Path& path) {
    const RefBlock& b = block(address);
    const int n = static_cast<int>(b.entries.size());
    const int level = static_cast<int>(path.size()) - 1;
    for (int i = 0; i <= n; ++i) {
        // The round at i == n has no entry; treating it as larger than the key makes the last
        // child's subtree get searched too.
        const int order = i < n ? key_order(b.entries[i].key, key) : 1;
        const int32_t left = i == 0 ? b.first_child : b.entries[i - 1].child;
        // An equal separator also sends the search into the subtree on its left, because with
        // duplicates earlier copies can lie there. Subtrees in front of a smaller separator are
        // skipped.
        if (order >= 0 && left != -1) {
            path[level].index = i - 1;
            path.push_back({left, -1});
            const int found = seek(left, key, record, path);
            if (found != 0) return found;
            path.pop_back();
        }
        if (i == n) break;
        // In key order, whatever follows a larger entry is larger too, so -1 ends the search in
        // the callers as well, while 0 lets them carry on with their next entry.
        if (order > 0) return -1;
        // Without duplicates the key alone identifies the entry and the record passed in is
        // ignored.
        if (order == 0 && (!duplicates_ || b.entries[i].record == record)) {
            path[level].index = i;
            return 1;
        }
    }
    return 0;
}

// The chain of blocks and child positions from the block at `address` down to `target`.
bool ReferenceTree::path_to(int32_t address, int32_t target, Path& path) {
    if (address == target) return true;
    const RefBlock& b = block(address);
    if (b.first_child == -1) return false;
    for (int i = -1; i < static_cast<int>(b.entries.size()); ++i) {
        // The position is set before the child is entered, so on success each step names the entry
        // through which the next block is reached. The search goes by block address, so equal keys
        // can't mislead it.
        path.back().index = i;
        const int32_t child = i < 0 ? b.first_child : b.entries[i].child;
        path.push_back({child, -1});
        if (path_to(child, target, path)) return true;
        path.pop_back();
    }
    return false;
}

int ReferenceTree::remove(const std::string& key, int32_t record, RefEntry* removed) {
    Path path{{0, -1}};
    if (seek(0, key, record, path) != 1) return 0;
    const int level = static_cast<int>(path.size()) - 1;
    const int at = path[level].index;
    *removed = block(path[level].block).entries[at];
    // An entry in a leaf can go at once. One in an inner block separates two subtrees and has to
    // be replaced by its successor.
    if (removed->child == -1) {
        take_out(path, at);
        return 1;
    }
    // The successor is the first entry of the leftmost leaf below the entry's right child.
    int32_t leaf = removed->child;
    while (block(leaf).first_child != -1)
        leaf = block(leaf).first_child;
    ++events_.successor_moves;
    const int16_t levels_before = levels_;
    // The successor is copied, not moved, so for a while it exists twice. Splits run upward from
    // this level and leave the leaf's address and contents alone, so its first entry can still be
    // taken out below.
    if (entry_replace(path, level, block(leaf).entries.front())) ++events_.successor_splits;
    if (levels_ > levels_before) ++events_.successor_new_roots;
    // Splits above may have moved the leaf to another parent, or one level deeper.
    Path to_leaf{{0, -1}};
    if (!path_to(0, leaf, to_leaf)) throw std::logic_error("reference: leaf left the tree");
    take_out(to_leaf, 0);
    return 1;
}

// Removes the entry at `index` of the path's last block, then joins or borrows upward.
void ReferenceTree::take_out(Path& path, int index) {
    int level = static_cast<int>(path.size()) - 1;
    for (;;) {
        RefBlock& b = block(path[level].block);
        b.entries.erase(b.entries.begin() + index);
        // The root has no lower limit. It changes shape once its last entry is gone and a single
        // child remains, which then becomes the root.
        if (level == 0) {
            if (root_.entries.empty() && root_.first_child != -1) {
                const int32_t child = root_.first_child;
                // The child must be copied before release(), which overwrites its first_child and
                // address with the freed mark and the link.
                root_ = blocks_.at(child);
                --levels_;
                release(child);
                ++events_.root_collapses;
            }
            return;
        }
        // After a join the separator in the parent points to a freed block, so the loop removes it
        // one level up, where the parent may become too small in turn. Any other outcome ends the
        // work.
        if (b.used() >= combine_limit_ || !rebalance(path, level)) return;
        --level;
        index = path[level].index;
        path.resize(level + 1);
    }
}

// For the underfull block at the level: true after a join, with the parent's position on the
// separator that must go next.
bool ReferenceTree::rebalance(Path& path, int level) {
    RefBlock& under = block(path[level].block);
    const int used = under.used();
    Step& up = path[level - 1];
    RefBlock& parent = block(up.block);
    // The parent's position is the entry whose child is the underfull block, so it is the
    // separator on the left, and the next entry, if any, leads to the right neighbour. That
    // neighbour is preferred; the left one serves when the block is its parent's last child.
    const int left_separator = up.index;
    const int right_separator = left_separator + 1;
    up.index = right_separator;

    if (right_separator < static_cast<int>(parent.entries.size())) {
        RefEntry separator = parent.entries[right_separator];
        if (separator.length() + used >= split_limit_) return false;
        RefBlock& right = block(separator.child);
        const int n = separator.length();
        // Goes on if both blocks and the separator fit into one, or if the neighbour is larger
        // than this block plus the separator. With a limit of 1000, sizes 300 and 500 and a
        // separator of 108, the sum 908 allows a join; 300 and 800 lead to a borrow; 450 and 500
        // are refused, as 1058 is too much and 500 is not above 558.
        if (!(under.used() + right.used() + n < split_limit_ || right.used() > under.used() + n)) {
            ++events_.rebalances_refused;
            return false;
        }
        // The separator comes down as the last entry here and takes the neighbour's first child,
        // whose keys lie directly above it. This is a copy: the parent's own entry still holds the
        // neighbour's address, which release() needs.
        separator.child = right.first_child;
        under.entries.push_back(separator);
        // used() already includes the separator, so this is the same sum as in the test above.
        if (under.used() + right.used() < split_limit_) {
            under.entries.insert(under.entries.end(), right.entries.begin(), right.entries.end());
            release(parent.entries[right_separator].child);
            ++events_.joins_right;
            return true;
        }
        RefEntry moved = right.entries.front();
        right.entries.erase(right.entries.begin());
        right.first_child = moved.child;
        ++events_.borrows_right;
        // The neighbour's first entry takes the separator's place and its child pointer, which
        // leads to the neighbour. A longer key can split the parent, but no entry is lost there,
        // so nothing is left to remove further up.
        entry_replace(path, level - 1, moved);
        return false;
    }

    if (left_separator < 0) throw std::logic_error("reference: an only child to rebalance");
    RefEntry separator = parent.entries[left_separator];
    if (separator.length() + used >= split_limit_) return false;
    up.index = left_separator - 1;
    // The left neighbour hangs on the entry before the separator, or on first_child if the
    // separator is the parent's first entry.
    const int32_t neighbour_address =
        left_separator == 0 ? parent.first_child : parent.entries[left_separator - 1].child;
    RefBlock& left = block(neighbour_address);
    const int n = separator.length();
    if (!(under.used() + left.used() + n < split_limit_ || left.used() > under.used() + n)) {
        ++events_.rebalances_refused;
        return false;
    }
    // The mirror of the right side: the separator comes down to the front and takes over the
    // block's old first child.
    separator.child = under.first_child;
    under.entries.insert(under.entries.begin(), separator);
    up.index = left_separator;
    if (under.used() + left.used() < split_limit_) {
        // The left block survives this join. The released one is again the child of the separator
        // that take_out() removes next.
        left.entries.insert(left.entries.end(), under.entries.begin(), under.entries.end());
        release(path[level].block);
        ++events_.joins_left;
        return true;
    }
    RefEntry moved = left.entries.back();
    left.entries.pop_back();
    // The child of the borrowed entry holds keys between it and the separator that came down, so
    // it becomes this block's first child. The entry itself goes up and takes over the pointer to
    // this block.
    under.first_child = moved.child;
    ++events_.borrows_left;
    entry_replace(path, level - 1, moved);
    return false;
}

std::vector<unsigned char> ReferenceTree::file_image() const {
    // Freed blocks keep their place in the file, so the size counts them too.
    std::vector<unsigned char> file(HEADER_SIZE + BLOCK_SIZE * blocks_.size(), 0);
    put_block(file.data(), root_);
    put32(file.data() + BLOCK_SIZE, free_list_);
    put16(file.data() + BLOCK_SIZE + 4, levels_);
    // Placed by the map's key, not by the address field, because in a freed block that field holds
    // the link to the next free one.
    for (const auto& [address, b] : blocks_)
        put_block(file.data() + address, b);
    return file;
}
