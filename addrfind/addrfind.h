// The lookup tool's queries over an open node database: the record reader, the address
// query, the name query, the macro display, the flag query and each answer's nodelist entry,
// and the driver that runs one of them.
//
// Every query prints its own results and messages, to the run's output streams, and returns the
// program's exit status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "common/charset.h"
#include "common/database_facts.h"
#include "common/history.h"
#include "common/node_entries.h"
#include "index/index.h"
#include "platform/text_stream.h"

// Both line buffers; a record line read into one holds at most 126 characters.
constexpr int LINE_SIZE = 128;
constexpr int RECORD_LIMIT = LINE_SIZE - 1;
// An entry line as read: at most 510 characters, its line feed and the terminator.
constexpr int ENTRY_LINE_SIZE = ENTRY_TEXT_LIMIT + 2;

// A nodelist entry taken apart at its commas, by position: keyword, number, system name,
// location, operator, phone, speed, then the flags. A field the line does not reach is empty.
struct EntryFields {
    char text[ENTRY_LINE_SIZE]; // the entry, every comma a terminator, blanks for the
                                // underscores of the system name, location and operator
    const char* status;         // the keyword as written; empty for a plain node line
    const char* system;
    const char* location;
    const char* sysop;
    const char* phone;
    const char* speed;
    const char* flags;     // the first flag field; each further one follows its terminator,
    const char* flags_end; // up to here; empty fields (",,") among them are no flags
    int flags_at;          // where the flags begin in the entry as written
};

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
    IndexDesc zone_index;     // Nodes.ZDX: real addresses that Nodes.ADX does not lead to
    IndexEntry zone_entry;
    int16_t has_zone_index;   // a database from before the side index has none
    int16_t quiet;            // -q: one tab-separated line per answer, errors on stderr
    int16_t verbose;          // -v: each answer's nodelist entry, field by field
    int16_t json;             // --json: one JSON object per answer; quiet is set with it
    std::FILE* history_file;  // Nodes.Hst under --history and --changes, opened under the lock
    int history_error;        // its open's failure (errno), where it is null
    const char* index_in_use; // the index file the engine works on, for messages
    char line[LINE_SIZE];     // the record line last read
    char aux[LINE_SIZE];      // the defaulted point, or the NameKey the walk compares with
    char name[LINE_SIZE];     // the stored name of the record line last read
    int16_t name_whole;       // the read took that line to its end, so name is all of it
    TextStream entry_text;    // Nodes.Ent, open under -v and -f
    int entry_map;            // Nodes.Map's handle
    int32_t entry_pairs;      // the pairs Nodes.Map holds
    int32_t answers;          // answers shown, for the blank line between them under -q -v
    char entry[ENTRY_LINE_SIZE]; // the entry last read, its line feed dropped
    EntryFields fields;          // and taken apart
    char domain[DOMAIN_NAME_SIZE]; // the answering database's, behind each -q address; or empty
    Charset charset;               // the list's, stored or the section's; none: bytes as stored
    char codeset[64];              // the user's locale's, that of typed words and shown names
    std::FILE* out;                // the answers, and the messages without -q
    std::FILE* err;                // the messages under -q and --json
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

// Reads the front of an address, a zone alone included: "2", "2:5020", "2:5020/1" or
// "2:5020/1.7", optionally with @domain. Returns how many numbers it holds, 0 when the text is
// no such form.
int fidonet_prefix_read(const char* text, int16_t address[4]);

// Reads an address of the database's own zone, net/node or net/node.point, optionally with
// @domain, into address[1] to address[3]; address[0] is left 0 for the zone. Returns false for
// anything else.
bool own_zone_address_read(const char* text, int16_t address[4]);

// The database's facts as read with its other files.
struct OwnFacts {
    FactsRead read;
    DatabaseFacts facts;
    FactsProblem problem;
};

// The domain behind an address form's "@", or null when it has none.
const char* address_domain(const char* text);

// Whether the database's facts could be read, else prints why not (a missing file is no
// failure: its facts are unknown).
bool own_facts_readable(const NodeLookup* lookup, const OwnFacts* own);

// Gives address the database's own zone; without one (a database from before its facts were
// kept, or facts that cannot be read) prints the message and returns false. typed is the
// address as given.
bool own_zone_take(const NodeLookup* lookup, const OwnFacts* own, const char* typed,
                   int16_t address[4]);

// A name, system or location as -q, -v and -s print it: recoded from the list's charset to the
// locale's, where the list has one; else the text itself. Good until four more calls.
const char* shown_text(const NodeLookup* lookup, const char* text);

