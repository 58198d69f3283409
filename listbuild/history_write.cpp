// The history of a build: the nodes the compile stores are noted at their real addresses,
// compared with the state the last recorded build left, and the history and the state written
// anew into the staging folder, so that they go in place with the database or not at all.
#include "listbuild/history_write.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "common/nodelist_header.h"
#include "listbuild/listbuild.h"
#include "platform/file_ops.h"
#include "platform/host_file.h"

namespace {

// The noted nodes, whose lines are views only once history_take_noted has the text: until then
// each line's offset in noted_text is in noted_offsets.
std::vector<HistoryNode> noted;
std::vector<size_t> noted_offsets;
std::string noted_text;
bool noting = false;
char noted_kind = 'n';

// One list of the run: where its nodes begin among those noted, and its day.
struct BuildPart {
    size_t from;
    int32_t day;
    bool dated; // the day is the list's header's, not its file's
    bool full;  // the first list of a build without -a
    const char* name;
};

// A list whose nodes the history did not take, for the line that says so.
struct Refusal {
    const char* name;
    int32_t day;
    int32_t last;
    bool full;
};

struct BuildHistory {
    bool active;
    bool append;
    int16_t quiet;
    std::vector<BuildPart> parts;
    std::vector<Refusal> refusals;
} build;

constexpr size_t WRITE_CHUNK = 1 << 16;

struct StagedFile {
    int handle;
    const char* name;
    std::string buffer;
};

[[noreturn]] void write_failed(const StagedFile* file) {
    listbuild_fail("\nUnable to write %s\n", file->name, file->name, nullptr);
}

void staged_flush(StagedFile* file) {
    const char* at = file->buffer.data();
    size_t left = file->buffer.size();
    while (left > 0) {
        int32_t count = left > WRITE_CHUNK ? static_cast<int32_t>(WRITE_CHUNK)
                                           : static_cast<int32_t>(left);
        int32_t written = host_write(file->handle, at, count);
        if (written <= 0) {
            if (written == 0) errno = ENOSPC;
            write_failed(file);
        }
        at += written;
        left -= static_cast<size_t>(written);
    }
    file->buffer.clear();
}

void staged_put(StagedFile* file, const std::string& text) {
    file->buffer += text;
    if (file->buffer.size() >= WRITE_CHUNK) staged_flush(file);
}

void staged_open(StagedFile* file, DatabaseFileKind kind, const char* name) {
    file->name = name;
    file->handle = host_create(staging_path(kind));
    if (file->handle < 0) listbuild_fail("\nUnable to create %s\n", name, name, nullptr);
}

void staged_close(StagedFile* file) {
    staged_flush(file);
    if (host_close(file->handle) != 0) write_failed(file);
}

// The fields of a nodelist line by position, empty ones kept.
std::vector<std::string> line_fields(std::string_view line) {
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
        size_t comma = line.find(',', from);
        fields.emplace_back(line.substr(from, comma == std::string_view::npos ? comma : comma - from));
        if (comma == std::string_view::npos) return fields;
        from = comma + 1;
    }
}

std::string trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::set<std::string> flag_set(const std::vector<std::string>& fields) {
    std::set<std::string> flags;
    for (size_t i = 7; i < fields.size(); ++i)
        if (std::string flag = trimmed(fields[i]); !flag.empty()) flags.insert(flag);
    return flags;
}

} // namespace

uint64_t history_node_address(uint16_t zone, uint16_t net, uint16_t node, uint16_t point) {
    return static_cast<uint64_t>(zone) << 48 | static_cast<uint64_t>(net) << 32 |
           static_cast<uint64_t>(node) << 16 | point;
}

std::string history_node_key(uint64_t address) {
    auto part = [&](int shift) { return static_cast<uint16_t>(address >> shift); };
    return history_key(part(48), part(32), part(16), part(0));
}

void history_noting(bool on, char kind) {
    noting = on;
    noted_kind = kind;
    noted.clear();
    noted_offsets.clear();
    noted_text.clear();
}

std::vector<HistoryNode> history_take_noted(std::string* text) {
    std::vector<HistoryNode> nodes;
    nodes.swap(noted);
    text->swap(noted_text);
    noted_text.clear();
    for (size_t i = 0; i < nodes.size(); ++i)
        nodes[i].line = std::string_view(text->data() + noted_offsets[i], nodes[i].line.size());
    noted_offsets.clear();
    return nodes;
}

