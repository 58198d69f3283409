// The configuration file that names the networks a system is in, one section per domain:
// where each one's database lives, which zones it holds, its own address and the lists it is
// built from. Every program reads it through these functions, which fill plain structs and
// return an error text ("FILE:LINE: what is wrong") instead of ending the program.
//
// A program given no file and finding none behaves as it always did: config_locate says so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Where the file is looked for when neither -C nor the variables name one.
constexpr char CONFIG_SYSTEM_FILE[] = "/etc/karvel/nodelists.conf";
// The variable that names the file, ahead of the per-user one.
constexpr char CONFIG_VARIABLE[] = "KARVEL_CONFIG";
// A domain's longest name, as FTN domains are.
constexpr int CONFIG_DOMAIN_MAX = 8;

struct ConfigZones {
    uint16_t first; // 1 to 65535
    uint16_t last;  // first or more
};

struct ConfigAddress {
    uint16_t zone, net, node, point;
};

struct ConfigSection {
    std::string domain; // lower-cased
    int32_t line;       // of the [domain] line
    std::string database;
    int32_t database_line;
    std::vector<ConfigZones> zones; // as written; empty when the key is not given
    bool has_address;
    ConfigAddress address;
    std::string nodelist; // empty when not given, as are nodediff and charset
    std::string nodediff;
    std::vector<std::string> pointlists; // in file order
    std::vector<std::string> points24;   // in file order
    std::string charset;
};

struct Config {
    std::string path; // as it was given to the reader
    std::vector<ConfigSection> sections; // in file order
};

// The file to read: option (from -C) when not null, else $KARVEL_CONFIG when set and not
// empty, else $XDG_CONFIG_HOME/karvel/nodelists.conf ($HOME/.config/karvel/nodelists.conf when
// XDG_CONFIG_HOME is unset or empty) when something has that name, else system_file when
// something has that name. The first two are taken whether or not the file exists, so that
// reading it reports a wrong name. Returns false, path left empty, when there is none.
bool config_search(const char* option, const char* system_file, std::string* path);
inline bool config_locate(const char* option, std::string* path) {
    return config_search(option, CONFIG_SYSTEM_FILE, path);
}

// Reads the file at path into config. Relative names in it are taken from the file's folder.
// Returns false with the first error in error.
bool config_read(const char* path, Config* config, std::string* error);
// The same for text already read; path is what the errors name and where relative names are
// taken from.
bool config_parse(const char* path, std::string_view text, Config* config, std::string* error);

// Whether the name is a domain: 1 to 8 letters, digits, '-' and '_'.
bool config_domain_valid(std::string_view name);

// The section of the domain, case ignored, or null.
const ConfigSection* config_domain(const Config& config, std::string_view domain);
// The first section, in file order, whose zones hold the zone, or null.
const ConfigSection* config_zone(const Config& config, int32_t zone);

// Whether the section's database folder exists, for a program that is about to use it; false
// with "FILE:LINE: ..." (the database line) in error when not.
bool config_database_check(const Config& config, const ConfigSection& section,
                           std::string* error);

// One line per key: its name, the form of its value and what it gives, for a program's help.
std::string config_help();
