// NodeWeb's queries: each one AddrFind run through its library with --json, its lines read back
// as JSON objects. The engine keeps global state, so runs take turns under one mutex.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// Where the databases are: the configuration file (-C), or the one folder (-d); neither: the
// search AddrFind itself makes.
struct QuerySource {
    std::string config;
    std::string folder;
};

void queries_configure(const QuerySource& source);

struct QueryResult {
    int status; // AddrFind's exit status: 0 found, 2 not found, 1 failure
    std::vector<nlohmann::json> objects;
    std::vector<std::string> lines; // each object's line as printed, its members in their order
    std::string messages; // what the run wrote on its error stream
};

// Runs AddrFind with these options (after the source's and --json), then the query's words,
// which are never taken as options, and reads its lines.
QueryResult query_run(const std::vector<std::string>& options,
                      const std::vector<std::string>& words);

// Whether text is an address of one node or point, zone:net/node[.point][@domain] or
// net/node[.point][@domain] of the database's own zone.
bool query_address_valid(std::string_view text);

QueryResult query_node(std::string_view address);
// The route's steps, each with its entry, the node's own first.
QueryResult query_route(std::string_view address);
QueryResult query_info();
// A flag as typed, letters, digits and at most one colon; within an address front, if given.
bool query_flag_valid(std::string_view flag);
QueryResult query_flag(std::string_view flag, std::string_view within);
// The nodes and points of zone:net, in address order; false for no such form.
bool query_net_read(std::string_view text, int* zone, int* net);
QueryResult query_net(int zone, int net);

// The search box's forms: an address; "flag:F" or "flag:F zone:net"; a name with underscores
// or a prefix ending in "*"; other words are searched for (-s). False for a query of no form.
bool query_search(std::string_view text, QueryResult* result);

// The events kept for an address, and the changes of the last build or of the build of a day
// (YYYY-MM-DD); status 2 with the message "no history kept" where the databases keep none.
QueryResult query_history(std::string_view address);
bool query_day_valid(std::string_view day);
QueryResult query_changes(std::string_view day);
