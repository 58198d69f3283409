// The compiler's options: -a, the zone and net lists of -z and -n, the database folder of -d,
// the further lists of -l, the quiet mode of -q and the CRC check of -c, each recognised by its
// first two characters in either case; the Points24 lists of -p and -P, in their case; before, between or after the four arguments ("--" ends them); --allow-empty and
// --check, whole words. Every list value stored is echoed at once; under -q nothing is echoed, and an
// option that sets nothing or is not known is reported on standard error instead of passing
// unseen. Also the size of the block cache and the unpacking limit that the environment asks
// for.
#include <cstdio>
#include <cstring>

#include "common/database_facts.h"
#include "common/text_util.h"
#include "listbuild/listbuild.h"

namespace {

bool has_option_prefix(const char* text, const char* prefix) {
    return text_equal_folded(text, prefix, 2);
}

void warn(const CompilerSettings* settings, const char* argument, const char* problem) {
    if (settings->quiet) std::fprintf(stderr, "ListBuild: %s: %s\n", argument, problem);
}

// Splits the argument at its colons; each argument starts again at slot 0, so a shorter
// repeat overwrites only the slots it reaches. Returns whether any value had a digit.
bool settings_fill_list(const CompilerSettings* settings, int16_t* slots, const char* argument,
                        const char* prefix, const char* echo) {
    int stored = 0;
    bool any_digit = false;
    const char* p = argument;
    while (stored < LIST_SLOTS) {
        while (*p == ':')
            ++p;
        if (*p == '\0') break;
        // The number ends at the first non-digit, so it never runs into the next token.
        const char* number = has_option_prefix(p, prefix) ? p + 2 : p;
        slots[stored] = decimal_value(number);
        if (!settings->quiet)
            std::printf(echo, static_cast<unsigned>(static_cast<uint16_t>(slots[stored])));
        ++stored;
        for (; *p != '\0' && *p != ':'; ++p)
            if (*p >= '0' && *p <= '9') any_digit = true;
    }
    return any_digit;
}

enum WordKind : int {
    WORD_ARGUMENT,
    WORD_OPTION,
    WORD_END, // the "--" that ends the options
};

// What a word of the command line is, read from its start; *ended is set at the "--".
WordKind word_kind(const char* word, bool* ended) {
    if (*ended || !text_is_option(word)) return WORD_ARGUMENT;
    if (std::strcmp(word, "--") != 0) return WORD_OPTION;
    *ended = true;
    return WORD_END;
}

// -l and -p name a further list; -p and -P are told apart by their case, unlike the others.
bool is_list_option(const char* argument) {
    return has_option_prefix(argument, "-l") || std::strncmp(argument, "-p", 2) == 0;
}

// A bare -d, -l or -p takes the next word as its value, whatever it is; so does --domain.
bool takes_next_word(const char* argument) {
    if (std::strcmp(argument, "--domain") == 0 || std::strcmp(argument, "--charset") == 0)
        return true;
    return argument[2] == '\0' && (has_option_prefix(argument, "-d") || is_list_option(argument));
}

// --domain NAME, checked before anything is opened and kept lower-case.
int domain_value(CompilerSettings* settings, int argc, char** argv, int i) {
    const char* argument = argv[i];
    if (i + 1 == argc) listbuild_fail("\n%s names no domain\n", argument, argument, "names no domain");
    const char* name = argv[++i];
    static char domain[DOMAIN_NAME_SIZE];
    if (!domain_name_fold(name, domain)) {
        static char reason[64];
        std::snprintf(reason, sizeof reason, "not a domain name (at most %d letters, digits, - and _)",
                      DOMAIN_NAME_LIMIT);
        static char text[sizeof reason + 96];
        std::snprintf(text, sizeof text, "--domain %.64s: %s", name, reason);
        listbuild_fail("\n%s\n", text, name, reason);
    }
    settings->domain = domain;
    return i;
}

// The value of -dVALUE, or the word after a bare -d (-l, -p); an option that ends the command
// line would build with a folder or a list nobody asked for.
int option_value(int argc, char** argv, int i, const char** value, const char* problem) {
    const char* argument = argv[i];
    if (argument[2] != '\0') {
        *value = argument + 2;
    } else if (i + 1 < argc) {
        *value = argv[++i];
    } else {
        static char text[64];
        std::snprintf(text, sizeof text, "%s %s", argument, problem);
        listbuild_fail("\n%s\n", text, argument, problem);
    }
    return i;
}

// A whole number of MiB from the environment, from 1 (for anything below) to most; 0 for no
// text or anything but digits, which means the default.
int32_t mib_setting(const char* text, int32_t most) {
    if (text == nullptr || *text == '\0') return 0;
    int32_t mib = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        // Past the most the digits that follow no longer matter.
        if (mib <= most) mib = mib * 10 + (*p - '0');
    }
    return mib < 1 ? 1 : mib > most ? most : mib;
}

} // namespace

int settings_arguments(int argc, char** argv, const char* arguments[4]) {
    int count = 0;
    bool ended = false;
    for (int i = 1; i < argc; ++i) {
        WordKind kind = word_kind(argv[i], &ended);
        if (kind == WORD_ARGUMENT) {
            if (count < 4) arguments[count] = argv[i];
            ++count;
        } else if (kind == WORD_OPTION && takes_next_word(argv[i])) {
            ++i;
        }
    }
    return count;
}

