// Applying a nodelist difference, line by line from both lists at once. Lines move in pieces,
// so a line of any length passes whole, and every line is written with a line end, the last
// one of a list too. The old list's first line is read before the first command, for the
// comparison with the difference's; it stays the old list's line 1 for the commands.
#include <cstdio>
#include <cstring>

#include "common/text_util.h"
#include "listpatch/listpatch.h"

namespace {

constexpr int PIECE_SIZE = 1024;
constexpr unsigned char CTRL_Z = 0x1A;

char piece[PIECE_SIZE];
char old_first[PIECE_SIZE];
char difference_first[PIECE_SIZE];
bool old_first_held;

[[noreturn]] void read_failed(const PatchInput* input) {
    const PackedMember* member = input->member;
    if (member != nullptr && member->archive != nullptr && member->reason[0] != '\0')
        listpatch_fail(input->name, member->reason);
    listpatch_fail(input->name, std::strerror(input->stream->error));
}

// Moves one line from input to output, or drops it for a null output. False when input has
// no line left.
bool move_line(const PatchInput* input, TextStream* output) {
    bool any = false;
    while (text_read_line(input->stream, piece, sizeof piece) != nullptr) {
        any = true;
        size_t length = std::strlen(piece);
        if (output != nullptr) text_write(output, piece, static_cast<int32_t>(length));
        if (length > 0 && piece[length - 1] == '\n') return true;
    }
    if (input->stream->failed) read_failed(input);
    if (any && output != nullptr) text_write(output, "\n", 1);
    return any;
}

// The first line, without its line end, into line; false for an empty list.
bool read_first_line(const PatchInput* input, char* line) {
    if (text_read_line(input->stream, line, PIECE_SIZE) == nullptr) {
        if (input->stream->failed) read_failed(input);
        return false;
    }
    size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n') {
        line[length - 1] = '\0';
        return true;
    }
    unsigned char next = 0;
    if (!input->stream->at_end && text_peek(input->stream, &next, 1) == 1 && next != CTRL_Z)
        listpatch_fail(input->name, "its first line is too long for a nodelist's");
    return true;
}

bool old_line(const PatchInput* old_list, TextStream* output) {
    if (!old_first_held) return move_line(old_list, output);
    old_first_held = false;
    if (output != nullptr) {
        text_write(output, old_first, static_cast<int32_t>(std::strlen(old_first)));
        text_write(output, "\n", 1);
    }
    return true;
}

// A trimmed command line: its letter, then its count, blanks allowed between them.
bool read_command(const char* line, char* letter, int32_t* count) {
    if (line[0] != 'A' && line[0] != 'C' && line[0] != 'D') return false;
    const char* p = line + 1;
    while (*p == ' ' || *p == '\t')
        ++p;
    int64_t value = 0;
    const char* digits = p;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > INT32_MAX) return false;
    }
    if (p == digits || *p != '\0') return false;
    *letter = line[0];
    *count = static_cast<int32_t>(value);
    return true;
}

// After a difference's first line: the first line of the list it makes, when its first commands
// tell it without the old list (deletions, then an addition, or a copy of the first line).
bool made_first_line(TextStream* stream, const char* first, char* made, int size) {
    char command[PIECE_SIZE];
    while (text_read_line(stream, command, sizeof command) != nullptr) {
        char letter = 0;
        int32_t count = 0;
        if (trim_leading(trim_trailing(command))[0] == '\0') continue;
        if (!read_command(command, &letter, &count)) return false;
        if (count == 0) continue;
        if (letter == 'D') {
            // Later copies would start past the old list's first line, which only it holds.
            while (text_read_line(stream, command, sizeof command) != nullptr) {
                if (trim_leading(trim_trailing(command))[0] == '\0') continue;
                if (!read_command(command, &letter, &count)) return false;
                if (count == 0) continue;
                if (letter != 'A') return false;
                break;
            }
            if (letter != 'A') return false;
        }
        if (letter == 'C') {
            std::snprintf(made, static_cast<size_t>(size), "%s", first);
            return true;
        }
        if (text_read_line(stream, made, size) == nullptr) return false;
        size_t length = std::strlen(made);
        if (length == 0 || made[length - 1] != '\n') return false;
        made[length - 1] = '\0';
        return true;
    }
    return false;
}

} // namespace

bool patch_heads(const PatchInput* difference, char* from, char* made, int size) {
    if (text_read_line(difference->stream, from, size) == nullptr) return false;
    size_t length = std::strlen(from);
    if (length == 0 || from[length - 1] != '\n') return false;
    from[length - 1] = '\0';
    return made_first_line(difference->stream, from, made, size);
}

bool patch_apply(const PatchInput* old_list, const PatchInput* difference, TextStream* output,
                 PatchCounts* counts) {
    *counts = PatchCounts{};
    static char reason[PIECE_SIZE + 128];
    if (!read_first_line(difference, difference_first))
        listpatch_fail(difference->name, "is empty");
    if (!read_first_line(old_list, old_first)) listpatch_fail(old_list->name, "is empty");
    if (std::strcmp(old_first, difference_first) != 0) {
        static char made[PIECE_SIZE];
        if (made_first_line(difference->stream, difference_first, made, sizeof made) &&
            std::strcmp(made, old_first) == 0)
            return false;
        std::snprintf(reason, sizeof reason,
                      "does not apply to %s: its first line is not that list's first line",
                      old_list->name);
        listpatch_fail(difference->name, reason);
    }
    old_first_held = true;

    int32_t line_number = 1;
    char command[PIECE_SIZE];
    while (text_read_line(difference->stream, command, sizeof command) != nullptr) {
        ++line_number;
        char letter = 0;
        int32_t count = 0;
        if (trim_leading(trim_trailing(command))[0] == '\0') continue;
        if (!read_command(command, &letter, &count)) {
            std::snprintf(reason, sizeof reason, "line %ld is not a command: %.40s",
                          static_cast<long>(line_number), command);
            listpatch_fail(difference->name, reason);
        }
        int32_t command_line = line_number;
        for (int32_t i = 0; i < count; ++i) {
            bool moved = letter == 'A'   ? move_line(difference, output)
                         : letter == 'C' ? old_line(old_list, output)
                                         : old_line(old_list, nullptr);
            if (!moved) {
                std::snprintf(reason, sizeof reason, "line %ld, %c%ld, runs past the end of %s",
                              static_cast<long>(command_line), letter, static_cast<long>(count),
                              letter == 'A' ? "the difference" : old_list->name);
                listpatch_fail(difference->name, reason);
            }
        }
        if (letter == 'A') {
            counts->added += count;
            line_number += count;
        } else if (letter == 'C') {
            counts->copied += count;
        } else {
            counts->deleted += count;
        }
    }
    if (difference->stream->failed) read_failed(difference);
    return true;
}
