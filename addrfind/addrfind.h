// The lookup tool's queries over an open node database: the record reader, the address
// query, the name query and the macro display, and the driver that runs one of them.
//
// Every query prints its own results and messages and returns the program's exit status.
#pragma once

#include <cstdint>
#include <span>

#include "index/index.h"
#include "platform/text_stream.h"

// Both line buffers; a record line read into one holds at most 126 characters.
constexpr int LINE_SIZE = 128;
constexpr int RECORD_LIMIT = LINE_SIZE - 1;

// Exit statuses after a completed query, in the manner of getent.
enum QueryStatus : int {
    QUERY_FOUND = 0,
    QUERY_FAILED = 1,
    QUERY_NOT_FOUND = 2,
};

// The open database and the buffers of one run; the driver keeps it as one static object.
struct NodeLookup {
    IndexDesc name_index;     // Nodes.NDX, equal keys allowed
    IndexEntry name_entry;    // the NameKey searched for, then each match
    IndexDesc address_index;  // Nodes.ADX, no equal keys
    IndexEntry address_entry; // the AddressKey searched for, then the match
    TextStream data_file;     // Nodes.Dat, "r+t"
    char line[LINE_SIZE];     // the record line last read
    char aux[LINE_SIZE];      // the defaulted point, or the NameKey the walk compares with
};

// Which index led to a record line, and so which of its texts the key was filed from.
enum KeyKind : int {
    ADDRESS_KEY,
    NAME_KEY,
};

// Whether line, as read_record reads it, carries key as ListBuild files keys of that kind:
// split at the first blank, the address in front and the name behind it, a macro's the other
// way round; a name upper-cased; both cut to MAX_KEY_LENGTH.
bool record_carries_key(const char* line, const char* key, KeyKind kind);

// Reads the line at record into lookup->line. On no readable line, or one that does not carry
// the key that led to it (a database edited or damaged since it was compiled), prints the
// message and returns false; the buffer then holds nothing to print.
bool read_record(NodeLookup* lookup, int32_t record, const char* key, KeyKind kind);

// args holds zone, net, node and optionally point, as typed; at least three of them.
int address_query(NodeLookup* lookup, std::span<char* const> args);

// Converts name in place (blanks for underscores, upper case) and reports every match.
int name_query(NodeLookup* lookup, char* name);

// Shows the macro line in lookup->line.
int show_macro(NodeLookup* lookup);

// The whole program: arguments, opening, banner, query, closing. Returns the exit status;
// engine failures end the program inside the engine.
int addrfind_run(int argc, char** argv);
