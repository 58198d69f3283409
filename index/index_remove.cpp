// Key deletion: the exact match of an entry, the successor that takes the place of an entry of
// an inner block, the removal loop with its root collapse, and the rebalancing of a block left
// below combine_limit, by a join with a neighbour or a borrow of one entry through the parent.
//
// Freed blocks go to the free list at once; every other change stays in the pool (or in the
// descriptor, for the root) until its slot is reused or the index is closed.
#include "index/index_int.h"

namespace {

void slot_drop(int16_t slot) {
    engine->block_pool.slots[slot].dirty = 0;
    engine->block_pool.slots[slot].handle = 0;
}

bool entry_matches(const IndexEntry* a, const IndexEntry* b) {
    return a->record == b->record && key_compare(a->key, b->key) == 0;
}

// After entry_replace split blocks, the path no longer leads to the successor's leaf. The leaf
// copy is the entry that follows the inner copy in key order: find the first entry with the
// key, then step on to the first leaf entry with the key and record, which in an index without
// duplicates is the only one and in one with duplicates is an entry with equal contents.
void successor_refind(const IndexEntry* successor, IndexDesc* desc) {
    IndexEntry t = *successor;
    int16_t r = index_find(&t, desc);
    while (r == 1 && !(t.child == -1 && entry_matches(&t, successor))) {
        if (key_compare(t.key, successor->key) > 0) break;
        r = index_next(&t, desc);
    }
    // The leaf copy is in every sound tree: only a damaged file gets here.
    if (r != 1 || t.child != -1 || !entry_matches(&t, successor))
        index_fail(1, desc->path[desc->level].block);
}

void root_collapse(IndexDesc* desc) {
    int32_t child = desc->root.first_child;
    desc->level = 1;
    block_fetch(1, child);
    std::memcpy(&desc->root, engine->current_block, BLOCK_SIZE);
    desc->levels--;
    block_release(child, engine->current_block);
    slot_drop(engine->current_slot);
}

} // namespace

void block_remove_entry(IndexBlock* block, int16_t offset) {
    int16_t n = static_cast<int16_t>(entry_length(block, offset));
    block_close_gap(block, offset, n);
    block->used = static_cast<int16_t>(block->used - n);
}

int16_t find_exact(IndexEntry* entry, IndexDesc* desc) {
    IndexEntry t = *entry;
    int16_t r = index_find(&t, desc);
    if (r == 1 && desc->duplicates) {
        while (t.record != entry->record) {
            if (index_next(&t, desc) == -2 || key_compare(t.key, entry->key) != 0) return 0;
        }
    }
    if (r == 1) entry_copy(entry, &t);
    return r;
}

int16_t index_remove(IndexEntry* entry, IndexDesc* desc) {
    engine->writes_unsound = 1;
    if (find_exact(entry, desc) == 0) return 0;

    if (entry->child != -1) {
        const int16_t inner = desc->level;
        int32_t address = entry->child;
        while (address != -1) {
            desc->level++;
            block_fetch(desc->level, address);
            desc->path[desc->level].offset = -1;
            address = engine->current_block->first_child;
        }
        const int16_t leaf = desc->level;
        // Only a damaged file has a leaf without entries, and it has no successor to give.
        if (engine->current_block->used == 0) index_fail(1, desc->path[leaf].block);
        desc->path[leaf].offset = 0;
        IndexEntry successor;
        entry_copy(&successor, engine->current_block->keys);

        desc->level = inner;
        entry_replace(&successor);
        // Without a split the level stays where it was and the path below is untouched; after
        // one, insert_upward has walked down to a leaf again.
        if (desc->level == inner)
            desc->level = leaf;
        else
            successor_refind(&successor, desc);
    }

    for (;;) {
        const int16_t level = desc->level;
        block_fetch(level, desc->path[level].block);
        block_remove_entry(engine->current_block, desc->path[level].offset);
        block_mark_dirty();
        if (level == 0) {
            if (desc->root.used == 0 && desc->root.first_child != -1) root_collapse(desc);
            break;
        }
        if (engine->current_block->used >= combine_limit) break;
        if (block_rebalance(desc->path[level].block, engine->current_block->used) != 1) break;
    }

    descend(entry, desc, 0);
    return 1;
}

