// The reader of the networks' configuration file: where it is found, its lines, and the one
// table of keys with each key's parser and help line. Nothing here ends the program or lets
// an exception out; every failure comes back as "FILE:LINE: what is wrong".
#include "common/config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/charset.h"
#include "common/database_facts.h"
#include "common/text_util.h"
#include "platform/file_ops.h"

namespace {

// Past this the file is not a configuration file (a device, a list given by mistake).
constexpr size_t CONFIG_SIZE_LIMIT = 1 << 20;

// A carriage return is not a blank here, so trim leaves it in place and ConfigReader::read has to
// take it off the line itself.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's characters, with nothing copied, so it lasts only as long
// as they do. A text of blanks alone gives an empty view.
std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Only A to Z change and every other byte stays, whatever the locale. Keys and domains are both
// compared in this form.
std::string lower(std::string_view text) {
    std::string folded(text);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

// An empty text counts as a comment, so one test serves blank lines, comment lines and whatever
// follows a closing quote or a ]. Callers trim first, because a leading blank would hide the # or
// ;.
bool is_comment(std::string_view text) {
    return text.empty() || text.front() == '#' || text.front() == ';';
}

// A plain decimal number of 0 to 65535, the whole text.
bool read_number(std::string_view text, uint16_t* value) {
    // text_read_u16 works on a C string, and a view into a line has no terminator of its own.
    // Comparing end with the end of the copy then refuses a number with anything after it, such as
    // 12x.
    std::string digits(text);
    const char* end = digits.c_str();
    return text_read_u16(&end, value) && end == digits.c_str() + digits.size();
}

// What a key's parser is given besides the value: the folder relative names are taken from,
// and the value's line.
struct KeyContext {
    // Empty when the configuration file was named without a folder; path_value then leaves
    // relative names as they are.
    std::filesystem::path base;
    // Set by key_line before each parser call.
    int32_t line;
};

// Each parser stores the value in the section, or returns what is wrong with it.
using KeyParser = std::string (*)(const KeyContext&, std::string_view, ConfigSection*);

// The name is only joined, not looked up. With base /etc/karvel the value db becomes
// /etc/karvel/db, while /srv/db stays as written.
std::string path_value(const KeyContext& context, std::string_view value) {
    std::filesystem::path name(value);
    if (name.is_absolute() || context.base.empty()) return std::string(value);
    return (context.base / name).string();
}

// The line is kept with the folder because config_database_check runs after parsing and still has
// to say where the folder was named.
std::string parse_database(const KeyContext& context, std::string_view value,
                           ConfigSection* section) {
    section->database = path_value(context, value);
    section->database_line = context.line;
    return {};
}

// Ranges gather in a local list and reach the section only when every item is sound. "1-3, 5"
// gives {1,3} and then {5,5}. Order, repeats and overlaps are kept as written.
std::string parse_zones(const KeyContext&, std::string_view value, ConfigSection* section) {
    std::vector<ConfigZones> zones;
    while (true) {
        size_t comma = value.find(',');
        // With no comma left, comma is npos and substr takes the whole rest, so the last item
        // needs no case of its own. The cut at the dash below works the same way.
        std::string_view item = trim(value.substr(0, comma));
        size_t dash = item.find('-');
        ConfigZones range{};
        bool sound = read_number(trim(item.substr(0, dash)), &range.first);
        if (dash == std::string_view::npos)
            range.last = range.first;
        else
            sound = sound && read_number(trim(item.substr(dash + 1)), &range.last);
        // range starts as zeros and zone 0 is refused, so an item left empty by a doubled or
        // trailing comma fails here too.
        if (!sound || range.first == 0 || range.last < range.first)
            return "bad zone range " + std::string(item) +
                   " (zones are 1 to 65535, a range is FIRST-LAST, ranges are split by commas)";
        zones.push_back(range);
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    section->zones = std::move(zones);
    return {};
}

// For 2:5020/100.7 the colon is at 1, the slash at 6 and the dot at 10, which cuts the parts 2,
// 5020, 100 and 7. The section is changed only after all of them have been read.
std::string parse_address(const KeyContext&, std::string_view value, ConfigSection* section) {
    ConfigAddress address{};
    size_t colon = value.find(':');
    size_t slash = value.find('/');
    size_t dot = value.find('.');
    // The order of the separators is settled before any part is cut, because slash - colon - 1 and
    // dot - slash - 1 would wrap around otherwise. A second colon, slash or dot stays inside a
    // part, where read_number refuses it.
    bool sound = colon != std::string_view::npos && slash != std::string_view::npos &&
                 colon < slash && (dot == std::string_view::npos || slash < dot) &&
                 read_number(value.substr(0, colon), &address.zone) && address.zone != 0 &&
                 read_number(value.substr(colon + 1, slash - colon - 1), &address.net);
    // Without a dot the point keeps the 0 it was initialised with.
    if (sound && dot == std::string_view::npos)
        sound = read_number(value.substr(slash + 1), &address.node);
    else if (sound)
        sound = read_number(value.substr(slash + 1, dot - slash - 1), &address.node) &&
                read_number(value.substr(dot + 1), &address.point);
    if (!sound)
        return "bad address " + std::string(value) + " (the form is ZONE:NET/NODE or " +
               "ZONE:NET/NODE.POINT, zone 1 to 65535, the others 0 to 65535)";
    section->has_address = true;
    section->address = address;
    return {};
}

std::string parse_nodelist(const KeyContext& context, std::string_view value,
                           ConfigSection* section) {
    section->nodelist = path_value(context, value);
    return {};
}

std::string parse_nodediff(const KeyContext& context, std::string_view value,
                           ConfigSection* section) {
    section->nodediff = path_value(context, value);
    return {};
}

// Repeatable keys append where the others assign, so each line adds one list behind those already
// given.
std::string parse_pointlist(const KeyContext& context, std::string_view value,
                            ConfigSection* section) {
    section->pointlists.push_back(path_value(context, value));
    return {};
}

std::string parse_points24(const KeyContext& context, std::string_view value,
                           ConfigSection* section) {
    section->points24.push_back(path_value(context, value));
    return {};
}

// The section stores the name that charset_name gives back, not the user's spelling, so CP866 and
// cp866 end up as the same text.
std::string parse_charset(const KeyContext&, std::string_view value, ConfigSection* section) {
    Charset charset = CHARSET_NONE;
    std::string name(value);
    if (!charset_from_name(name.c_str(), &charset))
        return "bad charset " + name + " (cp437, cp866, cp850, latin1 or utf8)";
    section->charset = charset_name(charset);
    return {};
}

// One row drives the lookup, the check for repeats, the parsing and the help line, so a new key
// needs only its parser and a row in CONFIG_KEYS.
struct ConfigKey {
    // Must be lower-case: key_find folds the name from the file but not this one.
    const char* name;
    const char* form;
    // When false, a second line with the key in the same section is an error.
    bool repeatable;
    KeyParser parse;
    const char* help;
};

// config_help prints the rows in this order, and a row's position is also its index in
// ConfigReader::key_lines.
constexpr ConfigKey CONFIG_KEYS[] = {
    {"database", "FOLDER", false, parse_database, "the folder of the network's node database"},
    {"zones", "RANGES", false, parse_zones, "the zones the network holds, as 1-6 or 1,2,5-7"},
    {"address", "Z:N/F[.P]", false, parse_address, "the system's own address in the network"},
    {"nodelist", "NAME", false, parse_nodelist,
     "the nodelist: a base name, a file or a packed list"},
    {"nodediff", "NAME", false, parse_nodediff, "the nodelist difference: a base name or a file"},
    {"pointlist", "FILE", true, parse_pointlist, "a point list (repeatable, kept in order)"},
    {"points24", "FILE", true, parse_points24,
     "a point list in the Points24 form (repeatable, kept in order)"},
    {"charset", "NAME", false, parse_charset, "the character set of the network's lists"},
};
constexpr int CONFIG_KEY_COUNT = sizeof CONFIG_KEYS / sizeof CONFIG_KEYS[0];

// The pointer leads into CONFIG_KEYS itself, which key_line relies on when it subtracts the
// table's start to get an index.
const ConfigKey* key_find(std::string_view name) {
    std::string folded = lower(name);
    for (const ConfigKey& key : CONFIG_KEYS)
        if (folded == key.name) return &key;
    return nullptr;
}

// The value after '=': a quoted one ends at its closing quote, so that it may hold " #" or
// " ;"; an unquoted one ends where a comment starts, at a '#' or ';' that opens it or follows
// a blank.
bool value_text(std::string_view rest, std::string_view* value, std::string* wrong) {
    rest = trim(rest);
    if (!rest.empty() && rest.front() == '"') {
        // There is no escape, so the next quote ends the value. Blanks inside the quotes are kept,
        // and "" gives an empty value, which key_line then refuses.
        size_t close = rest.find('"', 1);
        if (close == std::string_view::npos) {
            *wrong = "a quoted value has no closing quote";
            return false;
        }
        if (!is_comment(trim(rest.substr(close + 1)))) {
            *wrong = "text after a quoted value";
            return false;
        }
        *value = rest.substr(1, close - 1);
        return true;
    }
    // In db#1 # main the first # follows a letter and stays, the second follows a blank and starts
    // the comment, so the value is db#1. A value that opens with # comes out empty.
    for (size_t i = 0; i < rest.size(); ++i)
        if ((rest[i] == '#' || rest[i] == ';') && (i == 0 || is_blank(rest[i - 1]))) {
            rest = rest.substr(0, i);
            break;
        }
    *value = trim(rest);
    return true;
}

// The reader's state: the section being filled and, for each key of the table, the line it
// was first given on in that section.
struct ConfigReader {
    // The pointers here are borrowed from the caller of config_parse and must outlive the reader.
    const char* path;
    KeyContext context;
    Config* config;
    int32_t line;
    // Indexed by the key's row in CONFIG_KEYS. 0 means not given yet, which no real line can be,
    // as lines count from 1.
    int32_t key_lines[CONFIG_KEY_COUNT];
    std::string* error;

    // The result is false in every case, so a caller can report and leave in one statement. The
    // line is a parameter because section_end blames the section's first line, not the one being
    // read.
    bool fail(int32_t at, const std::string& wrong) {
        *error = std::string(path) + ":" + std::to_string(at) + ": " + wrong;
        return false;
    }

    // The section just ended must name its database.
    bool section_end() {
        // The database may stand anywhere in its section, so it can be missed only once the
        // section is over. With no section yet there is nothing to check, and a file of comments
        // alone is therefore sound.
        if (config->sections.empty() || !config->sections.back().database.empty()) return true;
        const ConfigSection& section = config->sections.back();
        return fail(section.line, "[" + section.domain + "] names no database");
    }

    bool section_start(std::string_view text) {
        // This must come before the new section is pushed, because section_end looks at the last
        // one in the list.
        if (!section_end()) return false;
        size_t close = text.find(']');
        if (close == std::string_view::npos) return fail(line, "a section line has no ]");
        if (!is_comment(trim(text.substr(close + 1)))) return fail(line, "text after ]");
        // read sends only lines that open with [ here, so position 0 can be skipped. In "[ NetA ]"
        // the ] is at 7, the six characters between are " NetA ", and the domain is stored as
        // neta.
        std::string_view name = trim(text.substr(1, close - 1));
        if (!config_domain_valid(name))
            return fail(line, "bad domain [" + std::string(name) +
                                  "] (1 to 8 letters, digits, - and _)");
        // The new section is not in the list yet, so a match is an earlier one. Letter case makes
        // no difference: [NetA] and [neta] clash.
        if (const ConfigSection* first = config_domain(*config, name))
            return fail(line, "[" + first->domain + "] given twice (first on line " +
                                  std::to_string(first->line) + ")");
        ConfigSection section{};
        section.domain = lower(name);
        section.line = line;
        config->sections.push_back(std::move(section));
        // Repeats are counted per section, so the next one may give the same keys again.
        for (int32_t& key_line : key_lines)
            key_line = 0;
        return true;
    }

    bool key_line(std::string_view text) {
        // Only the first = splits the line; later ones belong to the value.
        size_t equals = text.find('=');
        std::string_view name = trim(text.substr(0, equals));
        if (equals == std::string_view::npos || name.empty())
            return fail(line, "expected KEY = VALUE or a [domain] line");
        const ConfigKey* key = key_find(name);
        if (key == nullptr) return fail(line, "unknown key " + std::string(name));
        // Besides the message, this keeps the call of back() below from meeting an empty list.
        if (config->sections.empty())
            return fail(line, std::string(key->name) + " before any [domain] line");
        std::string wrong;
        std::string_view value;
        if (!value_text(text.substr(equals + 1), &value, &wrong)) return fail(line, wrong);
        if (value.empty()) return fail(line, std::string(key->name) + " has no value");
        ConfigSection* section = &config->sections.back();
        // The distance from the start of the table is the key's index.
        int32_t& first = key_lines[key - CONFIG_KEYS];
        if (first != 0 && !key->repeatable)
            return fail(line, std::string(key->name) + " given twice in [" + section->domain +
                                  "] (first on line " + std::to_string(first) + ")");
        if (first == 0) first = line;
        context.line = line;
        wrong = key->parse(context, value, section);
        // The parsers return bare text, and fail puts the file and line in front of it. An empty
        // text means the value was stored.
        return wrong.empty() || fail(line, wrong);
    }

    // Reading stops at the first error, and the sections gathered up to then stay in config.
    bool read(std::string_view text) {
        // Editors on some systems start a UTF-8 file with a byte-order mark.
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        // Each round takes one line off the front of text. A last line without a line end is read
        // like the rest, and a final line end does not make one more empty line.
        for (line = 1; !text.empty(); ++line) {
            size_t end = text.find('\n');
            std::string_view whole = text.substr(0, end);
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
            if (!whole.empty() && whole.back() == '\r') whole.remove_suffix(1);
            // Values and names go on to functions that take C strings, and those would silently
            // end at a NUL.
            if (whole.find('\0') != std::string_view::npos) return fail(line, "a NUL byte");
            std::string_view content = trim(whole);
            if (is_comment(content)) continue;
            if (!(content.front() == '[' ? section_start(content) : key_line(content)))
                return false;
        }
        // No later [domain] line follows the last section, so its database is checked here.
        return section_end();
    }
};

bool name_taken(const std::string& path) { return file_exists(path.c_str()); }

} // namespace

// An exception, such as a failed allocation, ends in the handler after the body and reads as no
// file found.
bool config_search(const char* option, const char* system_file, std::string* path) try {
    path->clear();
    // Any pointer but null counts as given, even one to an empty string, while the variables below
    // must also be non-empty.
    if (option != nullptr) {
        *path = option;
        return true;
    }
    const char* named = std::getenv(CONFIG_VARIABLE);
    if (named != nullptr && *named != '\0') {
        *path = named;
        return true;
    }
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    std::string user;
    // When XDG_CONFIG_HOME is set, the place under HOME is not tried, even if the first file is
    // missing; the search goes on to system_file.
    if (xdg != nullptr && *xdg != '\0')
        user = std::string(xdg) + "/karvel/nodelists.conf";
    else if (home != nullptr && *home != '\0')
        user = std::string(home) + "/.config/karvel/nodelists.conf";
    if (!user.empty() && name_taken(user)) {
        *path = user;
        return true;
    }
    if (system_file != nullptr && name_taken(system_file)) {
        *path = system_file;
        return true;
    }
    return false;
} catch (const std::exception&) {
    path->clear();
    return false;
}

// config is emptied before anything is read, so its former content is lost even when the text
// turns out to be bad.
bool config_parse(const char* path, std::string_view text, Config* config,
                  std::string* error) try {
    *config = Config{};
    config->path = path;
    ConfigReader reader{path, {std::filesystem::path(path).parent_path(), 0}, config, 0, {}, error};
    return reader.read(text);
} catch (const std::exception& failure) {
    *error = std::string(path) + ": " + failure.what();
    return false;
}

// config is left alone until the file has been read whole; an error in opening, reading or size
// returns before config_parse resets it.
bool config_read(const char* path, Config* config, std::string* error) try {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        *error = std::string(path) + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    std::string text;
    char block[8192];
    size_t got;
    // The loop ends after the first block that carries text past the limit, so an endless device
    // costs at most 8 KiB more than 1 MiB. A file of exactly 1 MiB is still accepted.
    while ((got = std::fread(block, 1, sizeof block, file)) > 0 &&
           text.size() <= CONFIG_SIZE_LIMIT)
        text.append(block, got);
    // errno is taken before fclose, which may change it.
    int failure = std::ferror(file) ? errno : 0;
    std::fclose(file);
    if (failure != 0) {
        *error = std::string(path) + ": cannot be read: " + std::strerror(failure);
        return false;
    }
    if (text.size() > CONFIG_SIZE_LIMIT) {
        *error = std::string(path) + ": longer than 1 MiB, not a configuration file";
        return false;
    }
    return config_parse(path, text, config, error);
} catch (const std::exception& failure) {
    *error = std::string(path) + ": " + failure.what();
    return false;
}

bool config_domain_valid(std::string_view name) {
    // One rule for the file's sections and the databases' own domains.
    std::string text(name);
    // domain_name_fold stops at the first NUL and would judge only the part before it, so the
    // whole view is searched first. The null pointer asks for the check without a folded copy.
    return text.find('\0') == std::string::npos && domain_name_fold(text.c_str(), nullptr);
}

// The pointer leads into config.sections and is good only until that list changes. The stored
// domains are already lower-case, so only the argument is folded.
const ConfigSection* config_domain(const Config& config, std::string_view domain) {
    std::string folded = lower(domain);
    for (const ConfigSection& section : config.sections)
        if (section.domain == folded) return &section;
    return nullptr;
}

// A section without zones matches nothing, and neither does a number outside 1 to 65535. Where
// ranges overlap, the section written first wins.
const ConfigSection* config_zone(const Config& config, int32_t zone) {
    for (const ConfigSection& section : config.sections)
        for (const ConfigZones& range : section.zones)
            if (zone >= range.first && zone <= range.last) return &section;
    return nullptr;
}

bool config_database_check(const Config& config, const ConfigSection& section,
                           std::string* error) {
    std::error_code failure;
    std::filesystem::file_status status = std::filesystem::status(section.database, failure);
    std::string wrong;
    // A missing folder is tested before the error code, which may be set for it as well; the other
    // order could lose the plainer message. Links are followed, so a link to a folder passes.
    if (status.type() == std::filesystem::file_type::not_found)
        wrong = "the database folder " + section.database + " does not exist";
    else if (failure)
        wrong = "the database folder " + section.database + " cannot be looked at: " +
                failure.message();
    else if (status.type() != std::filesystem::file_type::directory)
        wrong = "the database " + section.database + " is not a folder";
    else
        return true;
    *error = config.path + ":" + std::to_string(section.database_line) + ": " + wrong;
    return false;
}

std::string config_help() {
    std::string help;
    for (const ConfigKey& key : CONFIG_KEYS) {
        // The widths keep the columns level: 9 fits the longest key, pointlist, and 10 the longest
        // form.
        char line[160];
        std::snprintf(line, sizeof line, "  %-9s = %-10s %s\n", key.name, key.form, key.help);
        help += line;
    }
    return help;
}
