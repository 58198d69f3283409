// AddrFind's run: which query the command line asks for, the usage and banner texts, and
// the order in which the database files (and under -v and -f the entry files) are opened and
// closed, under the shared lock that keeps ListBuild from putting a new database in place half
// way through the opening.
#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "addrfind/addrfind.h"
#include "common/history.h"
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
    std::FILE* out = lookup.quiet ? lookup.err : lookup.out;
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
    "       AddrFind [options] -s word [word ...]\n",
    "       AddrFind [options] --route address\n",
    "       AddrFind [options] --info\n",
    "       AddrFind [options] --binkd [--dns-suffix suffix] [zone[:net[/node]]]\n",
    "       AddrFind [options] --userlist file\n",
    "       AddrFind [options] --history address\n",
    "       AddrFind [options] --changes [yyyy-mm-dd]\n",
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
    "  -s          the records whose operator, system or location holds every word\n",
    "              at a word's start, letter case and accents ignored; under -q\n",
    "              the system, location and rank (1 best, 5 last) follow the name\n",

    "  -C file     the configuration file that names the networks (else\n",
    "              $KARVEL_CONFIG, ~/.config/karvel/nodelists.conf, /etc/karvel/...)\n",
    "  -D domain   ask only that network of the configuration file\n",
    "  --json      each answer as one JSON object per line (JSON Lines, UTF-8);\n",
    "              errors on standard error, as under -q\n",
    "  --route     the address's node, hub, host, region and zone coordinator\n",
    "  --info      the list the database was built from, and what it holds\n",
    "  --history   the address's recorded changes, oldest first\n",
    "  --changes   the changes of the last build, or of the build of that day\n",
    "  --binkd     binkd's node lines of the nodes with IBN, within the address given\n",
    "  --dns-suffix suffix\n",
    "              under --binkd, the host f<node>.n<net>.z<zone>.suffix of a node\n",
    "              with IBN and no host (else it is left out and counted)\n",
    "  --userlist file\n",
    "              writes file as FIDOUSER.LST: every name and address, sorted\n",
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
    "  AddrFind --json -v 2:5020/1    the answer and its entry as JSON\n",
    "  AddrFind --route 2:5020/1      the way a netmail to 2:5020/1 takes\n",
    "  AddrFind --changes            what the last weekly build changed\n",
    "  AddrFind --binkd 2 > nodes.inc   binkd's node lines of zone 2\n",
    "  AddrFind --userlist FIDOUSER.LST the user list of the database\n",
    "  AddrFind -d /var/lib/fido john_doe   the database of that folder\n",
    "\n",
    "See AddrFind(1).\n",
};

