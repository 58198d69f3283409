// Fuzz target: the configuration file's reader on any text. A file it takes must hold what
// the lookups rely on: sound, distinct lower-case domains, each with its database, and zone
// ranges that the zone lookup finds; one it refuses must say so by file and line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    Config config;
    std::string error;
    if (!config_parse("f.conf", text, &config, &error)) {
        if (error.rfind("f.conf:", 0) != 0 || error.size() < 10 || error[7] < '1' ||
            error[7] > '9')
            std::abort();
        return 0;
    }
    for (const ConfigSection& section : config.sections) {
        if (!config_domain_valid(section.domain) || section.database.empty() ||
            section.database_line <= section.line)
            std::abort();
        for (char c : section.domain)
            if (c >= 'A' && c <= 'Z') std::abort();
        if (config_domain(config, section.domain) != &section) std::abort();
        for (const ConfigZones& range : section.zones) {
            if (range.first == 0 || range.last < range.first) std::abort();
            const ConfigSection* found = config_zone(config, range.last);
            if (found == nullptr || found > &section) std::abort();
        }
    }
    return 0;
}
