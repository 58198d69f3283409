// Reading the command line: the four arguments and the options around them, the prefixes in
// either case, the colon tokens, the twenty slots, the slot-overwrite rule and the echo lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "listbuild/listbuild.h"

namespace {

struct Parsed {
    CompilerSettings settings;
    std::string echo;
};

// The argv of "ListBuild" and the words, which args keeps.
std::vector<char*> command_line(std::vector<std::string>& args,
                                const std::vector<std::string>& words) {
    // The pointers are taken only after args is filled, since a growing vector would move its
    // strings. They hold as long as args lives unchanged, so the caller keeps both. No null
    // pointer ends the list; callers pass its size.
    args = {"ListBuild"};
    args.insert(args.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    return argv;
}

std::string words_line(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words)
        line += word + " ";
    return line;
}

// Puts the four arguments in front of the options and captures stdout around the reading, so that
// the echo lines can be compared. The settings start at zero, which is why padded can expect 0 in
// the unused slots.
Parsed parse(std::vector<std::string> options) {
    options.insert(options.begin(), {"list", "1", "250", "664"});
    std::vector<std::string> args;
    std::vector<char*> argv = command_line(args, options);
    Parsed parsed = {};
    testing::internal::CaptureStdout();
    settings_read_options(&parsed.settings, static_cast<int>(argv.size()), argv.data());
    parsed.echo = testing::internal::GetCapturedStdout();
    return parsed;
}

// Takes a reference to an array of exactly LIST_SLOTS values, so a list of another size would not
// compile. All slots are returned, which lets a test see that those past the last value stayed 0.
std::vector<int16_t> slots(const int16_t (&list)[LIST_SLOTS]) {
    return std::vector<int16_t>(list, list + LIST_SLOTS);
}

std::vector<int16_t> padded(std::vector<int16_t> values) {
    values.resize(LIST_SLOTS, 0);
    return values;
}

std::string echoes(const char* format, const std::vector<unsigned>& values) {
    std::string text;
    char line[64];
    for (unsigned v : values) {
        std::snprintf(line, sizeof line, format, v);
        text += line;
    }
    return text;
}

TEST(Options, ZoneListsAreSplitAtColonsAndEchoed) {
    struct Case {
        std::vector<std::string> options;
        std::vector<int16_t> zones;
        std::vector<unsigned> echoed;
    };
    // An empty token right after -z reads as 0 and later ones are skipped, so -z::7:::8: gives 0,
    // 7, 8. A second -z writes over the first list from slot 0: 2, 3, 4 becomes 5, 3, 4, while the
    // echo shows all four values in the order read. The echo is unsigned, so -3 shows as 65536 - 3
    // = 65533.
    const Case cases[] = {
        {{"-z2:3:4:5:6"}, {2, 3, 4, 5, 6}, {2, 3, 4, 5, 6}},
        {{"-z2:-z3"}, {2, 3}, {2, 3}},
        {{"-Z2:-Z3"}, {2, 3}, {2, 3}},
        {{"-z"}, {0}, {0}},
        {{"-z::7:::8:"}, {0, 7, 8}, {0, 7, 8}},
        {{"-z2:3:4", "-z5"}, {5, 3, 4}, {2, 3, 4, 5}},
        {{"-z2:x:-3"}, {2, 0, -3}, {2, 0, 65533}},
        {{"-z 9:+4"}, {9, 4}, {9, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0]);
        Parsed p = parse(c.options);
        EXPECT_EQ(slots(p.settings.excluded_zones), padded(c.zones));
        EXPECT_EQ(slots(p.settings.included_nets), padded({}));
        EXPECT_EQ(p.echo, echoes("Exclude zone: %u\n", c.echoed));
        EXPECT_EQ(p.settings.append, 0);
    }
}

TEST(Options, NetListsHoldTwentyValuesOfSixteenBits) {
    std::string many = "-n";
    std::vector<int16_t> first_twenty;
    std::vector<unsigned> echoed;
    for (int v = 101; v <= 125; ++v) {
        many += std::to_string(v) + ":";
        // Of the 25 values given, 121 to 125 find no slot and must be neither stored nor echoed.
        if (v <= 120) {
            first_twenty.push_back(static_cast<int16_t>(v));
            echoed.push_back(static_cast<unsigned>(v));
        }
    }
    Parsed p = parse({many});
    EXPECT_EQ(slots(p.settings.included_nets), first_twenty);
    EXPECT_EQ(p.echo, echoes("Include net: %u\n", echoed));

    p = parse({"-n40000:65537:-N250"});
    // The slots keep the low 16 bits as signed numbers: 40000 - 65536 = -25536, and 65537 leaves
    // 1. The echo shows the same bits unsigned.
    EXPECT_EQ(slots(p.settings.included_nets), padded({-25536, 1, 250}));
    EXPECT_EQ(p.echo, "Include net: 40000\nInclude net: 1\nInclude net: 250\n");

    // Each argument starts again at slot 0; both lists can be given in any order.
    p = parse({"-n250:259", "-z2", "-N7", "-x", "-A"});
    // -N7 replaced the 250 in slot 0 and left 259 in slot 1. The -x passed without an echo line.
    EXPECT_EQ(slots(p.settings.included_nets), padded({7, 259}));
    EXPECT_EQ(slots(p.settings.excluded_zones), padded({2}));
    EXPECT_EQ(p.echo, "Include net: 250\nInclude net: 259\nExclude zone: 2\nInclude net: 7\n");
}

TEST(Options, AppendIsAnyArgumentBeginningWithDashA) {
    struct Case {
        std::vector<std::string> options;
        int16_t append;
    };
    // Only the dash and the letter after it count, so -Append and -aa switch it on, while --a has
    // a second dash in the letter's place.
    const Case cases[] = {
        {{"-a"}, 1},          {{"-A"}, 1}, {{"-Append"}, 1}, {{"-x", "-aa"}, 1}, {{}, 0},
        {{"-x", "extra"}, 0}, {{"a"}, 0},  {{"--a"}, 0},     {{"-"}, 0},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.options);
        EXPECT_EQ(p.settings.append, c.append) << (c.options.empty() ? "" : c.options.back());
        EXPECT_EQ(p.echo, "");
    }
}