void print_help() {
    for (const char* text : HELP)
        std::fputs(text, lookup.out);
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

// The lock file's handle while the database range is held.
int lock_held = -1;

// The indexes open now, for closing them after a failure the engine reports in the middle.
int16_t indexes_open = 0;
IndexDesc* opened[3];

// The indexes were only read, so a failed close after the answer fails nothing.
void close_indexes() {
    for (int16_t i = 0; i < indexes_open; ++i)
        index_release(opened[i]);
    indexes_open = 0;
    // The history, opened with them, closes with them.
    if (lookup.history_file != nullptr) std::fclose(lookup.history_file);
    lookup.history_file = nullptr;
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
        std::fprintf(lookup.err, "AddrFind: %s: unreadable or damaged at byte %ld\n", name,
                     static_cast<long>(number));
    else
        std::fprintf(lookup.err, "AddrFind: %s: %s\n", name, std::strerror(error));
    std::exit(1);
}

// None of the three files in the folder: the user stands in the wrong one, or has not compiled
// a list yet. A database that lacks only some of them is damaged, and said so by its file.
bool database_missing(const char* folder) {
    for (const char* name : {"Nodes.Dat", "Nodes.NDX", "Nodes.ADX"})
        if (file_exists(name) || errno != ENOENT) return false;
    std::fprintf(lookup.quiet ? lookup.err : lookup.out, "%sNo node database in %s (run ListBuild there, or give -d)\n",
                 lookup.quiet ? "AddrFind: " : "\n", folder);
    return true;
}

void open_index(const char* name, IndexDesc* desc, int16_t duplicates) {
    lookup.index_in_use = name;
    // A failed open leaves the handle it had: never one that a file opened since has taken.
    desc->handle = -1;
    opened[indexes_open] = desc;
    index_open(name, desc, duplicates);
    ++indexes_open;
}

// What the command line asks for besides a query.
enum OptionsRead : int {
    OPTIONS_QUERY,
    OPTIONS_HELP,
    OPTIONS_VERSION,
    OPTIONS_WRONG,
};

// The values of the options that take one.
struct OptionValues {
    const char* folder;      // -d
    const char* flag;        // -f
    const char* config;      // -C: the configuration file
    const char* only_domain; // -D: the one section to ask
    bool search;             // -s
    bool route;              // --route
    bool info;               // --info
    bool binkd;              // --binkd
    const char* dns_suffix;  // --dns-suffix
    const char* userlist;    // --userlist
    bool history;            // --history
    bool changes;            // --changes
};

// The options -q, -v, -d folder, -f flag, -C file and -D domain, each an exact word, before,
// between or after the query's words; "--" ends them. The query's words are moved, in their
// order, to argv[1] on, and *last is the index of the last. A word that only looks like an
// option is taken whole: the value of -d, -f, -C and -D is the word after it, whatever it is.
int read_options(int argc, char** argv, int* last, OptionValues* values) {
    struct ValueOption {
        const char* word;
        const char** value;
        const char* problem;
    };
    const ValueOption takes_value[] = {
        {"-d", &values->folder, "names no folder"},
        {"-f", &values->flag, "names no flag"},
        {"-C", &values->config, "names no file"},
        {"-D", &values->only_domain, "names no domain"},
        {"--dns-suffix", &values->dns_suffix, "names no suffix"},
        {"--userlist", &values->userlist, "names no file"},
    };
    // The options that only say yes.
    struct SwitchOption {
        const char* word;
        bool* value;
    };
    const SwitchOption switches[] = {
        {"-s", &values->search},        {"--history", &values->history},
        {"--changes", &values->changes}, {"--route", &values->route},
        {"--info", &values->info},       {"--binkd", &values->binkd},
    };
    int result = OPTIONS_QUERY;
    const char* wrong = nullptr;
    const char* problem = nullptr;
    int words = 0;
    bool ended = false;
    for (int i = 1; i < argc; ++i) {
        char* word = argv[i];
        const ValueOption* option = nullptr;
        for (const ValueOption& known : takes_value)
            if (std::strcmp(word, known.word) == 0) option = &known;
        const SwitchOption* on = nullptr;
        for (const SwitchOption& known : switches)
            if (std::strcmp(word, known.word) == 0) on = &known;
        if (ended || !text_is_option(word)) {
            argv[++words] = word;
        } else if (std::strcmp(word, "--") == 0) {
            ended = true;
        } else if (std::strcmp(word, "-q") == 0) {
            lookup.quiet = 1;
        } else if (std::strcmp(word, "-v") == 0) {
            lookup.verbose = 1;
        } else if (on != nullptr) {
            *on->value = true;
        } else if (std::strcmp(word, "--json") == 0) {
            // JSON lines alone on standard output: every message goes where -q sends it.
            lookup.json = 1;
            lookup.quiet = 1;
        } else if (option != nullptr) {
            if (i + 1 < argc) {
                *option->value = argv[++i];
            } else if (wrong == nullptr) {
                wrong = word;
                problem = option->problem;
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
        std::fprintf(lookup.err, "AddrFind: %s: %s\n", wrong, problem);
    else
        std::fprintf(lookup.out, "\n%s: %s\n", wrong, problem);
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
        std::fprintf(lookup->err, "AddrFind: %s: %s\n", shown_name(file),
                     reason ? reason : std::strerror(error));
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(lookup->out, format, args);
    va_end(args);
}

namespace {

// A domain typed against a database of another: the answer is not this database's to give.
bool domain_refused(const QueryPlan* plan, const char* domain) {
    if (plan->domain == nullptr || domain[0] == '\0') return false;
    if (text_equal_folded(plan->domain, domain, std::strlen(domain) + 1)) return false;
    const char* typed = plan->argv[plan->first];
    std::FILE* out = lookup.quiet ? lookup.err : lookup.out;
    if (database_folder != nullptr)
        std::fprintf(out, "%s%s: the database in %s is %s's\n", lookup.quiet ? "AddrFind: " : "\n",
                     typed, database_folder, domain);
    else
        std::fprintf(out, "%s%s: this database is %s's\n", lookup.quiet ? "AddrFind: " : "\n",
                     typed, domain);
    return true;
}

bool banner_shown = false;
// The run's RunStreams::contained.
bool contained = false;

void print_banner() {
    if (!lookup.quiet && !lookup.json && !banner_shown)
        std::fprintf(lookup.out, "\n%s\nCompiled: %s @ %s\n\n", TITLE, __DATE__, __TIME__);
    banner_shown = true;
}

// What the exports gather over the databases asked.
struct Exported {
    std::vector<UserRecord> users;
    bool utf8; // a database's names are UTF-8
    BinkdTally binkd;
};
Exported exported;

int userlist_query(NodeLookup* at, Exported* into) {
    size_t before = into->users.size();
    if (userlist_collect(at, &into->users) != 0) return QUERY_FAILED;
    into->utf8 = into->utf8 || at->charset == CHARSET_UTF8;
    return into->users.size() > before ? QUERY_FOUND : QUERY_NOT_FOUND;
}

// The lines go out as each database gives them, so that a later failure keeps them.
int binkd_query(NodeLookup* at, const QueryPlan* plan, Exported* into) {
    std::string lines;
    int32_t before = into->binkd.lines;
    int walked =
        binkd_export(at, plan->prefix, plan->prefix_parts, plan->dns_suffix, &lines, &into->binkd);
    std::fwrite(lines.data(), 1, lines.size(), lookup.out);
    if (walked < 0) return QUERY_FAILED;
    return into->binkd.lines > before ? QUERY_FOUND : QUERY_NOT_FOUND;
}

// The exports' own checks of the command line; false after the message. Both print only what
// they export, so every message goes to standard error as under -q.
bool exports_plan(QueryPlan* plan, const OptionValues& values, int count) {
    plan->binkd = values.binkd;
    plan->dns_suffix = values.dns_suffix;
    plan->userlist = values.userlist;
    if (!plan->binkd && plan->userlist == nullptr && plan->dns_suffix == nullptr) return true;
    lookup.quiet = 1;
    if (!plan->binkd && plan->userlist == nullptr) {
        std::fprintf(lookup.err, "AddrFind: --dns-suffix: only with --binkd\n");
        return false;
    }
    bool other = values.flag != nullptr || values.search || values.route || values.info ||
                 values.history || values.changes;
    if (other || (plan->binkd && plan->userlist != nullptr) ||
        (plan->userlist != nullptr && (count > 0 || plan->dns_suffix != nullptr))) {
        std::fprintf(lookup.err, "AddrFind: --binkd and --userlist take no other query\n");
        return false;
    }
    if (plan->dns_suffix != nullptr &&
        (!binkd_host_usable(plan->dns_suffix) || plan->dns_suffix[0] == '[')) {
        std::fprintf(lookup.err, "AddrFind: --dns-suffix %s: not a host name\n", plan->dns_suffix);
        return false;
    }
    // The walk is the flag query's for IBN, with its address front.
    if (plan->binkd) plan->flag = "IBN";
    return true;
}

// After every database: the count of binkd nodes left out, or the user list put in place.
// home is the folder the user stands in, where a relative file name is meant.
int exports_finish(const QueryPlan* plan, int status, int home) {
    if (plan->binkd) {
        if (exported.binkd.hostless > 0)
            std::fprintf(lookup.err,
                         "AddrFind: %ld nodes with IBN left out: no host known "
                         "(--dns-suffix names one)\n",
                         static_cast<long>(exported.binkd.hostless));
        if (exported.binkd.unusable > 0)
            std::fprintf(lookup.err,
                         "AddrFind: %ld nodes with IBN left out: a host or port binkd "
                         "cannot read\n",
                         static_cast<long>(exported.binkd.unusable));
        return status;
    }
    if (status == QUERY_FAILED || exported.users.empty()) return status;
    if (home >= 0 && dir_return(home) != 0) {
        addrfind_report(&lookup, ".", nullptr, "\nUnable to return to the current folder\n");
        return QUERY_FAILED;
    }
    database_folder = nullptr;
    if (userlist_write(plan->userlist, userlist_text(exported.users, exported.utf8)) != 0) {
        addrfind_report(&lookup, plan->userlist, nullptr, "\nUnable to write %s\n",
                        plan->userlist);
        return QUERY_FAILED;
    }
    return QUERY_FOUND;
}

// Opens the database in folder (null: the current one), answers the plan from it and closes
// every file again, so that the engine holds nothing of it afterwards. The configuration file's
// section's domain and charset stand for a database that stores none.
int ask_database(const QueryPlan* plan, const char* folder, const NetworkTarget& target) {
    const char* section_domain = target.domain.c_str();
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
    lock_held = lock;
    // A run left by a fuzzer's jump kept its count; its files are not this run's to close.
    indexes_open = 0;
    opened[0] = nullptr;
    lookup.data_file.handle = -1;
    lookup.entry_text.handle = -1;
    lookup.entry_map = -1;
    open_index("Nodes.NDX", &lookup.name_index, 1);
    open_index("Nodes.ADX", &lookup.address_index, 0);
    // Only a zone index that is not there is done without; one the system cannot look at is
    // opened, so that its failure is reported rather than answered around.
    lookup.has_zone_index = file_look("Nodes.ZDX", nullptr) != 0;
    if (lookup.has_zone_index) open_index("Nodes.ZDX", &lookup.zone_index, 0);
    bool data_open = text_open(&lookup.data_file, "Nodes.Dat", "r+t");
    int open_error = errno;
    // The entries are read only under -v and -f; they open while the lock holds the database.
    // --info counts the flags where the entries are there, and says so where they are not.
    bool entries = lookup.verbose || plan->flag != nullptr || plan->search || plan->route ||
                   (plan->info && file_exists(ENTRY_TEXT_NAME));
    bool entries_open = !data_open || !entries || entry_files_open(&lookup);
    // Opened with the others, so that the history answers from the same build as they do.
    lookup.history_file = nullptr;
    if (plan->history || plan->changes) {
        history_open(HISTORY_NAME, &lookup.history_file);
        lookup.history_error = errno;
    }
    // Read with the other files, so that the zone and the domain are those of the database
    // that answers. Only a form that needs them fails on facts that cannot be read.
    static OwnFacts own;
    own = OwnFacts{};
    bool facts_needed = plan->own_zone || plan->domain != nullptr;
    if (facts_needed || lookup.quiet || lookup.verbose || plan->search || plan->info ||
        plan->history || plan->changes)
        own.read = database_facts_read(DATABASE_FACTS_NAME, &own.facts, &own.problem);
    if (own.read != FACTS_READ) own.facts.domain[0] = '\0';
    std::memcpy(lookup.domain, own.facts.domain, sizeof lookup.domain);
    if (lookup.domain[0] == '\0')
        std::snprintf(lookup.domain, sizeof lookup.domain, "%s", section_domain);
    lookup.charset = own.read == FACTS_READ ? own.facts.charset : CHARSET_NONE;
    if (lookup.charset == CHARSET_NONE && !target.charset.empty())
        charset_from_name(target.charset.c_str(), &lookup.charset);
    if (lookup.charset != CHARSET_NONE)
        std::snprintf(lookup.codeset, sizeof lookup.codeset, "%s", locale_codeset());
    unlock_database(lock);
    lock_held = -1;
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
    if (ready && domain_refused(plan, lookup.domain)) {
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
    print_banner();

    if (plan->history)
        status = history_query(&lookup, fidonet);
    else if (plan->changes)
        status = changes_query(&lookup, plan->changes_day);
    else if (plan->info)
        status = info_query(&lookup, &own, entries);
    else if (plan->route)
        status = route_query(&lookup, fidonet);
    else if (plan->userlist != nullptr)
        status = userlist_query(&lookup, &exported);
    else if (plan->binkd)
        status = binkd_query(&lookup, plan, &exported);
    else if (plan->search)
        status = search_query(&lookup, joined_name(plan->last, plan->argv, plan->first));
    else if (plan->flag != nullptr)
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
    return status;
}

// While several databases are asked, an engine failure in one is reported and ends only its
// query: the handler leaves by longjmp over the C-like frames of the query, which own nothing
// the files closed below do not cover.
std::jmp_buf engine_failed;

[[noreturn]] void report_and_go_on(int code, int32_t number) {
    int error = errno;
    const char* name = shown_name(lookup.index_in_use);
    const char* lead = lookup.quiet ? "AddrFind: " : "\n";
    std::FILE* out = lookup.quiet ? lookup.err : lookup.out;
    if (code == 1)
        std::fprintf(out, "%s%s: unreadable or damaged at byte %ld\n", lead, name,
                     static_cast<long>(number));
    else
        std::fprintf(out, "%s%s: %s\n", lead, name, std::strerror(error));
    std::longjmp(engine_failed, 1);
}

// What a query that failed part way holds is let go, so that the next one starts clean.
void abandon_database() {
    // The index whose open failed, if any, holds its file still.
    if (indexes_open < 3 && opened[indexes_open] != nullptr && opened[indexes_open]->handle >= 0)
        host_close(opened[indexes_open]->handle);
    close_indexes();
    if (lookup.data_file.handle >= 0) text_close(&lookup.data_file);
    entry_files_close(&lookup);
    unlock_database(lock_held);
    lock_held = -1;
}

int guarded_ask(const QueryPlan* plan, const char* folder, const NetworkTarget& target) {
    if (setjmp(engine_failed) != 0) {
        abandon_database();
        return QUERY_FAILED;
    }
    // A server's run outlives what throws beneath it (memory, a text no reader expected): that
    // database's query fails, as on an engine failure, and its files are closed.
    try {
        return ask_database(plan, folder, target);
    } catch (const std::exception& problem) {
        std::fprintf(lookup.err, "AddrFind: %s\n", problem.what());
        abandon_database();
        return QUERY_FAILED;
    }
}

// Several databases in turn: each is closed before the next opens, and each folder is entered
// from where the user stands. A failure of one is reported and the others are still asked.
int ask_networks(const QueryPlan* plan, const std::vector<NetworkTarget>& targets,
                 const char* default_folder) {
    int start = targets.size() > 1 ? dir_hold_current() : -1;
    if (targets.size() > 1 && start < 0) {
        addrfind_report(&lookup, ".", nullptr, "\nUnable to open the current folder\n");
        return QUERY_FAILED;
    }
    // Without -q each database's answers and failures stand under its section's name.
    bool headings = targets.size() > 1 && !lookup.quiet;
    bool guarded = targets.size() > 1 || contained;
    if (guarded && index_fail_handler == nullptr) index_fail_handler = report_and_go_on;
    if (headings) print_banner();
    bool found = false, failed = false;
    for (size_t i = 0; i < targets.size(); ++i) {
        const NetworkTarget& target = targets[i];
        if (i > 0 && dir_return(start) != 0) {
            addrfind_report(&lookup, ".", nullptr, "\nUnable to return to the current folder\n");
            failed = true;
            break;
        }
        if (headings) std::fprintf(lookup.out, "[%s]\n", target.domain.c_str());
        int status;
        if (!target.problem.empty()) {
            if (lookup.quiet)
                std::fprintf(lookup.err, "AddrFind: %s\n", target.problem.c_str());
            else
                std::fprintf(lookup.out, "\n%s\n", target.problem.c_str());
            status = QUERY_FAILED;
        } else {
            const char* folder = target.folder.empty() ? default_folder : target.folder.c_str();
            status = guarded ? guarded_ask(plan, folder, target) : ask_database(plan, folder, target);
        }
        found = found || status == QUERY_FOUND;
        failed = failed || status == QUERY_FAILED;
    }
    // Nothing was written through the handle, so a failed close loses nothing.
    if (start >= 0) host_close(start);
    if (index_fail_handler == report_index_failure || index_fail_handler == report_and_go_on)
        index_fail_handler = nullptr;
    return failed ? QUERY_FAILED : found ? QUERY_FOUND : QUERY_NOT_FOUND;
}

// The databases the plan goes to, and the answers of each.
int ask_chosen(QueryPlan* plan, const OptionValues& values) {
    const char* folder = values.folder != nullptr ? values.folder : std::getenv(FOLDER_VARIABLE);
    // Static: a fuzzer's handler leaves the run by longjmp, which runs no destructor.
    static std::vector<NetworkTarget> targets;
    targets.clear();
    // A folder given on the command line is the database asked, whatever a configuration
    // file found on its own says; -C or -D asks for the file.
    if (values.folder != nullptr && values.config == nullptr && values.only_domain == nullptr) {
        targets.push_back({});
    } else {
        int chosen = networks_choose(&lookup, plan, values.config, values.only_domain, &targets);
        if (chosen >= 0) return chosen;
    }
    if (!plan->binkd && plan->userlist == nullptr) return ask_networks(plan, targets, folder);
    int home = plan->userlist != nullptr ? dir_hold_current() : -1;
    if (plan->userlist != nullptr && home < 0) {
        addrfind_report(&lookup, ".", nullptr, "\nUnable to open the current folder\n");
        return QUERY_FAILED;
    }
    int status = exports_finish(plan, ask_networks(plan, targets, folder), home);
    // Nothing was written through the handle, so a failed close loses nothing.
    if (home >= 0) host_close(home);
    return status;
}

// --history takes one address, as the address query writes it or net/node in the database's
// zone; --changes at most a day, YYYY-MM-DD. Neither goes with another query.
bool history_plan(QueryPlan* plan, const OptionValues& values) {
    if (values.history == values.changes || plan->flag != nullptr || plan->search ||
        values.route || values.info)
        return false;
    const char* word = plan->count == 1 ? plan->argv[plan->first] : nullptr;
    if (values.changes) {
        plan->changes = true;
        plan->changes_day = -1;
        return plan->count == 0 || (word != nullptr && history_day_read(word, &plan->changes_day));
    }
    plan->history = true;
    if (word == nullptr) return false;
    plan->colon = std::strchr(word, ':') != nullptr;
    if (plan->colon && !fidonet_address_read(word, plan->fidonet)) return false;
    plan->own_zone = !plan->colon && own_zone_address_read(word, plan->fidonet);
    if (!plan->colon && !plan->own_zone) return false;
    plan->domain = address_domain(word);
    return true;
}

} // namespace

int addrfind_run(int argc, char** argv, const RunStreams& streams) {
    lookup.out = streams.out;
    lookup.err = streams.err;
    contained = streams.contained;
    lookup.quiet = 0;
    lookup.verbose = 0;
    lookup.json = 0;
    lookup.charset = CHARSET_NONE;
    database_folder = nullptr;
    banner_shown = false;
    OptionValues values{};
    QueryPlan plan{};
    plan.argv = argv;
    switch (read_options(argc, argv, &plan.last, &values)) {
    case OPTIONS_HELP:
        print_help();
        return 0;
    case OPTIONS_VERSION:
        std::fputs(TITLE, lookup.out);
        return 0;
    case OPTIONS_WRONG:
        return 1;
    default:
        break;
    }
    plan.flag = values.flag;
    plan.search = values.search;
    plan.route = values.route;
    plan.info = values.info;
    plan.first = 1;
    plan.count = plan.last;
    exported = Exported{};
    if (!exports_plan(&plan, values, plan.count)) {
        print_usage();
        return 1;
    }
    const int first = plan.first;
    const int count = plan.count;
    if (values.history || values.changes) {
        if (!history_plan(&plan, values)) {
            print_usage();
            return 1;
        }
        return ask_chosen(&plan, values);
    }
    // A flag query takes at most the front of an address to look within.
    if (plan.flag != nullptr && count > 0) {
        if (count == 1) plan.prefix_parts = fidonet_prefix_read(argv[first], plan.prefix);
        if (plan.prefix_parts == 0) {
            print_usage();
            return 1;
        }
    }
    if (plan.search) {
        if (count == 0 || plan.flag != nullptr) {
            print_usage();
            return 1;
        }
    }
    // The route is an address query's; the info asks no query at all.
    if ((plan.route && (plan.flag != nullptr || plan.search || plan.info)) ||
        (plan.info && (count > 0 || plan.flag != nullptr || plan.search))) {
        print_usage();
        return 1;
    }
    // One argument with a colon is an address as sysops write it; a first argument whose
    // value is 0, or a multiple of 65536, counts as a name: the numeric test is 16-bit.
    plan.colon = plan.flag == nullptr && !plan.search && count > 0 && std::strchr(argv[first], ':') != nullptr;
    if (plan.colon && !fidonet_address_read(argv[first], plan.fidonet)) {
        print_usage();
        return 1;
    }
    // net/node alone takes the zone from the database, once it is open.
    plan.own_zone = plan.flag == nullptr && !plan.search && !plan.colon && count == 1 &&
                    own_zone_address_read(argv[first], plan.fidonet);
    plan.numeric = plan.flag == nullptr && !plan.search && !plan.colon && !plan.own_zone && count > 0 &&
                   decimal_value(argv[first]) != 0;
    if (plan.flag == nullptr && !plan.info && plan.userlist == nullptr &&
        (count == 0 || (plan.numeric && count < 3))) {
        print_usage();
        return 1;
    }
    if (plan.route && !plan.colon && !plan.own_zone) {
        if (!plan.numeric) {
            print_usage();
            return 1;
        }
        for (int i = 0; i < 4; ++i)
            plan.fidonet[i] = i < count ? decimal_value(argv[first + i]) : 0;
    }
    if (plan.colon || plan.own_zone || plan.prefix_parts > 0)
        plan.domain = address_domain(argv[first]);

    return ask_chosen(&plan, values);
}
