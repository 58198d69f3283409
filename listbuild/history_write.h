// The history's comparison and writing, shared by the builds (history_write.cpp) and the import
// (history_import.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/history.h"

// A node as the state keeps it: its address packed as zone, net, node and point in 16 bits each
// (so that the numbers order it as the history's key texts do), its nodelist line and whether a
// full build ('n') or a run with -a ('a') stored it.
// The line is a view into a text its reader keeps: the noted lines, a run's or the state's buffer.
struct HistoryNode {
    uint64_t address;
    std::string_view line;
    char kind;
};
uint64_t history_node_address(uint16_t zone, uint16_t net, uint16_t node, uint16_t point);
std::string history_node_key(uint64_t address);

// Whether a compile notes its nodes in memory, as the import does, and the nodes it noted since,
// in the list's order: their lines are kept in *text, which the caller must neither change nor
// move while it uses them. A build's nodes go to the runs of history_runs.h instead.
void history_noting(bool on, char kind);
std::vector<HistoryNode> history_take_noted(std::string* text);
// Sorts by key; of nodes with one key the first listed stays, as in Nodes.ADX.
void history_nodes_sort(std::vector<HistoryNode>* nodes);

// What changed between two lines of a node: status, system, location, operator, phone and
// speed by position, then the flags as a set of trimmed texts (those removed, then those added).
void history_changes(std::string_view old_line, std::string_view new_line,
                     std::vector<HistoryChange>* changes);
// The events of the day between the state and the nodes of a build, both sorted, and the state
// that follows. A full build removes the nodes it no longer has, but for those that runs with -a
// added; a run with -a removes nothing.
// Both are taken apart.
void history_compare(std::vector<HistoryNode>&& old_state, std::vector<HistoryNode>&& fresh,
                     int32_t day, bool full, std::vector<HistoryEvent>* events,
                     std::vector<HistoryNode>* state);

// Writes both files into the staging folder: the old history's events (from old_history, or none
// for a null path) merged with the new ones, sorted by key and day, under the days given; and
// the state. Failures end the run.
void history_files_write(const char* old_history, const std::vector<int32_t>& days,
                         const std::vector<HistoryEvent>& events,
                         const std::vector<HistoryNode>& state);
// Ends the run for a history or state that cannot be read.
[[noreturn]] void history_read_failed(const char* name, HistoryRead result);
