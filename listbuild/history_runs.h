// The nodes a build notes for its history, kept out of memory: they gather in a run of bounded
// size, which is sorted by address and written to a scratch file of the staging folder once full
// or once a list ends; a list's runs are then merged back in the order of their addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "listbuild/history_write.h"

// Opens the scratch file, in the staging folder; a failure ends the run.
void history_runs_open();
void history_runs_add(uint64_t address, const char* line, size_t length, char kind);
// Ends the run being gathered, so that the next list's nodes start one of their own; returns how
// many runs there are then.
size_t history_runs_cut();
void history_runs_close();

struct HistoryRunReader {
    int32_t at; // in the file, of what the buffer does not hold yet
    int32_t to;
    std::vector<char> buffer;
    size_t begin;
    size_t end;
    HistoryNode current;
};

struct HistoryMerge {
    std::vector<HistoryRunReader> readers;
    // A min-heap of (address, run): of one address the earlier run, noted first, comes first.
    std::vector<std::pair<uint64_t, size_t>> heap;
    size_t held; // the run whose record went out last, read on by the next call
    bool started;
    uint64_t last;
};

// The nodes of runs [first, end) by address; of those with one address the first noted stays.
void history_merge_begin(HistoryMerge* merge, size_t first, size_t end);
// The next node, its line valid until the next call; false after the last.
bool history_merge_next(HistoryMerge* merge, HistoryNode* record);
void history_merge_end(HistoryMerge* merge);
