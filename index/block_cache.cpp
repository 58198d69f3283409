// The engine's file I/O and the write-back cache of block images beneath the pool. A pool miss
// is served from the cache, and only a block the cache does not hold costs a read; a block the
// cache holds is written by copying it there, and reaches its file when its index is flushed or
// closed, or when a full cache has to make room: then every dirty block goes out, in offset
// order, file by file. A block the cache does not hold is written at once (a new block at the
// end of the file always is), so a file never has a hole and a full disk shows where it did.
//
// The cache also remembers that an image passed block_check since it last changed: the check
// is not repeated on the same bytes, and every image is still checked before the pool uses it.
// While writes_sound holds, an image the engine wrote counts as checked, having been made from
// checked ones.
//
// The length of a file is asked of the host once, when the first block is allocated at its end:
// the engine writes every new block before it allocates the next, so from then on the length
// moves only with the engine's own writes.
#include <algorithm>

#include "index/index_int.h"
#include "platform/host_file.h"

BlockCache block_cache;
int32_t cache_limit = CACHE_DEFAULT;
int16_t writes_sound = 1;

namespace {

// Entry numbers of the blocks going out, sorted by file and offset, and the bytes of one run
// of neighbours among them.
constexpr int32_t RUN_BLOCKS = 64;
int32_t write_order[CACHE_CAPACITY];
unsigned char run_bytes[RUN_BLOCKS * BLOCK_SIZE];

struct FileEnd {
    int16_t handle; // 0 marks a free place
    int64_t length;
};
FileEnd file_ends[8];

FileEnd* file_end_of(int16_t handle) {
    for (FileEnd& end : file_ends)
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
    for (int32_t link = block_cache.chains[chain_of(handle, address)]; link != 0;) {
        CachedBlock* entry = &block_cache.entries[link - 1];
        if (entry->address == address && entry->handle == handle) return entry;
        link = entry->next;
    }
    return nullptr;
}

void entry_unlink(CachedBlock* entry) {
    int32_t* link = &block_cache.chains[chain_of(entry->handle, entry->address)];
    const int32_t self = static_cast<int32_t>(entry - block_cache.entries) + 1;
    while (*link != self)
        link = &block_cache.entries[*link - 1].next;
    *link = entry->next;
}

void entry_drop(CachedBlock* entry) {
    entry_unlink(entry);
    entry->handle = 0;
    entry->dirty = 0;
    entry->next = block_cache.free;
    block_cache.free = static_cast<int32_t>(entry - block_cache.entries) + 1;
}

IndexBlock* entry_image(const CachedBlock* entry) {
    return &block_cache.images[entry - block_cache.entries];
}

void entry_write_back(CachedBlock* entry) {
    if (host_write_at(entry->handle, entry->address, entry_image(entry), BLOCK_SIZE) != BLOCK_SIZE)
        index_fail(2, entry->address);
    entry->dirty = 0;
}

// Neighbours on disk go out in one transfer. Only when it fails are they written one by one,
// so that the failure names the first block that does not go in, as a write of its own would.
int32_t write_back_run(const int32_t* order, int32_t count) {
    const CachedBlock* first = &block_cache.entries[order[0]];
    int32_t length = 1;
    while (length < count && length < RUN_BLOCKS) {
        const CachedBlock* next = &block_cache.entries[order[length]];
        if (next->handle != first->handle || next->address != first->address + length * BLOCK_SIZE)
            break;
        length++;
    }
    for (int32_t i = 0; i < length; i++)
        std::memcpy(run_bytes + i * BLOCK_SIZE, entry_image(&block_cache.entries[order[i]]),
                    BLOCK_SIZE);
    const int32_t bytes = length * BLOCK_SIZE;
    const bool written = host_write_at(first->handle, first->address, run_bytes, bytes) == bytes;
    for (int32_t i = 0; i < length; i++) {
        CachedBlock* entry = &block_cache.entries[order[i]];
        if (written)
            entry->dirty = 0;
        else
            entry_write_back(entry);
    }
    return length;
}

// Second chance by a clock over all entries; a dirty victim makes every dirty block go out.
int32_t cache_victim() {
    for (;;) {
        const int32_t index = block_cache.hand;
        CachedBlock* entry = &block_cache.entries[index];
        block_cache.hand = (index + 1) % block_cache.used;
        if (entry->referenced) {
            entry->referenced = 0;
            continue;
        }
        if (entry->dirty) cache_flush(0);
        entry_unlink(entry);
        return index;
    }
}

CachedBlock* cache_take(int16_t handle, int32_t address) {
    int32_t index;
    if (block_cache.free != 0) {
        index = block_cache.free - 1;
        block_cache.free = block_cache.entries[index].next;
    } else if (block_cache.used < cache_limit) {
        index = block_cache.used++;
    } else {
        index = cache_victim();
    }
    CachedBlock* entry = &block_cache.entries[index];
    entry->handle = handle;
    entry->address = address;
    entry->dirty = 0;
    entry->checked = 0;
    entry->referenced = 1;
    int32_t* chain = &block_cache.chains[chain_of(handle, address)];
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
    for (int32_t i = 0; i < block_cache.used; i++) {
        const CachedBlock& entry = block_cache.entries[i];
        if (entry.handle != 0) block_cache.chains[chain_of(entry.handle, entry.address)] = 0;
    }
    block_cache.used = 0;
    block_cache.free = 0;
    block_cache.hand = 0;
}

} // namespace

void cache_reset() {
    cache_empty();
    cache_limit = CACHE_DEFAULT;
    writes_sound = 1;
    std::memset(file_ends, 0, sizeof file_ends);
}

void index_cache_limit(int32_t blocks) {
    cache_flush(0);
    cache_empty();
    cache_limit = std::clamp(blocks, 1, CACHE_CAPACITY);
}

void cache_flush(int16_t handle) {
    int32_t count = 0;
    for (int32_t i = 0; i < block_cache.used; i++) {
        const CachedBlock& entry = block_cache.entries[i];
        if (entry.handle != 0 && entry.dirty && (handle == 0 || entry.handle == handle))
            write_order[count++] = i;
    }
    const CachedBlock* entries = block_cache.entries;
    std::sort(write_order, write_order + count, [entries](int32_t a, int32_t b) {
        if (entries[a].handle != entries[b].handle) return entries[a].handle < entries[b].handle;
        return entries[a].address < entries[b].address;
    });
    for (int32_t i = 0; i < count;)
        i += write_back_run(write_order + i, count - i);
}

void cache_forget(int16_t handle) {
    for (int32_t i = 0; i < block_cache.used; i++)
        if (block_cache.entries[i].handle == handle) entry_drop(&block_cache.entries[i]);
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
    const int16_t handle = current_desc->handle;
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
    const int16_t handle = current_desc->handle;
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
        if (CachedBlock* entry = cache_find(handle, offset)) {
            std::memcpy(entry_image(entry), buffer, BLOCK_SIZE);
            entry->dirty = 1;
            entry->checked = static_cast<uint8_t>(writes_sound);
            entry->referenced = 1;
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
        entry->checked = static_cast<uint8_t>(writes_sound);
    }
}
