// The compiler's driver: the command line, the usage text and banner, the fixed order in
// which the input list (list_input.cpp), the staging folder, Nodes.Dat and the two indexes are
// opened and closed, and the exit status. It knows nothing of the list's syntax nor of the
// database's formats.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/list_file.h"
#include "common/text_util.h"
#include "listbuild/listbuild.h"
#include "listbuild/update.h"
#include "platform/console.h"
#include "platform/file_ops.h"

namespace {

constexpr const char* USAGE[] = {
    "\nUsage: listBuild <nodelist_name> <zone> <net> <node> <-a> <-z#:#> <-n#:#>\n",
    "\nWhere: zone is your zone",
    "\n       net is your net",
    "\n       node is your node (or BOSS node)",
    "\n       -a adds to existing Nodes.??? files",
    "\n       -z excludes zones listed",
    "\n       -n includes only nets listed\n",
    "\nExamples:\n",
    "\n       listbuild nodelist.154 1 250 664 -z2:3:4:5:6 -n250",
    "\n       excludes zones 2,3,4,5,6 and only includes net 250\n",
    "\n       listbuild points.lst 1 250 664 -z2:3:4 -n250:259",
    "\n       excludes zones 2,3,4 and includes only nets 250,259\n",
    "\n       listbuild nodelist.161 1 250 664 -a",
    "\n       adds the contents of nodelist.161 to the filesystem\n",
};

constexpr const char* HELP[] = {
    "Usage: ListBuild [options] list zone net node [options]\n",
    "       ListBuild --update [network ...] [-C file] [-q]\n",
    "       ListBuild --history-import [-d folder] [-q] list...\n",
    "       ListBuild --help | -h | --version\n",
    "\n",
    "Compiles a nodelist or a point list into the node database: Nodes.Dat, its\n",
    "indexes Nodes.ADX and Nodes.NDX, and the side files. The list may be packed;\n",
    "a name without its day number takes the newest list of that name.\n",
    "\n",
    "  zone net node   your address (for a point list, its boss node)\n",
    "  -a              add to the existing database instead of making it afresh\n",
    "  -z#[:#]...      leave out the zones listed\n",
    "  -n#[:#]...      take only the nets listed\n",
    "  -d folder       the database's folder (also -dfolder)\n",
    "  -l list         compile that list as well, after the first, into the same\n",
    "                  database, put in place once (also -llist; repeatable)\n",
    "  -p list         as -l, for a point list in the Points24 layout\n",
    "  -P              the first list is a point list in the Points24 layout\n",
    "  -c              refuse a list whose CRC does not match its header\n",
    "  -q              quiet: nothing on standard output, each error one line on\n",
    "                  standard error\n",
    "  --allow-empty   store a list that gives no record at all\n",
    "  --check         report the list's odd lines by number, build nothing\n",
    "  --domain name   the network's domain, stored with the database; with -a it\n",
    "                  must be the database's own\n",
    "  --charset name  the charset of the list's names, stored with the database:\n",
    "                  cp437, cp866, cp850, latin1 or utf8\n",
    "  --update        bring every network of the configuration file (or those\n",
    "                  named) up to date: newest list, differences, point lists\n",
    "  -C file         the configuration file of --update (see nodelists.conf(5))\n",
    "  --history-import  the history of the nodes from old lists, in any order;\n",
    "                  nothing else of the database changes\n",
    "The options go before or after the arguments; -- ends them. -a, -z, -n, -d,\n",
    "-l, -c and -q are known by their first two characters, in either case; -p\n",
    "and -P by their case.\n",
    "\n",
    "Environment:\n",
    "  KARVEL_NODEDB           the database's folder when -d does not say\n",
    "  LISTBUILD_CACHE         the index block cache, in MiB (1 to 32)\n",
    "  LISTBUILD_UNPACK_LIMIT  the largest list unpacked from an archive\n",
    "  LISTBUILD_LOCK_WAIT     seconds the renames wait for readers (5)\n",
    "  KARVEL_CONFIG           the networks' file for --update when -C does not say\n",
    "\n",
    "Examples:\n",
    "  ListBuild nodelist 2 5020 1              the newest nodelist.nnn, whole\n",
    "  ListBuild nodelist.154 1 250 664 -z2:3 -n250\n",
    "                                           zones 2 and 3 left out, net 250 only\n",
    "  ListBuild points.lst 1 250 664 -a        a point list added to the database\n",
    "  ListBuild -q -c -d /var/lib/fido nodelist.zip 2 5020 1\n",
    "                                           from cron: checked, quiet, in a folder\n",
    "  ListBuild -q nodelist 2 5020 1 -p pnt5020\n",
    "                                           the nodelist and its points at once\n",
    "  ListBuild --update -q                    every network of the file, hourly\n",
    "  ListBuild --history-import old/nodelist.*  a year of lists, for AddrFind --history\n",
    "\n",
    "See ListBuild(1).\n",
};

constexpr char VERSION_LINE[] =
    "ListBuild v1.01 - Karvel NodeList Compiler - Copyright (C) 2026 the node tools authors\n";

// GCC takes __DATE__ and __TIME__ from SOURCE_DATE_EPOCH when it is set, which keeps builds
// reproducible.
constexpr char COMPILED_LINE[] = "\nCompiled: " __DATE__ " @ " __TIME__ "\n\n";

CompilerSettings settings;
NodeDatabase database;

// Where the database lives when -d does not say.
constexpr char FOLDER_VARIABLE[] = "KARVEL_NODEDB";

// Under -q on standard error, so that standard output stays empty.
void print_usage() {
    for (const char* text : USAGE)
        std::fputs(text, settings.quiet ? stderr : stdout);
}

// The list that the run compiles now, once it is open, and the folder the database files are
// opened in, once it is entered: a message names a database file in that folder, the list as
// it was given.
const char* list_name = nullptr;
const char* database_folder = nullptr;

const char* shown_name(const char* name) {
    static char text[4096 + 64]; // a path the host takes, and a database file's name
    if (list_name != nullptr && std::strcmp(name, list_name) == 0) return name;
    return text_in_folder(text, sizeof text, database_folder, name);
}

// Under -q an engine failure is reported as the other failures are, on standard error.
[[noreturn]] void report_index_failure(int code, int32_t number) {
    int error = errno;
    static char reason[160];
    if (code == 1)
        std::snprintf(reason, sizeof reason, "unreadable or damaged at byte %ld",
                      static_cast<long>(number));
    else if (code == 2)
        std::snprintf(reason, sizeof reason, "write failed at byte %ld: %s",
                      static_cast<long>(number), std::strerror(error));
    else
        std::snprintf(reason, sizeof reason, "%s", std::strerror(error));
    std::fprintf(stderr, "ListBuild: %s: %s\n", shown_name(index_file_in_use()), reason);
    std::exit(1);
}

// A run that would store no record is refused, whatever it was given: an unreadable file
// must not replace a good database with an empty one.
void refuse_empty_run(const ListSource* source) {
    static char reason[256], text[LIST_PATH_SIZE + sizeof reason];
    char found[160];
    const char* list_name = source->name;
    tally_describe_empty(&source->tally, source->head, source->head_count, found, sizeof found);
    std::snprintf(reason, sizeof reason,
                  "%s: nothing stored, the database left as it was (--allow-empty builds it "
                  "anyway)",
                  found);
    std::snprintf(text, sizeof text, "%s %s", list_name, reason);
    listbuild_fail("\n%s\n", text, list_name, reason);
}

// A fresh build far smaller than the database it replaces is more often a wrong or cut list
// than a smaller network; a filter may be meant, so it only warns.
void warn_if_shrunk(const char* list_name, int32_t records, int32_t old_records) {
    if (old_records <= 0 || records >= old_records / 2 + old_records % 2) return;
    std::fflush(stdout);
    std::fprintf(stderr,
                 "ListBuild: %s: warning: %ld records stored, under half the %ld of the "
                 "database replaced\n",
                 list_name, static_cast<long>(records), static_cast<long>(old_records));
}

// Each list's own count: --check reads one list at a time, a Points24 one with -P.
void report_odd_lines(const ListSource* source) {
    if (source->tally.odd_lines == 0) return;
    auto count = static_cast<long>(source->tally.odd_lines);
    const char* plural = count == 1 ? "" : "s";
    const char* layout = source->points24 ? "-P " : "";
    if (settings.quiet)
        std::fprintf(stderr,
                     "ListBuild: %s: %ld odd line%s (ListBuild --check %s%s lists them)\n",
                     source->name, count, plural, layout, source->name);
    else
        std::printf("%ld odd line%s in %s (ListBuild --check %s%s lists them)\n", count, plural,
                    source->name, layout, source->name);
}

// Read as a nodelist, a Points24 list stores its points as nodes of the bosses' nets.
void warn_if_points24(const ListSource* source, bool first) {
    if (!source->tally.points24_host) return;
    std::fflush(stdout);
    std::fprintf(stderr,
                 "ListBuild: %s: warning: looks like a Points24 point list: give it with %s\n",
                 source->name, first ? "-P" : "-p");
}

// Reads the source into the database, or only looks at its lines when there is none.
void compile_source(ListSource* source, NodeDatabase* into, int32_t input_length) {
    source->tally = ListTally{};
    source->tally.input_name = source->name;
    if (settings.check_only) source->tally.list_name = source->name;
    list_name = source->name;
    compile_list(&source->input, input_length, &settings, into, &source->tally,
                 source->points24 != 0);
    list_input_close(source);
    warn_if_points24(source, source == &list_sources[0]);
}

// --check: each list read as a compile reads it, each odd line listed, nothing built.
int check_lists(const char* argument) {
    int count = list_set_open(&settings, argument);
    int status = 0;
    for (int i = 0; i < count; ++i) {
        ListSource* source = &list_sources[i];
        compile_source(source, nullptr, 0);
        if (source->tally.node_lines == 0) {
            char found[160];
            tally_describe_empty(&source->tally, source->head, source->head_count, found,
                                 sizeof found);
            std::printf("%s: %s\n", source->name, found);
            status = 1;
        }
        if (source->tally.odd_lines > 0) status = 1;
    }
    return status;
}

} // namespace

