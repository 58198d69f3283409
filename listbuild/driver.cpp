// The compiler's driver: the command line, the usage text and banner, the fixed order in
// which the input list, the staging folder, Nodes.Dat and the two indexes are opened and
// closed, and the exit status. It knows nothing of the list's syntax nor of the database's formats.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text_util.h"
#include "listbuild/listbuild.h"
#include "platform/console.h"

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

void print_usage() {
    for (const char* text : USAGE)
        std::fputs(text, stdout);
}

} // namespace

void listbuild_fail(const char* format, const char* argument) {
    std::printf(format, argument);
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
    std::printf("\n%s%s", VERSION_LINE, COMPILED_LINE);
    settings.own_zone = decimal_value(argv[2]);
    settings.own_net = decimal_value(argv[3]);
    settings.own_node = decimal_value(argv[4]);
    settings_read_options(&settings, argc, argv);

    if (!text_open(&input, argv[1], "rt"))
        listbuild_fail("\nUnable to open %s\n", text_upper_ascii(argv[1]));
    refuse_unusable_list(&input, argv[1]);
    std::putchar('\n');
    int32_t input_length = text_length(&input);
    if (input_length < 0) input_length = 0;
    staging_begin(settings.append);
    if (!database_open_data(&database, settings.append))
        listbuild_fail("\nUnable to %s Nodes.Dat\n", settings.append ? "open" : "create");
    open_indexes(&database, settings.append);

    console_cursor_hide();
    compile_list(&input, input_length, &settings, &database);
    // A read error ends the lines early: it must not pass for the end of the list.
    if (input.failed) listbuild_fail("\nUnable to read %s\n", argv[1]);
    text_close(&input);
    // Nodes.Dat is closed before the indexes, so that their headers are never written over a
    // broken Nodes.Dat; "Finished" comes only once the new database is in place.
    database_close_data(&database);
    close_indexes(&database);
    staging_commit();
    std::printf("\r%30s\rFinished\n", "");
    console_cursor_show();
    return 0;
}
