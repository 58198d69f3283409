// The engine's file I/O and the write-back cache of block images beneath the pool. A pool miss
// is served from the cache, and only a block the cache does not hold costs a read. A block is
// written by copying it into the cache, a new one at the end of its file too: it reaches the
// file when its index is flushed or closed, with its neighbours in runs, in offset order, or
// alone when a full cache has to make room and picks it. So a full disk or a size limit shows
// at a flush or a close, or at the write of such a victim, rarely where the block was made.
//
// The cache also remembers that an image passed block_check since it last changed: the check
// is not repeated on the same bytes, and every image is still checked before the pool uses it.
// Until writes_unsound is set, an image the engine wrote counts as checked, having been made
// from checked ones.
//
// The length of a file is asked of the host once, at the first block written or allocated: from
// then on it moves only with the engine's own writes, the blocks still in the cache counted,
// so that a block allocated at the end never takes the place of one not yet written. The file
// may have holes until the flush while victims go out ahead of their neighbours.
#include <algorithm>

#include "index/index_int.h"
#include "platform/host_file.h"

namespace {

FileEnd* file_end_of(int16_t handle) {
    for (FileEnd& end : engine->file_ends)
        if (end.handle == handle) return &end;
    return nullptr;
}

void file_end_moved(int16_t handle, int64_t end) {
    FileEnd* known = file_end_of(handle);
    if (known != nullptr && end > known->length) known->length = end;
}

uint32_t chain_of(int16_t handle, int32_t address) {
    auto block = static_cast<uint32_t>(address);
    return (block / BLOCK_SIZE * 2654435761u + static_cast<uint32_t>(handle) * 40503u) %
           CACHE_CHAINS;
}

CachedBlock* cache_find(int16_t handle, int32_t address) {
    for (int32_t link = engine->block_cache.chains[chain_of(handle, address)]; link != 0;) {
        CachedBlock* entry = &engine->block_cache.entries[link - 1];
        if (entry->address == address && entry->handle == handle) return entry;
        link = entry->next;
    }
    return nullptr;
}

void entry_unlink(CachedBlock* entry) {
    int32_t* link = &engine->block_cache.chains[chain_of(entry->handle, entry->address)];
    const int32_t self = static_cast<int32_t>(entry - engine->block_cache.entries) + 1;
    while (*link != self)
        link = &engine->block_cache.entries[*link - 1].next;
    *link = entry->next;
}

void entry_drop(CachedBlock* entry) {
    entry_unlink(entry);
    entry->handle = 0;
    entry->dirty = 0;
    entry->next = engine->block_cache.free;
    engine->block_cache.free = static_cast<int32_t>(entry - engine->block_cache.entries) + 1;
}

IndexBlock* entry_image(const CachedBlock* entry) {
    return &engine->block_cache.images[entry - engine->block_cache.entries];
}

void entry_write_back(CachedBlock* entry) {
    if (host_write_at(entry->handle, entry->address, entry_image(entry), BLOCK_SIZE) != BLOCK_SIZE)
        index_fail(2, entry->address);
    entry->dirty = 0;
}

// Neighbours on disk go out in one transfer. Only when it fails are they written one by one,
// so that the failure names the first block that does not go in, as a write of its own would.
int32_t write_back_run(const int32_t* order, int32_t count) {
    const CachedBlock* first = &engine->block_cache.entries[order[0]];
    int32_t length = 1;
    while (length < count && length < RUN_BLOCKS) {
        const CachedBlock* next = &engine->block_cache.entries[order[length]];
        if (next->handle != first->handle || next->address != first->address + length * BLOCK_SIZE)
            break;
        length++;
    }
    for (int32_t i = 0; i < length; i++)
        std::memcpy(engine->run_bytes + i * BLOCK_SIZE,
                    entry_image(&engine->block_cache.entries[order[i]]), BLOCK_SIZE);
    const int32_t bytes = length * BLOCK_SIZE;
    const bool written =
        host_write_at(first->handle, first->address, engine->run_bytes, bytes) == bytes;
    for (int32_t i = 0; i < length; i++) {
        CachedBlock* entry = &engine->block_cache.entries[order[i]];
        if (written)
            entry->dirty = 0;
        else
            entry_write_back(entry);
    }
    return length;
}

// Second chance by a clock over all entries; a dirty victim goes out alone.
int32_t cache_victim() {
    for (;;) {
        const int32_t index = engine->block_cache.hand;
        CachedBlock* entry = &engine->block_cache.entries[index];
        engine->block_cache.hand = (index + 1) % engine->block_cache.used;
        if (entry->referenced) {
            entry->referenced = 0;
            continue;
        }
        if (entry->dirty) entry_write_back(entry);
        entry_unlink(entry);
        return index;
    }
}

CachedBlock* cache_take(int16_t handle, int32_t address) {
    int32_t index;
    if (engine->block_cache.free != 0) {
        index = engine->block_cache.free - 1;
        engine->block_cache.free = engine->block_cache.entries[index].next;
    } else if (engine->block_cache.used <
               (engine->cache_limit > 0 ? engine->cache_limit : CACHE_DEFAULT)) {
        index = engine->block_cache.used++;
    } else {
        index = cache_victim();
    }
    CachedBlock* entry = &engine->block_cache.entries[index];
    entry->handle = handle;
    entry->address = address;
    entry->dirty = 0;
    entry->checked = 0;
    entry->referenced = 1;
    int32_t* chain = &engine->block_cache.chains[chain_of(handle, address)];
    entry->next = *chain;
    *chain = index + 1;
    return entry;
}

// A transfer that is not one block at a block's place (the header, or a damaged file's odd
// offsets) goes to the file directly; the cached blocks it overlaps are written back first so
// that it meets the bytes the file would hold, and dropped after a write, which makes them old.
void cache_write_back_overlap(int16_t handle, int32_t offset, int32_t count, bool dropping) {
    const int64_t end = static_cast<int64_t>(offset) + count;
    int64_t block =
        offset < HEADER_SIZE ? HEADER_SIZE : offset - (offset - HEADER_SIZE) % BLOCK_SIZE;
    for (; block < end; block += BLOCK_SIZE) {
        CachedBlock* entry = cache_find(handle, static_cast<int32_t>(block));
        if (entry == nullptr) continue;
        if (entry->dirty) entry_write_back(entry);
        if (dropping) entry_drop(entry);
    }
}

// Only the chains in use are cleared, so that an empty cache costs no memory.
void cache_empty() {
    for (int32_t i = 0; i < engine->block_cache.used; i++) {
        const CachedBlock& entry = engine->block_cache.entries[i];
        if (entry.handle != 0)
            engine->block_cache.chains[chain_of(entry.handle, entry.address)] = 0;
    }
    engine->block_cache.used = 0;
    engine->block_cache.free = 0;
    engine->block_cache.hand = 0;
}

} // namespace

