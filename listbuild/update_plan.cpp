// Which list a network's update compiles: the newest full list of the name, then, one by one,
// the differences on hand whose first line is the list's so far, each bringing the header's
// date forward. Only first lines are read, so that a network with nothing new costs a look at
// its folder; nothing here ends the run, since a failed network must not stop the others.
#include <algorithm>
#include <cstring>

#include "common/list_file.h"
#include "common/nodelist_header.h"
#include "listbuild/update.h"
#include "listpatch/listpatch.h"
#include "platform/file_ops.h"

namespace {

struct DifferenceHead {
    std::string path, from, made;
};

bool first_line(const char* path, std::string* line) {
    static TextStream stream;
    static PackedMember member;
    if (list_open(&stream, &member, path, false) != LIST_OPENED) return false;
    static char text[UPDATE_HEAD_SIZE];
    bool read = text_read_line(&stream, text, sizeof text) != nullptr;
    list_close(&stream, &member);
    if (!read) return false;
    size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '\n') text[--length] = '\0';
    line->assign(text, length);
    return true;
}

bool gather(void* context, const char* path) {
    static TextStream stream;
    static PackedMember member;
    if (list_open(&stream, &member, path, false) != LIST_OPENED) return true;
    static char from[UPDATE_HEAD_SIZE], made[UPDATE_HEAD_SIZE];
    PatchInput input = {&stream, path, &member};
    if (patch_heads(&input, from, made, sizeof from))
        static_cast<std::vector<DifferenceHead>*>(context)->push_back({path, from, made});
    list_close(&stream, &member);
    return true;
}

// The header's date in days, or -1 for a line that is no header.
int32_t head_days(const std::string& line) {
    NodelistHeader header;
    return nodelist_header_read(line.c_str(), &header) ? nodelist_header_days(&header) : -1;
}

const char* own_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

} // namespace

bool update_plan(const std::string& nodelist, const std::string& nodediff, UpdatePlan* plan,
                 std::string* reason) {
    *plan = UpdatePlan{};
    static char found[LIST_PATH_SIZE];
    if (file_exists(nodelist.c_str()))
        plan->list = nodelist;
    else if (list_newest(nodelist.c_str(), found, sizeof found))
        plan->list = found;
    else {
        *reason = nodelist + ": no list of that name";
        return false;
    }
    if (!first_line(plan->list.c_str(), &plan->head)) {
        *reason = plan->list + ": cannot be read";
        return false;
    }
    if (nodediff.empty()) return true;
    std::vector<DifferenceHead> heads;
    if (file_exists(nodediff.c_str()))
        gather(&heads, nodediff.c_str());
    else if (list_each_dated(nodediff.c_str(), gather, &heads) != 0) {
        *reason = nodediff + ": its folder cannot be read";
        return false;
    }
    // The folder's order must not choose between two differences for the same week.
    std::sort(heads.begin(), heads.end(),
              [](const DifferenceHead& a, const DifferenceHead& b) { return a.path < b.path; });
    std::vector<bool> used(heads.size());
    for (;;) {
        int32_t days = head_days(plan->head);
        size_t next = heads.size();
        for (size_t i = 0; i < heads.size() && next == heads.size(); ++i) {
            const DifferenceHead& head = heads[i];
            int32_t made_days = head_days(head.made);
            if (!used[i] && head.from == plan->head && made_days >= 0 && made_days > days) next = i;
        }
        if (next == heads.size()) return true;
        used[next] = true;
        plan->differences.push_back(heads[next].path);
        plan->head = heads[next].made;
    }
}

bool update_source(const char* path, FactsSource* source) {
    *source = FactsSource{};
    std::string line;
    source->size = file_size(path);
    source->modified = file_modified(path);
    if (source->size < 0 || source->modified < 0 || !first_line(path, &line)) return false;
    source->known = 1;
    source->has_header = nodelist_header_read(line.c_str(), &source->header) ? 1 : 0;
    std::snprintf(source->name, sizeof source->name, "%s", own_name(path));
    return true;
}

bool update_is_current(const UpdatePlan& plan, const DatabaseFacts& facts) {
    const FactsSource& source = facts.source;
    if (!source.known) return false;
    NodelistHeader header;
    if (nodelist_header_read(plan.head.c_str(), &header)) {
        const NodelistHeader& kept = source.header;
        return source.has_header && kept.year == header.year && kept.month == header.month &&
               kept.day == header.day && kept.day_number == header.day_number &&
               kept.crc == header.crc;
    }
    if (!plan.differences.empty() || source.has_header) return false;
    return std::strcmp(source.name, own_name(plan.list.c_str())) == 0 &&
           source.size == file_size(plan.list.c_str()) &&
           source.modified == file_modified(plan.list.c_str());
}