void history_nodes_sort(std::vector<HistoryNode>* nodes) {
    std::stable_sort(nodes->begin(), nodes->end(),
                     [](const HistoryNode& a, const HistoryNode& b) { return a.address < b.address; });
    nodes->erase(std::unique(nodes->begin(), nodes->end(),
                             [](const HistoryNode& a, const HistoryNode& b) {
                                 return a.address == b.address;
                             }),
                 nodes->end());
}

void history_note(const AddressContext* context, const char* line) {
    if (!noting) return;
    auto number = [](int16_t value) { return static_cast<uint16_t>(value); };
    int16_t net = context->zone_line ? context->zone : context->net;
    size_t length = std::strlen(line);
    noted.push_back({history_node_address(number(context->zone), number(net),
                                          number(context->node), number(context->point)),
                     std::string_view(line, length), noted_kind});
    noted_offsets.push_back(noted_text.size());
    noted_text.append(line, length);
}

void history_changes(std::string_view old_line, std::string_view new_line,
                     std::vector<HistoryChange>* changes) {
    static const char* const NAMES[] = {"status", nullptr,   "system", "location",
                                        "operator", "phone", "speed"};
    std::vector<std::string> before = line_fields(old_line), after = line_fields(new_line);
    for (size_t i = 0; i < 7; ++i) {
        if (NAMES[i] == nullptr) continue;
        const std::string& old_value = i < before.size() ? before[i] : std::string();
        const std::string& new_value = i < after.size() ? after[i] : std::string();
        if (old_value != new_value) changes->push_back({NAMES[i], old_value, new_value});
    }
    std::set<std::string> old_flags = flag_set(before), new_flags = flag_set(after);
    for (const std::string& flag : old_flags)
        if (new_flags.count(flag) == 0) changes->push_back({"flag", flag, ""});
    for (const std::string& flag : new_flags)
        if (old_flags.count(flag) == 0) changes->push_back({"flag", "", flag});
}

void history_compare(std::vector<HistoryNode>&& old_state, std::vector<HistoryNode>&& fresh,
                     int32_t day, bool full, std::vector<HistoryEvent>* events,
                     std::vector<HistoryNode>* state) {
    state->reserve(old_state.size() > fresh.size() ? old_state.size() : fresh.size());
    size_t i = 0, j = 0;
    while (i < old_state.size() || j < fresh.size()) {
        int order = i == old_state.size()                     ? 1
                    : j == fresh.size()                       ? -1
                    : old_state[i].address < fresh[j].address ? -1
                    : old_state[i].address > fresh[j].address ? 1
                                                              : 0;
        if (order < 0) {
            HistoryNode& gone = old_state[i++];
            if (full && gone.kind == 'n')
                events->push_back({history_node_key(gone.address), day, HISTORY_REMOVED, {}});
            else
                state->push_back(std::move(gone));
        } else if (order > 0) {
            HistoryNode& node = fresh[j++];
            events->push_back({history_node_key(node.address), day, HISTORY_ADDED, {}});
            state->push_back(std::move(node));
        } else {
            const HistoryNode& was = old_state[i++];
            HistoryNode& node = fresh[j++];
            if (was.line != node.line) {
                HistoryEvent event{history_node_key(node.address), day, HISTORY_CHANGED, {}};
                history_changes(was.line, node.line, &event.changes);
                if (!event.changes.empty()) events->push_back(event);
            }
            if (!full) node.kind = was.kind;
            state->push_back(std::move(node));
        }
    }
}

