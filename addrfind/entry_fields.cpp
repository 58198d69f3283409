// A nodelist entry read by field: the fields by position, the name ListBuild took from it, the
// flags a flag query matches, and the host and port an internet flag leads to. Pure text work
// on fixed buffers; nothing here reads a file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "addrfind/addrfind.h"
#include "common/text_util.h"

namespace {

constexpr char NO_TEXT[] = "";
// The fields whose underscores stand for blanks: the system name, the location, the operator.
constexpr int FIRST_NAME_FIELD = 2;
constexpr int LAST_NAME_FIELD = 4;

const char* next_flag(const EntryFields* fields, const char* flag) {
    for (flag += std::strlen(flag) + 1; flag < fields->flags_end; flag += std::strlen(flag) + 1)
        if (*flag != '\0') return flag;
    return nullptr;
}

const char* first_flag(const EntryFields* fields) {
    if (fields->flags >= fields->flags_end) return nullptr;
    return *fields->flags != '\0' ? fields->flags : next_flag(fields, fields->flags);
}

struct Protocol {
    const char* flag;
    const char* name;
    int port;
};

// The ways in that the flag conventions give a usual port.
constexpr Protocol PROTOCOLS[] = {
    {"IBN", "binkp", 24554}, {"IFC", "ifcico", 60179}, {"ITN", "telnet", 23},
    {"IVM", "vmodem", 3141}, {"IFT", "ftp", 21},
};

// A flag's value split into host and port. An IPv6 address stands in brackets when a port
// follows; without them, a value of several colons is all host.
struct HostPort {
    char host[ENTRY_LINE_SIZE];
    const char* port; // the digits as written; null when the value gives none
    bool valid;
};

bool all_digits(const char* text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '9') return false;
    return true;
}

void host_port_read(const char* value, HostPort* out) {
    out->host[0] = '\0';
    out->port = nullptr;
    out->valid = true;
    if (all_digits(value)) {
        out->port = value;
        return;
    }
    const char* host = value;
    size_t length = std::strlen(value);
    const char* rest = value + length;
    if (*value == '[') {
        const char* close = std::strchr(value, ']');
        if (close == nullptr) {
            out->valid = false;
            return;
        }
        host = value + 1;
        length = static_cast<size_t>(close - host);
        rest = close + 1;
    } else {
        const char* colon = std::strchr(value, ':');
        if (colon != nullptr && std::strchr(colon + 1, ':') == nullptr) {
            length = static_cast<size_t>(colon - value);
            rest = colon;
        }
    }
    if (*rest == ':') {
        out->port = rest + 1;
    } else if (*rest != '\0') {
        out->valid = false;
        return;
    }
    std::memcpy(out->host, host, length);
    out->host[length] = '\0';
}

// A system name that is a host name: letters, digits, dots and hyphens, with a dot inside.
bool looks_like_host(const char* name) {
    size_t length = std::strlen(name);
    if (length == 0 || std::strchr(name, '.') == nullptr) return false;
    for (size_t i = 0; i < length; ++i) {
        char c = name[i];
        bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!word && c != '.' && c != '-') return false;
    }
    return name[0] != '.' && name[0] != '-' && name[length - 1] != '.' && name[length - 1] != '-';
}

// The host a flag without one of its own goes to: the first INA flag's, else the system name
// where it is a host name, else none (an empty text).
void default_host(const EntryFields* fields, HostPort* out) {
    for (const char* flag = first_flag(fields); flag != nullptr; flag = next_flag(fields, flag)) {
        if (!flag_matches(flag, "INA") || flag[3] != ':') continue; // "INA" alone names no host
        host_port_read(flag + 4, out);
        if (out->valid && out->host[0] != '\0') return;
    }
    out->host[0] = '\0';
    if (looks_like_host(fields->system))
        std::snprintf(out->host, sizeof out->host, "%s", fields->system);
}

} // namespace

bool flag_matches(const char* listed, const char* flag) {
    size_t length = std::strlen(flag);
    return text_equal_folded(listed, flag, length) &&
           (listed[length] == '\0' || listed[length] == ':');
}

void entry_split(const char* entry, EntryFields* fields) {
    std::snprintf(fields->text, sizeof fields->text, "%s", entry);
    char* p = fields->text;
    const char* number = nullptr;
    const char** named[] = {&fields->status, &number,        &fields->system, &fields->location,
                            &fields->sysop,  &fields->phone, &fields->speed};
    bool more = true;
    for (int i = 0; i < static_cast<int>(sizeof named / sizeof named[0]); ++i) {
        char* start = p;
        char* comma = more ? std::strchr(p, ',') : nullptr;
        if (comma != nullptr) {
            *comma = '\0';
            p = comma + 1;
        } else {
            p += std::strlen(p);
            more = false;
        }
        if (i >= FIRST_NAME_FIELD && i <= LAST_NAME_FIELD) text_blank_underscores(start);
        *named[i] = start;
    }
    fields->flags_at = static_cast<int>(p - fields->text);
    fields->flags = p;
    // Each flag without the blanks around it (",XA, CM" gives CM), moved up over them.
    char* out = p;
    for (const char* flag = p;;) {
        const char* end = flag + std::strcspn(flag, ",");
        const char* start = flag;
        while (start < end && (*start == ' ' || *start == '\t'))
            ++start;
        const char* stop = end;
        while (stop > start && (stop[-1] == ' ' || stop[-1] == '\t'))
            --stop;
        std::memmove(out, start, static_cast<size_t>(stop - start));
        out += stop - start;
        if (*end == '\0') break;
        *out++ = '\0';
        flag = end + 1;
    }
    *out = '\0';
    fields->flags_end = out;
}

bool entry_listed_name(const char* entry, char* name, size_t size) {
    int wanted = entry[0] == ',' ? 4 : 5;
    const char* p = entry;
    for (int seen = 0;;) {
        while (*p == ',')
            ++p;
        if (*p == '\0') return false;
        const char* start = p;
        while (*p != '\0' && *p != ',')
            ++p;
        if (++seen == wanted) {
            std::snprintf(name, size, "%.*s", static_cast<int>(p - start), start);
            text_blank_underscores(name);
            return true;
        }
    }
}

bool entry_has_flag(const EntryFields* fields, const char* flag) {
    for (const char* listed = first_flag(fields); listed != nullptr;
         listed = next_flag(fields, listed))
        if (flag_matches(listed, flag)) return true;
    return false;
}

bool entry_endpoint(const EntryFields* fields, const char* flag, const char** protocol,
                    char* endpoint, size_t size) {
    const Protocol* way = nullptr;
    for (const Protocol& known : PROTOCOLS)
        if (flag_matches(flag, known.flag)) way = &known;
    if (way == nullptr) return false;
    size_t name_length = std::strlen(way->flag);
    HostPort own, fallback;
    host_port_read(flag[name_length] == ':' ? flag + name_length + 1 : NO_TEXT, &own);
    if (!own.valid) return false;
    const char* host = own.host;
    if (*host == '\0') {
        default_host(fields, &fallback);
        host = fallback.host;
    }
    long port = way->port;
    if (own.port != nullptr) {
        if (!all_digits(own.port) || std::strlen(own.port) > 5) return false;
        port = std::strtol(own.port, nullptr, 10);
    }
    if (*host == '\0' || port < 1 || port > 65535) return false;
    *protocol = way->name;
    const char* format = std::strchr(host, ':') != nullptr ? "[%s]:%ld" : "%s:%ld";
    std::snprintf(endpoint, size, format, host, port);
    return true;
}
