// AddrFind's run: which query the command line asks for, the usage and banner texts, and
// the order in which the database files (and under -v and -f the entry files) are opened and
// closed, under the shared lock that keeps ListBuild from putting a new database in place half
// way through the opening.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "addrfind/addrfind.h"
#include "common/text_util.h"
#include "platform/file_lock.h"
#include "platform/file_ops.h"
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
// Where the database lives when -d does not say.
constexpr char FOLDER_VARIABLE[] = "KARVEL_NODEDB";

// ListBuild renames its new files in place while it holds the database range exclusively, so
// holding it shared while they open gives the old or the new database, never a mix. Returns
// the lock file's handle with the range held, NO_LOCK_FILE where none exists (no ListBuild
// that locks has run here), or LOCK_FAILED after the message.
int lock_database() {
    int handle = lock_file_open(LOCK_NAME, false);
    if (handle == LOCK_FILE_NOT_REGULAR) {
        // A pipe would hold every query; a link might lead to a file anyone can lock.
        addrfind_report(&lookup, LOCK_NAME, "not a regular file",
                        "\n%s is not a regular file (a link, a pipe or a folder)\n", LOCK_NAME);
        return LOCK_FAILED;
    }
    if (handle < 0) {
        if (errno == ENOENT) return NO_LOCK_FILE;
        addrfind_report(&lookup, LOCK_NAME, nullptr, "\nUnable to open %s\n", LOCK_NAME);
        return LOCK_FAILED;
    }
    if (lock_file_take(handle, LOCK_RANGE_DATABASE, false, true) != 0) {
        int error = errno;
        host_close(handle);
        errno = error;
        addrfind_report(&lookup, LOCK_NAME, nullptr, "\nUnable to lock %s\n", LOCK_NAME);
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
    if (lookup.has_zone_index) index_close(&lookup.zone_index);
}

const char* folder_shown = ".";

// Under -q an engine failure is reported as the other failures are, on standard error.
[[noreturn]] void report_index_failure(int code, int32_t number) {
    int error = errno;
    if (code == 0 && error == ENOENT && std::strcmp(lookup.index_in_use, "Nodes.NDX") == 0) {
        std::fprintf(stderr, "AddrFind: no node database in %s\n", folder_shown);
    } else if (code == 1) {
        std::fprintf(stderr, "AddrFind: %s: unreadable or damaged at byte %ld\n",
                     lookup.index_in_use, static_cast<long>(number));
    } else {
        std::fprintf(stderr, "AddrFind: %s: %s\n", lookup.index_in_use, std::strerror(error));
    }
    std::exit(1);
}

void open_index(const char* name, IndexDesc* desc, int16_t duplicates) {
    lookup.index_in_use = name;
    index_open(name, desc, duplicates);
}

// The words in front of the query: -q, -v, -d folder and -f flag, each an exact word, in any
// order.
int read_options(int argc, char** argv, const char** folder, const char** flag) {
    int first = 1;
    for (;;) {
        if (first < argc && std::strcmp(argv[first], "-q") == 0) {
            lookup.quiet = 1;
            ++first;
        } else if (first < argc && std::strcmp(argv[first], "-v") == 0) {
            lookup.verbose = 1;
            ++first;
        } else if (first + 1 < argc && std::strcmp(argv[first], "-d") == 0) {
            *folder = argv[first + 1];
            first += 2;
        } else if (first + 1 < argc && std::strcmp(argv[first], "-f") == 0) {
            *flag = argv[first + 1];
            first += 2;
        } else {
            return first;
        }
    }
}

// A name typed as several words ("ward dossche") is one name with blanks between them.
char* joined_name(int argc, char** argv, int first) {
    static char name[LINE_SIZE * 4];
    size_t used = 0;
    for (int i = first; i < argc && used < sizeof name - 1; ++i) {
        int length = std::snprintf(name + used, sizeof name - used, "%s%s", i > first ? " " : "",
                                   argv[i]);
        if (length < 0) break;
        used += static_cast<size_t>(length);
        if (used >= sizeof name) used = sizeof name - 1;
    }
    name[used] = '\0';
    return name;
}

} // namespace

