// Sequential traversal: the walk in key order from the cursor kept in the descriptor's path,
// both ends, single steps either way, and index_locate (the first key not below a given one).
//
// The two directions are not mirror images: going up, index_next steps forward at each level
// it returns to, while index_prev returns the entry there as it stands, since the position of
// a level above already is the entry in front of the subtree below it.
#include "index/index_int.h"

namespace {

// The subtree to the right of a position: first_child before the first entry, none behind
// the last one.
int32_t subtree_right_of(int16_t position) {
    if (position < 0) return engine->current_block->first_child;
    if (position >= engine->current_block->used) return -1;
    return entry_child(engine->current_block, position);
}

void level_enter(IndexDesc* desc, int32_t address) {
    int16_t level = static_cast<int16_t>(desc->level + 1);
    block_fetch(level, address);
    desc->level = level;
}

void entry_return(IndexEntry* entry, IndexDesc* desc) {
    entry_copy(entry, engine->current_block->keys + desc->path[desc->level].offset);
}

} // namespace

int16_t index_first(IndexEntry* entry, IndexDesc* desc) {
    engine->current_desc = desc;
    engine->current_block = &desc->root;
    desc->path[0].block = 0;
    desc->path[0].offset = -1;
    desc->level = 0;
    while (engine->current_block->first_child != -1) {
        level_enter(desc, engine->current_block->first_child);
        desc->path[desc->level].offset = -1;
    }
    return index_next(entry, desc);
}

int16_t index_last(IndexEntry* entry, IndexDesc* desc) {
    engine->current_desc = desc;
    engine->current_block = &desc->root;
    desc->path[0].block = 0;
    desc->level = 0;
    if (entry_last() != -1) {
        for (;;) {
            int32_t child = subtree_right_of(entry_last());
            if (child == -1) break;
            level_enter(desc, child);
        }
    }
    desc->path[desc->level].offset = engine->current_block->used;
    return index_prev(entry, desc);
}

int16_t index_next(IndexEntry* entry, IndexDesc* desc) {
    engine->current_desc = desc;
    block_fetch(desc->level, desc->path[desc->level].block);
    int32_t subtree = subtree_right_of(desc->path[desc->level].offset);
    while (subtree != -1) {
        level_enter(desc, subtree);
        desc->path[desc->level].offset = -1;
        subtree = engine->current_block->first_child;
    }
    while (step_forward(desc->path[desc->level].offset) >= engine->current_block->used) {
        if (desc->level == 0) return -2;
        desc->level--;
        block_fetch(desc->level, desc->path[desc->level].block);
    }
    entry_return(entry, desc);
    return 1;
}

int16_t index_prev(IndexEntry* entry, IndexDesc* desc) {
    engine->current_desc = desc;
    block_fetch(desc->level, desc->path[desc->level].block);
    // Already before the first entry of this level: the entries to the left lie above, not
    // in first_child, which is the subtree just walked or the start of the index.
    if (desc->path[desc->level].offset != -1) {
        int32_t subtree = subtree_right_of(step_back(desc->path[desc->level].offset));
        while (subtree != -1) {
            level_enter(desc, subtree);
            subtree = subtree_right_of(entry_last());
        }
    }
    int16_t level = desc->level;
    while (desc->path[desc->level].offset == -1) {
        if (desc->level == 0) return -2;
        desc->level--;
    }
    if (desc->level != level) block_fetch(desc->level, desc->path[desc->level].block);
    entry_return(entry, desc);
    return 1;
}

int16_t index_locate(IndexEntry* entry, IndexDesc* desc) {
    if (descend(entry, desc, 1)) {
        entry_return(entry, desc);
        return 1;
    }
    return index_next(entry, desc) == -2 ? -2 : 0;
}
