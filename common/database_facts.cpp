// The facts file's keys, each with its parser and its writer, and the one reader that every
// program calls. The whole file is read at once: it is small, and a reader then sees it as one
// build left it.
#include "common/database_facts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/text_util.h"
#include "platform/host_file.h"

namespace {

bool address_parse(const char* value, DatabaseFacts* facts) {
    const char* p = value;
    uint16_t numbers[3];
    for (int i = 0; i < 3; ++i) {
        if (!text_read_u16(&p, &numbers[i])) return false;
        if (i < 2 && *p++ != ":/"[i]) return false;
    }
    if (*p != '\0') return false;
    facts->has_address = 1;
    facts->zone = numbers[0];
    facts->net = numbers[1];
    facts->node = numbers[2];
    return true;
}

// 0 when the fact is unknown, else as snprintf.
int address_format(const DatabaseFacts* facts, char* text, size_t size) {
    if (!facts->has_address) return 0;
    return std::snprintf(text, size, "%u:%u/%u", unsigned{facts->zone}, unsigned{facts->net},
                         unsigned{facts->node});
}

bool domain_parse(const char* value, DatabaseFacts* facts) {
    return domain_name_fold(value, facts->domain);
}

int domain_format(const DatabaseFacts* facts, char* text, size_t size) {
    if (facts->domain[0] == '\0') return 0;
    return std::snprintf(text, size, "%s", facts->domain);
}

struct FactKey {
    const char* name;
    const char* form; // what a value must look like, for the message
    bool (*parse)(const char* value, DatabaseFacts* facts);
    int (*format)(const DatabaseFacts* facts, char* text, size_t size);
};

constexpr FactKey KEYS[] = {
    {"address", "zone:net/node", address_parse, address_format},
    {"domain", "a domain name", domain_parse, domain_format},
};
constexpr int KEY_COUNT = sizeof KEYS / sizeof KEYS[0];

FactsRead damaged(FactsProblem* problem, int32_t line, const char* what, const char* detail) {
    std::snprintf(problem->what, sizeof problem->what, "line %ld: %s%s", static_cast<long>(line),
                  what, detail);
    return FACTS_DAMAGED;
}

// The key's slot, or -1 for a key this reader does not know.
int key_slot(const char* name) {
    for (int i = 0; i < KEY_COUNT; ++i)
        if (std::strcmp(KEYS[i].name, name) == 0) return i;
    return -1;
}

// One line without its line end: the key, blanks, the value.
FactsRead parse_line(char* line, int32_t number, bool seen[KEY_COUNT], DatabaseFacts* facts,
                     FactsProblem* problem) {
    if (line[0] == '\0' || line[0] == '#') return FACTS_READ;
    char* value = line + std::strcspn(line, " \t");
    if (*value != '\0') *value++ = '\0';
    while (*value == ' ' || *value == '\t')
        ++value;
    trim_trailing(value);
    int slot = key_slot(line);
    if (slot < 0) return FACTS_READ;
    const FactKey& key = KEYS[slot];
    if (seen[slot]) return damaged(problem, number, key.name, " given twice");
    seen[slot] = true;
    if (!key.parse(value, facts)) {
        char detail[40];
        std::snprintf(detail, sizeof detail, " is not %s", key.form);
        return damaged(problem, number, key.name, detail);
    }
    return FACTS_READ;
}

} // namespace

bool domain_name_fold(const char* text, char* folded) {
    int length = 0;
    for (; text[length] != '\0'; ++length) {
        char c = text[length];
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed || length == DOMAIN_NAME_LIMIT) return false;
    }
    if (length == 0) return false;
    if (folded != nullptr) {
        for (int i = 0; i <= length; ++i) {
            char c = text[i];
            folded[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    return true;
}

FactsRead database_facts_parse(char* text, int32_t length, DatabaseFacts* facts,
                               FactsProblem* problem) {
    *facts = DatabaseFacts{};
    bool seen[KEY_COUNT] = {};
    int32_t number = 0;
    for (int32_t start = 0; start < length;) {
        ++number;
        char* line = text + start;
        auto rest = static_cast<size_t>(length - start);
        auto* end = static_cast<char*>(std::memchr(line, '\n', rest));
        // Every line ListBuild writes ends: one without a line end was cut off.
        if (end == nullptr) return damaged(problem, number, "cut short", "");
        if (std::memchr(line, '\0', static_cast<size_t>(end - line)) != nullptr)
            return damaged(problem, number, "not text", "");
        start += static_cast<int32_t>(end - line) + 1;
        *end = '\0';
        if (end > line && end[-1] == '\r') end[-1] = '\0';
        FactsRead read = parse_line(line, number, seen, facts, problem);
        if (read != FACTS_READ) return read;
    }
    return FACTS_READ;
}

FactsRead database_facts_read(const char* path, DatabaseFacts* facts, FactsProblem* problem) {
    *facts = DatabaseFacts{};
    // One byte more than the limit tells a file that passes it.
    static char text[DATABASE_FACTS_LIMIT + 1];
    int handle = host_open_read(path);
    if (handle < 0) {
        problem->error = errno;
        return errno == ENOENT ? FACTS_MISSING : FACTS_UNREADABLE;
    }
    int32_t length = host_read(handle, text, sizeof text);
    problem->error = errno;
    // Nothing was written through the handle, so a failed close loses nothing.
    host_close(handle);
    if (length < 0) return FACTS_UNREADABLE;
    if (length > DATABASE_FACTS_LIMIT) {
        std::snprintf(problem->what, sizeof problem->what, "longer than %ld bytes",
                      static_cast<long>(DATABASE_FACTS_LIMIT));
        return FACTS_DAMAGED;
    }
    return database_facts_parse(text, length, facts, problem);
}

int32_t database_facts_text(const DatabaseFacts* facts, char* text, int32_t size) {
    int32_t used = 0;
    for (const FactKey& key : KEYS) {
        char value[DATABASE_FACTS_LIMIT];
        int length = key.format(facts, value, sizeof value);
        if (length == 0) continue;
        int line = std::snprintf(text + used, static_cast<size_t>(size - used), "%s %s\n",
                                 key.name, value);
        if (line < 0 || line >= size - used) return -1;
        used += line;
    }
    if (used == 0 && size > 0) text[0] = '\0';
    return used;
}
