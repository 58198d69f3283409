// AddrFind's answers from the history beside the database (common/history.h): a node's
// timeline (--history) and one build's report (--changes). The gathering is apart from the
// printing, so that another front end can ask the same questions and print its own way.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "addrfind/addrfind.h"
#include "common/node_json.h"

namespace {

constexpr char ARROW[] = "\xE2\x86\x92"; // →, between an old value and the new one

bool machine_form(const NodeLookup* lookup) {
    return lookup->quiet || lookup->json;
}

// The history's failures, as the other answers report theirs: -q and --json on standard error.
int report_unread(const NodeLookup* lookup, HistoryRead read) {
    if (read == HISTORY_READ_ABSENT) {
        const char* reason = "no history (ListBuild starts one with its next full build)";
        if (machine_form(lookup))
            std::fprintf(lookup->err, "AddrFind: %s: %s\n", HISTORY_NAME, reason);
        else
            std::fprintf(lookup->out, "\n%s: %s\n", HISTORY_NAME, reason);
    } else if (read == HISTORY_READ_DAMAGED) {
        if (machine_form(lookup))
            std::fprintf(lookup->err, "AddrFind: %s: damaged: not a history ListBuild wrote\n",
                         HISTORY_NAME);
        else
            std::fprintf(lookup->out, "\n%s is damaged: not a history ListBuild wrote\n", HISTORY_NAME);
    } else {
        if (machine_form(lookup)) {
            std::fprintf(lookup->err, "AddrFind: %s: %s\n", HISTORY_NAME, std::strerror(errno));
        } else {
            std::fprintf(lookup->out, "\nUnable to read %s\n", HISTORY_NAME);
        }
    }
    return QUERY_FAILED;
}

std::string answer_address(const NodeLookup* lookup, const HistoryEvent& event) {
    char text[64];
    std::snprintf(text, sizeof text, "%s", history_key_address(event.key).c_str());
    answer_domain_append(lookup, text, sizeof text);
    return text;
}

const char* shown_value(const NodeLookup* lookup, const std::string& value) {
    return value.empty() ? "(none)" : shown_text(lookup, value.c_str());
}

// One event: lead (its day, or its address) and the event, then each changed field.
void print_event(const NodeLookup* lookup, const HistoryEvent& event, const char* lead) {
    if (lookup->json) {
        json_line_print(Json(HistoryEventJson{&event, lookup->domain, lookup->charset}), lookup->out);
        return;
    }
    if (lookup->quiet) {
        std::string address = answer_address(lookup, event);
        std::string day = history_day_text(event.day);
        const char* name = history_event_name(event.kind);
        if (event.changes.empty())
            std::fprintf(lookup->out, "%s\t%s\t%s\n", day.c_str(), address.c_str(), name);
        for (const HistoryChange& change : event.changes)
            std::fprintf(lookup->out, "%s\t%s\t%s\t%s\t%s\t%s\n", day.c_str(), address.c_str(), name,
                        change.field.c_str(), shown_text(lookup, change.old_value.c_str()),
                        shown_text(lookup, change.new_value.c_str()));
        return;
    }
    int width = static_cast<int>(std::strlen(lead));
    std::fprintf(lookup->out, "%s  %s\n", lead, history_event_name(event.kind));
    for (const HistoryChange& change : event.changes)
        std::fprintf(lookup->out, "%*s    %-8s  %s %s %s\n", width, "", change.field.c_str(),
                    shown_value(lookup, change.old_value), ARROW,
                    shown_value(lookup, change.new_value));
}

void count_event(const HistoryEvent& event, int counts[3]) {
    ++counts[event.kind];
}

std::string counts_text(const int counts[3]) {
    char text[96];
    std::snprintf(text, sizeof text, "%d added, %d removed, %d changed", counts[HISTORY_ADDED],
                  counts[HISTORY_REMOVED], counts[HISTORY_CHANGED]);
    return text;
}

// How the open of Nodes.Hst under the lock went; errno set to its failure.
HistoryRead history_opened(const NodeLookup* lookup) {
    if (lookup->history_file != nullptr) return HISTORY_READ_OK;
    errno = lookup->history_error;
    return errno == ENOENT ? HISTORY_READ_ABSENT : HISTORY_READ_FAILED;
}

} // namespace

HistoryRead history_gather_node(std::FILE* file, const int16_t address[4], HistoryHead* head,
                                std::vector<HistoryEvent>* events) {
    HistoryRead read = history_head_read(file, head);
    if (read != HISTORY_READ_OK) return read;
    auto number = [](int16_t value) { return static_cast<uint16_t>(value); };
    return history_find(file,
                        history_key(number(address[0]), number(address[1]), number(address[2]),
                                    number(address[3])),
                        events);
}

