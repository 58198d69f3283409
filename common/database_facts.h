// The database's own facts, which ListBuild keeps beside the database in Nodes.Inf and the
// other programs read: a plain text file of "key value" lines, each ended by a line feed, that
// a script can read as well. It holds the address the database was built for, the zone, net
// and node given to ListBuild, and the domain of the network its lists belong to, when
// ListBuild was given one:
//
//     address 2:5020/1
//     domain fidonet
//     charset cp437
//     source 2026-01-03 3 12345 5120000 1767427200 NODELIST.003
//     compiled 2026-01-03 3 12345 NODELIST.003
//
// The domain is the network's, when the build was given one; the charset, that of its lists'
// names (cp437, cp866, cp850, latin1 or utf8), when the build was given one. The source is the list a run of
// ListBuild --update compiled: its header's date, day number and CRC ("-" each for a list
// without a header), its size and modification time, and its own name, last since it may hold
// blanks; the next update compares it with the list it would compile. "compiled" names the first
// list of the build that made the database, every build's, in the same form without the size
// and time; a run that adds to the database leaves it.
//
// A reader skips keys it does not know, blank lines and lines that begin with "#", so that
// later facts do not break older readers; a key it knows may appear once, and its value must
// have that key's form. A carriage return before a line feed is dropped. A database built
// before the file was kept has none: every fact is then unknown.
#pragma once

#include <cstdint>

#include "common/charset.h"
#include "common/nodelist_header.h"

constexpr char DATABASE_FACTS_NAME[] = "Nodes.Inf";
// The most the file holds; a longer one is no file ListBuild wrote.
constexpr int32_t DATABASE_FACTS_LIMIT = 8192;

// The longest name of a source list kept; a longer one is cut.
constexpr int FACTS_SOURCE_NAME_SIZE = 256;

struct FactsSource {
    int16_t known;
    int16_t has_header;    // header is the list's
    NodelistHeader header;
    int64_t size;          // in bytes
    int64_t modified;      // seconds since 1970
    char name[FACTS_SOURCE_NAME_SIZE]; // the file's own name, without its folder
};
// A domain names a network, as "@fidonet" behind an address does: letters, digits, "-" and
// "_", at most 8 of them, letter case ignored and kept lower-case.
constexpr int DOMAIN_NAME_LIMIT = 8;
constexpr int DOMAIN_NAME_SIZE = DOMAIN_NAME_LIMIT + 1;

// Whether text is a domain name; when it is, folded (unless null) gets it lower-cased.
bool domain_name_fold(const char* text, char* folded);

// The first list of the build that made the database.
struct FactsCompiled {
    int16_t known;
    int16_t has_header;
    NodelistHeader header;
    char name[FACTS_SOURCE_NAME_SIZE];
};

struct DatabaseFacts {
    int16_t has_address; // the own address below is known
    uint16_t zone;
    uint16_t net;
    uint16_t node;
    char domain[DOMAIN_NAME_SIZE]; // lower-case; empty when the database has none
    Charset charset;               // CHARSET_NONE when the database has none
    FactsSource source;
    FactsCompiled compiled;
};

enum FactsRead : int {
    FACTS_READ,       // the facts the file gives are set, the others unknown
    FACTS_MISSING,    // no file: a database from before the facts were kept
    FACTS_UNREADABLE, // the open or the read failed
    FACTS_DAMAGED,    // the text is no facts file
};

struct FactsProblem {
    int error;     // FACTS_UNREADABLE: the system's reason (an errno value)
    char what[96]; // FACTS_DAMAGED: what is wrong, and at which line
};

// Reads the file at path into facts, every fact unknown first.
FactsRead database_facts_read(const char* path, DatabaseFacts* facts, FactsProblem* problem);

// The same for the file's bytes, already in memory; the text is changed in place.
FactsRead database_facts_parse(char* text, int32_t length, DatabaseFacts* facts,
                               FactsProblem* problem);

// The file's text for the facts: a line for each fact known, in a fixed order. Returns its
// length, or -1 when it does not fit in size bytes with its terminator.
int32_t database_facts_text(const DatabaseFacts* facts, char* text, int32_t size);
