// The database as other programs read it: binkd's node lines for the binkp nodes, and the
// FIDOUSER.LST user list, fixed-length records sorted by name for a search by halves. Both are
// built in memory; only the user list's writer touches a file, aside and renamed into place.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "addrfind/addrfind.h"
#include "common/text_util.h"
#include "platform/file_ops.h"
#include "platform/host_file.h"

namespace {

constexpr long BINKP_PORT = 24554;
// The longest host name DNS can carry; binkd keeps no longer one either.
constexpr size_t HOST_LIMIT = 255;
// "host:port" of the longest flag, and an IPv6 host's brackets.
constexpr int ENDPOINT_SIZE = ENTRY_LINE_SIZE + 16;
// binkd reads "a,b" as hosts to try in turn, from a line of about a thousand characters at
// most; past this one the line gets no more of them.
constexpr size_t HOSTS_LIMIT = 512;

bool host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '-' || c == '_';
}

bool ipv6_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
           c == ':' || c == '.';
}

// The ways one IBN flag leads to the node.
enum IbnWay : int {
    IBN_HOST,     // a usable host, in hosts
    IBN_HOSTLESS, // a port at most: the host must come from elsewhere
    IBN_UNUSABLE, // a host or port no node line can carry
};

// The flag's binkd host text: "host" or "host:port", the usual port left out.
IbnWay ibn_way(const EntryFields* fields, const char* flag, std::string* host, long* port) {
    const char* protocol = nullptr;
    char endpoint[ENDPOINT_SIZE];
    const char* value = flag[3] == ':' ? flag + 4 : flag + 3;
    if (!entry_endpoint(fields, flag, &protocol, endpoint, sizeof endpoint)) {
        // Only a flag that names no host of its own may wait for a name from the suffix.
        bool digits = *value != '\0' && std::strspn(value, "0123456789") == std::strlen(value);
        *port = BINKP_PORT;
        if (*value == '\0') return IBN_HOSTLESS;
        if (!digits || std::strlen(value) > 5) return IBN_UNUSABLE;
        *port = std::strtol(value, nullptr, 10);
        return *port >= 1 && *port <= 65535 ? IBN_HOSTLESS : IBN_UNUSABLE;
    }
    char* colon = std::strrchr(endpoint, ':');
    *colon = '\0';
    *port = std::strtol(colon + 1, nullptr, 10);
    if (!binkd_host_usable(endpoint)) return IBN_UNUSABLE;
    *host = endpoint;
    if (*port != BINKP_PORT) *host += ":" + std::to_string(*port);
    return IBN_HOST;
}

struct BinkdWalk {
    const char* dns_suffix;
    std::string* out;
    BinkdTally* tally;
    std::set<std::string> written; // the addresses of this database given a line
};

bool binkd_node(NodeLookup* lookup, int32_t, const int16_t address[4], void* context) {
    BinkdWalk* walk = static_cast<BinkdWalk*>(context);
    char text[48];
    fidonet_text(text, sizeof text, address);
    answer_domain_append(lookup, text, sizeof text);
    if (walk->written.count(text) != 0) return true;
    std::string hosts;
    bool hostless = false;
    long hostless_port = BINKP_PORT;
    const EntryFields* fields = &lookup->fields;
    for (const char* flag = fields->flags; flag < fields->flags_end;
         flag += std::strlen(flag) + 1) {
        if (!flag_matches(flag, "IBN")) continue;
        std::string host;
        long port = 0;
        switch (ibn_way(fields, flag, &host, &port)) {
        case IBN_HOST:
            if (("," + hosts + ",").find("," + host + ",") != std::string::npos) break;
            if (!hosts.empty() && hosts.size() + 1 + host.size() > HOSTS_LIMIT) break;
            hosts += (hosts.empty() ? "" : ",") + host;
            break;
        case IBN_HOSTLESS:
            if (!hostless) hostless_port = port;
            hostless = true;
            break;
        case IBN_UNUSABLE:
            break;
        }
    }
    if (hosts.empty() && hostless && walk->dns_suffix != nullptr) {
        uint16_t zone = static_cast<uint16_t>(address[0]), net = static_cast<uint16_t>(address[1]);
        uint16_t node = static_cast<uint16_t>(address[2]), point = static_cast<uint16_t>(address[3]);
        if (point != 0) hosts = "p" + std::to_string(point) + ".";
        hosts += "f" + std::to_string(node) + ".n" + std::to_string(net) + ".z" +
                 std::to_string(zone) + "." + walk->dns_suffix;
        if (hostless_port != BINKP_PORT) hosts += ":" + std::to_string(hostless_port);
    }
    if (hosts.empty()) {
        ++(hostless ? walk->tally->hostless : walk->tally->unusable);
        return true;
    }
    walk->written.insert(text);
    *walk->out += "node " + std::string(text) + " " + hosts + " -\n";
    ++walk->tally->lines;
    return true;
}

// ASCII letters folded, so that the order does not depend on the locale or the charset.
unsigned char folded(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// The name field of a record: the name in list form, cut and padded to its columns. A UTF-8
// name is cut before a character, not inside one.
std::string name_field(const std::string& name, bool utf8) {
    std::string field = userlist_name(name);
    size_t room = USERLIST_NAME_WIDTH - 1;
    if (field.size() > room) {
        size_t cut = room;
        while (utf8 && cut > 0 && (static_cast<unsigned char>(field[cut]) & 0xC0) == 0x80)
            --cut;
        field.resize(cut);
    }
    field.resize(USERLIST_NAME_WIDTH, ' ');
    return field;
}

} // namespace