void entry_replace(IndexEntry* entry) {
    IndexDesc* desc = engine->current_desc;
    const int16_t level = desc->level;
    const int16_t o = desc->path[level].offset;
    block_fetch(level, desc->path[level].block);
    entry->child = entry_child(engine->current_block, o);
    block_remove_entry(engine->current_block, o);
    step_back(o);
    insert_upward(entry, desc);
    block_mark_dirty();
}

int16_t block_rebalance(int32_t address, int16_t used) {
    IndexDesc* desc = engine->current_desc;
    const int16_t l = desc->level;
    desc->level = static_cast<int16_t>(l - 1);
    const int16_t s = desc->path[l - 1].offset;
    block_fetch(desc->level, desc->path[l - 1].block);
    const int16_t r = step_forward(s);
    IndexEntry e;

    if (r < engine->current_block->used) {
        if (entry_length(engine->current_block, r) + used >= split_limit) return 0;
        entry_copy(&e, engine->current_block->keys + r);
        const int32_t right_address = e.child;
        desc->level = l;
        block_fetch(l, right_address);
        engine->other_block = engine->current_block;
        const int16_t right_slot = engine->current_slot;
        block_fetch(l, address);
        IndexBlock* u = engine->current_block;
        IndexBlock* right = engine->other_block;

        const int n = entry_length(&e);
        if (!(u->used + right->used + n < split_limit || right->used > u->used + n)) return 0;
        e.child = right->first_child;
        block_insert_entry(u, &e, u->used);
        block_mark_dirty();

        if (u->used + right->used < split_limit) {
            std::memcpy(u->keys + u->used, right->keys, right->used);
            u->used = static_cast<int16_t>(u->used + right->used);
            block_release(right_address, right);
            slot_drop(right_slot);
            desc->level = static_cast<int16_t>(l - 1);
            return 1;
        }
        entry_copy(&e, right->keys);
        block_remove_entry(right, 0);
        right->first_child = e.child;
        engine->block_pool.slots[right_slot].dirty = 1;
        desc->level = static_cast<int16_t>(l - 1);
        entry_replace(&e);
        return 0;
    }

    // The last child of its parent: only a left neighbour is left. A parent without entries
    // exists only in a damaged file.
    if (s < 0) return 0;
    if (entry_length(engine->current_block, s) + used >= split_limit) return 0;
    entry_copy(&e, engine->current_block->keys + s);
    const int16_t p = step_back(s);
    const int32_t left_address =
        p == -1 ? engine->current_block->first_child : entry_child(engine->current_block, p);
    desc->level = l;
    block_fetch(l, left_address);
    const int16_t t = entry_last();
    engine->other_block = engine->current_block;
    const int16_t left_slot = engine->current_slot;
    block_fetch(l, address);
    IndexBlock* u = engine->current_block;
    IndexBlock* left = engine->other_block;

    const int n = entry_length(&e);
    if (!(u->used + left->used + n < split_limit || left->used > u->used + n)) return 0;
    engine->block_pool.slots[left_slot].dirty = 1;
    desc->path[l].offset = 0;
    e.child = u->first_child;
    block_insert_entry(u, &e, 0);

    if (u->used + left->used < split_limit) {
        std::memcpy(left->keys + left->used, u->keys, u->used);
        left->used = static_cast<int16_t>(left->used + u->used);
        block_release(address, u);
        slot_drop(engine->current_slot);
        desc->level = static_cast<int16_t>(l - 1);
        desc->path[l - 1].offset = s;
        return 1;
    }
    u->first_child = entry_child(left, t);
    entry_copy(&e, left->keys + t);
    left->used = t;
    block_mark_dirty();
    desc->level = static_cast<int16_t>(l - 1);
    desc->path[l - 1].offset = s;
    entry_replace(&e);
    return 0;
}
