// The compiler's driver: the command line, the usage text and banner, the fixed order in
// which the input list (list_input.cpp), the staging folder, Nodes.Dat and the two indexes are
// opened and closed, and the exit status. It knows nothing of the list's syntax nor of the
// database's formats.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text_util.h"
#include "listbuild/listbuild.h"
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

constexpr char VERSION_LINE[] =
    "ListBuild v1.01 - Karvel NodeList Compiler - Copyright (C) 2026 the node tools authors\n";

// GCC takes __DATE__ and __TIME__ from SOURCE_DATE_EPOCH when it is set, which keeps builds
// reproducible.
constexpr char COMPILED_LINE[] = "\nCompiled: " __DATE__ " @ " __TIME__ "\n\n";

CompilerSettings settings;
TextStream input;
NodeDatabase database;

// Where the database lives when -d does not say.
constexpr char FOLDER_VARIABLE[] = "KARVEL_NODEDB";

void print_usage() {
    for (const char* text : USAGE)
        std::fputs(text, stdout);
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
    std::fprintf(stderr, "ListBuild: %s: %s\n", index_file_in_use(), reason);
    std::exit(1);
}

} // namespace

void listbuild_fail(const char* format, const char* argument, const char* file,
                    const char* reason) {
    int error = errno;
    if (settings.quiet) {
        std::fprintf(stderr, "ListBuild: %s: %s\n", file, reason ? reason : std::strerror(error));
    } else {
        std::printf(format, argument);
    }
    std::exit(1);
}

int listbuild_run(int argc, char** argv) {
    settings = CompilerSettings{};
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        print_usage();
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs(VERSION_LINE, stdout);
        return 0;
    }
    if (argc < 5) {
        print_usage();
        return 1;
    }
    settings_read_quiet(&settings, argc, argv);
    if (!settings.quiet) std::printf("\n%s%s", VERSION_LINE, COMPILED_LINE);
    settings.own_zone = decimal_value(argv[2]);
    settings.own_net = decimal_value(argv[3]);
    settings.own_node = decimal_value(argv[4]);
    settings_read_options(&settings, argc, argv);
    if (settings.quiet) index_fail_handler = report_index_failure;

    const char* list_name = list_input_open(&input, argv[1], &settings);
    if (!settings.quiet) std::putchar('\n');
    // Without a length there is no progress figure: a pipe, or a run that must stay quiet.
    int32_t input_length = settings.quiet ? 0 : text_length(&input);
    if (input_length < 0) input_length = 0;
    // The list was opened from where the user stands; the database lives in its own folder.
    const char* folder = settings.folder != nullptr ? settings.folder : std::getenv(FOLDER_VARIABLE);
    if (folder != nullptr && folder[0] != '\0' && dir_enter(folder) != 0)
        listbuild_fail("\nUnable to open the folder %s\n", folder, folder, nullptr);
    // Read once, before the first index is open.
    index_cache_limit(cache_blocks_setting(std::getenv("LISTBUILD_CACHE")));
    staging_begin(&settings, folder);
    if (!database_open_data(&database, settings.append))
        listbuild_fail("\nUnable to %s Nodes.Dat\n", settings.append ? "open" : "create",
                       "Nodes.Dat", nullptr);
    open_indexes(&database, settings.append);

    if (!settings.quiet) console_cursor_hide();
    compile_list(&input, input_length, &settings, &database);
    list_input_close(&input, list_name);
    // Nodes.Dat is closed before the indexes, so that their headers are never written over a
    // broken Nodes.Dat; "Finished" comes only once the new database is in place.
    database_close_data(&database);
    close_indexes(&database);
    staging_commit();
    if (!settings.quiet) {
        std::printf("\r%30s\rFinished\n", "");
        console_cursor_show();
    }
    return 0;
}
