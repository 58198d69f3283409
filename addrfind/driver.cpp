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

// The usage text of a command line that asks for no query: under -q on standard error, so that
// standard output stays empty.
void print_usage() {
    std::FILE* out = lookup.quiet ? stderr : stdout;
    std::fputs("\nUsage: AddrFind zone net node [point]\n", out);
    std::fputs("         - reports the name associated with the supplied address\n", out);
    std::fputs("           (if point not supplied it defaults to 0)\n\n", out);
    std::fputs("       AddrFind first_last\n", out);
    std::fputs("         - reports the address(es) associated with the supplied name\n", out);
}

constexpr const char* HELP[] = {
    "Usage: AddrFind [options] zone net node [point]\n",
    "       AddrFind [options] zone:net[/node[.point]][@domain]\n",
    "       AddrFind [options] net/node[.point][@domain]\n",
    "       AddrFind [options] first_last [word ...]\n",
    "       AddrFind [options] start*\n",
    "       AddrFind [options] !macro\n",
    "       AddrFind [options] -f flag [zone[:net[/node[.point]]]]\n",
    "       AddrFind --help | -h | --version\n",
    "\n",
    "Answers one query against the node database that ListBuild compiled.\n",
    "The options go before or after the query; -- ends them.\n",
    "\n",
    "  -q          quiet: one tab-separated line per answer, nothing when not found,\n",
    "              each error one line on standard error\n",
    "  -v          each answer's whole nodelist entry, field by field\n",
    "  -d folder   the database's folder (else $KARVEL_NODEDB, else the current one)\n",
    "  -f flag     the nodes whose flags include flag, within the address given\n",
    "\n",
    "Exit status: 0 found, 2 not found, 1 usage error or failure.\n",
    "\n",
    "Examples:\n",
    "  AddrFind 1 250 664             the name at 1:250/664 (point 0)\n",
    "  AddrFind 2:5020/1              the name at 2:5020/1, as sysops write it\n",
    "  AddrFind 5020/1                the name at 5020/1 in the database's own zone\n",
    "  AddrFind john_doe              the addresses of John Doe\n",
    "  AddrFind 'john*'               every name that begins with JOHN\n",
    "  AddrFind '!boss'               the macro !BOSS\n",
    "  AddrFind -f IBN 2:5020         the nodes of net 2:5020 that take binkp\n",
    "  AddrFind -q -v 2:5020/1        the answer and its entry, for a script\n",
    "  AddrFind -d /var/lib/fido john_doe   the database of that folder\n",
    "\n",
    "See AddrFind(1).\n",
};

