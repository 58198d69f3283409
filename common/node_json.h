// The JSON objects the programs print for what a node database holds: a node answer (with its
// entry, where asked for), a macro, a step of a route, the database's own description and an
// event of the history. One
// conversion per kind of record, so that every program that prints one prints the same object.
//
// The records hold their texts as the database stores them; json_text decodes one to UTF-8 from
// the database's charset, CP437 where it stores none, so that any byte gives valid JSON.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/charset.h"
#include "common/history.h"

// Members in the order written, the address first, as a reader of the lines expects them.
using Json = nlohmann::ordered_json;

// A way in by an internet flag: the protocol's name and where it leads.
struct EndpointRecord {
    std::string protocol;
    std::string host;
    std::optional<int> port; // none where the flag and the protocol give none
};

// A nodelist entry, field by field, the texts already UTF-8.
struct EntryRecord {
    std::string status; // the keyword; empty for a plain node line
    std::string system;
    std::string location;
    std::string sysop;
    std::string phone;
    std::string speed;
    std::vector<std::string> flags;
    std::vector<std::string> user_flags; // those behind a lone U
    std::vector<EndpointRecord> protocols;
};

// What a search adds to an answer.
struct SearchRecord {
    std::string system;
    std::string location;
    int rank;
};

struct NodeAnswerRecord {
    std::string address; // z:n/f or z:n/f.p, or a point list's address text as stored
    std::string domain;  // empty where the database has none
    std::string name;
    std::optional<EntryRecord> entry; // under -v and -f; absent for a line without one
    std::optional<SearchRecord> search;
};

struct MacroRecord {
    std::string macro;
    std::string expansion;
    std::string second;
};

struct RouteStepRecord {
    std::string role; // node, point, boss, hub, host, region, zone
    NodeAnswerRecord answer;
};

struct ZoneCount {
    int zone;
    int64_t nodes;
};

struct FlagCount {
    const char* flag;
    int64_t nodes;
};

// Which list made the database, and what it holds.
struct DatabaseInfoRecord {
    std::string list;   // the first list's own name; empty when the database does not say
    std::string date;   // its header's, YYYY-MM-DD; empty for none
    int day_number;     // -1 for none
    int crc;            // -1 for none
    int64_t built;      // Nodes.Dat's modification time, seconds since 1970; -1 unknown
    std::string domain; // empty for none
    std::string charset;
    int64_t records;
    std::vector<ZoneCount> zones; // nodes (no points, no macros) per zone, in zone order
    int64_t points;
    int64_t macros;
    bool flags_counted; // the entry files were there to count the flags in
    std::vector<FlagCount> flags;
};

// The text decoded to UTF-8 from the charset (none: CP437); undecodable bytes become "?".
std::string json_text(const char* text, Charset charset);

// The built time as ISO 8601 in UTC, "2025-03-08T04:05:06Z".
std::string json_time(int64_t seconds);

void to_json(Json& out, const EndpointRecord& endpoint);
void to_json(Json& out, const EntryRecord& entry);
void to_json(Json& out, const NodeAnswerRecord& answer);
void to_json(Json& out, const MacroRecord& macro);
void to_json(Json& out, const RouteStepRecord& step);
void to_json(Json& out, const DatabaseInfoRecord& info);

// One JSON Lines line on out; a text that is still not UTF-8 is mended, not thrown.
void json_line_print(const Json& value, std::FILE* out);

// An event of the history as AddrFind prints it: day, address, the domain where the database
// has one, event and, for a change, its changes; texts decoded to UTF-8 from the list's charset
// (CP437 where the database stores none).
struct HistoryEventJson {
    const HistoryEvent* event;
    const char* domain; // empty for none
    Charset charset;
};

void to_json(Json& out, const HistoryEventJson& view);