void addrfind_report(const NodeLookup* lookup, const char* file, const char* reason,
                     const char* format, ...) {
    int error = errno;
    if (lookup->quiet) {
        std::fprintf(stderr, "AddrFind: %s: %s\n", file, reason ? reason : std::strerror(error));
        return;
    }
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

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
    lookup.quiet = 0;
    lookup.verbose = 0;
    const char* folder = nullptr;
    const char* flag = nullptr;
    int first = read_options(argc, argv, &folder, &flag);
    // A flag query takes at most the front of an address to look within.
    int16_t prefix[4] = {0, 0, 0, 0};
    int prefix_parts = 0;
    if (flag != nullptr && first < argc) {
        if (argc - first == 1) prefix_parts = fidonet_prefix_read(argv[first], prefix);
        if (prefix_parts == 0) {
            print_usage();
            return 1;
        }
    }
    // One argument with a colon is an address as sysops write it; a first argument whose
    // value is 0, or a multiple of 65536, counts as a name: the numeric test is 16-bit.
    int16_t fidonet[4];
    bool colon = flag == nullptr && first < argc && std::strchr(argv[first], ':') != nullptr;
    if (colon && !fidonet_address_read(argv[first], fidonet)) {
        print_usage();
        return 1;
    }
    bool numeric = flag == nullptr && !colon && first < argc && decimal_value(argv[first]) != 0;
    if (flag == nullptr && (first >= argc || (numeric && argc - first < 3))) {
        print_usage();
        return 1;
    }

    if (folder == nullptr) folder = std::getenv(FOLDER_VARIABLE);
    if (folder != nullptr && folder[0] != '\0') {
        folder_shown = folder;
        if (dir_enter(folder) != 0) {
            addrfind_report(&lookup, folder, nullptr, "\nUnable to open the folder %s\n", folder);
            return 1;
        }
    }
    // A handler set before (a fuzzer's) stays in charge.
    if (lookup.quiet && index_fail_handler == nullptr) index_fail_handler = report_index_failure;
    // A database the user may read but not write (the mailer's, mode 0644) is still read.
    host_open_may_read_only();

    // An engine failure while the lock is held ends the program, and the system drops it.
    int lock = lock_database();
    if (lock == LOCK_FAILED) return 1;
    open_index("Nodes.NDX", &lookup.name_index, 1);
    open_index("Nodes.ADX", &lookup.address_index, 0);
    lookup.has_zone_index = file_exists("Nodes.ZDX");
    if (lookup.has_zone_index) open_index("Nodes.ZDX", &lookup.zone_index, 0);
    bool data_open = text_open(&lookup.data_file, "Nodes.Dat", "r+t");
    int open_error = errno;
    // The entries are read only under -v and -f; they open while the lock holds the database.
    bool entries = lookup.verbose || flag != nullptr;
    bool entries_open = !data_open || !entries || entry_files_open(&lookup);
    unlock_database(lock);
    if (!data_open) {
        errno = open_error;
        addrfind_report(&lookup, "Nodes.Dat", nullptr, "\nUnable to open Nodes.Dat\n");
        close_indexes();
        return 1;
    }
    if (!entries_open) {
        text_close(&lookup.data_file);
        close_indexes();
        return 1;
    }
    if (!lookup.quiet) std::printf("\n%s\nCompiled: %s @ %s\n\n", TITLE, __DATE__, __TIME__);

    int status;
    if (flag != nullptr)
        status = flag_query(&lookup, flag, prefix, prefix_parts);
    else if (colon)
        status = fidonet_query(&lookup, fidonet);
    else if (numeric)
        status = address_query(&lookup, std::span<char* const>(argv + first, argc - first));
    else
        status = name_query(&lookup, joined_name(argc, argv, first));

    if (entries) entry_files_close(&lookup);
    text_close(&lookup.data_file);
    close_indexes();
    if (index_fail_handler == report_index_failure) index_fail_handler = nullptr;
    return status;
}