// The options read the same before, between and after the four arguments; "--" ends them, and
// the value of a bare -d is the next word whatever it looks like. A negative number or a lone
// dash is an argument, as it always was.
TEST(Options, TheArgumentsAndOptionsInEveryPosition) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> arguments; // the first four
        int count;
        int16_t append;
        int16_t quiet;
        std::string folder;
        std::string echo;
    };
    // The word after a bare -d is used up as its value: -d -q leaves quiet at 0. After -- even -a
    // is an argument, so that case counts 5 although only four are stored, and append stays 0. In
    // the first two cases -q keeps the Exclude zone line from being printed.
    const Case cases[] = {
        {{"list", "1", "250", "664", "-a", "-q", "-d", "db", "-z2"},
         {"list", "1", "250", "664"}, 4, 1, 1, "db", ""},
        {{"-a", "-q", "-d", "db", "-z2", "list", "1", "250", "664"},
         {"list", "1", "250", "664"}, 4, 1, 1, "db", ""},
        {{"list", "-A", "1", "-ddb", "250", "-Z2", "664"},
         {"list", "1", "250", "664"}, 4, 1, 0, "db", "Exclude zone: 2\n"},
        {{"-d", "-q", "list", "1", "250", "664"}, {"list", "1", "250", "664"}, 4, 0, 0, "-q", ""},
        {{"-z2", "--", "-list", "-1", "250", "664", "-a"},
         {"-list", "-1", "250", "664"}, 5, 0, 0, "", "Exclude zone: 2\n"},
        {{"-", "1", "250", "-n5", "664", "extra"}, {"-", "1", "250", "664"}, 5, 0, 0, "",
         "Include net: 5\n"},
        {{"-q", "list", "1", "250"}, {"list", "1", "250"}, 3, 0, 1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(words_line(c.args));
        std::vector<std::string> args;
        std::vector<char*> argv = command_line(args, c.args);
        int argc = static_cast<int>(argv.size());
        const char* arguments[4] = {};
        // Has to stop on a wrong count: with too few arguments, a null pointer would be compared
        // as a string below.
        ASSERT_EQ(settings_arguments(argc, argv.data(), arguments), c.count);
        for (size_t i = 0; i < c.arguments.size(); ++i)
            EXPECT_EQ(arguments[i], c.arguments[i]);
        CompilerSettings settings = {};
        // Quiet goes into the same settings before the options are read, because their echo lines
        // depend on it.
        settings_read_quiet(&settings, argc, argv.data());
        EXPECT_EQ(settings.quiet, c.quiet);
        testing::internal::CaptureStdout();
        settings_read_options(&settings, argc, argv.data());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.echo);
        EXPECT_EQ(settings.append, c.append);
        EXPECT_EQ(settings.folder ? settings.folder : "", c.folder);
        EXPECT_EQ(settings_request(argc, argv.data()), nullptr);
    }
}

