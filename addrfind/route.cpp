// The route to a node by the list's structure: the records that lead to it, found by walking
// Nodes.Map in list order up to the node and keeping, from each entry's keyword, the last Zone,
// Region, Host and Hub line seen. Gathering is apart from printing, so that another front end
// can ask for the steps.
#include <cstdio>
#include <cstring>

#include "addrfind/addrfind.h"
#include "common/text_util.h"

namespace {

struct RouteStep {
    const char* role;
    int32_t record;
};

// The point, its node, hub, host, region and zone.
constexpr int ROUTE_STEPS = 6;

struct Route {
    RouteStep steps[ROUTE_STEPS];
    int count;
};

// The last leaders seen above the node in list order, -1 for none. A Host line leads a net, a
// Region line its own net as well as the region, a Zone line the zone's net too: so a Host,
// Region or Zone line ends the hub, and a Zone line the region.
struct Leaders {
    int32_t node; // stop at this record, which is taken into account
    int32_t zone;
    int32_t region;
    int32_t host;
    int32_t hub;
    NodeLookup* lookup;
};

bool keyword_is(const char* entry, const char* keyword) {
    size_t length = std::strlen(keyword);
    return text_equal_folded(entry, keyword, length) && entry[length] == ',';
}

int leaders_visit(void* context, int32_t record, int32_t entry) {
    auto* leaders = static_cast<Leaders*>(context);
    if (record > leaders->node) return 1;
    if (!entry_read(leaders->lookup, entry)) return -1;
    const char* text = leaders->lookup->entry;
    if (keyword_is(text, "Zone")) {
        leaders->zone = record;
        leaders->region = leaders->host = leaders->hub = -1;
    } else if (keyword_is(text, "Region")) {
        leaders->region = record;
        leaders->host = leaders->hub = -1;
    } else if (keyword_is(text, "Host")) {
        leaders->host = record;
        leaders->hub = -1;
    } else if (keyword_is(text, "Hub")) {
        leaders->hub = record;
    }
    return record == leaders->node ? 1 : 0;
}

void route_add(Route* route, const char* role, int32_t record, int32_t node) {
    // The node itself is no step above it.
    if (record < 0 || (node >= 0 && record == node)) return;
    route->steps[route->count++] = {role, record};
}

// QUERY_FOUND with the steps, QUERY_NOT_FOUND, or QUERY_FAILED after the message.
int route_find(NodeLookup* lookup, const int16_t address[4], Route* route) {
    route->count = 0;
    char line_key[MAX_KEY_LENGTH + 1];
    int32_t record = 0;
    if (!find_address(lookup, address, &record, line_key, sizeof line_key)) return QUERY_NOT_FOUND;
    int32_t node = record;
    if (address[3] != 0) {
        route_add(route, "point", record, -1);
        const int16_t boss[4] = {address[0], address[1], address[2], 0};
        // A point whose boss node the list does not hold has no way above it to show.
        if (!find_address(lookup, boss, &node, line_key, sizeof line_key)) return QUERY_FOUND;
    }
    route_add(route, "node", node, -1);
    Leaders leaders{node, -1, -1, -1, -1, lookup};
    if (entry_pairs_walk(lookup, leaders_visit, &leaders) < 0) return QUERY_FAILED;
    route_add(route, "hub", leaders.hub, node);
    route_add(route, "host", leaders.host, node);
    route_add(route, "region", leaders.region, node);
    route_add(route, "zone", leaders.zone, node);
    return QUERY_FOUND;
}

bool step_print(NodeLookup* lookup, const RouteStep* step) {
    if (!read_record(lookup, step->record, nullptr, ADDRESS_KEY)) return false;
    char* blank = std::strchr(lookup->line, ' ');
    if (blank != nullptr) *blank = '\0';
    int16_t address[4];
    if (!record_address(lookup, lookup->line, step->record, address)) {
        report_damaged(lookup, "Nodes.Dat", step->record);
        return false;
    }
    char text[48];
    fidonet_text(text, sizeof text, address);
    if (lookup->json) return answer_json(lookup, text, step->record, false, nullptr, step->role);
    answer_separate(lookup);
    if (lookup->quiet) {
        answer_domain_append(lookup, text, sizeof text);
        std::fprintf(lookup->out, "%s\t%s\t%s\n", step->role, text, shown_text(lookup, lookup->name));
    } else {
        std::fprintf(lookup->out, "\r%-7s%d:%d/%d.%d is %s\n", step->role, address[0], address[1], address[2],
                    address[3], shown_text(lookup, lookup->name));
    }
    return entry_show(lookup, step->record);
}

} // namespace

int route_query(NodeLookup* lookup, const int16_t address[4]) {
    Route route;
    int status = route_find(lookup, address, &route);
    if (status == QUERY_NOT_FOUND && !lookup->quiet) std::fprintf(lookup->out, "\nAddress not found\n");
    if (status != QUERY_FOUND) return status;
    for (int i = 0; i < route.count; ++i)
        if (!step_print(lookup, &route.steps[i])) return QUERY_FAILED;
    return QUERY_FOUND;
}