const char* settings_request(int argc, char** argv) {
    bool ended = false;
    for (int i = 1; i < argc; ++i) {
        if (word_kind(argv[i], &ended) != WORD_OPTION) continue;
        if (takes_next_word(argv[i])) {
            ++i;
            continue;
        }
        static const char* const REQUESTS[] = {"--help", "-h", "--version"};
        for (const char* word : REQUESTS)
            if (std::strcmp(argv[i], word) == 0) return word;
    }
    return nullptr;
}

bool settings_check_only(int argc, char** argv) {
    bool ended = false;
    for (int i = 1; i < argc; ++i) {
        if (word_kind(argv[i], &ended) != WORD_OPTION) continue;
        if (std::strcmp(argv[i], "--check") == 0) return true;
        if (takes_next_word(argv[i])) ++i;
    }
    return false;
}

void settings_read_quiet(CompilerSettings* settings, int argc, char** argv) {
    bool ended = false;
    for (int i = 1; i < argc; ++i) {
        if (word_kind(argv[i], &ended) != WORD_OPTION) continue;
        if (has_option_prefix(argv[i], "-q")) settings->quiet = 1;
        if (takes_next_word(argv[i])) ++i;
    }
}

// --charset NAME, checked before anything is opened.
int charset_value(CompilerSettings* settings, int argc, char** argv, int i) {
    const char* argument = argv[i];
    if (i + 1 == argc)
        listbuild_fail("\n%s names no charset\n", argument, argument, "names no charset");
    const char* name = argv[++i];
    if (!charset_from_name(name, &settings->charset)) {
        const char* reason = "not a charset (cp437, cp866, cp850, latin1 or utf8)";
        static char text[160];
        std::snprintf(text, sizeof text, "--charset %.64s: %s", name, reason);
        listbuild_fail("\n%s\n", text, name, reason);
    }
    return i;
}

void settings_read_options(CompilerSettings* settings, int argc, char** argv) {
    int arguments = 0;
    bool ended = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        WordKind kind = word_kind(argument, &ended);
        if (kind == WORD_END) continue;
        if (kind == WORD_ARGUMENT) {
            // Past the four, an argument is an unknown option, as it always was.
            if (++arguments > 4) warn(settings, argument, "unknown option, ignored");
        } else if (std::strcmp(argument, "--allow-empty") == 0) {
            settings->allow_empty = 1;
        } else if (std::strcmp(argument, "--check") == 0) {
            settings->check_only = 1;
        } else if (std::strcmp(argument, "--domain") == 0) {
            i = domain_value(settings, argc, argv, i);
        } else if (std::strcmp(argument, "--charset") == 0) {
            i = charset_value(settings, argc, argv, i);
        } else if (has_option_prefix(argument, "-a")) {
            settings->append = 1;
        } else if (has_option_prefix(argument, "-z")) {
            if (!settings_fill_list(settings, settings->excluded_zones, argument, "-z",
                                    "Exclude zone: %u\n"))
                warn(settings, argument, "names no zone");
        } else if (has_option_prefix(argument, "-n")) {
            if (!settings_fill_list(settings, settings->included_nets, argument, "-n",
                                    "Include net: %u\n"))
                warn(settings, argument, "names no net");
        } else if (has_option_prefix(argument, "-d")) {
            i = option_value(argc, argv, i, &settings->folder, "names no folder");
        } else if (is_list_option(argument)) {
            const char* list = nullptr;
            i = option_value(argc, argv, i, &list, "names no list");
        } else if (std::strcmp(argument, "-P") == 0) {
            settings->points24 = 1;
        } else if (has_option_prefix(argument, "-c")) {
            settings->check_crc = 1;
        } else if (!has_option_prefix(argument, "-q")) {
            warn(settings, argument, "unknown option, ignored");
        }
    }
}

void settings_read_lists(CompilerSettings* settings, int argc, char** argv) {
    bool ended = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (word_kind(argument, &ended) != WORD_OPTION) continue;
        if (std::strcmp(argument, "-P") == 0) settings->points24 = 1;
        if (!is_list_option(argument)) {
            if (takes_next_word(argument)) ++i;
            continue;
        }
        const char* list = nullptr;
        i = option_value(argc, argv, i, &list, "names no list");
        if (settings->more_count == MORE_LIST_SLOTS) {
            static char text[64];
            std::snprintf(text, sizeof text, "more than %d lists after the first", MORE_LIST_SLOTS);
            listbuild_fail("\n%s: make two runs, the second with -a\n", text, argument, text);
        }
        settings->more_lists[settings->more_count] = {list, argument[1] == 'p'};
        ++settings->more_count;
    }
}

int32_t cache_blocks_setting(const char* text) {
    constexpr int32_t BLOCKS_PER_MIB = 1024 * 1024 / BLOCK_SIZE;
    int32_t mib = mib_setting(text, CACHE_CAPACITY / BLOCKS_PER_MIB);
    return mib > 0 ? mib * BLOCKS_PER_MIB : CACHE_DEFAULT;
}

int64_t unpack_limit_setting(const char* text) {
    // Far past the 2 GiB that a list may hold.
    int64_t mib = mib_setting(text, int32_t{1} << 20);
    return mib > 0 ? mib << 20 : PACKED_LIMIT_DEFAULT;
}