void cache_reset() {
    cache_empty();
    engine->cache_limit = CACHE_DEFAULT;
    engine->writes_unsound = 0;
    std::memset(engine->file_ends, 0, sizeof engine->file_ends);
}

void index_cache_limit(int32_t blocks) {
    cache_flush(0);
    cache_empty();
    engine->cache_limit = std::clamp(blocks, 1, CACHE_CAPACITY);
}

void cache_flush(int16_t handle) {
    int32_t count = 0;
    for (int32_t i = 0; i < engine->block_cache.used; i++) {
        const CachedBlock& entry = engine->block_cache.entries[i];
        if (entry.handle != 0 && entry.dirty && (handle == 0 || entry.handle == handle))
            engine->write_order[count++] = i;
    }
    const CachedBlock* entries = engine->block_cache.entries;
    std::sort(engine->write_order, engine->write_order + count, [entries](int32_t a, int32_t b) {
        if (entries[a].handle != entries[b].handle) return entries[a].handle < entries[b].handle;
        return entries[a].address < entries[b].address;
    });
    for (int32_t i = 0; i < count;)
        i += write_back_run(engine->write_order + i, count - i);
}

void cache_forget(int16_t handle) {
    for (int32_t i = 0; i < engine->block_cache.used; i++)
        if (engine->block_cache.entries[i].handle == handle)
            entry_drop(&engine->block_cache.entries[i]);
    if (FileEnd* known = file_end_of(handle)) known->handle = 0;
}

