// What a database holds and which list made it: the facts ListBuild kept in Nodes.Inf, the
// build's time (Nodes.Dat's modification time, which the rename that puts it in place keeps),
// and counts taken from the files themselves, so that a run that added a point list is counted
// as it is now. Gathering is apart from printing, for other front ends.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "addrfind/addrfind.h"
#include "common/node_json.h"
#include "platform/file_ops.h"

namespace {

constexpr const char* COUNTED_FLAGS[] = {"IBN", "INA", "IFC", "ITN", "CM"};
constexpr int FLAG_KINDS = sizeof COUNTED_FLAGS / sizeof COUNTED_FLAGS[0];

// Every line of Nodes.Dat is a record: a macro ("!NAME ..."), a node or a point ("z,n,f,p
// name"), or a point list's address text. False after the message when it cannot be read.
bool records_count(NodeLookup* lookup, DatabaseInfoRecord* info) {
    std::map<int, int64_t> zones;
    TextStream* data = &lookup->data_file;
    if (text_seek(data, 0) != 0) {
        report_damaged(lookup, "Nodes.Dat", 0);
        return false;
    }
    bool line_start = true;
    while (text_read_line(data, lookup->line, RECORD_LIMIT) != nullptr) {
        const char* line = lookup->line;
        bool starts = line_start;
        line_start = std::strchr(line, '\n') != nullptr;
        if (!starts) continue;
        ++info->records;
        int values[4];
        if (line[0] == '!')
            ++info->macros;
        else if (std::sscanf(line, "%d,%d,%d,%d", &values[0], &values[1], &values[2], &values[3]) == 4 &&
                 static_cast<int16_t>(values[3]) == 0)
            ++zones[static_cast<uint16_t>(values[0])];
        else
            ++info->points;
    }
    for (const auto& [zone, nodes] : zones)
        info->zones.push_back({zone, nodes});
    return true;
}

struct FlagTally {
    NodeLookup* lookup;
    int64_t counts[FLAG_KINDS];
};

int flag_visit(void* context, int32_t, int32_t entry) {
    auto* tally = static_cast<FlagTally*>(context);
    if (!entry_read(tally->lookup, entry)) return -1;
    entry_split(tally->lookup->entry, &tally->lookup->fields);
    for (int i = 0; i < FLAG_KINDS; ++i)
        if (entry_has_flag(&tally->lookup->fields, COUNTED_FLAGS[i])) ++tally->counts[i];
    return 0;
}

// QUERY_FOUND with the record filled, or QUERY_FAILED after the message.
int info_gather(NodeLookup* lookup, const OwnFacts* own, bool entries, DatabaseInfoRecord* info) {
    *info = DatabaseInfoRecord{};
    info->day_number = -1;
    info->crc = -1;
    const FactsCompiled& compiled = own->facts.compiled;
    if (own->read == FACTS_READ && compiled.known) {
        info->list = json_text(compiled.name, lookup->charset);
        if (compiled.has_header) {
            const NodelistHeader& h = compiled.header;
            char date[32];
            std::snprintf(date, sizeof date, "%04d-%02d-%02d", h.year, h.month, h.day);
            info->date = date;
            info->day_number = h.day_number;
            info->crc = h.crc;
        }
    }
    info->built = file_modified("Nodes.Dat");
    info->domain = lookup->domain;
    info->charset = charset_name(lookup->charset);
    if (!records_count(lookup, info)) return QUERY_FAILED;
    info->flags_counted = entries;
    if (entries) {
        FlagTally tally{lookup, {}};
        if (entry_pairs_walk(lookup, flag_visit, &tally) < 0) return QUERY_FAILED;
        for (int i = 0; i < FLAG_KINDS; ++i)
            info->flags.push_back({COUNTED_FLAGS[i], tally.counts[i]});
    }
    return QUERY_FOUND;
}

void info_print_quiet(const NodeLookup* lookup, const DatabaseInfoRecord* info) {
    if (!info->list.empty()) std::fprintf(lookup->out, "list\t%s\n", info->list.c_str());
    if (!info->date.empty())
        std::fprintf(lookup->out, "date\t%s\nday\t%d\ncrc\t%d\n", info->date.c_str(), info->day_number, info->crc);
    if (info->built >= 0) std::fprintf(lookup->out, "built\t%s\n", json_time(info->built).c_str());
    if (!info->domain.empty()) std::fprintf(lookup->out, "domain\t%s\n", info->domain.c_str());
    std::fprintf(lookup->out, "records\t%lld\n", static_cast<long long>(info->records));
    for (const ZoneCount& zone : info->zones)
        std::fprintf(lookup->out, "zone\t%d\t%lld\n", zone.zone, static_cast<long long>(zone.nodes));
    std::fprintf(lookup->out, "points\t%lld\nmacros\t%lld\n", static_cast<long long>(info->points),
                static_cast<long long>(info->macros));
    for (const FlagCount& flag : info->flags)
        std::fprintf(lookup->out, "flag\t%s\t%lld\n", flag.flag, static_cast<long long>(flag.nodes));
}

void info_print_text(const NodeLookup* lookup, const DatabaseInfoRecord* info) {
    if (info->list.empty())
        std::fprintf(lookup->out, "List:     unknown (the database is older than that fact: rebuild it)\n");
    else if (info->date.empty())
        std::fprintf(lookup->out, "List:     %s (no header)\n", shown_text(lookup, info->list.c_str()));
    else
        std::fprintf(lookup->out, "List:     %s of %s, day %d, CRC %d\n", shown_text(lookup, info->list.c_str()),
                    info->date.c_str(), info->day_number, info->crc);
    if (info->built >= 0) std::fprintf(lookup->out, "Built:    %s\n", json_time(info->built).c_str());
    if (!info->domain.empty()) std::fprintf(lookup->out, "Domain:   %s\n", info->domain.c_str());
    std::fprintf(lookup->out, "Records:  %lld\n", static_cast<long long>(info->records));
    for (const ZoneCount& zone : info->zones)
        std::fprintf(lookup->out, "%-9s %lld nodes\n", ("Zone " + std::to_string(zone.zone) + ":").c_str(),
                    static_cast<long long>(zone.nodes));
    std::fprintf(lookup->out, "Points:   %lld\nMacros:   %lld\n", static_cast<long long>(info->points),
                static_cast<long long>(info->macros));
    if (!info->flags_counted)
        std::fprintf(lookup->out, "Flags:    not counted (no Nodes.Ent: rebuild the database)\n");
    for (const FlagCount& flag : info->flags)
        std::fprintf(lookup->out, "%-9s %lld\n", ("With " + std::string(flag.flag) + ":").c_str(),
                    static_cast<long long>(flag.nodes));
}

} // namespace

int info_query(NodeLookup* lookup, const OwnFacts* own, bool entries) {
    DatabaseInfoRecord info;
    if (info_gather(lookup, own, entries, &info) != QUERY_FOUND) return QUERY_FAILED;
    if (lookup->json)
        json_line_print(Json(info), lookup->out);
    else if (lookup->quiet)
        info_print_quiet(lookup, &info);
    else
        info_print_text(lookup, &info);
    return QUERY_FOUND;
}
