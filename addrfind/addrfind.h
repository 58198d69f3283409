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
    IndexDesc zone_index;     // Nodes.ZDX: a Zone line's records at their real address
    IndexEntry zone_entry;
    int16_t has_zone_index;   // a database from before the side index has none
    int16_t quiet;            // -q: one tab-separated line per answer, errors on stderr
    const char* index_in_use; // the index file the engine works on, for messages
    char line[LINE_SIZE];     // the record line last read
    char aux[LINE_SIZE];      // the defaulted point, or the NameKey the walk compares with
    char name[LINE_SIZE];     // the stored name of the record line last read
};

// Prints a failure: the message as it has always read, or under -q "AddrFind: file: reason"
// on standard error, a null reason being the system's (errno at the call).
__attribute__((format(printf, 4, 5))) void addrfind_report(const NodeLookup* lookup,
                                                           const char* file, const char* reason,
                                                           const char* format, ...);

// Reads a FidoNet address as one argument: zone:net, zone:net/node or zone:net/node.point,
// each number 0 to 65535 (kept in 16 bits as the keys keep them), then optionally @domain.
// Returns false for anything else.
bool fidonet_address_read(const char* text, int16_t address[4]);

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

// The address as fidonet_address_read gives it.
int fidonet_query(NodeLookup* lookup, const int16_t address[4]);

// Converts name in place (blanks for underscores, upper case) and reports every match; a name
// that ends with "*" reports every name that begins with the text before it, in key order.
int name_query(NodeLookup* lookup, char* name);

// Shows the macro line in lookup->line.
int show_macro(NodeLookup* lookup);

// The whole program: arguments, opening, banner, query, closing. Returns the exit status;
// engine failures end the program inside the engine.
int addrfind_run(int argc, char** argv);
