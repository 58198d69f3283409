// The nodelist compiler's records and operations: the run's settings, the address context
// that keyword lines move, and the open node database (Nodes.Dat, its indexes and the side
// files of the entries).
//
// Every record is a static object of the driver for the whole run; the operations take them
// by pointer and allocate nothing.
#pragma once

#include <cstdint>

#include "common/database_facts.h"
#include "common/list_file.h"
#include "common/node_entries.h"
#include "common/packed_list.h"
#include "index/index.h"
#include "platform/text_stream.h"

constexpr int LIST_SLOTS = 20;
constexpr int LINE_BUFFER_SIZE = 512;
// One read takes at most 510 characters: the limit counts the terminator, and one byte of the
// buffer stays spare.
constexpr int LINE_READ_LIMIT = LINE_BUFFER_SIZE - 1;
// A record line holds four 16-bit numbers, three commas, a blank and the longest name.
constexpr int RECORD_LINE_SIZE = LINE_BUFFER_SIZE + 32;
// The longest progress figure: a 32-bit offset over a length of 1, in percent.
constexpr int PROGRESS_TEXT_SIZE = 40;
// The first bytes of a list that are looked at before it is compiled.
constexpr int32_t LIST_PEEK_SIZE = 4096;
// Pairs of Nodes.Map gathered before one write.
constexpr int ENTRY_MAP_BUFFER_PAIRS = 1024;

// A list that the run compiles after its first, in the order given.
constexpr int MORE_LIST_SLOTS = 16;
struct FurtherList {
    const char* name;
    int16_t points24; // -p: read in the Points24 layout
};

struct CompilerSettings {
    int16_t append;                     // add to the existing database
    int16_t excluded_zones[LIST_SLOTS]; // 0 marks an empty slot
    int16_t included_nets[LIST_SLOTS];  // 0 marks an empty slot
    int16_t own_zone;
    int16_t own_net;
    int16_t own_node; // the user's node, or the boss node of a point
    int16_t quiet;    // -q: no banner, echoes, figures or finishing line; errors on stderr
    const char* folder; // -d: the database's folder, or null
    int16_t check_crc;  // -c: refuse a list whose CRC does not match its header
    int16_t allow_empty; // --allow-empty: store a list that gives no record
    int16_t check_only;  // --check: list the odd lines, build nothing
    int16_t points24;    // -P: the first list is read in the Points24 layout
    FurtherList more_lists[MORE_LIST_SLOTS]; // -l and -p
    int16_t more_count;
    const char* domain; // --domain: the network's name, stored in Nodes.Inf; or null
    Charset charset;    // --charset: its lists' charset, stored in Nodes.Inf; or none
    const FactsSource* source; // --update: the list compiled, kept in Nodes.Inf; or null
};

// What the compile met in the list: for the refusal of a run that would store no record, the
// count of odd lines, and --check's listing of them.
constexpr int FIRST_WORD_SIZE = 16;
struct ListTally {
    const char* list_name;  // when set, each odd line is listed on standard output
    const char* input_name; // the list's, for a refusal of one of its lines
    int32_t lines;          // the number of the line read last
    int32_t node_lines;     // lines that give a record, the filters aside
    int32_t records;        // records stored
    int32_t odd_lines;
    int16_t cut;            // the piece read last did not reach its line's end
    int16_t continuation;   // the piece read last is the rest of a cut line
    int16_t point_list;
    int16_t points24_host; // a Host line that names a boss net/node, read as a nodelist
    char first_word[FIRST_WORD_SIZE]; // of the first line that is no comment
};

struct AddressContext {
    int16_t zone;
    int16_t net;
    int16_t node;
    int16_t point;
    int16_t boss; // nonzero while the point lines under a Boss line follow
    int16_t zone_line; // nonzero while a Zone line's address (net 1) holds
};

// Nodes.Map, written at its end through a buffer of whole pairs.
struct EntryMap {
    int handle;
    int32_t fill;           // pairs waiting in the buffer
    int32_t end;            // the file's length, what is buffered not counted
    int32_t writeback_from; // the disk has been asked to write what lies below it
    EntryPair buffer[ENTRY_MAP_BUFFER_PAIRS];
};

struct NodeDatabase {
    TextStream data_file; // Nodes.Dat, written at its end
    IndexDesc name_index;
    IndexDesc address_index;
    IndexDesc zone_index; // Nodes.ZDX: real addresses that Nodes.ADX does not lead to
    IndexEntry name_entry;
    IndexEntry address_entry;
    IndexEntry zone_entry;
    TextStream entry_text; // Nodes.Ent: each stored nodelist line as read, written at its end
    EntryMap entry_map;    // Nodes.Map: the record address and entry offset of each
};

