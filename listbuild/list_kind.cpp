// What the input is before a line of it is compiled: a packed archive or a nodelist
// difference would compile into an empty or a wrong database, so they are refused by their
// first bytes, which are peeked at without being taken (the input may be a pipe).
#include <cstdio>
#include <cstring>

#include "listbuild/listbuild.h"
#include "platform/host_file.h"

namespace {

struct Signature {
    int offset;
    const char* bytes;
    int length;
    const char* format;
};

constexpr Signature ARCHIVES[] = {
    {0, "PK\x03\x04", 4, "ZIP"},
    {0, "PK\x05\x06", 4, "ZIP"},
    {0, "PK\x07\x08", 4, "ZIP"},
    {0, "Rar!\x1a\x07", 6, "RAR"},
    {0, "7z\xbc\xaf\x27\x1c", 6, "7z"},
    {0, "\x1f\x8b", 2, "gzip"},
    {0, "\x60\xea", 2, "ARJ"},
    {2, "-lh", 3, "LHA"},
    {2, "-lz", 3, "LHA"},
};

unsigned char head[LIST_PEEK_SIZE];

const char* archive_format(const unsigned char* bytes, int32_t count) {
    for (const Signature& signature : ARCHIVES) {
        if (count < signature.offset + signature.length) continue;
        if (std::memcmp(bytes + signature.offset, signature.bytes, signature.length) != 0)
            continue;
        // LHA names its method in five bytes, "-lh5-"; the closing dash rules out text.
        if (signature.offset == 2 && (count < 7 || bytes[6] != '-')) continue;
        return signature.format;
    }
    // An ARC entry starts with Ctrl-Z, its method (1 to 20) and a 13-byte name ended by a NUL,
    // which no text holds: an empty list (a Ctrl-Z, perhaps with a line end) is no archive.
    if (count >= 15 && bytes[0] == 0x1a && bytes[1] >= 1 && bytes[1] <= 20 &&
        std::memchr(bytes + 2, '\0', 13) != nullptr)
        return "ARC";
    return nullptr;
}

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
    if (const char* format = archive_format(head, count)) return format;
    return is_difference(head, count) ? DIFFERENCE : nullptr;
}

void refuse_unusable_list(TextStream* input, const char* name) {
    if (host_beyond_32_bits(input->handle))
        listbuild_fail("\n%s is larger than the 2 GiB a node database can address\n", name, name,
                       "larger than the 2 GiB a node database can address");
    int32_t count = text_peek(input, head, LIST_PEEK_SIZE);
    if (count < 0) listbuild_fail("\nUnable to read %s\n", name, name, std::strerror(input->error));
    const char* kind = unusable_list_kind(head, count);
    if (kind == nullptr) return;
    if (kind != DIFFERENCE) {
        const char* format = kind;
        static char message[128], reason[96];
        std::snprintf(message, sizeof message,
                      "\n%%s is a %s archive: unpack the list from it first\n", format);
        std::snprintf(reason, sizeof reason, "a %s archive: unpack the list from it first", format);
        listbuild_fail(message, name, name, reason);
    }
    listbuild_fail("\n%s is a nodelist difference: apply it to the old nodelist first\n", name,
                       name, "a nodelist difference: apply it to the old nodelist first");
}