// zone:net/node, and .point only where it is not 0.
void fidonet_text(char* text, size_t size, const int16_t address[4]);
// Adds "@domain" to an answer's address under -q, where the database has a domain.
void answer_domain_append(const NodeLookup* lookup, char* text, size_t size);

// Which index led to a record line, and so which of its texts the key was filed from.
enum KeyKind : int {
    ADDRESS_KEY,
    NAME_KEY,
};

// Whether line, as read_record reads it, carries key as ListBuild files keys of that kind:
// split at the first blank, the address in front and the name behind it, a macro's the other
// way round; a name upper-cased; both cut to MAX_KEY_LENGTH. A null key is carried by any
// line that is whole or was cut only by the read.
bool record_carries_key(const char* line, const char* key, KeyKind kind);

// Reads the line at record into lookup->line. On no readable line, or one that does not carry
// the key that led to it (a database edited or damaged since it was compiled), prints the
// message and returns false; the buffer then holds nothing to print.
bool read_record(NodeLookup* lookup, int32_t record, const char* key, KeyKind kind);

// Whether record starts a line of the stream: the first, or one behind a line feed (or
// behind the Ctrl-Z of a file that ListBuild added to).
bool line_starts_at(TextStream* stream, int32_t record);

// Reports that the database file is damaged at that byte offset, which a rebuild mends.
void report_damaged(const NodeLookup* lookup, const char* file, int32_t offset);

// The address of a record line whose text starts "z,n,f,p" (a blank or its end behind them),
// a Zone line's record at its real address z:z/f where the side index has it. False for any
// other text (a point list's).
bool record_address(NodeLookup* lookup, const char* stored, int32_t record, int16_t address[4]);

// The record whose real address this is, the first in Nodes.Dat where several share it; where
// none has it, the one Nodes.ADX holds there (a zone's own record at the Zone line's net 1).
// line_key gets the address text that record's line starts with. Returns whether there is one.
bool find_address(NodeLookup* lookup, const int16_t address[4], int32_t* record, char* line_key,
                  size_t size);

// Whether the address finds that record; always so in a database without the side index,
// which answers as before it.
bool answers_at(NodeLookup* lookup, const int16_t address[4], int32_t record);

// args holds zone, net, node and optionally point, as typed; at least three of them.
int address_query(NodeLookup* lookup, std::span<char* const> args);

// The address as fidonet_address_read gives it.
int fidonet_query(NodeLookup* lookup, const int16_t address[4]);

// Converts name in place (blanks for underscores, upper case) and reports every match; a name
// that ends with "*" reports every name that begins with the text before it, in key order.
int name_query(NodeLookup* lookup, char* name);

// The address of a record line in FidoNet notation, as record_address reads it; other address
// texts (a point list's) stay as stored.
void record_address_text(NodeLookup* lookup, const char* stored, int32_t record, char* text,
                         size_t size);
// The address text as stored or, for a zone's own record whose stored net 1 answers another
// record, its real address in the same form.
const char* stored_or_real(NodeLookup* lookup, const char* stored, int32_t record);

// Every record whose operator, system or location holds each word of typed at a word's start,
// letter case and accents folded: ranked 1 the operator's name is the words, 2 it begins with
// them, 3 one is in it, 4 one is in the system's name, 5 the rest; within a rank in Nodes.Dat
// order. Needs the entry files open.
int search_query(NodeLookup* lookup, const char* typed);

// Shows the macro line in lookup->line.
int show_macro(NodeLookup* lookup);

// Entries. Takes the entry apart by position.
void entry_split(const char* entry, EntryFields* fields);
// The name ListBuild took from the entry for its record line, blanks for underscores: the
// fourth non-empty field of a plain node line, the fifth of a keyword line. False when the
// entry has none.
bool entry_listed_name(const char* entry, char* name, size_t size);
// Whether a flag is the given one, letter case ignored, or the given one with a value behind a
// colon (IBN matches IBN:24555).
bool flag_matches(const char* listed, const char* flag);
// Calls visit(flag, user) on each flag of the entry in order, user for those behind a lone U
// (the user's own), which is itself no flag.
template <typename Visit> void entry_flags_each(const EntryFields* fields, Visit visit) {
    bool user = false;
    for (const char* flag = fields->flags; flag < fields->flags_end; flag += strlen(flag) + 1) {
        if (*flag == '\0') continue;
        if (!user && (flag[0] == 'U' || flag[0] == 'u') && flag[1] == '\0') {
            user = true;
            continue;
        }
        visit(flag, user);
    }
}
// Whether any flag of the entry, user flags included, matches.
bool entry_has_flag(const EntryFields* fields, const char* flag);
// For an internet flag that names a way in (IBN binkp, IFC, ITN telnet, IVM vmodem, IFT ftp),
// its protocol's name and "host:port": the flag's own host and port where it carries them,
// else the host of the first INA flag (or a system name that is a host name) and the
// protocol's usual port. False for any other flag, and where no host or no valid port is known.
bool entry_endpoint(const EntryFields* fields, const char* flag, const char** protocol,
                    char* endpoint, size_t size);