// Driver: the whole run over the command line; returns the exit status unless a failure ends
// the program first.
int listbuild_run(int argc, char** argv);
// Prints the message, whose one "%s" (if any) takes argument, and ends with status 1. Under -q
// standard error gets "ListBuild: file: reason" instead; a null reason is the system's, from
// errno at the call.
[[noreturn]] void listbuild_fail(const char* format, const char* argument, const char* file,
                                 const char* reason);

// One list of the run, open from before the database's folder is entered (its name is the
// user's) until its compile ends.
struct ListSource {
    TextStream input;
    PackedMember member;        // the list's archive, while it is read
    char found[LIST_PATH_SIZE]; // the newest list's name, when the argument names none
    const char* name;           // the file taken
    int16_t points24;           // read in the Points24 layout
    unsigned char head[LIST_PEEK_SIZE]; // its first bytes, for a list that stores nothing
    int32_t head_count;
    ListTally tally;
};

// The run's lists: the first, then those of -l and -p in their order.
extern ListSource list_sources[MORE_LIST_SLOTS + 1];
// Opens every list of the run, the first as named and the further ones of the settings, each
// as list_input_open opens it, and peeks at its first bytes; returns how many there are.
int list_set_open(const CompilerSettings* settings, const char* first);
// Between two lists: the database files are closed and opened again for adding, as the run
// with -a that would have added the next list opens them.
void list_set_reopen(NodeDatabase* database);

// The list to compile: the file named, else the newest of that name in its folder (said on a
// line of its own); an archive read at its list member; a UTF-8 byte-order mark before the first
// line skipped, and said so; under -c (a file only, not a pipe) its CRC checked. Refuses what
// is not a list to compile; every failure ends the run before anything changes. Returns the
// name of the file taken, also kept in the source.
const char* list_input_open(ListSource* source, const char* argument,
                            const CompilerSettings* settings);
// After the compile: a failed read ends the run, since it must not pass for the list's end,
// and so does a member that fails its archive's check once read to its end.
void list_input_close(ListSource* source);
// Ends the run for a failed read of the list: the archive's reason for a member, else the
// system's.
[[noreturn]] void list_read_failed(const TextStream* input, const char* name,
                                   const PackedMember* member);

// Refuses, ending the run, an input that is not a list to compile: an archive still packed, a
// nodelist difference, or a list (the member, when member has an archive open) longer than
// record addresses reach.
void refuse_unusable_list(TextStream* input, const char* name, const PackedMember* member);
// Whether an input's first bytes (up to LIST_PEEK_SIZE of them) make it no plain list: an
// archive format's name, DIFFERENCE for a nodelist difference, or null.
extern const char* const DIFFERENCE;
const char* unusable_list_kind(const unsigned char* head, int32_t count);

// Staging: the new database is written aside and put in place whole.
enum DatabaseFileKind : int {
    DATABASE_DATA,      // Nodes.Dat
    DATABASE_ADDRESS,   // Nodes.ADX
    DATABASE_NAME,      // Nodes.NDX
    DATABASE_ZONE,      // Nodes.ZDX
    DATABASE_ENTRIES,   // Nodes.Ent
    DATABASE_ENTRY_MAP, // Nodes.Map
    DATABASE_FACTS,     // Nodes.Inf
    DATABASE_HISTORY,   // Nodes.Hst (common/history.h), always after the database's own files
    DATABASE_HISTORY_STATE, // Nodes.Hsn
};
// Takes the writer's lock and prepares the folder the run writes in (with the old files
// copied there for adding to them); every failure ends the run. folder is the database's
// folder as the user named it (null for the current one), for messages.
void staging_begin(const CompilerSettings* settings, const char* folder);
// Where the run writes the file.
const char* staging_path(DatabaseFileKind kind);
// A scratch file in the staging folder, open for writing and reading, that has no name and goes
// with the run; name is the file it serves, for the message of a failure, which ends the run.
int staging_scratch(const char* name);
// Leaves the file in place as it is: the commit neither wants nor renames a staged copy.
void staging_keep(DatabaseFileKind kind);
// Whether the run's copy of the file is there; a failure to tell ends the run.
bool staging_has(DatabaseFileKind kind);
// Flushes the complete, closed files to disk and puts them in place; failures end the run.
void staging_commit();

// The command line: the list, zone, net and node, and the options before, between or after
// them; "--" ends the options. A word that starts with a dash is an option ("-" alone and a
// negative number are not); only a bare -d, -l or -p takes the next word, whatever it is.
// The first four arguments into arguments; returns how many there are, more than four counted.
int settings_arguments(int argc, char** argv, const char* arguments[4]);
// "--help", "-h" or "--version" when the command line holds one as an option, else null.
const char* settings_request(int argc, char** argv);
// Whether --check stands among the options: the list alone is then read, nothing built.
bool settings_check_only(int argc, char** argv);
// The quiet mode is read first, since it decides whether the banner and the echo lines appear
// at all; then the options, in their order, each echoed or warned about as it is read.
void settings_read_quiet(CompilerSettings* settings, int argc, char** argv);
void settings_read_options(CompilerSettings* settings, int argc, char** argv);
// -P and the further lists of -l and -p, in their order; read for --check too, which reads no
// other option. Their value is taken as -d's is: -lLIST or -l LIST.
void settings_read_lists(CompilerSettings* settings, int argc, char** argv);