HistoryRead history_gather_changes(std::FILE* file, int32_t day, ChangesReport* report) {
    HistoryHead head;
    HistoryRead read = history_head_read(file, &head);
    if (read != HISTORY_READ_OK) return read;
    report->recorded = false;
    report->day = day < 0 ? head.days.back() : day;
    report->baseline = head.days.front();
    report->previous = -1;
    for (size_t i = 0; i < head.days.size(); ++i)
        if (head.days[i] == report->day) {
            report->recorded = true;
            if (i > 0) report->previous = head.days[i - 1];
        }
    if (!report->recorded) return HISTORY_READ_OK;
    return history_day_events(file, report->day, &report->events);
}

int history_query(NodeLookup* lookup, const int16_t address[4]) {
    HistoryHead head;
    std::vector<HistoryEvent> events;
    HistoryRead read = history_opened(lookup);
    if (read == HISTORY_READ_OK) read = history_gather_node(lookup->history_file, address, &head, &events);
    if (read != HISTORY_READ_OK) return report_unread(lookup, read);
    char typed[48];
    fidonet_text(typed, sizeof typed, address);
    std::string first = history_day_text(head.days.front());
    if (events.empty()) {
        if (!machine_form(lookup))
            std::fprintf(lookup->out, "\rNo change of %s recorded since %s\n", typed, first.c_str());
        return QUERY_NOT_FOUND;
    }
    if (!machine_form(lookup))
        std::fprintf(lookup->out, "\r%s, as recorded since %s:\n", typed, first.c_str());
    for (const HistoryEvent& event : events)
        print_event(lookup, event, history_day_text(event.day).c_str());
    return QUERY_FOUND;
}

int changes_query(NodeLookup* lookup, int32_t day) {
    ChangesReport report;
    HistoryRead read = history_opened(lookup);
    if (read == HISTORY_READ_OK) read = history_gather_changes(lookup->history_file, day, &report);
    if (read != HISTORY_READ_OK) return report_unread(lookup, read);
    std::string shown = history_day_text(report.day);
    if (!report.recorded) {
        if (!machine_form(lookup))
            std::fprintf(lookup->out, "\rNo build recorded on %s\n", shown.c_str());
        return QUERY_NOT_FOUND;
    }
    if (machine_form(lookup)) {
        for (const HistoryEvent& event : report.events)
            print_event(lookup, event, "");
        return QUERY_FOUND;
    }
    if (report.previous < 0) {
        std::fprintf(lookup->out, "\r%s is the history's first day: its list is the baseline, no change\n",
                    shown.c_str());
        return QUERY_FOUND;
    }
    int total[3] = {0, 0, 0};
    for (const HistoryEvent& event : report.events)
        count_event(event, total);
    std::fprintf(lookup->out, "\rChanges of %s since %s: %s\n", shown.c_str(),
                history_day_text(report.previous).c_str(), counts_text(total).c_str());
    // The events come sorted by address: each zone's and each net's are together.
    size_t i = 0;
    while (i < report.events.size()) {
        uint16_t zone[4];
        history_key_numbers(report.events[i].key, zone);
        size_t zone_end = i;
        int zone_counts[3] = {0, 0, 0};
        for (uint16_t n[4]; zone_end < report.events.size() &&
                            history_key_numbers(report.events[zone_end].key, n) && n[0] == zone[0];
             ++zone_end)
            count_event(report.events[zone_end], zone_counts);
        std::fprintf(lookup->out, "\nZone %u: %s\n", zone[0], counts_text(zone_counts).c_str());
        while (i < zone_end) {
            uint16_t net[4];
            history_key_numbers(report.events[i].key, net);
            size_t net_end = i;
            int net_counts[3] = {0, 0, 0};
            for (uint16_t n[4]; net_end < zone_end &&
                                history_key_numbers(report.events[net_end].key, n) &&
                                n[1] == net[1];
                 ++net_end)
                count_event(report.events[net_end], net_counts);
            std::fprintf(lookup->out, "  Net %u:%u: %s\n", net[0], net[1], counts_text(net_counts).c_str());
            for (; i < net_end; ++i) {
                std::string lead = "    " + history_key_address(report.events[i].key);
                print_event(lookup, report.events[i], lead.c_str());
            }
        }
    }
    return QUERY_FOUND;
}
