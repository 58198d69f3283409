// The compiler's options: -a, and the zone and net lists of -z and -n, each recognised by its
// first two characters in either case. Every list value stored is echoed at once.
#include <cstdio>

#include "common/text_util.h"
#include "listbuild/listbuild.h"

namespace {

bool has_option_prefix(const char* text, const char* prefix) {
    return listbuild_prefix_equal(text, prefix, 2);
}

// Splits the argument at its colons; each argument starts again at slot 0, so a shorter
// repeat overwrites only the slots it reaches.
void settings_fill_list(int16_t* slots, const char* argument, const char* prefix,
                        const char* echo) {
    int stored = 0;
    const char* p = argument;
    while (stored < LIST_SLOTS) {
        while (*p == ':')
            ++p;
        if (*p == '\0') break;
        // The number ends at the first non-digit, so it never runs into the next token.
        const char* number = has_option_prefix(p, prefix) ? p + 2 : p;
        slots[stored] = decimal_value(number);
        std::printf(echo, static_cast<unsigned>(static_cast<uint16_t>(slots[stored])));
        ++stored;
        while (*p != '\0' && *p != ':')
            ++p;
    }
}

} // namespace

void settings_read_options(CompilerSettings* settings, int argc, char** argv) {
    for (int i = 5; i < argc; ++i) {
        const char* argument = argv[i];
        if (has_option_prefix(argument, "-a")) settings->append = 1;
        if (has_option_prefix(argument, "-z"))
            settings_fill_list(settings->excluded_zones, argument, "-z", "Exclude zone: %u\n");
        if (has_option_prefix(argument, "-n"))
            settings_fill_list(settings->included_nets, argument, "-n", "Include net: %u\n");
    }
}
