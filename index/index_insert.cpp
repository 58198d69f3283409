// Key insertion: the public index_insert, the insertion that carries a split up the path,
// the split of a full block, the growth of a new root, and the byte moves in a key area.
//
// A split hands its new block to the cache at once; every other change stays in the pool (or
// in the descriptor, for the root) until its slot is reused or the index is flushed.
#include "index/index_int.h"

namespace {

int16_t insertion_offset(const IndexBlock* block, int16_t position) {
    if (position < 0) return 0;
    return static_cast<int16_t>(position + entry_length(block, position));
}

bool entry_fits(const IndexBlock* block, int length) {
    return static_cast<unsigned>(block->used + length) <= static_cast<unsigned>(split_limit);
}

int16_t split_point(const IndexBlock* block) {
    int limit = block->used / 2 + 4;
    int16_t before = -1;
    for (int off = 0; off < limit && off < block->used; off += entry_length(block, off))
        before = static_cast<int16_t>(off);
    return before;
}

// A tree of MAX_LEVELS levels has no path step for another root. Follows the split cascade
// up the path as insert_upward would, changing nothing, and tells whether it reaches the root.
bool root_would_split(const IndexEntry* entry, IndexDesc* desc) {
    int length = entry_length(entry);
    for (int16_t level = desc->level; level >= 0; level--) {
        block_fetch(level, desc->path[level].block);
        if (entry_fits(engine->current_block, length)) return false;
        int16_t d = insertion_offset(engine->current_block, desc->path[level].offset);
        int16_t s = split_point(engine->current_block);
        if (s >= 0 && s != d) length = entry_length(engine->current_block, s);
    }
    return true;
}

} // namespace

int16_t index_insert(IndexEntry* entry, IndexDesc* desc) {
    int16_t met = descend(entry, desc, 0);
    if (met && !desc->duplicates) return 0;
    if (desc->level == MAX_LEVELS - 1) {
        bool refused = root_would_split(entry, desc);
        block_fetch(desc->level, desc->path[desc->level].block);
        if (refused) return 0;
    }
    entry->child = -1;
    return insert_upward(entry, desc);
}

int16_t insert_upward(IndexEntry* entry, IndexDesc* desc) {
    engine->current_desc = desc;
    IndexEntry w = *entry;
    bool split = false;
    for (;;) {
        PathStep* step = &desc->path[desc->level];
        step->offset = insertion_offset(engine->current_block, step->offset);
        block_mark_dirty();
        if (entry_fits(engine->current_block, entry_length(&w))) {
            place_entry(desc->level, &w);
            break;
        }
        split = true;
        IndexEntry promoted;
        block_split(desc->level, &w, &promoted);
        w = promoted;
        desc->level--;
        if (desc->level < 0) {
            place_entry(-1, &w);
            break;
        }
        // The parent's position is the entry whose subtree was split: P goes right behind it.
        block_fetch(desc->level, desc->path[desc->level].block);
    }
    if (split) descend(entry, desc, 0);
    return 1;
}

void place_entry(int16_t level, IndexEntry* entry) {
    if (level >= 0) {
        block_insert_entry(engine->current_block, entry, engine->current_desc->path[level].offset);
        return;
    }
    // The left half moves out of the root into the slot block_split took, whose right half is
    // already on disk; allocating after that write puts the left half behind the right one.
    IndexDesc* desc = engine->current_desc;
    std::memcpy(engine->other_block, &desc->root, BLOCK_SIZE);
    engine->other_block->address = block_alloc();
    file_write_at(desc->handle, engine->other_block->address, engine->other_block, BLOCK_SIZE);
    desc->root.first_child = engine->other_block->address;
    entry_copy(desc->root.keys, entry);
    desc->root.used = static_cast<int16_t>(entry_length(entry));
    desc->levels++;
    desc->root_dirty = 1;
}

void block_split(int16_t level, IndexEntry* entry, IndexEntry* promoted) {
    IndexDesc* desc = engine->current_desc;
    IndexBlock* old = engine->current_block;
    int16_t d = desc->path[level].offset;
    int16_t s = entry_before(static_cast<int16_t>(old->used / 2 + 4));

    if (s == d) {
        *promoted = *entry;
    } else {
        int length = entry_length(old, s);
        entry_copy(promoted, old->keys + s);
        block_close_gap(old, s, static_cast<int16_t>(length));
        old->used = static_cast<int16_t>(old->used - length);
    }

    // The slot after current_slot, never the one of the block being split.
    engine->other_block = &engine->block_pool.slots[pool_next_slot()].image;
    int moved = old->used - s;
    std::memcpy(engine->other_block->keys, old->keys + s, moved);
    std::memset(engine->other_block->keys + moved, 0, KEY_AREA_SIZE - moved);
    engine->other_block->address = block_alloc();
    engine->other_block->used = static_cast<int16_t>(moved);
    engine->other_block->first_child = promoted->child;
    old->used = s;
    promoted->child = engine->other_block->address;

    if (d < s)
        block_insert_entry(old, entry, d);
    else if (d > s)
        block_insert_entry(engine->other_block, entry,
                           static_cast<int16_t>(d - entry_length(promoted) - s));

    file_write_at(desc->handle, engine->other_block->address, engine->other_block, BLOCK_SIZE);
}

void block_insert_entry(IndexBlock* block, const IndexEntry* entry, int16_t offset) {
    int length = entry_length(entry);
    block_open_gap(block, offset, static_cast<int16_t>(length));
    entry_copy(block->keys + offset, entry);
    block->used = static_cast<int16_t>(block->used + length);
}

void block_open_gap(IndexBlock* block, int16_t offset, int16_t count) {
    std::memmove(block->keys + offset + count, block->keys + offset, block->used - offset);
}

void block_close_gap(IndexBlock* block, int16_t offset, int16_t count) {
    std::memmove(block->keys + offset, block->keys + offset + count, block->used - offset - count);
}
