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

// The numbers wait in a local array, so a bad value leaves facts unchanged.
bool address_parse(const char* value, DatabaseFacts* facts) {
    const char* p = value;
    uint16_t numbers[3];
    for (int i = 0; i < 3; ++i) {
        if (!text_read_u16(&p, &numbers[i])) return false;
        // ":/"[i] is the colon after the first number and the slash after the second. For
        // 2:5020/100 the loop yields 2, 5020 and 100, and the third number must end the text.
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

// domain_name_fold writes only after the whole name has passed, so facts->domain holds either the
// lower-cased name or what it held before.
bool domain_parse(const char* value, DatabaseFacts* facts) {
    return domain_name_fold(value, facts->domain);
}

bool charset_parse(const char* value, DatabaseFacts* facts) {
    Charset charset = CHARSET_NONE;
    if (!charset_from_name(value, &charset)) return false;
    facts->charset = charset;
    return true;
}

int charset_format(const DatabaseFacts* facts, char* text, size_t size) {
    // Returning 0 makes database_facts_text leave the line out, so an unset charset is not written
    // at all.
    if (facts->charset == CHARSET_NONE) return 0;
    return std::snprintf(text, size, "%s", charset_name(facts->charset));
}

int domain_format(const DatabaseFacts* facts, char* text, size_t size) {
    if (facts->domain[0] == '\0') return 0;
    return std::snprintf(text, size, "%s", facts->domain);
}

// A whole number up to the end character (a blank when it is 0); "-" gives -1 where a dash
// is allowed.
bool read_number(const char** p, int64_t limit, bool dash, char end, int64_t* value) {
    // *p moves only on success. header_parse depends on this when it tries the same place twice
    // with different end characters.
    const char* q = *p;
    if (end == 0) end = ' ';
    if (dash && q[0] == '-' && q[1] == end) {
        *value = -1;
        *p = q + 2;
        return true;
    }
    int64_t n = 0;
    const char* digits = q;
    for (; *q >= '0' && *q <= '9'; ++q) {
        n = n * 10 + (*q - '0');
        // The limit itself is allowed. Against 65535, the text 65536 passes at 6553 and is refused
        // at its last digit.
        if (n > limit) return false;
    }
    // The end character is required and consumed, so *p is left on the next field. A number that
    // is the last thing in the text fails.
    if (q == digits || *q != end) return false;
    *value = n;
    *p = q + 1;
    return true;
}

// "DATE DAY CRC " of a list's header, or "- - - " for a list without one.
bool header_parse(const char** p, FactsCompiled* list) {
    int64_t date[3] = {-1, -1, -1}, numbers[2];
    // The first try reads a year up to its dash. For a list without a header the field is "-" and
    // a blank, so that try fails without moving, and the second takes it as -1.
    if (!read_number(p, 9999, true, '-', &date[0]) && !read_number(p, 9999, true, 0, &date[0]))
        return false;
    // For "1998-02-06 37 12345 " this reads month 2 and day 6, and the loop below takes day number
    // 37 and CRC 12345.
    if (date[0] >= 0 && (!read_number(p, 12, false, '-', &date[1]) ||
                         !read_number(p, 31, false, 0, &date[2]) || date[1] < 1 || date[2] < 1))
        return false;
    const int64_t limits[2] = {999, 65535};
    for (int i = 0; i < 2; ++i)
        if (!read_number(p, limits[i], true, 0, &numbers[i])) return false;
    bool header = date[0] >= 0;
    // The three fields stand or fall together: a date without a day number or CRC, or the reverse,
    // is refused.
    if (header != (numbers[0] >= 0) || header != (numbers[1] >= 0)) return false;
    list->has_header = header ? 1 : 0;
    if (header)
        list->header = {static_cast<int16_t>(date[0]), static_cast<int16_t>(date[1]),
                        static_cast<int16_t>(date[2]), static_cast<int16_t>(numbers[0]),
                        static_cast<uint16_t>(numbers[1])};
    return true;
}

// The dashes are written first and replaced when there is a header. Either way the text has three
// fields, which is what header_parse counts on.
void header_format(int16_t has_header, const NodelistHeader& h, char* text, size_t size) {
    std::snprintf(text, size, "- - -");
    if (has_header)
        std::snprintf(text, size, "%04d-%02d-%02d %d %u", h.year, h.month, h.day, h.day_number,
                      unsigned{h.crc});
}

// The value is built in locals and copied to facts in one step at the end, so a bad line leaves no
// half-filled source.
bool source_parse(const char* value, DatabaseFacts* facts) {
    FactsSource source{};
    FactsCompiled list{};
    const char* p = value;
    int64_t numbers[2];
    if (!header_parse(&p, &list)) return false;
    // The size comes first, then the time. Each call also takes the blank after its number, which
    // leaves p at the start of the name.
    for (int64_t& number : numbers)
        if (!read_number(&p, INT64_MAX / 10, false, 0, &number)) return false;
    // The name is the whole rest of the line and may hold blanks; that works because it is the
    // last field. It is cut to the room in source.name.
    if (*p == '\0') return false;
    source.known = 1;
    source.has_header = list.has_header;
    source.header = list.header;
    source.size = numbers[0];
    source.modified = numbers[1];
    std::snprintf(source.name, sizeof source.name, "%s", p);
    facts->source = source;
    return true;
}

// The fields must keep the order in which source_parse reads them.
int source_format(const DatabaseFacts* facts, char* text, size_t size) {
    const FactsSource& source = facts->source;
    if (!source.known) return 0;
    char head[48];
    header_format(source.has_header, source.header, head, sizeof head);
    return std::snprintf(text, size, "%s %lld %lld %s", head, static_cast<long long>(source.size),
                         static_cast<long long>(source.modified), source.name);
}

// The layout is that of source without the size and time, so the name follows the header directly.
bool compiled_parse(const char* value, DatabaseFacts* facts) {
    FactsCompiled list{};
    const char* p = value;
    if (!header_parse(&p, &list) || *p == '\0') return false;
    list.known = 1;
    std::snprintf(list.name, sizeof list.name, "%s", p);
    facts->compiled = list;
    return true;
}

int compiled_format(const DatabaseFacts* facts, char* text, size_t size) {
    const FactsCompiled& list = facts->compiled;
    if (!list.known) return 0;
    char head[48];
    header_format(list.has_header, list.header, head, sizeof head);
    return std::snprintf(text, size, "%s %s", head, list.name);
}

// A row's parse and format are a pair: what format writes, parse must read back.
struct FactKey {
    // Compared exactly by key_slot, letter case included.
    const char* name;
    const char* form; // what a value must look like, for the message
    bool (*parse)(const char* value, DatabaseFacts* facts);
    // Returns the length of the value, or 0 when the fact is unknown.
    int (*format)(const DatabaseFacts* facts, char* text, size_t size);
};

// This is the order the lines are written in, and a row's position is its index in seen.
constexpr FactKey KEYS[] = {
    {"address", "zone:net/node", address_parse, address_format},
    {"domain", "a domain name", domain_parse, domain_format},
    {"charset", "a charset's name", charset_parse, charset_format},
    {"source", "DATE DAY CRC SIZE TIME NAME", source_parse, source_format},
    {"compiled", "DATE DAY CRC NAME", compiled_parse, compiled_format},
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
    // The line is split in place by a terminator after the key. A key with nothing behind it gets
    // an empty value, which is then left to its parser to judge.
    char* value = line + std::strcspn(line, " \t");
    if (*value != '\0') *value++ = '\0';
    while (*value == ' ' || *value == '\t')
        ++value;
    trim_trailing(value);
    int slot = key_slot(line);
    // Unknown keys are passed over before the check for repeats, so a file with additional keys
    // can still be read. A line that starts with a blank has an empty key and is passed over the
    // same way.
    if (slot < 0) return FACTS_READ;
    const FactKey& key = KEYS[slot];
    if (seen[slot]) return damaged(problem, number, key.name, " given twice");
    seen[slot] = true;
    if (!key.parse(value, facts)) {
        char detail[40];
        // The longest form, that of source, takes 27 characters and the words before it 8, so the
        // text fits in 40 with its terminator. A longer form would be cut.
        std::snprintf(detail, sizeof detail, " is not %s", key.form);
        return damaged(problem, number, key.name, detail);
    }
    return FACTS_READ;
}

} // namespace

// All characters are checked before any is written, so folded is untouched on false. It needs room
// for DOMAIN_NAME_LIMIT characters and a terminator; null asks for the check alone.
bool domain_name_fold(const char* text, char* folded) {
    int length = 0;
    for (; text[length] != '\0'; ++length) {
        char c = text[length];
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '-' || c == '_';
        // length counts the characters already accepted, so a name of exactly the limit passes and
        // the next character fails it.
        if (!allowed || length == DOMAIN_NAME_LIMIT) return false;
    }
    if (length == 0) return false;
    if (folded != nullptr) {
        // The loop runs to length inclusive to copy the terminator too.
        for (int i = 0; i <= length; ++i) {
            char c = text[i];
            folded[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    return true;
}

// The text is changed while it is read, as line ends and the blank after a key become terminators.
// On failure, facts keeps what the earlier lines gave.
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
        // The parsers see C strings, so anything after a NUL would be dropped without a word.
        if (std::memchr(line, '\0', static_cast<size_t>(end - line)) != nullptr)
            return damaged(problem, number, "not text", "");
        start += static_cast<int32_t>(end - line) + 1;
        *end = '\0';
        // The test for an empty line comes first, because end[-1] would otherwise lie in front of
        // the line, and for the first line in front of the buffer.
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
        // A missing file gets its own result, so a caller can tell a database without facts from
        // one whose facts cannot be read.
        return errno == ENOENT ? FACTS_MISSING : FACTS_UNREADABLE;
    }
    int32_t length = host_read(handle, text, sizeof text);
    // Saved before the close, which may change errno. It is stored after a good read too, so it
    // means something only with FACTS_UNREADABLE.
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

// Returns the length without the terminator, or -1 when size is too small, in which case text may
// hold the lines that did fit.
int32_t database_facts_text(const DatabaseFacts* facts, char* text, int32_t size) {
    int32_t used = 0;
    for (const FactKey& key : KEYS) {
        char value[DATABASE_FACTS_LIMIT];
        int length = key.format(facts, value, sizeof value);
        if (length == 0) continue;
        int line = std::snprintf(text + used, static_cast<size_t>(size - used), "%s %s\n", key.name,
                                 value);
        // snprintf returns the length it needed, and a length equal to the room left means that
        // the terminator pushed out the last character.
        if (line < 0 || line >= size - used) return -1;
        used += line;
    }
    // With no known fact the loop has written nothing, so the empty text is terminated here.
    if (used == 0 && size > 0) text[0] = '\0';
    return used;
}
