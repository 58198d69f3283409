// The input side of a run: which file the list argument means, how it is opened (an archive is
// read at its list member through the text stream, so that lines, positions and the progress
// figure are those of the unpacked file), a byte-order mark skipped, and the CRC check of -c, which reads the list once
// on its own before the compile so that a damaged list changes nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/list_file.h"
#include "common/text_util.h"
#include "listbuild/listbuild.h"
#include "platform/file_ops.h"

namespace {

PackedMember checked; // the CRC check's own open of a list
NodelistCheck check;
constexpr char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";
char shown[LIST_PATH_SIZE];

// "name reason" as one message; a reason from the archive library may hold any character.
[[noreturn]] void fail_with(const char* name, const char* reason) {
    static char text[LIST_PATH_SIZE + PACKED_TEXT_SIZE];
    std::snprintf(text, sizeof text, "%s %s", name, reason);
    listbuild_fail("\n%s\n", text, name, reason);
}

// The failures of list_open and list_check, in the words a plain file always had.
void refuse_failed_open(int result, const char* name, const TextStream* input,
                        const PackedMember* packed, bool quiet) {
    if (result == LIST_OPEN_FAILED) {
        std::snprintf(shown, sizeof shown, "%s", name);
        listbuild_fail("\nUnable to open %s\n", quiet ? name : text_upper_ascii(shown), name,
                       nullptr);
    }
    if (result == LIST_READ_FAILED)
        listbuild_fail("\nUnable to read %s\n", name, name,
                       input != nullptr ? std::strerror(input->error) : nullptr);
    if (result == LIST_UNPACK_FAILED) fail_with(name, packed->reason);
}

void check_crc(const char* name, bool quiet) {
    // The check reads the list on its own before the compile reads it: a pipe would give the
    // compile nothing left.
    if (!file_is_regular(name))
        fail_with(name, "is a pipe, not a file: -c cannot check it, as it can be read only once");
    refuse_failed_open(list_check(name, &checked, &check), name, nullptr, &checked, quiet);
    // The byte-order mark that the compile skips is no part of the header either.
    if (std::strncmp(check.line, BYTE_ORDER_MARK, 3) == 0 && check.line_length >= 3) {
        check.line_length -= 3;
        std::memmove(check.line, check.line + 3, static_cast<size_t>(check.line_length) + 1);
    }
    static char reason[128];
    if (!nodelist_check_passes(&check, reason, sizeof reason)) fail_with(name, reason);
}

// A UTF-8 byte-order mark, which an editor may put before the first line, would hide the
// header and the first line's keyword; it is taken off the stream, positions still counting
// its bytes.
void skip_byte_order_mark(TextStream* input, const char* name, bool quiet) {
    char mark[4];
    if (text_peek(input, mark, 3) != 3 || std::strncmp(mark, BYTE_ORDER_MARK, 3) != 0) return;
    text_read_line(input, mark, sizeof mark);
    if (quiet)
        std::fprintf(stderr, "ListBuild: %s: warning: a UTF-8 byte-order mark before the first "
                             "line, skipped\n", name);
    else
        std::printf("Skipped a UTF-8 byte-order mark before the first line of %s\n", name);
}

} // namespace

const char* list_input_open(ListSource* source, const char* argument,
                            const CompilerSettings* settings) {
    const char* name = argument;
    TextStream* input = &source->input;
    PackedMember* member = &source->member;
    packed_set_limit(unpack_limit_setting(std::getenv("LISTBUILD_UNPACK_LIMIT")));
    // A member's size is counted where the archive does not give it: the progress figure
    // needs it, and a list past 2 GiB is refused before its compile, quiet or not.
    int result = list_open_newest(input, member, argument, source->found, &name, true);
    if (name != argument && !settings->quiet) std::printf("Newest list: %s\n", name);
    refuse_failed_open(result, name, input, member, settings->quiet);
    refuse_unusable_list(input, name, member);
    skip_byte_order_mark(input, name, settings->quiet);
    if (settings->check_crc) check_crc(name, settings->quiet);
    source->name = name;
    return name;
}

void list_input_close(ListSource* source) {
    if (source->input.failed) list_read_failed(&source->input, source->name, &source->member);
    if (!list_close(&source->input, &source->member)) fail_with(source->name, source->member.reason);
}

void list_read_failed(const TextStream* input, const char* name, const PackedMember* packed) {
    if (packed->archive != nullptr && packed->reason[0] != '\0') fail_with(name, packed->reason);
    listbuild_fail("\nUnable to read %s\n", name, name, std::strerror(input->error));
}
