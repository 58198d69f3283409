// AddrFind's run: which query the command line asks for, the usage and banner texts, and
// the order in which the database files are opened and closed, under the shared lock that
// keeps ListBuild from putting a new database in place half way through the opening.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "addrfind/addrfind.h"
#include "common/text_util.h"
#include "platform/file_lock.h"
#include "platform/host_file.h"

namespace {

NodeLookup lookup;

constexpr const char* TITLE =
    "AddrFind v1.01 - Karvel NodeList Scanner - Copyright (C) 2026 the node tools authors\n";

void print_usage() {
    std::fputs("\nUsage: AddrFind zone net node [point]\n", stdout);
    std::fputs("         - reports the name associated with the supplied address\n", stdout);
    std::fputs("           (if point not supplied it defaults to 0)\n\n", stdout);
    std::fputs("       AddrFind first_last\n", stdout);
    std::fputs("         - reports the address(es) associated with the supplied name\n", stdout);
}

constexpr char LOCK_NAME[] = "Nodes.Lck";
constexpr int NO_LOCK_FILE = -1;
constexpr int LOCK_FAILED = -2;

// ListBuild renames its three new files in place while it holds the database range
// exclusively, so holding it shared while they open gives the old or the new database, never
// a mix. Returns the lock file's handle with the range held, NO_LOCK_FILE where none exists
// (no ListBuild that locks has run here), or LOCK_FAILED after the message.
int lock_database() {
    int handle = lock_file_open(LOCK_NAME, false);
    if (handle < 0) {
        if (errno == ENOENT) return NO_LOCK_FILE;
        std::printf("\nUnable to open %s\n", LOCK_NAME);
        return LOCK_FAILED;
    }
    if (lock_file_take(handle, LOCK_RANGE_DATABASE, false, true) != 0) {
        host_close(handle);
        std::printf("\nUnable to lock %s\n", LOCK_NAME);
        return LOCK_FAILED;
    }
    return handle;
}

// Once the files are open a rebuild may replace them: the open handles keep the old ones.
void unlock_database(int handle) {
    if (handle < 0) return;
    lock_file_release(handle, LOCK_RANGE_DATABASE);
    // Nothing was written through the handle, so a failed close loses nothing.
    host_close(handle);
}

void close_indexes() {
    index_close(&lookup.name_index);
    index_close(&lookup.address_index);
}

} // namespace

int addrfind_run(int argc, char** argv) {
    // No name begins with "--", so these words can never shadow a name query.
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        print_usage();
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs(TITLE, stdout);
        return 0;
    }
    // A value of 0, or a multiple of 65536, counts as a name: the numeric test is 16-bit.
    bool numeric = argc > 1 && decimal_value(argv[1]) != 0;
    if (argc < 2 || (numeric && argc < 4)) {
        print_usage();
        return 1;
    }

    // An engine failure while the lock is held ends the program, and the system drops it.
    int lock = lock_database();
    if (lock == LOCK_FAILED) return 1;
    index_open("Nodes.NDX", &lookup.name_index, 1);
    index_open("Nodes.ADX", &lookup.address_index, 0);
    bool data_open = text_open(&lookup.data_file, "Nodes.Dat", "r+t");
    unlock_database(lock);
    if (!data_open) {
        std::printf("\nUnable to open Nodes.Dat\n");
        close_indexes();
        return 1;
    }
    std::printf("\n%s\nCompiled: %s @ %s\n\n", TITLE, __DATE__, __TIME__);

    int status = numeric ? address_query(&lookup, std::span<char* const>(argv + 1, argc - 1))
                         : name_query(&lookup, argv[1]);

    text_close(&lookup.data_file);
    close_indexes();
    return status;
}
