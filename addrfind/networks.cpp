// Which databases a query goes to when a configuration file names the networks: the section
// of the domain typed, the first whose zones hold the address's zone, or every one in file
// order for the queries that no address ties to one network.
#include <cstdio>

#include "addrfind/addrfind.h"
#include "common/config.h"
#include "common/text_util.h"

namespace {

// A message of the choice: under -q on standard error, else as the other messages read.
void say(const NodeLookup* lookup, const std::string& text) {
    if (lookup->quiet)
        std::fprintf(lookup->err, "AddrFind: %s\n", text.c_str());
    else
        std::fprintf(lookup->out, "\n%s\n", text.c_str());
}

NetworkTarget section_target(const Config& config, const ConfigSection& section) {
    NetworkTarget target{section.database, section.domain, {}, section.charset};
    if (!config_database_check(config, section, &target.problem)) target.folder.clear();
    return target;
}

// The zone an address query names, or 0 for one that names none (net/node, a name).
int32_t typed_zone(const QueryPlan* plan) {
    if (plan->colon) return static_cast<uint16_t>(plan->fidonet[0]);
    if (plan->numeric) return static_cast<uint16_t>(decimal_value(plan->argv[plan->first]));
    return 0;
}

} // namespace

int networks_choose(const NodeLookup* lookup, const QueryPlan* plan, const char* config_option,
                    const char* only_domain, std::vector<NetworkTarget>* targets) {
    std::string path;
    if (!config_locate(config_option, &path)) {
        if (only_domain != nullptr) {
            say(lookup, std::string("-D ") + only_domain +
                            ": no configuration file (give -C file or set " + CONFIG_VARIABLE +
                            ")");
            return 1;
        }
        targets->push_back({});
        return -1;
    }
    Config config;
    std::string error;
    if (!config_read(path.c_str(), &config, &error)) {
        say(lookup, error);
        return 1;
    }
    if (only_domain != nullptr) {
        const ConfigSection* section = config_domain(config, only_domain);
        if (section == nullptr) {
            say(lookup, std::string("-D ") + only_domain + ": " + path + " has no [" +
                            only_domain + "] section");
            return 1;
        }
        targets->push_back(section_target(config, *section));
        return -1;
    }
    if (plan->domain != nullptr) {
        const ConfigSection* section = config_domain(config, plan->domain);
        if (section == nullptr) {
            say(lookup, std::string(plan->argv[plan->first]) + ": " + path + " has no [" +
                            plan->domain + "] section");
            return QUERY_NOT_FOUND;
        }
        targets->push_back(section_target(config, *section));
        return -1;
    }
    bool every = plan->flag != nullptr || (!plan->colon && !plan->numeric && !plan->own_zone);
    if (config.sections.empty()) {
        targets->push_back({});
    } else if (every) {
        for (const ConfigSection& section : config.sections)
            targets->push_back(section_target(config, section));
    } else if (plan->own_zone) {
        // The zone is the database's own: the first network's, the one its file names first.
        targets->push_back(section_target(config, config.sections.front()));
    } else if (const ConfigSection* section = config_zone(config, typed_zone(plan))) {
        targets->push_back(section_target(config, *section));
    } else {
        targets->push_back({});
    }
    return -1;
}