bool binkd_host_usable(const char* text) {
    size_t length = std::strlen(text);
    if (length == 0 || length > HOST_LIMIT) return false;
    if (text[0] == '[') {
        if (length < 3 || text[length - 1] != ']') return false;
        for (size_t i = 1; i + 1 < length; ++i)
            if (!ipv6_char(text[i])) return false;
        return true;
    }
    for (size_t i = 0; i < length; ++i)
        if (!host_char(text[i])) return false;
    // A leading dash would read as an option to the resolver's tools, a leading dot as nothing.
    return text[0] != '-' && text[0] != '.';
}

int binkd_export(NodeLookup* lookup, const int16_t prefix[4], int parts, const char* dns_suffix,
                 std::string* out, BinkdTally* tally) {
    BinkdWalk walk{dns_suffix, out, tally, {}};
    return flagged_walk(lookup, "IBN", prefix, parts, binkd_node, &walk);
}

std::string userlist_name(const std::string& name) {
    std::vector<std::string> words;
    std::string word;
    for (char c : name + " ") {
        if (c == ' ' || c == '_' || c == '\t') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (words.size() < 2) return words.empty() ? std::string() : words[0];
    std::string text = words.back() + ",";
    for (size_t i = 0; i + 1 < words.size(); ++i)
        text += " " + words[i];
    return text;
}

int userlist_collect(NodeLookup* lookup, std::vector<UserRecord>* records) {
    // First every line, then their addresses: answers_at reads records of its own.
    std::vector<std::pair<int32_t, std::string>> lines;
    TextStream* data = &lookup->data_file;
    if (text_seek(data, 0) != 0) {
        report_damaged(lookup, "Nodes.Dat", 0);
        return -1;
    }
    char line[ENTRY_LINE_SIZE];
    for (;;) {
        int32_t record = text_tell(data);
        if (text_read_line(data, line, sizeof line) == nullptr) break;
        size_t length = std::strlen(line);
        bool whole = length > 0 && line[length - 1] == '\n';
        if (whole) line[--length] = '\0';
        lines.emplace_back(record, line);
        // A line longer than any ListBuild writes keeps its front; the rest is no record.
        while (!whole && text_read_line(data, line, sizeof line) != nullptr) {
            length = std::strlen(line);
            whole = length > 0 && line[length - 1] == '\n';
        }
    }
    if (data->failed) {
        errno = data->error;
        addrfind_report(lookup, "Nodes.Dat", nullptr, "\nUnable to read Nodes.Dat\n");
        return -1;
    }
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& [record, text] : lines) {
        int16_t address[4];
        size_t blank = text.find(' ');
        if (blank == std::string::npos || !record_address(lookup, text.c_str(), record, address))
            continue;
        std::string name = text.substr(blank + 1);
        std::replace(name.begin(), name.end(), '_', ' ');
        if (name.find_first_not_of(' ') == std::string::npos) continue;
        if ((address[1] == address[0] || address[1] == 1) && !answers_at(lookup, address, record))
            continue;
        char where[48];
        fidonet_text(where, sizeof where, address);
        if (!seen.emplace(name, where).second) continue;
        records->push_back({name, where});
    }
    return 0;
}

std::string userlist_text(const std::vector<UserRecord>& records, bool utf8) {
    std::vector<std::pair<std::string, std::string>> rows; // folded field, record
    rows.reserve(records.size());
    for (const UserRecord& record : records) {
        std::string field = name_field(record.name, utf8);
        std::string key = field;
        for (char& c : key)
            c = static_cast<char>(folded(static_cast<unsigned char>(c)));
        std::string address = record.address.substr(0, USERLIST_RECORD_SIZE - 2 -
                                                            USERLIST_NAME_WIDTH);
        std::string row = field;
        row.append(USERLIST_RECORD_SIZE - 2 - USERLIST_NAME_WIDTH - address.size(), ' ');
        row += address + "\r\n";
        rows.emplace_back(std::move(key), std::move(row));
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string text;
    text.reserve(rows.size() * USERLIST_RECORD_SIZE);
    for (const auto& row : rows)
        text += row.second;
    return text;
}

int userlist_write(const char* path, const std::string& text) {
    std::string aside = std::string(path) + ".XXXXXX";
    int handle = file_create_unique(aside.data());
    if (handle < 0) return -1;
    const char* bytes = text.data();
    size_t left = text.size();
    bool ok = true;
    while (ok && left > 0) {
        int32_t count = left > (1u << 20) ? (1 << 20) : static_cast<int32_t>(left);
        ok = host_write(handle, bytes, count) == count;
        bytes += count;
        left -= static_cast<size_t>(count);
    }
    int error = errno;
    if (host_close(handle) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // The new list takes the old one's owner and permissions, where there is an old one.
    if (ok && file_match_attributes(path, aside.c_str()) < 0) ok = false, error = errno;
    if (ok && file_sync(aside.c_str()) != 0) ok = false, error = errno;
    if (ok && file_replace(aside.c_str(), path) != 0) ok = false, error = errno;
    if (!ok) {
        std::remove(aside.c_str());
        errno = error;
        return -1;
    }
    return 0;
}