// The engine's block cache in blocks for the LISTBUILD_CACHE text, a whole number of MiB: below 1
// gives 1 MiB, above the cache's capacity the capacity; no text, or not a whole number, gives
// the engine's default.
int32_t cache_blocks_setting(const char* text);
// The bound in bytes on what a packed list's member may unpack to, for the
// LISTBUILD_UNPACK_LIMIT text, a whole number of MiB read as cache_blocks_setting reads its
// own: below 1 gives 1 MiB; no text, or not a whole number, gives PACKED_LIMIT_DEFAULT.
int64_t unpack_limit_setting(const char* text);

// List interpretation. A null database stores nothing: the lines are only looked at. A
// Points24 list is read in that layout whatever its first line.
void compile_list(TextStream* input, int32_t input_length, const CompilerSettings* settings,
                  NodeDatabase* database, ListTally* tally, bool points24);
void compile_nodelist(TextStream* input, int32_t input_length, const CompilerSettings* settings,
                      AddressContext* context, NodeDatabase* database, char* line,
                      ListTally* tally);
void compile_point_list(TextStream* input, NodeDatabase* database, char* line, ListTally* tally);
// The Points24 layout: a "Host,net/node,..." line names the boss, the point lines under it
// (",p,..." and the Pvt, Hold and Down lines) are its points, stored as points under a Boss
// line are. A line that does not fit ends the run, naming the list and the line.
void compile_points24(TextStream* input, int32_t input_length, const CompilerSettings* settings,
                      AddressContext* context, NodeDatabase* database, char* line,
                      ListTally* tally);
// Whether a Host line's number field reads as a Points24 boss, "net/node" or
// "zone:net/node"; when it does and context is given, the context is at that boss.
bool points24_read_boss(const char* line, AddressContext* context);
// Whether the Host line's number field holds a "/", as a Points24 boss line's does.
bool points24_host_line(const char* line);
// Stores the kept line under the context's address with its operator's name (the fourth
// field of a plain line, the fifth after a keyword), the whole line as its entry.
void nodelist_store(char* line, const AddressContext* context, bool plain, NodeDatabase* database);
// Whether the field, up to its comma, is digits with blanks around them.
bool is_whole_number(const char* field);
// Counts the doubts a kept line raises as odd lines (see nodelist.cpp); a null tally counts
// none. keyword_length is that of the line's first word, 0 for a plain line.
void nodelist_check_line(const char* line, int keyword_length, ListTally* tally);
bool read_list_line(TextStream* input, char* line, ListTally* tally);
// Counts an odd line and, when the tally lists them, shows it as "LIST:LINE: what" (and
// ": text" where text is given). A null tally counts nothing.
void tally_odd_line(ListTally* tally, const char* what, const char* text);
// For a run that stores no record: what the input looked like, to follow the list's name;
// head holds the list's first bytes.
void tally_describe_empty(const ListTally* tally, const unsigned char* head, int32_t count,
                          char* text, int size);
bool passes_filter(const AddressContext* context, const CompilerSettings* settings);
void show_progress(const TextStream* input, int32_t input_length);
// The texts that printf made of "%d,%d,%d,%d %s" and "%3.2f%% completed\r", without its cost
// on every line. record_line_format cuts the name as snprintf would at RECORD_LINE_SIZE and
// returns the offset of the blank; progress_format returns the length of the figure's text.
int record_line_format(char* record, const AddressContext* context, const char* name);
int progress_format(char* text, float figure);

// Nodes.Dat, opened and closed with the side files of the entries.
bool database_open_data(NodeDatabase* database, int16_t append);
int32_t write_record_line(NodeDatabase* database, const char* text);
void database_close_data(NodeDatabase* database);
// Appends the text and a line end to the stream of the database file name; returns the offset
// at which the line starts. A write that fails or would pass 2 GiB ends the run.
int32_t database_write_line(TextStream* stream, const char* text, const char* name);
// The records of the Nodes.Dat at path (its lines), or -1 when it cannot be read.
int32_t database_count_records(const char* path);
// Closes the stream of the database file name; a failed write ends the run.
void database_close_text(TextStream* stream, const char* name);

// The entries: Nodes.Ent and Nodes.Map, created or, with -a, added to (afresh when the old
// database has none), and closed; every failure ends the run.
void entry_files_open(NodeDatabase* database, int16_t append);
// Keeps the whole line as the entry of the record that write_record_line stores next.
void entry_store(NodeDatabase* database, const char* line);
void entry_files_close(NodeDatabase* database);

