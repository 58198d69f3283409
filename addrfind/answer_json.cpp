// AddrFind's answers as JSON Lines: the record and, where asked for, its entry gathered into the
// records of common/node_json.h, decoded to UTF-8 from the database's charset, one line each.
#include <cstdlib>
#include <cstring>

#include "addrfind/addrfind.h"
#include "common/node_json.h"

namespace {

// "host:port" as entry_endpoint writes it, an IPv6 host in brackets.
EndpointRecord endpoint_record(const char* protocol, const char* endpoint) {
    EndpointRecord out{protocol, endpoint, std::nullopt};
    const char* colon = std::strrchr(endpoint, ':');
    if (colon == nullptr) return out;
    std::string host(endpoint, static_cast<size_t>(colon - endpoint));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    out.host = host;
    out.port = std::atoi(colon + 1);
    return out;
}

// The entry as -v shows it: the flags without their blanks, those behind a lone U the user's,
// and the way in of each internet flag.
EntryRecord entry_record(const NodeLookup* lookup, const EntryFields* fields) {
    Charset charset = lookup->charset;
    EntryRecord entry;
    entry.status = json_text(fields->status, charset);
    entry.system = json_text(fields->system, charset);
    entry.location = json_text(fields->location, charset);
    entry.sysop = json_text(fields->sysop, charset);
    entry.phone = json_text(fields->phone, charset);
    entry.speed = json_text(fields->speed, charset);
    entry_flags_each(fields, [&](const char* flag, bool user) {
        (user ? entry.user_flags : entry.flags).push_back(json_text(flag, charset));
        const char* protocol = nullptr;
        char endpoint[ENTRY_LINE_SIZE + 16];
        if (entry_endpoint(fields, flag, &protocol, endpoint, sizeof endpoint))
            entry.protocols.push_back(endpoint_record(protocol, json_text(endpoint, charset).c_str()));
    });
    return entry;
}

} // namespace

bool answer_json(NodeLookup* lookup, const char* address, int32_t record, bool split_done,
                 const SearchRecord* search, const char* role) {
    NodeAnswerRecord answer;
    answer.address = address;
    answer.domain = lookup->domain;
    answer.name = json_text(lookup->name, lookup->charset);
    if (split_done) {
        answer.entry = entry_record(lookup, &lookup->fields);
    } else if (lookup->verbose) {
        int found = entry_load(lookup, record);
        if (found < 0) return false;
        if (found > 0) answer.entry = entry_record(lookup, &lookup->fields);
    }
    if (search != nullptr) answer.search = *search;
    if (role != nullptr)
        json_line_print(Json(RouteStepRecord{role, answer}), lookup->out);
    else
        json_line_print(Json(answer), lookup->out);
    return true;
}

void macro_json(const NodeLookup* lookup, const char* macro, const char* expansion,
                const char* second) {
    Charset charset = lookup->charset;
    json_line_print(Json(MacroRecord{json_text(macro, charset),
                                               json_text(expansion, charset),
                                               json_text(second, charset)}),
                    lookup->out);
}
