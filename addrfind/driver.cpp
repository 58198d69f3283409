// AddrFind's run: which query the command line asks for, the usage and banner texts, and
// the order in which the database files are opened and closed.
#include <cstdio>
#include <cstring>

#include "addrfind/addrfind.h"
#include "common/text_util.h"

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

    index_open("Nodes.NDX", &lookup.name_index, 1);
    index_open("Nodes.ADX", &lookup.address_index, 0);
    if (!text_open(&lookup.data_file, "Nodes.Dat", "r+t")) {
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