int32_t file_length(int16_t handle) {
    // A file past the 2 GiB that 32-bit offsets reach has no length, as the host says.
    if (const FileEnd* known = file_end_of(handle))
        return known->length > INT32_MAX ? -1 : static_cast<int32_t>(known->length);
    const int32_t length = host_length(handle);
    if (length < 0) return length;
    // With every place taken (more files open than ever in one program), ask each time.
    if (FileEnd* free = file_end_of(0)) *free = {handle, length};
    return length;
}

void cache_load(int32_t address, IndexBlock* image) {
    const int16_t handle = engine->current_desc->handle;
    CachedBlock* entry = cache_find(handle, address);
    if (entry == nullptr) {
        // Only a damaged file links to such a place; it is read as it stands, never kept.
        if (!block_address_valid(address)) {
            file_read_at(address, image, BLOCK_SIZE);
            block_check(image, address);
            return;
        }
        entry = cache_take(handle, address);
        if (host_read_at(handle, address, entry_image(entry), BLOCK_SIZE) != BLOCK_SIZE) {
            entry_drop(entry);
            index_fail(1, address);
        }
    }
    entry->referenced = 1;
    if (!entry->checked) {
        block_check(entry_image(entry), address);
        entry->checked = 1;
    }
    std::memcpy(image, entry_image(entry), BLOCK_SIZE);
}

void file_read_at(int32_t offset, void* buffer, int32_t count) {
    const int16_t handle = engine->current_desc->handle;
    // The host's error result is -1 too: a negative offset must not pass for a position.
    if (offset < 0) index_fail(1, offset);
    if (block_address_valid(offset) && count <= BLOCK_SIZE) {
        if (const CachedBlock* entry = cache_find(handle, offset)) {
            std::memcpy(buffer, entry_image(entry), static_cast<size_t>(count));
            return;
        }
    } else {
        cache_write_back_overlap(handle, offset, count, false);
    }
    if (host_read_at(handle, offset, buffer, count) != count) index_fail(1, offset);
}

void file_write_at(int16_t handle, int32_t offset, const void* buffer, int32_t count) {
    if (offset < 0) index_fail(2, offset);
    const bool block = block_address_valid(offset) && count == BLOCK_SIZE;
    if (block) {
        CachedBlock* entry = cache_find(handle, offset);
        // Without a place to keep the file's end, a block the cache does not hold goes to the
        // file at once, so that the host's length stays the one to allocate at.
        if (entry == nullptr && file_length(handle) >= 0 && file_end_of(handle) != nullptr)
            entry = cache_take(handle, offset);
        if (entry != nullptr) {
            std::memcpy(entry_image(entry), buffer, BLOCK_SIZE);
            entry->dirty = 1;
            entry->checked = static_cast<uint8_t>(!engine->writes_unsound);
            entry->referenced = 1;
            file_end_moved(handle, static_cast<int64_t>(offset) + BLOCK_SIZE);
            return;
        }
    } else {
        cache_write_back_overlap(handle, offset, count, true);
    }
    if (host_write_at(handle, offset, buffer, count) != count) index_fail(2, offset);
    file_end_moved(handle, static_cast<int64_t>(offset) + count);
    if (block) {
        CachedBlock* entry = cache_take(handle, offset);
        std::memcpy(entry_image(entry), buffer, BLOCK_SIZE);
        entry->checked = static_cast<uint8_t>(!engine->writes_unsound);
    }
}