void print_help() {
    for (const char* text : HELP)
        std::fputs(text, stdout);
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

// The indexes were only read, so a failed close after the answer fails nothing.
void close_indexes() {
    index_release(&lookup.name_index);
    index_release(&lookup.address_index);
    if (lookup.has_zone_index) index_release(&lookup.zone_index);
}

// The folder the database files are opened in, once it is entered: messages name them in it.
const char* database_folder = nullptr;

const char* shown_name(const char* name) {
    static char text[LINE_SIZE * 4];
    return text_in_folder(text, sizeof text, database_folder, name);
}

// Under -q an engine failure is reported as the other failures are, on standard error.
[[noreturn]] void report_index_failure(int code, int32_t number) {
    int error = errno;
    const char* name = shown_name(lookup.index_in_use);
    if (code == 1)
        std::fprintf(stderr, "AddrFind: %s: unreadable or damaged at byte %ld\n", name,
                     static_cast<long>(number));
    else
        std::fprintf(stderr, "AddrFind: %s: %s\n", name, std::strerror(error));
    std::exit(1);
}

// None of the three files in the folder: the user stands in the wrong one, or has not compiled
// a list yet. A database that lacks only some of them is damaged, and said so by its file.
bool database_missing(const char* folder) {
    for (const char* name : {"Nodes.Dat", "Nodes.NDX", "Nodes.ADX"})
        if (file_exists(name) || errno != ENOENT) return false;
    std::fprintf(lookup.quiet ? stderr : stdout, "%sNo node database in %s (run ListBuild there, or give -d)\n",
                 lookup.quiet ? "AddrFind: " : "\n", folder);
    return true;
}

void open_index(const char* name, IndexDesc* desc, int16_t duplicates) {
    lookup.index_in_use = name;
    index_open(name, desc, duplicates);
}

// What the command line asks for besides a query.
enum OptionsRead : int {
    OPTIONS_QUERY,
    OPTIONS_HELP,
    OPTIONS_VERSION,
    OPTIONS_WRONG,
};

// The options -q, -v, -d folder and -f flag, each an exact word, before, between or after the
// query's words; "--" ends them. The query's words are moved, in their order, to argv[1] on,
// and *last is the index of the last. A word that only looks like an option is taken whole:
// the value of -d and -f is the word after it, whatever it is.
int read_options(int argc, char** argv, int* last, const char** folder, const char** flag) {
    int result = OPTIONS_QUERY;
    const char* wrong = nullptr;
    const char* problem = nullptr;
    int words = 0;
    bool ended = false;
    for (int i = 1; i < argc; ++i) {
        char* word = argv[i];
        if (ended || !text_is_option(word)) {
            argv[++words] = word;
        } else if (std::strcmp(word, "--") == 0) {
            ended = true;
        } else if (std::strcmp(word, "-q") == 0) {
            lookup.quiet = 1;
        } else if (std::strcmp(word, "-v") == 0) {
            lookup.verbose = 1;
        } else if (std::strcmp(word, "-d") == 0 || std::strcmp(word, "-f") == 0) {
            bool is_folder = word[1] == 'd';
            if (i + 1 < argc) {
                *(is_folder ? folder : flag) = argv[++i];
            } else if (wrong == nullptr) {
                wrong = word;
                problem = is_folder ? "names no folder" : "names no flag";
            }
        } else if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0) {
            if (result == OPTIONS_QUERY) result = OPTIONS_HELP;
        } else if (std::strcmp(word, "--version") == 0) {
            if (result == OPTIONS_QUERY) result = OPTIONS_VERSION;
        } else if (wrong == nullptr) {
            wrong = word;
            problem = "unknown option";
        }
    }
    *last = words;
    if (result != OPTIONS_QUERY) return result;
    if (wrong == nullptr) return OPTIONS_QUERY;
    if (lookup.quiet)
        std::fprintf(stderr, "AddrFind: %s: %s\n", wrong, problem);
    else
        std::printf("\n%s: %s\n", wrong, problem);
    print_usage();
    return OPTIONS_WRONG;
}

