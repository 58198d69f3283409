// ListPatch's run: the command line; the old list and the difference opened, plain or packed,
// or the newest of a name when no file has the name given; the new list written to a
// temporary file beside its place, read back for the CRC that its header gives, and renamed
// into place only when the two agree. A run that fails or is stopped leaves no new file.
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

constexpr char VERSION_LINE[] =
    "ListPatch v1.01 - Karvel NodeList Patcher - Copyright (C) 2026 the node tools authors\n";

constexpr char TEMPORARY_NAME[] = "ListPatch.Tmp";
constexpr unsigned char CTRL_Z = 0x1A;

TextStream old_stream, difference_stream, output;
PackedMember old_member, difference_member, checked;
NodelistCheck check;
char old_found[LIST_PATH_SIZE], difference_found[LIST_PATH_SIZE];
char temporary[LIST_PATH_SIZE], target[LIST_PATH_SIZE];
// Set while the temporary file may be there and is this run's to remove.
volatile sig_atomic_t temporary_owned = 0;

// Only an unlink of a fixed name: this also runs inside a signal handler.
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

// Reads the new list back: its CRC must be the one its header gives. Returns the header.
NodelistHeader check_new_list(const char* difference_name) {
    int result = list_check(temporary, &checked, &check);
    if (result != LIST_OPENED) listpatch_fail(temporary, nullptr);
    NodelistHeader header;
    if (!nodelist_check_header(&check, &header))
        listpatch_fail(difference_name,
                       "makes a list without a nodelist header to check its CRC against");
    return header;
}

void print_usage() {
    for (const char* text : USAGE)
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

int listpatch_run(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        print_usage();
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs(VERSION_LINE, stdout);
        return 0;
    }
    if (argc != 3 && argc != 4) {
        print_usage();
        return 1;
    }
    const char* old_name = open_input(&old_stream, &old_member, argv[1], old_found);
    const char* difference_name =
        open_input(&difference_stream, &difference_member, argv[2], difference_found);
    const char* new_name = argc == 4 ? argv[3] : nullptr;

    // Beside the new list, so that the rename stays inside one file system.
    const char* place = new_name != nullptr ? new_name : old_name;
    std::snprintf(temporary, sizeof temporary, "%.*s%s", folder_length(place), place,
                  TEMPORARY_NAME);
    signal_guard_arm(discard_temporary);
    temporary_owned = 1;
    // A run killed part way left its temporary file: it goes.
    std::remove(temporary);
    if (!text_open(&output, temporary, "w+t")) listpatch_fail(temporary, nullptr);

    PatchInput old_list = {&old_stream, old_name, &old_member};
    PatchInput difference = {&difference_stream, difference_name, &difference_member};
    PatchCounts counts;
    patch_apply(&old_list, &difference, &output, &counts);
    const char end_mark = static_cast<char>(CTRL_Z);
    text_write(&output, &end_mark, 1);
    if (text_close(&output) != 0) listpatch_fail(temporary, std::strerror(output.error));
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
    if (file_sync(temporary) != 0) listpatch_fail(temporary, nullptr);
    // A signal now would leave the rename undone with the file already gone.
    signal_guard_hold();
    bool placed = file_replace(temporary, target) == 0;
    if (placed) temporary_owned = 0;
    signal_guard_release();
    if (!placed) listpatch_fail(target, nullptr);
    if (host_sync_folder(target) != 0)
        listpatch_fail(target, "in place, but its folder could not be flushed to disk");
    std::printf("%s made from %s and %s: %ld lines copied, %ld added, %ld deleted; CRC %05u "
                "checked\n",
                target, old_name, difference_name, static_cast<long>(counts.copied),
                static_cast<long>(counts.added), static_cast<long>(counts.deleted),
                static_cast<unsigned>(header.crc));
    return 0;
}
