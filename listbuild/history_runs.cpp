// The history's noted nodes in sorted runs on disk. A run in the file is its nodes one after
// another, each the address (8 bytes, little-endian), the line's length (2 bytes), the kind
// and the line; a run is sorted by address, and of nodes with one address the first noted
// comes first. The memory a build spends on its history is then bounded by the run being
// gathered and the merge's buffers, whatever the size of the list.
#include "listbuild/history_runs.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "common/history.h"
#include "listbuild/history_write.h"
#include "listbuild/listbuild.h"
#include "platform/host_file.h"

namespace {

// The lines a run holds before it is written; with its index, about 1.25 MiB.
constexpr size_t RUN_TEXT = 1 << 20;
// The read buffers of a merge, shared among its runs.
constexpr size_t MERGE_BUFFERS = 1 << 20;
constexpr size_t RECORD_HEAD = 11;
// The least buffer of a run: whole records, the longest line included, and few reads.
constexpr size_t READ_LEAST = 1 << 13;
static_assert(READ_LEAST >= RECORD_HEAD + LINE_BUFFER_SIZE, "a record fits a buffer");

struct Pending {
    uint64_t address;
    uint32_t offset; // in gathered
    uint16_t length;
    char kind;
};

struct Run {
    int32_t from;
    int32_t to;
};

int file = -1;
int64_t file_end = 0;
std::vector<Pending> pending;
std::string gathered;
std::string out;
std::vector<Run> runs;

[[noreturn]] void runs_failed() {
    listbuild_fail("\nUnable to write %s\n", HISTORY_STATE_NAME, HISTORY_STATE_NAME, nullptr);
}

void put_le(char* at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<char>(value >> (8 * i));
}

uint64_t get_le(const char* at, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<uint64_t>(static_cast<unsigned char>(at[i])) << (8 * i);
    return value;
}

void run_write() {
    if (pending.empty()) return;
    // The offsets follow the order noted, so that they keep the first of one address first.
    std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
        return a.address != b.address ? a.address < b.address : a.offset < b.offset;
    });
    Run run{static_cast<int32_t>(file_end), static_cast<int32_t>(file_end)};
    out.clear();
    auto flush = [&] {
        // Read back at 32-bit offsets.
        if (run.to + static_cast<int64_t>(out.size()) > INT32_MAX) {
            errno = EFBIG;
            runs_failed();
        }
        int32_t count = static_cast<int32_t>(out.size());
        int32_t written = host_write(file, out.data(), count);
        if (written != count) {
            if (written >= 0) errno = ENOSPC;
            runs_failed();
        }
        run.to += count;
        out.clear();
    };
    for (const Pending& node : pending) {
        char head[RECORD_HEAD];
        put_le(head, node.address, 8);
        put_le(head + 8, node.length, 2);
        head[10] = node.kind;
        out.append(head, RECORD_HEAD);
        out.append(gathered, node.offset, node.length);
        if (out.size() >= 1 << 16) flush();
    }
    flush();
    file_end = run.to;
    runs.push_back(run);
    pending.clear();
    gathered.clear();
}

// The reader's next record into current; false after its last.
bool reader_next(HistoryRunReader* reader) {
    auto whole = [&] {
        size_t held = reader->end - reader->begin;
        return held >= RECORD_HEAD &&
               held >= RECORD_HEAD + get_le(reader->buffer.data() + reader->begin + 8, 2);
    };
    if (!whole()) {
        size_t held = reader->end - reader->begin;
        std::memmove(reader->buffer.data(), reader->buffer.data() + reader->begin, held);
        reader->begin = 0;
        reader->end = held;
        size_t room = reader->buffer.size() - held;
        size_t left = static_cast<size_t>(reader->to - reader->at);
        int32_t count = static_cast<int32_t>(left < room ? left : room);
        if (count > 0) {
            if (host_read_at(file, reader->at, reader->buffer.data() + held, count) != count)
                history_read_failed(HISTORY_STATE_NAME, HISTORY_READ_FAILED);
            reader->at += count;
            reader->end += count;
        }
        if (reader->end == 0) return false;
        if (!whole()) history_read_failed(HISTORY_STATE_NAME, HISTORY_READ_DAMAGED);
    }
    const char* at = reader->buffer.data() + reader->begin;
    size_t length = get_le(at + 8, 2);
    reader->current = {get_le(at, 8), std::string_view(at + RECORD_HEAD, length), at[10]};
    reader->begin += RECORD_HEAD + length;
    return true;
}

bool heap_after(const std::pair<uint64_t, size_t>& a, const std::pair<uint64_t, size_t>& b) {
    return a > b;
}

} // namespace

void history_runs_open() {
    history_runs_close();
    file = staging_scratch(HISTORY_STATE_NAME);
    gathered.reserve(RUN_TEXT + LINE_BUFFER_SIZE);
}

void history_runs_add(uint64_t address, const char* line, size_t length, char kind) {
    pending.push_back(
        {address, static_cast<uint32_t>(gathered.size()), static_cast<uint16_t>(length), kind});
    gathered.append(line, length);
    if (gathered.size() >= RUN_TEXT) run_write();
}

size_t history_runs_cut() {
    run_write();
    return runs.size();
}

void history_runs_close() {
    if (file >= 0) host_close(file);
    file = -1;
    file_end = 0;
    runs.clear();
    pending.clear();
    gathered.clear();
    gathered.shrink_to_fit();
    pending.shrink_to_fit();
    out.clear();
    out.shrink_to_fit();
}

void history_merge_begin(HistoryMerge* merge, size_t first, size_t end) {
    *merge = HistoryMerge{};
    size_t count = end > first ? end - first : 0;
    size_t size = count > 0 ? MERGE_BUFFERS / count : 0;
    if (size < READ_LEAST) size = READ_LEAST;
    merge->readers.resize(count);
    for (size_t i = 0; i < count; ++i) {
        HistoryRunReader& reader = merge->readers[i];
        reader.at = runs[first + i].from;
        reader.to = runs[first + i].to;
        reader.buffer.resize(size);
        if (reader_next(&reader)) merge->heap.push_back({reader.current.address, i});
    }
    std::make_heap(merge->heap.begin(), merge->heap.end(), heap_after);
    merge->held = count;
}

bool history_merge_next(HistoryMerge* merge, HistoryNode* record) {
    for (;;) {
        if (merge->held < merge->readers.size()) {
            HistoryRunReader& reader = merge->readers[merge->held];
            if (reader_next(&reader)) {
                merge->heap.push_back({reader.current.address, merge->held});
                std::push_heap(merge->heap.begin(), merge->heap.end(), heap_after);
            }
            merge->held = merge->readers.size();
        }
        if (merge->heap.empty()) return false;
        std::pop_heap(merge->heap.begin(), merge->heap.end(), heap_after);
        size_t run = merge->heap.back().second;
        merge->heap.pop_back();
        merge->held = run;
        const HistoryNode& next = merge->readers[run].current;
        if (merge->started && next.address == merge->last) continue;
        merge->started = true;
        merge->last = next.address;
        *record = next;
        return true;
    }
}

void history_merge_end(HistoryMerge* merge) {
    *merge = HistoryMerge{};
}