// The entry files, opened under -v and -f: false after the message when either cannot be.
bool entry_files_open(NodeLookup* lookup);
void entry_files_close(NodeLookup* lookup);
// Under -q -v, the blank line in front of every answer but the first.
void answer_separate(NodeLookup* lookup);
// Under -v, after an answer: the record's entry field by field, or that it has none (a point
// list's line or a macro). False after the message when the entry files are damaged.
bool entry_show(NodeLookup* lookup, int32_t record);

// The record's entry into lookup->entry and lookup->fields: 1 read, 0 the record has none, -1
// after the message on damaged entry files.
int entry_load(NodeLookup* lookup, int32_t record);
// Calls visit on each pair of Nodes.Map in file order (record, then entry offset) until it
// returns nonzero; returns that, else 0, or -1 after the message on a damaged Nodes.Map.
int entry_pairs_walk(NodeLookup* lookup, int (*visit)(void* context, int32_t record, int32_t entry),
                     void* context);
// Reads the entry at that offset of Nodes.Ent into lookup->entry, its line feed dropped; false
// after the message when it is no whole line.
bool entry_read(NodeLookup* lookup, int32_t offset);

// Under --json, one answer's line: address as shown (FidoNet notation), the database's domain,
// the record's name from lookup->name, and the entry where -v asks for it or split_done says
// lookup->fields already holds it; search adds the search's members, role a route step's.
// False after the message on damaged entry files.
struct SearchRecord;
bool answer_json(NodeLookup* lookup, const char* address, int32_t record, bool split_done,
                 const SearchRecord* search, const char* role);
// Under --json, the macro's line.
void macro_json(const NodeLookup* lookup, const char* macro, const char* expansion,
                const char* second);

// The chain a netmail takes to the address by the list's structure: the node (a point, then
// its boss node), its hub, its net's host, its region and its zone's coordinator, each once.
// Needs the entry files open.
int route_query(NodeLookup* lookup, const int16_t address[4]);

// Which list the database was built from, when, and what it holds; the flags are counted
// where the entry files are open (entries).
int info_query(NodeLookup* lookup, const OwnFacts* own, bool entries);

// Every node whose flags include flag, in Nodes.Dat order, within the first parts numbers of
// prefix (none: all of them).
int flag_query(NodeLookup* lookup, const char* flag, const int16_t prefix[4], int parts);

// Calls visit for every node whose flags include flag, in Nodes.Dat order, within the first
// parts numbers of prefix, as flag_query lists them; lookup->entry,
// lookup->fields and lookup->name then hold the node's entry and name. Returns 0, or -1 after
// the message on a damaged file, or when a visit returns false (after its own message).
using FlaggedVisit = bool (*)(NodeLookup* lookup, int32_t record, const int16_t address[4],
                              void* context);
int flagged_walk(NodeLookup* lookup, const char* flag, const int16_t prefix[4], int parts,
                 FlaggedVisit visit, void* context);

// Exports for the programs around the database: binkd's node lines and FIDOUSER.LST. They
// build text in memory and print nothing themselves, so that a server can call them too.

// The binkp nodes left out of a binkd export, added up over the databases asked.
struct BinkdTally {
    int32_t lines;    // node lines written
    int32_t hostless; // IBN and no host, where no DNS suffix names one
    int32_t unusable; // a host or port a binkd configuration cannot carry
};

// Whether text can stand as a host in a binkd node line: letters, digits, ".", "-" and "_",
// or an IPv6 address in brackets, at most 255 characters.
bool binkd_host_usable(const char* text);

// Appends a line "node ADDRESS HOST[:PORT] -" to out for every node with IBN within the first
// parts numbers of prefix, each real address once, "@domain" behind it where the database has
// one; the port is left out where it is binkp's usual 24554. A node without a host gets the
// name f<node>.n<net>.z<zone>.<dns_suffix> (p<point>. in front of a point's) where dns_suffix
// is not null, else it is left out and counted. Returns 0, or -1 after the message on a
// damaged file.
int binkd_export(NodeLookup* lookup, const int16_t prefix[4], int parts, const char* dns_suffix,
                 std::string* out, BinkdTally* tally);

