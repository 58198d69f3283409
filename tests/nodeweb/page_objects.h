// The objects the pages are tested with, as AddrFind --json prints them, holding texts that
// would break a page written without escaping: markup in a system name, quotes and blanks in
// hosts, an apostrophe and quotes in a location, UTF-8 in a name.
#pragma once

#include <nlohmann/json.hpp>

#include <vector>

inline const char* const HOSTILE_SYSTEM = "<script>alert(1)</script>";
inline const char* const UTF8_NAME = "J\xC3\xB6rg \xC3\x9Cnal \xD0\x9F\xD1\x91\xD1\x82\xD1\x80";

inline nlohmann::json hostile_entry() {
    nlohmann::json entry = nlohmann::json::parse(R"({
        "address": "2:5020/1", "domain": "fidonet", "name": "", "status": "Hub",
        "system": "", "location": "O'Brien & \"Sons\"", "operator": "",
        "phone": "7-095-555-0101", "speed": "33600",
        "flags": ["CM", "XA", "IBN", "INA:evil\" onmouseover=\"x"],
        "user_flags": ["ENC"],
        "protocols": [
            {"protocol": "binkp", "host": "bbs.example.org", "port": 24554},
            {"protocol": "telnet", "host": "evil\" onmouseover=\"x", "port": 23},
            {"protocol": "ifcico", "host": "two words", "port": null},
            {"protocol": "binkp", "host": "2001:db8::1", "port": 24555},
            {"protocol": "ftp", "host": "files.example.org", "port": null}
        ]
    })");
    entry["name"] = entry["operator"] = UTF8_NAME;
    entry["system"] = HOSTILE_SYSTEM;
    return entry;
}

inline std::vector<nlohmann::json> hostile_answers() {
    nlohmann::json second = {{"address", "2:5020/2"},
                             {"name", "Ann Other"},
                             {"system", "Plain BBS"},
                             {"location", "Moscow"},
                             {"rank", 1}};
    nlohmann::json point = {
        {"address", "2:5020/1.7"}, {"domain", "fidonet"}, {"name", "Point & Co"}};
    return {hostile_entry(), second, point};
}
