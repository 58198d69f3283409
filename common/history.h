// The history of the nodes, kept beside the database in two text files that ListBuild writes
// and AddrFind reads.
//
// Nodes.Hst holds every event, one line each, ended by a line feed:
//
//     NodeHistory 1
//     days 2025-01-03 2025-01-10 2025-01-17
//     00002:05020/00001.00000<TAB>2025-01-10<TAB>changed<TAB>phone<TAB>7-495-1<TAB>7-495-2
//     00002:05020/00007.00000<TAB>2025-01-17<TAB>added
//
// The second line lists the days recorded, oldest first: the first is the baseline, the day of
// the list that started the history, which records no event (it had nothing to compare with);
// each later day is that of one full build and may have no event at all. The event lines follow,
// sorted by address and, for one address, by day: the address as zone:net/node.point with each
// number in five digits, so that the order of the texts is that of the numbers, and one line
// for an address cannot be found without finding the others. A reader finds an address by a
// binary search over the bytes, without reading the rest. Behind address and day come the event,
// "added", "removed" or "changed", and for a change one triple per changed field: its name
// (status, system, location, operator, phone, speed or flag), the old value and the new one. A
// flag added has an empty old value, a flag removed an empty new one. In the values a backslash
// is written "\\" and a tab "\t".
//
// Nodes.Hsn holds the state the next build is compared with: "NodeHistoryState 1", then one
// line per node as the last recorded build left it, sorted by address: the address, "n" for a
// node of a full build or "a" for one that a run with -a added, and the node's nodelist line as
// read, in the same escapes.
//
// Both files are written whole into the staging folder and put in place with the database, so
// that the history only grows by whole days.
#pragma once

#include <cstdio>

#include <cstdint>
#include <string>
#include <vector>

constexpr char HISTORY_NAME[] = "Nodes.Hst";
constexpr char HISTORY_STATE_NAME[] = "Nodes.Hsn";
constexpr char HISTORY_MAGIC[] = "NodeHistory 1";
constexpr char HISTORY_STATE_MAGIC[] = "NodeHistoryState 1";
// "00000:00000/00000.00000"
constexpr int HISTORY_KEY_LENGTH = 23;

enum HistoryEventKind : int {
    HISTORY_ADDED,
    HISTORY_REMOVED,
    HISTORY_CHANGED,
};

struct HistoryChange {
    std::string field;
    std::string old_value; // empty for a flag added
    std::string new_value; // empty for a flag removed
};

struct HistoryEvent {
    std::string key; // the address as the file sorts it
    int32_t day;     // days since 1 January 1970
    HistoryEventKind kind;
    std::vector<HistoryChange> changes;
};

// The sortable text of zone:net/node.point.
std::string history_key(uint16_t zone, uint16_t net, uint16_t node, uint16_t point);
// The same into text, HISTORY_KEY_LENGTH bytes, no terminator.
void history_key_put(char* text, uint16_t zone, uint16_t net, uint16_t node, uint16_t point);
// The numbers of a key; false for a text that is none. history_key_read reads the first
// HISTORY_KEY_LENGTH bytes of text.
bool history_key_numbers(const std::string& key, uint16_t numbers[4]);
bool history_key_read(const char* text, uint16_t numbers[4]);
// zone:net/node, .point only where it is not 0.
std::string history_key_address(const std::string& key);

// YYYY-MM-DD of a day since 1970, and back; history_day_read is false for any other text.
std::string history_day_text(int32_t day);
bool history_day_read(const char* text, int32_t* day);
// The day of a civil date.
int32_t history_days_from_civil(int year, int month, int day);

const char* history_event_name(HistoryEventKind kind);

// The escapes of the files' values.
void history_escape_append(std::string* out, const char* text, size_t length);
std::string history_unescape(const std::string& text);

// An event's line, its line feed included; and the event of a line without its line feed.
std::string history_event_line(const HistoryEvent& event);
bool history_event_parse(const std::string& line, HistoryEvent* event);

enum HistoryRead : int {
    HISTORY_READ_OK,
    HISTORY_READ_ABSENT,  // no history here
    HISTORY_READ_FAILED,  // errno tells why
    HISTORY_READ_DAMAGED, // not a history ListBuild wrote
};

// The two head lines of Nodes.Hst: the days recorded and where the event lines begin.
struct HistoryHead {
    std::vector<int32_t> days;
    int64_t events_at;
};
HistoryRead history_head_read(const char* path, HistoryHead* head);

// The events of one address, oldest first, found by a binary search over the file.
HistoryRead history_find(const char* path, const std::string& key,
                         std::vector<HistoryEvent>* events);
// The events of one day, in the file's order (by address).
HistoryRead history_day_events(const char* path, int32_t day, std::vector<HistoryEvent>* events);

// The same over a file opened once, as a reader opens it under the database's lock: every read
// then sees that one file, whatever a rebuild renames in its place meanwhile. Each starts from
// the file's beginning.
HistoryRead history_open(const char* path, std::FILE** file);
HistoryRead history_head_read(std::FILE* file, HistoryHead* head);
HistoryRead history_find(std::FILE* file, const std::string& key,
                         std::vector<HistoryEvent>* events);
HistoryRead history_day_events(std::FILE* file, int32_t day, std::vector<HistoryEvent>* events);
