// Opening lists plain or packed, reading their raw bytes for the CRC, and the choice of the
// newest list of a name. A candidate whose nodelist header can be read is newer than any
// whose header cannot; among either, its date is its header's day, else the day of its
// modification time; the time then decides between equal days, and the name between equal
// times, so that the choice never depends on the order of the folder.
#include "common/list_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/text_util.h"
#include "platform/file_ops.h"
#include "platform/host_file.h"

namespace {

// Enough for every signature that packed_format tells.
constexpr int SIGNATURE_PEEK = 16;
constexpr int FIRST_LINE_SIZE = 512;
constexpr int64_t SECONDS_PER_DAY = 86400;

int32_t read_file(void* context, void* buffer, int32_t count) {
    return host_read(*static_cast<const int*>(context), buffer, count);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// NAME.nnn or NAME.Xnn.
bool is_dated_name(const char* name, const char* base, int base_length) {
    if (!text_equal_folded(name, base, static_cast<size_t>(base_length))) return false;
    const char* extension = name + base_length;
    if (extension[0] != '.' || std::strlen(extension) != 4) return false;
    char first = text_upper_char(extension[1]);
    return (is_digit(first) || (first >= 'A' && first <= 'Z')) && is_digit(extension[2]) &&
           is_digit(extension[3]);
}

struct Candidate {
    bool headed; // its day is its header's
    int32_t days;
    int64_t modified;
    char path[LIST_PATH_SIZE];
};

struct Search {
    bool any;
    Candidate best;
    Candidate next;
};

// The candidate's day: its header's, else that of its modification time. Only the first
// line is read: unpacking a candidate to its end would cost as much as compiling it.
void candidate_days(Candidate* candidate) {
    static TextStream stream;
    static PackedMember member;
    int64_t modified = candidate->modified;
    candidate->headed = false;
    candidate->days = static_cast<int32_t>(
        (modified >= 0 ? modified : modified - SECONDS_PER_DAY + 1) / SECONDS_PER_DAY);
    if (list_open(&stream, &member, candidate->path, false) != LIST_OPENED) return;
    char line[FIRST_LINE_SIZE];
    NodelistHeader header;
    if (text_read_line(&stream, line, sizeof line) != nullptr &&
        nodelist_header_read(line, &header)) {
        candidate->headed = true;
        candidate->days = nodelist_header_days(&header);
    }
    text_close(&stream);
    packed_close(&member);
}

// A header's date is the list's own; a file time may be a copy's.
bool newer(const Candidate* a, const Candidate* b) {
    if (a->headed != b->headed) return a->headed;
    if (a->days != b->days) return a->days > b->days;
    if (a->modified != b->modified) return a->modified > b->modified;
    return std::strcmp(a->path, b->path) < 0;
}

bool visit(void* context, const char* path) {
    Search* search = static_cast<Search*>(context);
    Candidate* next = &search->next;
    int length = std::snprintf(next->path, sizeof next->path, "%s", path);
    if (length < 0 || length >= static_cast<int>(sizeof next->path)) return true;
    next->modified = file_modified(next->path);
    if (next->modified < 0) return true;
    candidate_days(next);
    if (!search->any || newer(next, &search->best)) search->best = *next;
    search->any = true;
    return true;
}

struct DatedWalk {
    char folder[LIST_PATH_SIZE];
    const char* base;
    int base_length;
    bool (*visit)(void* context, const char* path);
    void* context;
};

bool visit_dated(void* context, const char* name) {
    auto* walk = static_cast<DatedWalk*>(context);
    if (!is_dated_name(name, walk->base, walk->base_length)) return true;
    char path[LIST_PATH_SIZE];
    int length = std::snprintf(path, sizeof path, "%s%s", walk->folder, name);
    if (length < 0 || length >= static_cast<int>(sizeof path)) return true;
    return walk->visit(walk->context, path);
}

} // namespace

int list_each_dated(const char* argument, bool (*visit)(void* context, const char* path),
                    void* context) {
    static DatedWalk walk;
    const char* slash = std::strrchr(argument, '/');
    const char* base = slash != nullptr ? slash + 1 : argument;
    int folder_length = static_cast<int>(base - argument);
    if (*base == '\0' || folder_length >= static_cast<int>(sizeof walk.folder)) return -1;
    std::memcpy(walk.folder, argument, static_cast<size_t>(folder_length));
    walk.folder[folder_length] = '\0';
    walk.base = base;
    walk.base_length = static_cast<int>(std::strlen(base));
    walk.visit = visit;
    walk.context = context;
    return dir_each(folder_length > 0 ? walk.folder : ".", visit_dated, &walk);
}

int list_open(TextStream* stream, PackedMember* member, const char* path, bool count_size) {
    member->archive = nullptr;
    member->format = nullptr;
    member->size = -1;
    if (!text_open(stream, path, "rt")) return LIST_OPEN_FAILED;
    unsigned char head[SIGNATURE_PEEK];
    int32_t count = text_peek(stream, head, sizeof head);
    if (count < 0) {
        text_close(stream);
        return LIST_READ_FAILED;
    }
    member->format = packed_format(head, count);
    if (member->format == nullptr || !member->format->readable) return LIST_OPENED;
    text_close(stream);
    if (!packed_open(member, path, count_size)) return LIST_UNPACK_FAILED;
    text_open_source(stream, &member->source);
    return LIST_OPENED;
}

int list_open_newest(TextStream* stream, PackedMember* member, const char* argument, char* found,
                     const char** name, bool count_size) {
    *name = argument;
    int result = list_open(stream, member, argument, count_size);
    if (result != LIST_OPEN_FAILED || errno != ENOENT) return result;
    if (!list_newest(argument, found, LIST_PATH_SIZE)) {
        // The search's own calls must not change the reason given for the argument.
        errno = ENOENT;
        return result;
    }
    *name = found;
    return list_open(stream, member, found, count_size);
}

bool list_close(TextStream* stream, PackedMember* member) {
    text_close(stream);
    bool sound = packed_drain(member);
    packed_close(member);
    return sound;
}

int list_check(const char* path, PackedMember* member, NodelistCheck* check) {
    nodelist_check_begin(check);
    member->archive = nullptr;
    member->format = nullptr;
    int handle = host_open_read(path);
    if (handle < 0) return LIST_OPEN_FAILED;
    static unsigned char block[TEXT_BUFFER_SIZE];
    int32_t got = host_read(handle, block, sizeof block);
    TextSource file = {read_file, &handle, -1};
    const TextSource* source = &file;
    member->format = got > 0 ? packed_format(block, got) : nullptr;
    if (member->format != nullptr && member->format->readable) {
        host_close(handle);
        if (!packed_open(member, path, false)) return LIST_UNPACK_FAILED;
        source = &member->source;
        got = source->read(source->context, block, sizeof block);
    }
    for (; got > 0 && !check->ended; got = source->read(source->context, block, sizeof block))
        nodelist_check_feed(check, block, got);
    int error = errno;
    if (member->archive != nullptr) {
        packed_close(member);
        return got < 0 ? LIST_UNPACK_FAILED : LIST_OPENED;
    }
    host_close(handle);
    errno = error;
    return got < 0 ? LIST_READ_FAILED : LIST_OPENED;
}

bool list_newest(const char* argument, char* found, int size) {
    static Search search;
    search.any = false;
    if (list_each_dated(argument, visit, &search) != 0 || !search.any) return false;
    int length = std::snprintf(found, static_cast<size_t>(size), "%s", search.best.path);
    return length >= 0 && length < size;
}