// The database's own facts (Nodes.Inf), written to the staging folder: a fresh build's are its
// own; with -a the old database's are kept, and only one from before the facts gets them now;
// a --domain is added to an old database that has none. A failure ends the run.
void database_facts_write(const CompilerSettings* settings);
// With -a and --domain, before anything is compiled: ends the run when the database added to
// is another network's, or its facts cannot be read.
void database_facts_check(const CompilerSettings* settings);

// The history (common/history.h). The day of a list: its header's date, else the file's
// modification time (dated is then false), read before the run enters the database's folder; -1
// when neither is known.
int32_t history_list_day(const ListSource* source, bool* dated);
// Starts noting the nodes the run stores, for a run that builds a database; each list's
// nodes follow history_list_begin with its day. The first list of a build without -a is the
// network's; every further list, and every list with -a, is compared as an addition to it.
void history_build_begin(const CompilerSettings* settings);
void history_list_begin(int32_t day, bool dated, const char* list_name);
// Notes a node line as stored under the context's address, taken at its real address (a Zone
// line's z:z/n); nothing unless noting is on.
void history_note(const AddressContext* context, const char* line);
// Compares the noted nodes with the state of the last recorded build and stages the history
// grown by this run's day, or leaves it in place when the run may not add to it (a list not after
// the last day recorded). Failures end the run.
void history_build_stage();
// After the commit: the line that says the history did not take a list, for each it did not.
void history_build_report();
// ListBuild --history-import: the whole run; returns the exit status.
bool history_import_requested(int argc, char** argv);
// settings is the driver's, cleared: the run's failures are reported by its -q.
int history_import_run(CompilerSettings* settings, int argc, char** argv);

// Index filing (index_filing.cpp). The add_ functions file a key at once, or hand it to the
// index threads while they run.
void open_indexes(NodeDatabase* database, int16_t append);
void add_name_key(NodeDatabase* database, const char* key, int32_t record);
// A key already in Nodes.ADX is dropped: the first record with an address keeps it.
void add_address_key(NodeDatabase* database, const char* key, int32_t record);
// A node record's address key and, with its real address (null when neither applies), the
// side index's key: the real address of a Zone line's record, and the address of a record of
// net 1 that Nodes.ADX refused because the zone's record holds it there.
void add_node_address(NodeDatabase* database, const char* key, const char* real, bool zone_line,
                      int32_t record);
// The filing itself, on the calling thread's engine; address_key_file returns false when an
// earlier record holds the address.
void name_key_file(NodeDatabase* database, const char* key, int32_t record);
bool address_key_file(NodeDatabase* database, const char* key, int32_t record);
void node_address_file(NodeDatabase* database, const char* key, const char* real, bool zone_line,
                       int32_t record);
// Whether the record that Nodes.ADX holds at key is the one Nodes.ZDX files at zone_key, the
// real address of a Zone line's record stored at key.
bool zone_line_holds(NodeDatabase* database, const char* key, const char* zone_key);
// The index file the calling thread's engine works on, for messages.
void index_file_use(const char* name);
const char* index_file_in_use();
void index_close_file(IndexDesc* desc, const char* name);
void close_indexes(NodeDatabase* database);

// The index threads (index_threads.cpp): Nodes.NDX built by one, Nodes.ADX and Nodes.ZDX by
// another, while the reading thread reads the list and writes the other files.
// Chooses one thread (LISTBUILD_THREADS=1, or a single core) or the index threads, and gives
// the engines their share of the cache of cache_blocks; before the first index is open.
void index_threads_choose(int32_t cache_blocks);
// The engine an index is opened on: Nodes.NDX's, or with address Nodes.ADX's and Nodes.ZDX's.
int index_threads_engine(bool address);
// Starts the threads on the indexes just opened, when they are chosen.
void index_threads_start(NodeDatabase* database);
bool index_threads_running();
void index_threads_name(const char* key, int32_t record);
void index_threads_address(const char* key, int32_t record);
void index_threads_node_address(const char* key, const char* real, bool zone_line, int32_t record);
// Holds a progress figure back until the keys handed over before it are filed; false when no
// thread runs and the caller shows it.
bool index_threads_hold(const char* text, int length, int whole);
// Once a list is read: every key filed (a failure reported), the figures shown, and the
// threads told to close their files.
void index_threads_list_read();
// Waits for the closes and reports the first failure; the threads end.
void index_threads_close();
// From listbuild_fail: in an index thread, keeps the failure for the reading thread and ends the
// thread's work; in the reading thread, reports instead a failure of an index thread that the
// one-thread build would have met first, else returns with the threads ended and errno error.
void index_threads_fail(const char* format, const char* argument, const char* file,
                        const char* reason, int error);
