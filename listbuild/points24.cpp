// The Points24 layout of a point list: a "Host,net/node,..." line names the boss node (a
// "zone:net/node" one moves the zone too), and the point lines under it, ",p,..." or with Pvt,
// Hold or Down before the number, are that boss's points, stored with the boss's address and
// the point number as the points under a Boss line are. The list is given for this layout, so
// a line that does not fit it ends the run: compiled some other way it would scatter points
// over nodes.
#include <cstdio>
#include <cstring>

#include "common/text_util.h"
#include "listbuild/listbuild.h"

namespace {

constexpr const char* POINT_KEYWORDS[] = {"Pvt,", "Hold,", "Down,"};

// The length of the point keyword that begins the line, its comma left out; 0 for none.
int point_keyword_length(const char* line) {
    for (const char* keyword : POINT_KEYWORDS) {
        size_t length = std::strlen(keyword);
        if (text_equal_folded(line, keyword, length)) return static_cast<int>(length) - 1;
    }
    return 0;
}

// The digits at p with blanks around them; nullptr when there are none.
const char* boss_number(const char* p, int16_t* value) {
    while (*p == ' ')
        ++p;
    if (*p < '0' || *p > '9') return nullptr;
    *value = decimal_value(p);
    while (*p >= '0' && *p <= '9')
        ++p;
    while (*p == ' ')
        ++p;
    return p;
}

[[noreturn]] void refuse_line(const ListTally* tally, const char* what) {
    static char reason[192], text[LIST_PATH_SIZE + sizeof reason];
    auto line = static_cast<long>(tally->lines);
    std::snprintf(reason, sizeof reason,
                  "line %ld: %s: the list does not fit the Points24 layout, nothing stored", line,
                  what);
    std::snprintf(text, sizeof text, "%s:%ld: %s: the list does not fit the Points24 layout, "
                  "nothing stored", tally->input_name, line, what);
    listbuild_fail("\n%s\n", text, tally->input_name, reason);
}

void points24_line(char* line, const CompilerSettings* settings, AddressContext* context,
                   NodeDatabase* database, ListTally* tally) {
    // The rest of a cut line belongs to the point its start stored.
    if (tally->continuation) return;
    if (tally->cut) tally_odd_line(tally, "longer than the 510 characters read as one line", nullptr);
    if (line[0] == ';' || line[0] == '\0') return;
    if (text_equal_folded(line, "Host,", 5)) {
        if (!points24_read_boss(line, context))
            refuse_line(tally, "a Host line without a net/node boss address");
        return;
    }
    int keyword_length = point_keyword_length(line);
    if (line[0] != ',' && keyword_length == 0)
        refuse_line(tally, "neither a Host line, a point line nor a comment");
    if (!context->boss) refuse_line(tally, "a point line before the first Host line");
    const char* number = line + keyword_length + 1;
    if (!is_whole_number(number)) refuse_line(tally, "a point number that is not a number");
    int16_t point = decimal_value(number);
    if (point <= 0) refuse_line(tally, "point 0 or below, which no point has");
    nodelist_check_line(line, keyword_length, tally);
    ++tally->node_lines;
    context->point = point;
    if (!passes_filter(context, settings)) return;
    history_note(context, line);
    if (database == nullptr) return;
    nodelist_store(line, context, keyword_length == 0, database);
    ++tally->records;
}

} // namespace

bool points24_read_boss(const char* line, AddressContext* context) {
    if (!text_equal_folded(line, "Host,", 5)) return false;
    int16_t first = 0, net = 0, node = 0;
    const char* p = boss_number(line + 5, &first);
    bool zoned = p != nullptr && *p == ':';
    if (zoned)
        p = boss_number(p + 1, &net);
    else
        net = first;
    if (p == nullptr || *p != '/') return false;
    p = boss_number(p + 1, &node);
    if (p == nullptr || (*p != ',' && *p != '\0')) return false;
    if (context != nullptr) {
        if (zoned) context->zone = first;
        context->net = net;
        context->node = node;
        context->point = 0;
        context->boss = 1;
        context->zone_line = 0;
    }
    return true;
}

bool points24_host_line(const char* line) {
    const char* comma = std::strchr(line, ',');
    if (comma == nullptr) return false;
    return std::memchr(comma + 1, '/', std::strcspn(comma + 1, ",")) != nullptr;
}

void compile_points24(TextStream* input, int32_t input_length, const CompilerSettings* settings,
                      AddressContext* context, NodeDatabase* database, char* line,
                      ListTally* tally) {
    // Points are found under a Host line only, never under the own address.
    context->boss = 0;
    do {
        points24_line(line, settings, context, database, tally);
        show_progress(input, input_length);
    } while (read_list_line(input, line, tally));
}
