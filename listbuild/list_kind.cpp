// What the input is before a line of it is compiled: an archive that is not unpacked (a form
// the archive library cannot read, or one packed inside the list's archive) or a nodelist
// difference would compile into an empty or a wrong database, so they are refused by their
// first bytes, which are peeked at without being taken (the input may be a pipe).
#include <cstdio>
#include <cstring>

#include "listbuild/listbuild.h"
#include "platform/host_file.h"

namespace {

unsigned char head[LIST_PEEK_SIZE];

// A nodelist difference repeats the old list's first comment, then edits it with command
// lines: "A n" (add the n lines that follow), "C n" (copy), "D n" (delete).
bool is_difference_command(const unsigned char* line, const unsigned char* end) {
    if (line == end || (*line != 'A' && *line != 'C' && *line != 'D')) return false;
    const unsigned char* p = line + 1;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    const unsigned char* digits = p;
    while (p < end && *p >= '0' && *p <= '9')
        ++p;
    if (p == digits) return false;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r'))
        ++p;
    return p == end;
}

bool is_difference(const unsigned char* bytes, int32_t count) {
    const unsigned char* end = bytes + count;
    for (const unsigned char* line = bytes; line < end;) {
        const unsigned char* line_end =
            static_cast<const unsigned char*>(std::memchr(line, '\n', end - line));
        // The last line may have been cut by the peek; only whole lines decide.
        if (line_end == nullptr) return false;
        if (*line != ';') return line != bytes && is_difference_command(line, line_end);
        line = line_end + 1;
    }
    return false;
}

} // namespace

const char* const DIFFERENCE = "nodelist difference";

const char* unusable_list_kind(const unsigned char* head, int32_t count) {
    if (const PackedFormat* packed = packed_format(head, count)) return packed->name;
    return is_difference(head, count) ? DIFFERENCE : nullptr;
}

void refuse_unusable_list(TextStream* input, const char* name, const PackedMember* member) {
    bool too_large =
        member->archive != nullptr ? member->size > INT32_MAX : host_beyond_32_bits(input->handle);
    if (too_large)
        listbuild_fail("\n%s is larger than the 2 GiB a node database can address\n", name, name,
                       "larger than the 2 GiB a node database can address");
    int32_t count = text_peek(input, head, LIST_PEEK_SIZE);
    if (count < 0) list_read_failed(input, name, member);
    if (const PackedFormat* packed = packed_format(head, count)) {
        static char message[128], reason[96];
        std::snprintf(message, sizeof message, "\n%%s is %s: unpack the list from it first\n",
                      packed->described);
        std::snprintf(reason, sizeof reason, "%s: unpack the list from it first",
                      packed->described);
        listbuild_fail(message, name, name, reason);
    }
    if (is_difference(head, count))
        listbuild_fail("\n%s is a nodelist difference: apply it to the old nodelist first\n", name,
                       name, "a nodelist difference: apply it to the old nodelist first");
}
