// ListPatch's run: the command line; the old list and the difference opened, plain or packed,
// or the newest of a name when no file has the name given; the new list written to a
// temporary file of this run's own beside its place, read back through the same handle for the
// CRC that its header gives, and renamed into place only when the two agree. A run that fails
// or is stopped leaves no new file, and removes no file it did not create: runs in one folder
// at once never meet.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/list_file.h"
#include "listpatch/listpatch.h"
#include "platform/file_ops.h"
#include "platform/host_file.h"
#include "platform/signal_guard.h"

namespace {

constexpr const char* USAGE[] = {
    "\nUsage: ListPatch <old_list> <difference> [<new_list>]\n",
    "\nWhere: old_list is last week's nodelist",
    "\n       difference is this week's nodelist difference (NODEDIFF)",
    "\n       new_list is the nodelist to write (by default the old list's",
    "\n       name with the day number of the new list)\n",
    "\n       A name that no file has means the newest file of that name",
    "\n       with a day number (NODELIST.362) or a packed one (NODELIST.Z62).\n",
    "\nExample:\n",
    "\n       listpatch nodelist.362 nodediff.003",
    "\n       writes nodelist.003 and checks its CRC\n",
};

// The whole usage, for --help; the short text above stays what a wrong command line prints.
constexpr const char* HELP[] = {
    "\nUsage: ListPatch <old_list> <difference> [<new_list>]",
    "\n       ListPatch --help | -h | --version\n",
    "\nWhere: old_list is last week's nodelist",
    "\n       difference is this week's nodelist difference (NODEDIFF)",
    "\n       new_list is the nodelist to write (by default the old list's",
    "\n       name with the day number of the new list)\n",
    "\n       Either input may be packed (ZIP, RAR, 7z, LHA or gzip).",
    "\n       A name that no file has means the newest file of that name",
    "\n       with a day number (NODELIST.362) or a packed one (NODELIST.Z62).",
    "\n       The new list is kept only when its CRC matches its header.\n",
    "\nOptions, as the only argument:\n",
    "\n       --help, -h  prints this text",
    "\n       --version   prints the version line\n",
    "\nExit status: 0 the new list is in place and checked; 1 it is not, or",
    "\n       its folder could not be flushed to disk after the rename\n",
    "\nExamples:\n",
    "\n       ListPatch nodelist.362 nodediff.003",
    "\n       writes nodelist.003 and checks its CRC\n",
    "\n       ListPatch nodelist.362 NODEDIFF.Z03 week.lst",
    "\n       applies the zipped difference and writes week.lst\n",
    "\n       ListPatch NODELIST NODEDIFF",
    "\n       applies the newest difference to the newest list\n",
    "\nSee ListPatch(1)\n",
};

constexpr char VERSION_LINE[] =
    "ListPatch v1.01 - Karvel NodeList Patcher - Copyright (C) 2026 the node tools authors\n";

// The X's become a name of this run's own.
constexpr char TEMPORARY_NAME[] = "ListPatch.XXXXXX";
constexpr unsigned char CTRL_Z = 0x1A;

TextStream old_stream, difference_stream, output;
PackedMember old_member, difference_member;
NodelistCheck check;
char old_found[LIST_PATH_SIZE], difference_found[LIST_PATH_SIZE];
char temporary[LIST_PATH_SIZE], target[LIST_PATH_SIZE];
// Set while the temporary file may be there and is this run's to remove.
volatile sig_atomic_t temporary_owned = 0;

// Only an unlink of a name set before the file was marked as this run's: this also runs inside
// a signal handler.
void discard_temporary() {
    if (!temporary_owned) return;
    temporary_owned = 0;
    std::remove(temporary);
}

const char* open_input(TextStream* stream, PackedMember* member, const char* argument,
                       char* found) {
    const char* name = argument;
    int result = list_open_newest(stream, member, argument, found, &name, false);
    if (result == LIST_OPEN_FAILED) listpatch_fail(name, nullptr);
    if (result == LIST_READ_FAILED) listpatch_fail(name, std::strerror(stream->error));
    if (result == LIST_UNPACK_FAILED) listpatch_fail(name, member->reason);
    if (member->format != nullptr && !member->format->readable) {
        static char reason[96];
        std::snprintf(reason, sizeof reason, "%s, which ListPatch cannot read: unpack it first",
                      member->format->described);
        listpatch_fail(name, reason);
    }
    return name;
}

// The folder part of path, with its slash: "" for a bare name.
int folder_length(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? static_cast<int>(slash - path + 1) : 0;
}

// path's own name with its extension replaced, or given, by the day number.
void name_by_day(char* name, const char* path, int day_number) {
    const char* base = path + folder_length(path);
    const char* dot = std::strrchr(base, '.');
    int kept = static_cast<int>(dot != nullptr ? dot - path : std::strlen(path));
    int length = std::snprintf(name, LIST_PATH_SIZE, "%.*s.%03d", kept, path, day_number);
    if (length < 0 || length >= LIST_PATH_SIZE) listpatch_fail(path, "name too long");
}

// The folder part of path for a message: "." for a bare name.
const char* folder_name(const char* path) {
    static char folder[LIST_PATH_SIZE];
    int length = folder_length(path);
    if (length == 0) return ".";
    // The slash goes, unless it is the root itself.
    std::snprintf(folder, sizeof folder, "%.*s", length > 1 ? length - 1 : length, path);
    return folder;
}

// Creates this run's temporary file beside the new list's place, so that the rename stays
// inside one file system, and opens output on it.
void create_temporary(const char* place) {
    int length = std::snprintf(temporary, sizeof temporary, "%.*s%s", folder_length(place), place,
                               TEMPORARY_NAME);
    if (length < 0 || length >= static_cast<int>(sizeof temporary))
        listpatch_fail(place, "name too long");
    signal_guard_arm(discard_temporary);
    // A signal between the create and the mark would leave the file behind.
    signal_guard_hold();
    int handle = file_create_unique(temporary);
    if (handle >= 0) temporary_owned = 1;
    int error = errno;
    signal_guard_release();
    if (handle < 0) {
        static char reason[160];
        std::snprintf(reason, sizeof reason, "cannot create the new list's temporary file: %s",
                      std::strerror(error));
        listpatch_fail(folder_name(place), reason);
    }
    text_open_handle(&output, handle);
}

// Reads the new list back through its own handle, never by its name, which another program
// could give to another file: its CRC must be the one its header gives. Returns the header.
NodelistHeader check_new_list(const char* difference_name) {
    nodelist_check_begin(&check);
    static unsigned char block[TEXT_BUFFER_SIZE];
    for (int32_t offset = 0; !check.ended;) {
        int32_t got = host_read_at(output.handle, offset, block, sizeof block);
        if (got < 0) listpatch_fail(temporary, nullptr);
        if (got == 0) break;
        nodelist_check_feed(&check, block, got);
        offset += got;
    }
    NodelistHeader header;
    if (!nodelist_check_header(&check, &header))
        listpatch_fail(difference_name,
                       "makes a list without a nodelist header to check its CRC against");
    return header;
}

template <size_t N> void print_lines(const char* const (&lines)[N]) {
    for (const char* text : lines)
        std::fputs(text, stdout);
}

} // namespace