HistoryRead history_state_read(const char* path, std::string* text,
                               std::vector<HistoryNode>* state) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return errno == ENOENT ? HISTORY_READ_ABSENT : HISTORY_READ_FAILED;
    // Read whole: the file is about as large as the list, and read once a build.
    char chunk[1 << 16];
    for (size_t count; (count = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        text->append(chunk, count);
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return HISTORY_READ_FAILED;
    const size_t magic = std::strlen(HISTORY_STATE_MAGIC);
    if (text->compare(0, magic, HISTORY_STATE_MAGIC) != 0 || text->size() <= magic ||
        (*text)[magic] != '\n' || text->back() != '\n')
        return HISTORY_READ_DAMAGED;
    char* bytes = text->data();
    for (size_t at = magic + 1; at < text->size();) {
        size_t end = text->find('\n', at);
        char* line = bytes + at;
        uint16_t numbers[4];
        if (end - at < HISTORY_KEY_LENGTH + 3 || line[HISTORY_KEY_LENGTH] != '\t' ||
            line[HISTORY_KEY_LENGTH + 2] != '\t' ||
            (line[HISTORY_KEY_LENGTH + 1] != 'n' && line[HISTORY_KEY_LENGTH + 1] != 'a') ||
            !history_key_read(line, numbers))
            return HISTORY_READ_DAMAGED;
        char* value = line + HISTORY_KEY_LENGTH + 3;
        size_t length = end - at - HISTORY_KEY_LENGTH - 3;
        // Unescaped in place: the text never grows.
        if (std::memchr(value, '\\', length) != nullptr) {
            std::string plain = history_unescape(std::string(value, length));
            std::memcpy(value, plain.data(), plain.size());
            length = plain.size();
        }
        state->push_back({history_node_address(numbers[0], numbers[1], numbers[2], numbers[3]),
                          std::string_view(value, length), line[HISTORY_KEY_LENGTH + 1]});
        at = end + 1;
    }
    return HISTORY_READ_OK;
}

void history_read_failed(const char* name, HistoryRead result) {
    if (result == HISTORY_READ_DAMAGED)
        listbuild_fail("\n%s is damaged: not a history ListBuild wrote\n", name, name,
                       "damaged: not a history ListBuild wrote");
    listbuild_fail("\nUnable to read %s\n", name, name, nullptr);
}

void history_files_write(const char* old_history, const std::vector<int32_t>& days,
                         const std::vector<HistoryEvent>& events,
                         const std::vector<HistoryNode>& state) {
    StagedFile history{};
    staged_open(&history, DATABASE_HISTORY, HISTORY_NAME);
    std::string head = std::string(HISTORY_MAGIC) + "\ndays";
    for (int32_t day : days)
        head += ' ' + history_day_text(day);
    staged_put(&history, head + '\n');
    std::FILE* old = nullptr;
    if (old_history != nullptr) {
        HistoryHead old_head;
        HistoryRead result = history_head_read(old_history, &old_head);
        if (result != HISTORY_READ_OK) history_read_failed(HISTORY_NAME, result);
        old = std::fopen(old_history, "rb");
        if (old == nullptr || std::fseek(old, static_cast<long>(old_head.events_at), SEEK_SET) != 0)
            history_read_failed(HISTORY_NAME, HISTORY_READ_FAILED);
    }
    // The old lines are all of earlier days: for one key they go first.
    std::string line;
    bool have_old = false;
    auto next_old = [&]() {
        line.clear();
        int c;
        while ((c = std::getc(old)) != EOF && c != '\n')
            line.push_back(static_cast<char>(c));
        have_old = !line.empty();
        if (have_old && line.size() < HISTORY_KEY_LENGTH)
            history_read_failed(HISTORY_NAME, HISTORY_READ_DAMAGED);
        line.push_back('\n');
    };
    if (old != nullptr) next_old();
    for (const HistoryEvent& event : events) {
        while (have_old && line.compare(0, HISTORY_KEY_LENGTH, event.key) <= 0) {
            staged_put(&history, line);
            next_old();
        }
        staged_put(&history, history_event_line(event));
    }
    while (have_old) {
        staged_put(&history, line);
        next_old();
    }
    if (old != nullptr) {
        bool failed = std::ferror(old) != 0;
        std::fclose(old);
        if (failed) history_read_failed(HISTORY_NAME, HISTORY_READ_FAILED);
    }
    staged_close(&history);

    StagedFile file{};
    staged_open(&file, DATABASE_HISTORY_STATE, HISTORY_STATE_NAME);
    staged_put(&file, std::string(HISTORY_STATE_MAGIC) + '\n');
    std::string text;
    for (const HistoryNode& node : state) {
        text.resize(HISTORY_KEY_LENGTH);
        auto part = [&](int shift) { return static_cast<uint16_t>(node.address >> shift); };
        history_key_put(text.data(), part(48), part(32), part(16), part(0));
        text += '\t';
        text += node.kind;
        text += '\t';
        history_escape_append(&text, node.line.data(), node.line.size());
        text += '\n';
        staged_put(&file, text);
    }
    staged_close(&file);
}

int32_t history_list_day(const ListSource* source, bool* dated) {
    *dated = false;
    char line[HEADER_LINE_SIZE];
    int32_t length = 0;
    while (length < source->head_count && length < HEADER_LINE_SIZE - 1 &&
           source->head[length] != '\n') {
        line[length] = static_cast<char>(source->head[length]);
        ++length;
    }
    line[length] = '\0';
    NodelistHeader header;
    if (nodelist_header_read(line, &header)) {
        *dated = true;
        return nodelist_header_days(&header);
    }
    int64_t modified = file_modified(source->name);
    if (modified < 0) return -1;
    return static_cast<int32_t>(modified / 86400);
}

void history_build_begin(const CompilerSettings* settings) {
    build = BuildHistory{};
    build.active = true;
    build.append = settings->append != 0;
    build.quiet = settings->quiet;
    history_noting(true, 'n');
}

void history_list_begin(int32_t day, bool dated, const char* list_name) {
    if (!build.active) return;
    bool full = build.parts.empty() && !build.append;
    noted_kind = full ? 'n' : 'a';
    build.parts.push_back({noted.size(), day, dated, full, list_name});
}

void history_build_stage() {
    if (!build.active || build.parts.empty()) return;
    std::string noted_lines;
    std::vector<HistoryNode> all = history_take_noted(&noted_lines);
    history_noting(false, 'n');
    auto part_nodes = [&](size_t i) {
        size_t end = i + 1 < build.parts.size() ? build.parts[i + 1].from : all.size();
        auto from = all.begin() + static_cast<std::ptrdiff_t>(build.parts[i].from);
        std::vector<HistoryNode> nodes(from, all.begin() + static_cast<std::ptrdiff_t>(end));
        history_nodes_sort(&nodes);
        return nodes;
    };
    auto keep_in_place = [] {
        staging_keep(DATABASE_HISTORY);
        staging_keep(DATABASE_HISTORY_STATE);
    };
    HistoryHead head;
    std::string state_text;
    std::vector<HistoryNode> state;
    size_t first = 0;
    const char* old_history = HISTORY_NAME;
    HistoryRead result = history_head_read(HISTORY_NAME, &head);
    if (result == HISTORY_READ_ABSENT) {
        // Only a full build starts a history, its list the baseline: an addition alone is not
        // the network.
        const BuildPart& part = build.parts[0];
        if (!part.full || part.day < 0) return keep_in_place();
        state = part_nodes(0);
        head.days = {part.day};
        old_history = nullptr;
        first = 1;
    } else if (result != HISTORY_READ_OK) {
        history_read_failed(HISTORY_NAME, result);
    } else {
        result = history_state_read(HISTORY_STATE_NAME, &state_text, &state);
        if (result != HISTORY_READ_OK)
            history_read_failed(HISTORY_STATE_NAME,
                                result == HISTORY_READ_ABSENT ? HISTORY_READ_DAMAGED : result);
    }
    std::vector<HistoryEvent> events;
    bool grown = first == 1;
    for (size_t i = first; i < build.parts.size(); ++i) {
        const BuildPart& part = build.parts[i];
        int32_t last = head.days.back();
        // A build belongs to a day after the last; a list without a header, dated by its file,
        // may follow another of the same day and joins that day. An addition joins the last
        // day, unless its header dates it later; a dated one from before the last is refused.
        bool refused = part.full ? part.day < last || (part.dated && part.day == last)
                                 : part.dated && part.day < last;
        int32_t day = part.full || part.dated ? part.day : last;
        std::vector<HistoryEvent> found;
        std::vector<HistoryNode> next;
        // A refused part leaves the state as it was: it is compared on a copy.
        std::vector<HistoryNode> before = refused ? state : std::vector<HistoryNode>{};
        history_compare(refused ? std::move(before) : std::move(state), part_nodes(i), day,
                        part.full, &found, &next);
        if (refused) {
            // A list that changes nothing (the same list built again) loses nothing.
            if (!found.empty()) build.refusals.push_back({part.name, part.day, last, part.full});
            // The lists added to a build the history refused would be compared with the wrong
            // state.
            if (part.full) break;
            continue;
        }
        if (day > last) head.days.push_back(day);
        events.insert(events.end(), found.begin(), found.end());
        state = std::move(next);
        grown = true;
    }
    if (!grown) return keep_in_place();
    std::stable_sort(events.begin(), events.end(),
                     [](const HistoryEvent& a, const HistoryEvent& b) { return a.key < b.key; });
    history_files_write(old_history, head.days, events, state);
}

void history_build_report() {
    if (!build.active) return;
    for (const Refusal& refusal : build.refusals) {
        std::string day = refusal.day < 0 ? "an unknown day" : history_day_text(refusal.day);
        std::string last = history_day_text(refusal.last);
        const char* relation = refusal.full ? "not after" : "before";
        std::fflush(stdout);
        if (build.quiet)
            std::fprintf(stderr,
                         "ListBuild: %s: history not written: the list is of %s, %s %s, the "
                         "last day recorded\n",
                         refusal.name, day.c_str(), relation, last.c_str());
        else
            std::printf("History not written: %s is of %s, %s %s, the last day recorded\n",
                        refusal.name, day.c_str(), relation, last.c_str());
    }
}
