// The history of a build: the nodes the compile stores are noted at their real addresses,
// compared with the state the last recorded build left, and the history and the state written
// anew into the staging folder, so that they go in place with the database or not at all.
// The comparison streams: the noted nodes come back sorted from runs on disk, the old state and
// the old history are read line by line, and each list's events and the state between two lists
// wait in scratch files, so that a build holds no list, state or history in memory.
#include "listbuild/history_write.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>

#include "common/nodelist_header.h"
#include "listbuild/history_runs.h"
#include "listbuild/listbuild.h"
#include "platform/file_ops.h"
#include "platform/host_file.h"

namespace {

// The import's noted nodes, whose lines are views only once history_take_noted has the text:
// until then each line's offset in noted_text is in noted_offsets.
std::vector<HistoryNode> noted;
std::vector<size_t> noted_offsets;
std::string noted_text;
bool noting = false;
// A build's nodes go to the sorted runs on disk (history_runs.h), the import's stay here.
bool spilling = false;
char noted_kind = 'n';

// One list of the run: its first run among those noted, and its day.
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

void scratch_open(StagedFile* file, const char* name) {
    file->name = name;
    file->handle = staging_scratch(name);
}

// Flushed and back at its start, for reading.
void scratch_rewind(StagedFile* file) {
    staged_flush(file);
    if (host_seek(file->handle, 0) != 0) history_read_failed(file->name, HISTORY_READ_FAILED);
}

constexpr int32_t READ_CHUNK = 1 << 16;

struct LineReader {
    int handle;
    std::string buffer;
    size_t at;
    bool ended;
    bool failed;
};

void lines_open(LineReader* reader, int handle) {
    *reader = LineReader{handle, std::string(), 0, handle < 0, false};
}

// The next line without its line feed, valid until the next call; false at the end of the
// file or at a failed read (failed is then set). whole is false for a last line that lacks its
// line feed.
bool line_next(LineReader* reader, std::string_view* line, bool* whole) {
    size_t scanned = reader->at;
    for (;;) {
        size_t end = reader->buffer.find('\n', scanned);
        if (end != std::string::npos) {
            *line = std::string_view(reader->buffer).substr(reader->at, end - reader->at);
            reader->at = end + 1;
            *whole = true;
            return true;
        }
        if (reader->ended) {
            if (reader->failed || reader->at == reader->buffer.size()) return false;
            *line = std::string_view(reader->buffer).substr(reader->at);
            reader->at = reader->buffer.size();
            *whole = false;
            return true;
        }
        reader->buffer.erase(0, reader->at);
        reader->at = 0;
        size_t held = reader->buffer.size();
        scanned = held;
        reader->buffer.resize(held + READ_CHUNK);
        int32_t count = host_read(reader->handle, reader->buffer.data() + held, READ_CHUNK);
        reader->buffer.resize(held + static_cast<size_t>(count > 0 ? count : 0));
        if (count <= 0) {
            reader->ended = true;
            reader->failed = count < 0;
        }
    }
}

// A state file read node by node: the old Nodes.Hsn, or the scratch state between two lists.
struct StateStream {
    LineReader lines;
    std::string plain;
    HistoryNode current;
};

bool state_next(StateStream* state) {
    std::string_view line;
    bool whole = false;
    if (!line_next(&state->lines, &line, &whole)) {
        if (state->lines.failed) history_read_failed(HISTORY_STATE_NAME, HISTORY_READ_FAILED);
        return false;
    }
    uint16_t numbers[4];
    if (!whole || line.size() < HISTORY_KEY_LENGTH + 3 || line[HISTORY_KEY_LENGTH] != '\t' ||
        line[HISTORY_KEY_LENGTH + 2] != '\t' ||
        (line[HISTORY_KEY_LENGTH + 1] != 'n' && line[HISTORY_KEY_LENGTH + 1] != 'a') ||
        !history_key_read(line.data(), numbers))
        history_read_failed(HISTORY_STATE_NAME, HISTORY_READ_DAMAGED);
    std::string_view value = line.substr(HISTORY_KEY_LENGTH + 3);
    if (value.find('\\') != std::string_view::npos) {
        state->plain = history_unescape(std::string(value));
        value = state->plain;
    }
    state->current = {history_node_address(numbers[0], numbers[1], numbers[2], numbers[3]), value,
                      line[HISTORY_KEY_LENGTH + 1]};
    return true;
}

// From the state's start; a handle below 0 is a state of no node.
void state_open(StateStream* state, int handle) {
    lines_open(&state->lines, handle);
    if (handle < 0) return;
    if (host_seek(handle, 0) != 0) history_read_failed(HISTORY_STATE_NAME, HISTORY_READ_FAILED);
    std::string_view line;
    bool whole = false;
    if (!line_next(&state->lines, &line, &whole)) {
        if (state->lines.failed) history_read_failed(HISTORY_STATE_NAME, HISTORY_READ_FAILED);
        history_read_failed(HISTORY_STATE_NAME, HISTORY_READ_DAMAGED);
    }
    if (!whole || line != HISTORY_STATE_MAGIC)
        history_read_failed(HISTORY_STATE_NAME, HISTORY_READ_DAMAGED);
}

void state_put(StagedFile* file, std::string* text, const HistoryNode& node, char kind) {
    text->resize(HISTORY_KEY_LENGTH);
    auto part = [&](int shift) { return static_cast<uint16_t>(node.address >> shift); };
    history_key_put(text->data(), part(48), part(32), part(16), part(0));
    *text += '\t';
    *text += kind;
    *text += '\t';
    history_escape_append(text, node.line.data(), node.line.size());
    *text += '\n';
    staged_put(file, *text);
}

// The comparison of a state with a build's nodes, both by address: next_old and next_fresh give
// the next node of each (false after the last), valid until that side's next call; event takes
// each event, in the order of the addresses, and keep each node of the state that follows, with
// its kind there.
template <typename OldNext, typename FreshNext, typename Event, typename Keep>
void compare_sorted(OldNext next_old, FreshNext next_fresh, int32_t day, bool full, Event event,
                    Keep keep) {
    HistoryNode was{}, node{};
    bool have_old = next_old(&was), have_new = next_fresh(&node);
    while (have_old || have_new) {
        int order = !have_old                    ? 1
                    : !have_new                  ? -1
                    : was.address < node.address ? -1
                    : was.address > node.address ? 1
                                                 : 0;
        if (order < 0) {
            if (full && was.kind == 'n')
                event(HistoryEvent{history_node_key(was.address), day, HISTORY_REMOVED, {}});
            else
                keep(was, was.kind);
            have_old = next_old(&was);
        } else if (order > 0) {
            event(HistoryEvent{history_node_key(node.address), day, HISTORY_ADDED, {}});
            keep(node, node.kind);
            have_new = next_fresh(&node);
        } else {
            if (was.line != node.line) {
                HistoryEvent change{history_node_key(node.address), day, HISTORY_CHANGED, {}};
                history_changes(was.line, node.line, &change.changes);
                if (!change.changes.empty()) event(std::move(change));
            }
            keep(node, full ? node.kind : was.kind);
            have_old = next_old(&was);
            have_new = next_fresh(&node);
        }
    }
}

// Nodes.Hst into the staging folder: the head, then the old history's event lines (from
// old_history, or none for a null path) merged with those of each events file, themselves
// sorted by key; for one key the old lines go first, then each file's in their order.
void history_write(const char* old_history, const std::vector<int32_t>& days,
                   StagedFile* events, size_t count) {
    StagedFile history{};
    staged_open(&history, DATABASE_HISTORY, HISTORY_NAME);
    std::string head = std::string(HISTORY_MAGIC) + "\ndays";
    for (int32_t day : days)
        head += ' ' + history_day_text(day);
    staged_put(&history, head + '\n');
    struct Source {
        LineReader lines;
        std::string_view line;
        bool have;
    };
    std::vector<Source> sources(count + 1);
    int old = -1;
    if (old_history != nullptr) {
        HistoryHead old_head;
        HistoryRead result = history_head_read(old_history, &old_head);
        if (result != HISTORY_READ_OK) history_read_failed(HISTORY_NAME, result);
        old = host_open_read(old_history);
        if (old < 0 || old_head.events_at > INT32_MAX ||
            host_seek(old, static_cast<int32_t>(old_head.events_at)) < 0)
            history_read_failed(HISTORY_NAME, HISTORY_READ_FAILED);
    }
    lines_open(&sources[0].lines, old);
    for (size_t i = 0; i < count; ++i) {
        if (events[i].handle >= 0) scratch_rewind(&events[i]);
        lines_open(&sources[i + 1].lines, events[i].handle);
    }
    auto advance = [&](size_t i) {
        Source& source = sources[i];
        bool whole = false;
        source.have = line_next(&source.lines, &source.line, &whole);
        // An empty line ends the old history, as it always has.
        if (i == 0 && source.have && source.line.empty()) source.have = false;
        if (source.have && source.line.size() < HISTORY_KEY_LENGTH)
            history_read_failed(HISTORY_NAME, HISTORY_READ_DAMAGED);
    };
    for (size_t i = 0; i < sources.size(); ++i)
        advance(i);
    std::string line;
    for (;;) {
        size_t next = sources.size();
        for (size_t i = 0; i < sources.size(); ++i)
            if (sources[i].have &&
                (next == sources.size() ||
                 sources[i].line.substr(0, HISTORY_KEY_LENGTH) <
                     sources[next].line.substr(0, HISTORY_KEY_LENGTH)))
                next = i;
        if (next == sources.size()) break;
        line.assign(sources[next].line);
        line += '\n';
        staged_put(&history, line);
        advance(next);
    }
    for (const Source& source : sources)
        if (source.lines.failed) history_read_failed(HISTORY_NAME, HISTORY_READ_FAILED);
    if (old >= 0) host_close(old);
    staged_close(&history);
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
    spilling = false;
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
    if (spilling)
        return history_runs_add(history_node_address(number(context->zone), number(net),
                                                     number(context->node), number(context->point)),
                                line, length, noted_kind);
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
    auto from = [](std::vector<HistoryNode>& nodes) {
        return [&nodes, i = size_t{0}](HistoryNode* node) mutable {
            if (i == nodes.size()) return false;
            *node = nodes[i++];
            return true;
        };
    };
    compare_sorted(
        from(old_state), from(fresh), day, full,
        [&](HistoryEvent&& event) { events->push_back(std::move(event)); },
        [&](const HistoryNode& node, char kind) { state->push_back({node.address, node.line, kind}); });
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
    StagedFile found{};
    scratch_open(&found, HISTORY_NAME);
    for (const HistoryEvent& event : events)
        staged_put(&found, history_event_line(event));
    history_write(old_history, days, &found, 1);
    host_close(found.handle);

    StagedFile file{};
    staged_open(&file, DATABASE_HISTORY_STATE, HISTORY_STATE_NAME);
    staged_put(&file, std::string(HISTORY_STATE_MAGIC) + '\n');
    std::string text;
    for (const HistoryNode& node : state)
        state_put(&file, &text, node, node.kind);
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
    history_runs_open();
    spilling = true;
}

void history_list_begin(int32_t day, bool dated, const char* list_name) {
    if (!build.active) return;
    bool full = build.parts.empty() && !build.append;
    noted_kind = full ? 'n' : 'a';
    build.parts.push_back({history_runs_cut(), day, dated, full, list_name});
}

void history_build_stage() {
    if (!build.active || build.parts.empty()) return history_runs_close();
    size_t runs_end = history_runs_cut();
    history_noting(false, 'n');
    auto keep_in_place = [] {
        history_runs_close();
        staging_keep(DATABASE_HISTORY);
        staging_keep(DATABASE_HISTORY_STATE);
    };
    HistoryHead head;
    const char* old_history = HISTORY_NAME;
    // The baseline of a history that starts here is compared with no state and records nothing.
    bool baseline = false;
    int state = -1;
    HistoryRead result = history_head_read(HISTORY_NAME, &head);
    if (result == HISTORY_READ_ABSENT) {
        // Only a full build starts a history, its list the baseline: an addition alone is not
        // the network.
        const BuildPart& part = build.parts[0];
        if (!part.full || part.day < 0) return keep_in_place();
        head.days = {part.day};
        old_history = nullptr;
        baseline = true;
    } else if (result != HISTORY_READ_OK) {
        history_read_failed(HISTORY_NAME, result);
    } else {
        state = host_open_read(HISTORY_STATE_NAME);
        if (state < 0)
            history_read_failed(HISTORY_STATE_NAME,
                                errno == ENOENT ? HISTORY_READ_DAMAGED : HISTORY_READ_FAILED);
    }
    // Each part's events, in a scratch file of its own (none for a part that adds none).
    std::vector<StagedFile> events(build.parts.size(), StagedFile{-1, HISTORY_NAME, {}});
    bool grown = false, state_staged = false;
    std::string text;
    for (size_t i = 0; i < build.parts.size(); ++i) {
        const BuildPart& part = build.parts[i];
        int32_t last = head.days.back();
        bool first = baseline && i == 0;
        // A build belongs to a day after the last; a list without a header, dated by its file,
        // may follow another of the same day and joins that day. An addition joins the last
        // day, unless its header dates it later; a dated one from before the last is refused.
        bool refused = !first && (part.full ? part.day < last || (part.dated && part.day == last)
                                            : part.dated && part.day < last);
        int32_t day = part.full || part.dated ? part.day : last;
        HistoryMerge merge;
        history_merge_begin(&merge, part.from, i + 1 < build.parts.size() ? build.parts[i + 1].from
                                                                           : runs_end);
        StateStream old;
        state_open(&old, state);
        auto next_old = [&](HistoryNode* node) {
            if (!state_next(&old)) return false;
            *node = old.current;
            return true;
        };
        auto next_fresh = [&](HistoryNode* node) { return history_merge_next(&merge, node); };
        if (refused) {
            // A refused part leaves the state as it was: nothing of it is written.
            bool found = false;
            compare_sorted(next_old, next_fresh, day, part.full, [&](HistoryEvent&&) { found = true; },
                           [](const HistoryNode&, char) {});
            history_merge_end(&merge);
            // A list that changes nothing (the same list built again) loses nothing.
            if (found) build.refusals.push_back({part.name, part.day, last, part.full});
            // The lists added to a build the history refused would be compared with the wrong
            // state.
            if (part.full) break;
            continue;
        }
        // The last part's state is the one staged; a state between parts is scratch.
        StagedFile next{};
        bool staged = i + 1 == build.parts.size();
        if (staged)
            staged_open(&next, DATABASE_HISTORY_STATE, HISTORY_STATE_NAME);
        else
            scratch_open(&next, HISTORY_STATE_NAME);
        staged_put(&next, std::string(HISTORY_STATE_MAGIC) + '\n');
        StagedFile* found = first ? nullptr : &events[i];
        if (found != nullptr) scratch_open(found, HISTORY_NAME);
        compare_sorted(
            next_old, next_fresh, day, part.full,
            [&](HistoryEvent&& event) {
                if (found != nullptr) staged_put(found, history_event_line(event));
            },
            [&](const HistoryNode& node, char kind) { state_put(&next, &text, node, kind); });
        history_merge_end(&merge);
        if (state >= 0) host_close(state);
        state = -1;
        if (staged) {
            staged_close(&next);
            state_staged = true;
        } else {
            staged_flush(&next);
            state = next.handle;
        }
        if (!first && day > last) head.days.push_back(day);
        grown = true;
    }
    history_runs_close();
    if (grown && !state_staged) {
        // A part after the last that grew the history was refused: the state it left is staged.
        StagedFile file{};
        staged_open(&file, DATABASE_HISTORY_STATE, HISTORY_STATE_NAME);
        LineReader lines;
        lines_open(&lines, state);
        if (host_seek(state, 0) != 0) history_read_failed(HISTORY_STATE_NAME, HISTORY_READ_FAILED);
        std::string_view line;
        bool whole = false;
        while (line_next(&lines, &line, &whole)) {
            text.assign(line);
            text += '\n';
            staged_put(&file, text);
        }
        if (lines.failed) history_read_failed(HISTORY_STATE_NAME, HISTORY_READ_FAILED);
        staged_close(&file);
    }
    if (state >= 0) host_close(state);
    if (!grown) return keep_in_place();
    history_write(old_history, head.days, events.data(), events.size());
    for (StagedFile& file : events)
        if (file.handle >= 0) host_close(file.handle);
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