void listpatch_fail(const char* file, const char* reason) {
    int error = errno;
    std::fprintf(stderr, "ListPatch: %s: %s\n", file,
                 reason != nullptr ? reason : std::strerror(error));
    discard_temporary();
    std::exit(1);
}

void listpatch_make(const char* old_argument, const char* difference_argument, const char* new_name,
                    PatchMade* made) {
    const char* old_name = open_input(&old_stream, &old_member, old_argument, old_found);
    const char* difference_name =
        open_input(&difference_stream, &difference_member, difference_argument, difference_found);

    create_temporary(new_name != nullptr ? new_name : old_name);

    PatchInput old_list = {&old_stream, old_name, &old_member};
    PatchInput difference = {&difference_stream, difference_name, &difference_member};
    *made = PatchMade{};
    made->old_name = old_name;
    made->difference_name = difference_name;
    if (!patch_apply(&old_list, &difference, &output, &made->counts)) {
        made->already = 1;
        list_close(&old_stream, &old_member);
        list_close(&difference_stream, &difference_member);
        text_close(&output);
        discard_temporary();
        return;
    }
    const char end_mark = static_cast<char>(CTRL_Z);
    text_write(&output, &end_mark, 1);
    if (text_flush(&output) != 0) listpatch_fail(temporary, std::strerror(output.error));
    if (!list_close(&old_stream, &old_member)) listpatch_fail(old_name, old_member.reason);
    if (!list_close(&difference_stream, &difference_member))
        listpatch_fail(difference_name, difference_member.reason);

    NodelistHeader header = check_new_list(difference_name);
    if (new_name != nullptr)
        std::snprintf(target, sizeof target, "%s", new_name);
    else
        name_by_day(target, old_name, header.day_number);
    static char reason[128];
    if (!nodelist_check_passes(&check, reason, sizeof reason)) listpatch_fail(target, reason);
    if (host_sync(output.handle) != 0) listpatch_fail(temporary, nullptr);
    if (text_close(&output) != 0) listpatch_fail(temporary, std::strerror(output.error));
    // A signal now would leave the rename undone with the file already gone.
    signal_guard_hold();
    bool placed = file_replace(temporary, target) == 0;
    if (placed) temporary_owned = 0;
    signal_guard_release();
    if (!placed) listpatch_fail(target, nullptr);
    // The list is whole and in place; only its name may not survive a power cut. Status 1 all the
    // same, so that a caller compiles it only once it is known to be there for good.
    if (host_sync_folder(target) != 0)
        listpatch_fail(target, "in place, but its folder could not be flushed to disk");
    std::snprintf(made->target, sizeof made->target, "%s", target);
    made->crc = header.crc;
}

int listpatch_run(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        print_lines(HELP);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs(VERSION_LINE, stdout);
        return 0;
    }
    if (argc != 3 && argc != 4) {
        print_lines(USAGE);
        return 1;
    }
    PatchMade made;
    listpatch_make(argv[1], argv[2], argc == 4 ? argv[3] : nullptr, &made);
    if (made.already) {
        std::printf("%s already applied: %s is the list it makes\n", made.difference_name,
                    made.old_name);
        return 0;
    }
    std::printf("%s made from %s and %s: %ld lines copied, %ld added, %ld deleted; CRC %05u "
                "checked\n",
                made.target, made.old_name, made.difference_name,
                static_cast<long>(made.counts.copied), static_cast<long>(made.counts.added),
                static_cast<long>(made.counts.deleted), static_cast<unsigned>(made.crc));
    return 0;
}