void listbuild_fail(const char* format, const char* argument, const char* file,
                    const char* reason) {
    int error = errno;
    if (settings.quiet) {
        std::fprintf(stderr, "ListBuild: %s: %s\n", shown_name(file),
                     reason ? reason : std::strerror(error));
    } else {
        std::printf(format, argument);
    }
    std::exit(1);
}

int listbuild_run(int argc, char** argv) {
    if (update_requested(argc, argv)) return update_run(argc, argv);
    if (history_import_requested(argc, argv)) {
        settings = CompilerSettings{};
        list_name = nullptr;
        database_folder = nullptr;
        return history_import_run(&settings, argc, argv);
    }
    return listbuild_build(argc, argv, nullptr);
}

int listbuild_build(int argc, char** argv, const CompilerSettings* preset) {
    settings = CompilerSettings{};
    list_name = nullptr;
    database_folder = nullptr;
    const char* request = settings_request(argc, argv);
    if (request != nullptr && std::strcmp(request, "--version") == 0) {
        std::fputs(VERSION_LINE, stdout);
        return 0;
    }
    if (request != nullptr) {
        for (const char* text : HELP)
            std::fputs(text, stdout);
        return 0;
    }
    settings_read_quiet(&settings, argc, argv);
    const char* arguments[4];
    int argument_count = settings_arguments(argc, argv, arguments);
    // A list keeper's check needs no address, banner or database.
    if (argument_count >= 1 && settings_check_only(argc, argv)) {
        settings.check_only = 1;
        settings_read_lists(&settings, argc, argv);
        return check_lists(arguments[0]);
    }
    if (argument_count < 4) {
        print_usage();
        return 1;
    }
    if (!settings.quiet) std::printf("\n%s%s", VERSION_LINE, COMPILED_LINE);
    settings.own_zone = decimal_value(arguments[1]);
    settings.own_net = decimal_value(arguments[2]);
    settings.own_node = decimal_value(arguments[3]);
    settings_read_options(&settings, argc, argv);
    settings_read_lists(&settings, argc, argv);
    if (preset != nullptr) {
        settings.domain = preset->domain;
        settings.source = preset->source;
    }
    if (settings.quiet) index_fail_handler = report_index_failure;

    int list_count = list_set_open(&settings, arguments[0]);
    list_name = list_sources[0].name;
    // Before the folder changes: a list's time is that of the file the user named.
    int32_t list_days[MORE_LIST_SLOTS + 1];
    bool list_dated[MORE_LIST_SLOTS + 1];
    for (int i = 0; i < list_count; ++i)
        list_days[i] = history_list_day(&list_sources[i], &list_dated[i]);
    if (!settings.quiet) std::putchar('\n');
    // The list was opened from where the user stands; the database lives in its own folder.
    const char* folder = settings.folder != nullptr ? settings.folder : std::getenv(FOLDER_VARIABLE);
    if (folder != nullptr && folder[0] != '\0') {
        if (dir_enter(folder) != 0)
            listbuild_fail("\nUnable to open the folder %s\n", folder, folder, nullptr);
        database_folder = folder;
    }
    // Read once, before the first index is open.
    index_cache_limit(cache_blocks_setting(std::getenv("LISTBUILD_CACHE")));
    staging_begin(&settings, folder);
    database_facts_check(&settings);
    history_build_begin(&settings);
    // Under the lock, so that no other run is replacing it meanwhile.
    int32_t old_records = settings.append ? -1 : database_count_records("Nodes.Dat");
    if (!database_open_data(&database, settings.append))
        listbuild_fail("\nUnable to %s Nodes.Dat\n", settings.append ? "open" : "create",
                       "Nodes.Dat", nullptr);
    open_indexes(&database, settings.append);

    if (!settings.quiet) console_cursor_hide();
    int32_t records = 0;
    for (int i = 0; i < list_count; ++i) {
        ListSource* source = &list_sources[i];
        if (i > 0) list_set_reopen(&database);
        // Without a length there is no progress figure: a pipe, or a run that must stay quiet.
        int32_t input_length = settings.quiet ? 0 : text_length(&source->input);
        history_list_begin(list_days[i], list_dated[i], source->name);
        compile_source(source, &database, input_length < 0 ? 0 : input_length);
        // Each list must store a record, as each run with -a that would add it must.
        if (source->tally.records == 0 && !settings.allow_empty) {
            if (!settings.quiet) console_cursor_show();
            refuse_empty_run(source);
        }
        records += source->tally.records;
    }
    // Nodes.Dat is closed before the indexes, so that their headers are never written over a
    // broken Nodes.Dat; "Finished" comes only once the new database is in place.
    database_close_data(&database);
    close_indexes(&database);
    database_facts_write(&settings);
    history_build_stage();
    staging_commit();
    if (!settings.quiet) {
        std::printf("\r%30s\rFinished\n", "");
        console_cursor_show();
    }
    history_build_report();
    for (int i = 0; i < list_count; ++i)
        report_odd_lines(&list_sources[i]);
    warn_if_shrunk(list_sources[0].name, records, old_records);
    return 0;
}