// A name typed as several words ("ward dossche") is one name with blanks between them.
char* joined_name(int last, char** argv, int first) {
    static char name[LINE_SIZE * 4];
    size_t used = 0;
    for (int i = first; i <= last && used < sizeof name - 1; ++i) {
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
        std::fprintf(stderr, "AddrFind: %s: %s\n", shown_name(file),
                     reason ? reason : std::strerror(error));
        return;
    }
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

namespace {

// What the command line asks, read once and put to each database in turn.
struct QueryPlan {
    char** argv;
    int first;
    int count;
    int last;
    const char* flag;
    int16_t prefix[4]; // of a flag query
    int prefix_parts;
    int16_t fidonet[4];
    bool colon;
    bool own_zone;
    bool numeric;
    const char* domain; // typed behind an address's "@"; null for none
};

// A domain typed against a database of another: the answer is not this database's to give.
bool domain_refused(const QueryPlan* plan, const DatabaseFacts* facts) {
    if (plan->domain == nullptr || facts->domain[0] == '\0') return false;
    if (text_equal_folded(plan->domain, facts->domain, std::strlen(facts->domain) + 1))
        return false;
    const char* typed = plan->argv[plan->first];
    std::FILE* out = lookup.quiet ? stderr : stdout;
    if (database_folder != nullptr)
        std::fprintf(out, "%s%s: the database in %s is %s's\n", lookup.quiet ? "AddrFind: " : "\n",
                     typed, database_folder, facts->domain);
    else
        std::fprintf(out, "%s%s: this database is %s's\n", lookup.quiet ? "AddrFind: " : "\n",
                     typed, facts->domain);
    return true;
}

// Opens the database in folder (null: the current one), answers the plan from it and closes
// every file again, so that the engine holds nothing of it afterwards.
int ask_database(const QueryPlan* plan, const char* folder) {
    bool folder_given = folder != nullptr && folder[0] != '\0';
    database_folder = nullptr;
    if (folder_given) {
        if (dir_enter(folder) != 0) {
            addrfind_report(&lookup, folder, nullptr, "\nUnable to open the folder %s\n", folder);
            return 1;
        }
        database_folder = folder;
    }
    if (database_missing(folder_given ? folder : ".")) return 1;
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
    bool entries = lookup.verbose || plan->flag != nullptr;
    bool entries_open = !data_open || !entries || entry_files_open(&lookup);
    // Read with the other files, so that the zone and the domain are those of the database
    // that answers. Only a form that needs them fails on facts that cannot be read.
    static OwnFacts own;
    own = OwnFacts{};
    bool facts_needed = plan->own_zone || plan->domain != nullptr;
    if (facts_needed || lookup.quiet)
        own.read = database_facts_read(DATABASE_FACTS_NAME, &own.facts, &own.problem);
    if (own.read != FACTS_READ) own.facts.domain[0] = '\0';
    std::memcpy(lookup.domain, own.facts.domain, sizeof lookup.domain);
    unlock_database(lock);
    if (!data_open) {
        errno = open_error;
        addrfind_report(&lookup, "Nodes.Dat", nullptr, "\nUnable to open Nodes.Dat\n");
        close_indexes();
        return 1;
    }
    int16_t fidonet[4];
    std::memcpy(fidonet, plan->fidonet, sizeof fidonet);
    int status = QUERY_FAILED;
    bool ready = entries_open && (!facts_needed || own_facts_readable(&lookup, &own));
    if (ready && domain_refused(plan, &own.facts)) {
        ready = false;
        status = QUERY_NOT_FOUND;
    }
    if (ready && plan->own_zone && !own_zone_take(&lookup, &own, plan->argv[plan->first], fidonet))
        ready = false;
    if (!ready) {
        if (entries_open && entries) entry_files_close(&lookup);
        text_close(&lookup.data_file);
        close_indexes();
        return status;
    }
    if (!lookup.quiet) std::printf("\n%s\nCompiled: %s @ %s\n\n", TITLE, __DATE__, __TIME__);

    if (plan->flag != nullptr)
        status = flag_query(&lookup, plan->flag, plan->prefix, plan->prefix_parts);
    else if (plan->colon || plan->own_zone)
        status = fidonet_query(&lookup, fidonet);
    else if (plan->numeric)
        status = address_query(&lookup, std::span<char* const>(plan->argv + plan->first,
                                                               plan->count));
    else
        status = name_query(&lookup, joined_name(plan->last, plan->argv, plan->first));

    if (entries) entry_files_close(&lookup);
    text_close(&lookup.data_file);
    close_indexes();
    if (index_fail_handler == report_index_failure) index_fail_handler = nullptr;
    return status;
}

} // namespace

int addrfind_run(int argc, char** argv) {
    lookup.quiet = 0;
    lookup.verbose = 0;
    database_folder = nullptr;
    const char* folder = nullptr;
    QueryPlan plan{};
    plan.argv = argv;
    switch (read_options(argc, argv, &plan.last, &folder, &plan.flag)) {
    case OPTIONS_HELP:
        print_help();
        return 0;
    case OPTIONS_VERSION:
        std::fputs(TITLE, stdout);
        return 0;
    case OPTIONS_WRONG:
        return 1;
    default:
        break;
    }
    plan.first = 1;
    plan.count = plan.last;
    const int first = plan.first;
    const int count = plan.count;
    // A flag query takes at most the front of an address to look within.
    if (plan.flag != nullptr && count > 0) {
        if (count == 1) plan.prefix_parts = fidonet_prefix_read(argv[first], plan.prefix);
        if (plan.prefix_parts == 0) {
            print_usage();
            return 1;
        }
    }
    // One argument with a colon is an address as sysops write it; a first argument whose
    // value is 0, or a multiple of 65536, counts as a name: the numeric test is 16-bit.
    plan.colon = plan.flag == nullptr && count > 0 && std::strchr(argv[first], ':') != nullptr;
    if (plan.colon && !fidonet_address_read(argv[first], plan.fidonet)) {
        print_usage();
        return 1;
    }
    // net/node alone takes the zone from the database, once it is open.
    plan.own_zone = plan.flag == nullptr && !plan.colon && count == 1 &&
                    own_zone_address_read(argv[first], plan.fidonet);
    plan.numeric = plan.flag == nullptr && !plan.colon && !plan.own_zone && count > 0 &&
                   decimal_value(argv[first]) != 0;
    if (plan.flag == nullptr && (count == 0 || (plan.numeric && count < 3))) {
        print_usage();
        return 1;
    }
    if (plan.colon || plan.own_zone || plan.prefix_parts > 0)
        plan.domain = address_domain(argv[first]);

    if (folder == nullptr) folder = std::getenv(FOLDER_VARIABLE);
    return ask_database(&plan, folder);
}