// Each further list in order, "P" for a Points24 one; the first list's layout apart.
std::string lists_read(const CompilerSettings& settings) {
    // The text P|a;P:b; stands for a first list in Points24 layout, then a without it and b with
    // it.
    std::string text = settings.points24 ? "P|" : "|";
    for (int i = 0; i < settings.more_count; ++i)
        text += std::string(settings.more_lists[i].points24 ? "P:" : "") +
                settings.more_lists[i].name + ";";
    return text;
}

TEST(Options, FurtherListsTakeTheirValueAsTheFolderDoes) {
    struct Case {
        std::vector<std::string> args;
        std::string lists;
        std::vector<std::string> arguments; // the first four, unmoved by the lists' values
    };
    // -L works like -l, but -P is not -p: it marks the first list as Points24, while -p names a
    // further one. A value may be attached, as in -la, or be the next word, even --. -Px changes
    // nothing here. Values do not count as arguments, so nl, 2, 5020 and 1 are found in each case.
    const Case cases[] = {
        {{"nl", "2", "5020", "1", "-l", "a", "-p", "b", "-L", "c"}, "|a;P:b;c;",
         {"nl", "2", "5020", "1"}},
        {{"-la", "nl", "-pb", "2", "-P", "5020", "1"}, "P|a;P:b;", {"nl", "2", "5020", "1"}},
        // A bare -l or -p takes the next word whatever it looks like; -P takes none.
        {{"-l", "-q", "-p", "5", "nl", "-P", "2", "5020", "1"}, "P|-q;P:5;",
         {"nl", "2", "5020", "1"}},
        {{"nl", "2", "5020", "1", "--", "-l", "x"}, "|", {"nl", "2", "5020", "1"}},
        {{"nl", "2", "-Px", "5020", "1", "-p", "--"}, "|P:--;", {"nl", "2", "5020", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(words_line(c.args));
        std::vector<std::string> args;
        std::vector<char*> argv = command_line(args, c.args);
        int argc = static_cast<int>(argv.size());
        const char* arguments[4] = {};
        settings_arguments(argc, argv.data(), arguments);
        for (size_t i = 0; i < c.arguments.size(); ++i)
            EXPECT_EQ(arguments[i], c.arguments[i]);
        CompilerSettings settings = {};
        settings_read_lists(&settings, argc, argv.data());
        EXPECT_EQ(lists_read(settings), c.lists);
        // The quiet mode is not fooled by a list named like its option.
        settings_read_quiet(&settings, argc, argv.data());
        EXPECT_EQ(settings.quiet, 0);
    }
}

TEST(Options, AListOptionWithoutAListEndsTheRun) {
    std::vector<std::string> args;
    std::vector<char*> argv = command_line(args, {"nl", "2", "5020", "1", "-l"});
    CompilerSettings settings = {};
    // EXPECT_EXIT matches what the child process writes to stderr, so stdout is sent there first,
    // in the child only. argv is captured by reference, which lets the second check reuse this
    // with a new command line.
    auto read = [&] {
        dup2(2, 1);
        settings_read_lists(&settings, static_cast<int>(argv.size()), argv.data());
    };
    EXPECT_EXIT(read(), testing::ExitedWithCode(1), "^\n-l names no list\n$");
    std::vector<std::string> many = {"nl", "2", "5020", "1"};
    // Runs one past MORE_LIST_SLOTS, so the last -l is the one without a slot. The expected
    // message spells out 16 and has to follow if that limit changes.
    for (int i = 0; i <= MORE_LIST_SLOTS; ++i)
        many.push_back("-l" + std::to_string(i));
    // command_line refills args, which ends the strings the old argv pointed to, so argv must be
    // replaced along with it.
    argv = command_line(args, many);
    EXPECT_EXIT(read(), testing::ExitedWithCode(1),
                "more than 16 lists after the first: make two runs, the second with -a");
}

TEST(Options, HelpAndVersionAreOptionsWherever) {
    struct Case {
        std::vector<std::string> args;
        const char* request;
    };
    // Requests are matched as whole words, so -help is not taken for -h. A --help that is the
    // value of -d, or that comes after --, asks for nothing.
    const Case cases[] = {
        {{"--help"}, "--help"},
        {{"list", "1", "250", "664", "-h"}, "-h"},
        {{"list", "--version", "1"}, "--version"},
        {{"-d", "--help", "list", "1", "250", "664"}, nullptr},
        {{"--", "--help", "1", "250", "664"}, nullptr},
        {{"-help", "list", "1", "250", "664"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args;
        std::vector<char*> argv = command_line(args, c.args);
        const char* request = settings_request(static_cast<int>(argv.size()), argv.data());
        // Null becomes an empty text on both sides, since a std::string cannot be made from a null
        // pointer.
        EXPECT_EQ(request ? std::string(request) : "", c.request ? c.request : "");
    }
}

TEST(CacheSetting, WholeMebibytesClampedOthersTheDefault) {
    struct Case {
        const char* text;
        int32_t blocks;
    };
    // Digits alone are accepted; a sign, blank or suffix gives the default. One mebibyte makes
    // 1024 blocks, 0 is raised to that, and leading zeros stay decimal: 007 is 7 * 1024 = 7168. A
    // number with too many digits is held at CACHE_CAPACITY, not treated as bad text.
    const Case cases[] = {
        {nullptr, CACHE_DEFAULT},
        {"", CACHE_DEFAULT},
        {"abc", CACHE_DEFAULT},
        {"8M", CACHE_DEFAULT},
        {" 8", CACHE_DEFAULT},
        {"-4", CACHE_DEFAULT},
        {"0", 1024},
        {"1", 1024},
        {"8", 8192},
        {"007", 7168},
        {"32", CACHE_CAPACITY},
        {"33", CACHE_CAPACITY},
        {"99999999999999999999", CACHE_CAPACITY},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cache_blocks_setting(c.text), c.blocks) << (c.text ? c.text : "no text");
}

TEST(UnpackLimitSetting, WholeMebibytesFromOneOthersTheDefault) {
    struct Case {
        const char* text;
        // Needs 64 bits: 4096 MiB is 4294967296 bytes, one more than 32 bits can hold.
        int64_t bytes;
    };
    // Here 0 becomes 1 MiB, and a number with too many digits ends at 1 << 40 bytes, which is 1
    // TiB, instead of falling back to the default.
    const Case cases[] = {
        {nullptr, PACKED_LIMIT_DEFAULT},
        {"", PACKED_LIMIT_DEFAULT},
        {"64M", PACKED_LIMIT_DEFAULT},
        {"-4", PACKED_LIMIT_DEFAULT},
        {"0", int64_t{1} << 20},
        {"3", int64_t{3} << 20},
        {"4096", int64_t{4096} << 20},
        {"99999999999999999999", int64_t{1} << 40},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unpack_limit_setting(c.text), c.bytes) << (c.text ? c.text : "no text");
}

} // namespace