// One name and address of the user list, as collected from a database.
struct UserRecord {
    std::string name;    // as stored, blanks for underscores
    std::string address; // zone:net/node[.point]
};

// The operator's name as FIDOUSER.LST files it: "Last, First Middle"; one word stays as it is.
std::string userlist_name(const std::string& name);

// Appends every record of Nodes.Dat that names someone at an address, nodes and points, one
// per name and address, in Nodes.Dat order. Returns 0, or -1 after the message on a damaged
// record.
int userlist_collect(NodeLookup* lookup, std::vector<UserRecord>* records);

// Size of one FIDOUSER.LST record: the name in columns 1 to 40 (at most 39 characters, so a
// blank always ends it), the address right-aligned in columns 41 to 63, then CR LF.
constexpr int USERLIST_RECORD_SIZE = 65;
constexpr int USERLIST_NAME_WIDTH = 40;

// The file's text: one record per name and address, sorted by the name field with ASCII
// letters folded, equal names in the order collected. A UTF-8 name is cut between characters.
std::string userlist_text(const std::vector<UserRecord>& records, bool utf8);

// Writes text to a new file beside path and renames it over path. Returns 0, or -1 with errno
// set and the old file, if any, left as it was.
int userlist_write(const char* path, const std::string& text);

// The history (common/history.h), read from the file the driver opened under the lock. Gathering: the events of one address, oldest first, with
// the history's head; and one build's report, of day (-1: the last recorded).
HistoryRead history_gather_node(std::FILE* file, const int16_t address[4], HistoryHead* head,
                                std::vector<HistoryEvent>* events);
struct ChangesReport {
    int32_t day;
    bool recorded;    // day is one the history recorded
    int32_t baseline; // the history's first day
    int32_t previous; // the recorded day before, -1 for the baseline
    std::vector<HistoryEvent> events; // by address
};
HistoryRead history_gather_changes(std::FILE* file, int32_t day, ChangesReport* report);
// --history: the node's timeline; 2 when nothing is recorded of it.
int history_query(NodeLookup* lookup, const int16_t address[4]);
// --changes: the report of day (-1: the last build's), grouped by zone and net, with counts.
int changes_query(NodeLookup* lookup, int32_t day);

// What the command line asks, read once and put to each database in turn.
struct QueryPlan {
    char** argv;
    int first;
    int count;
    int last;
    const char* flag;
    int16_t prefix[4]; // of a flag query
    int prefix_parts;
    int16_t fidonet[4];
    bool colon;
    bool own_zone;
    bool numeric;
    const char* domain; // typed behind an address's "@"; null for none
    bool search;        // -s: the words are searched for
    bool route;         // --route: the address's route
    bool info;          // --info: the database itself
    bool binkd;             // --binkd: binkd's node lines, within prefix
    const char* dns_suffix; // --dns-suffix: the host of a node with IBN and none
    const char* userlist;   // --userlist: the FIDOUSER.LST to write
    bool history;       // --history ADDRESS
    bool changes;       // --changes [DAY]
    int32_t changes_day; // -1: the last build's
};

// A database to ask: its folder (empty for the default one: -d, $KARVEL_NODEDB or the current
// folder) and, for a section of the configuration file, its domain and the file's line that
// names the folder.
struct NetworkTarget {
    std::string folder;
    std::string domain;
    std::string problem; // "FILE:LINE: ..." when the section's folder cannot be used
    std::string charset; // the section's, for a database that stores none; or empty
};

// The databases that the plan goes to, in the order they are asked. Without a configuration
// file (none at -C, $KARVEL_CONFIG, or the usual places) the default database alone. With one:
// an address's @domain that section's; an address without one the first section whose zones
// hold its zone, else the default database; net/node the first section's; a name, a prefix, a
// macro and -f every section's; -D one section for any query. Returns -1 with targets filled,
// or the exit status after the message: 1 for a file that cannot be read or a -D it has no
// section for, 2 for an @domain it has none for.
int networks_choose(const NodeLookup* lookup, const QueryPlan* plan, const char* config_option,
                    const char* only_domain, std::vector<NetworkTarget>* targets);

// Where a run writes, and what an engine failure ends.
struct RunStreams {
    std::FILE* out;
    std::FILE* err;
    // An engine failure is reported and ends only its database's query, as when several are
    // asked; else it ends the program inside the engine. A server that must go on sets it.
    bool contained;
};

// The whole program: arguments, opening, banner, query, closing. Returns the exit status.
int addrfind_run(int argc, char** argv, const RunStreams& streams);
