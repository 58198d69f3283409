// The three kinds of answer AddrFind gives: the name at an address, the addresses under a
// name, and a macro's expansion, each read from Nodes.Dat at the record the index holds and
// given only when that line carries the key that led to it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "addrfind/addrfind.h"
#include "common/charset.h"
#include "common/text_util.h"

namespace {

// Compares the length characters of text with key as ListBuild would have cut it. A text
// that the read cut short may go on where the key does, so only what was read is compared.
bool text_is_key(const char* text, size_t length, bool cut_short, const char* key, bool name) {
    size_t compared = length < static_cast<size_t>(MAX_KEY_LENGTH) ? length : MAX_KEY_LENGTH;
    for (size_t i = 0; i < compared; ++i) {
        char c = text[i];
        if (name) c = text_upper_char(c);
        if (c != key[i]) return false;
    }
    return cut_short || key[compared] == '\0';
}

} // namespace

// A read that starts inside a line, as behind an edit that shortened a line, could show a
// whole name with the front of its address cut off.
bool line_starts_at(TextStream* stream, int32_t record) {
    if (record == 0) return true;
    unsigned char before = 0;
    return record > 0 && text_seek(stream, record - 1) == 0 && text_peek(stream, &before, 1) == 1 &&
           (before == '\n' || before == 0x1A);
}

void report_damaged(const NodeLookup* lookup, const char* file, int32_t offset) {
    char reason[64];
    std::snprintf(reason, sizeof reason, "damaged at byte %ld: rebuild the database",
                  static_cast<long>(offset));
    addrfind_report(lookup, file, reason, "\nUnable to read %s at %ld\n", file,
                    static_cast<long>(offset));
}

bool record_carries_key(const char* line, const char* key, KeyKind kind) {
    size_t length = std::strlen(line);
    bool line_feed = length > 0 && line[length - 1] == '\n';
    size_t end = line_feed ? length - 1 : length;
    // The read stops after 126 characters: a longer line and its keys go on unseen. A line
    // that ends there without a line feed may be whole; it is taken as cut, never refused.
    bool cut_short = !line_feed && length == static_cast<size_t>(RECORD_LIMIT - 1);
    // Any other line ListBuild wrote ends with its line feed: this one was cut off.
    if (!line_feed && !cut_short) return false;
    if (key == nullptr) return true;
    const char* blank = static_cast<const char*>(std::memchr(line, ' ', end));
    size_t head = blank != nullptr ? static_cast<size_t>(blank - line) : end;
    bool name = kind == NAME_KEY;
    bool macro = line[0] == '!';
    if (macro == name) return text_is_key(line, head, cut_short && blank == nullptr, key, name);
    // A line without a blank was filed under no key of this kind. (A nodelist line without a
    // name reads "(null)" behind its blank and has no name key either, but looks like a name.)
    if (blank == nullptr) return cut_short;
    return text_is_key(blank + 1, end - head - 1, cut_short, key, name);
}

bool read_record(NodeLookup* lookup, int32_t record, const char* key, KeyKind kind) {
    // A damaged database can point anywhere, and an edited Nodes.Dat shifts the lines behind
    // the edit: only a whole line the read filled, and that carries the key, may be shown.
    if (!line_starts_at(&lookup->data_file, record) || text_seek(&lookup->data_file, record) != 0 ||
        text_read_line(&lookup->data_file, lookup->line, RECORD_LIMIT) == nullptr ||
        !record_carries_key(lookup->line, key, kind)) {
        report_damaged(lookup, "Nodes.Dat", record);
        return false;
    }
    // The stored name, for the quiet form and the entry's check: the text behind the first
    // blank, line feed dropped.
    lookup->name_whole = std::strchr(lookup->line, '\n') != nullptr;
    const char* blank = std::strchr(lookup->line, ' ');
    const char* name = blank != nullptr ? blank + 1 : "(null)";
    size_t length = std::strcspn(name, "\n");
    if (length >= sizeof lookup->name) length = sizeof lookup->name - 1;
    std::memcpy(lookup->name, name, length);
    lookup->name[length] = '\0';
    return true;
}

const char* shown_text(const NodeLookup* lookup, const char* text) {
    const char* list = charset_iconv_name(lookup->charset);
    if (list == nullptr) return text;
    // A line prints several texts at once.
    static char shown[4][ENTRY_LINE_SIZE * 4];
    static int next = 0;
    char* out = shown[next];
    next = (next + 1) % 4;
    if (!text_recode(list, lookup->codeset, text, out, sizeof shown[0])) return text;
    return out;
}

// Written by hand: a flag query prints one for every answer, and printf's parsing of the
// format cost more than the rest of the answer.
void fidonet_text(char* text, size_t size, const int16_t address[4]) {
    if (size == 0) return;
    char whole[32];
    char* end = text_put_decimal(whole, address[0]);
    *end++ = ':';
    end = text_put_decimal(end, address[1]);
    *end++ = '/';
    end = text_put_decimal(end, address[2]);
    if (address[3] != 0) {
        *end++ = '.';
        end = text_put_decimal(end, address[3]);
    }
    size_t length = static_cast<size_t>(end - whole);
    if (length >= size) length = size - 1;
    std::memcpy(text, whole, length);
    text[length] = '\0';
}

void answer_domain_append(const NodeLookup* lookup, char* text, size_t size) {
    size_t length = std::strlen(text);
    if (lookup->domain[0] != '\0' && length < size)
        std::snprintf(text + length, size - length, "@%s", lookup->domain);
}

bool record_address(NodeLookup* lookup, const char* stored, int32_t record, int16_t address[4]) {
    // Four numbers as %d reads them (blanks before each, a sign, strtol's value), each but the
    // last followed by a comma, then the end or a blank: sscanf parsed its format every time.
    int values[4];
    const char* p = stored;
    for (int i = 0; i < 4; ++i) {
        char* end = nullptr;
        long value = std::strtol(p, &end, 10);
        if (end == p) return false;
        values[i] = static_cast<int>(value);
        p = end;
        if (i < 3 && *p++ != ',') return false;
    }
    if (*p != '\0' && *p != ' ') return false;
    for (int i = 0; i < 4; ++i)
        address[i] = static_cast<int16_t>(values[i]);
    if (address[1] == 1 && lookup->has_zone_index) {
        IndexEntry* zone = &lookup->zone_entry;
        std::snprintf(zone->key, sizeof zone->key, "%d,%d,%d,%d", address[0], address[0],
                      address[2], address[3]);
        const char* in_use = lookup->index_in_use;
        lookup->index_in_use = "Nodes.ZDX";
        if (index_find(zone, &lookup->zone_index) == 1 && zone->record == record)
            address[1] = address[0];
        lookup->index_in_use = in_use;
    }
    return true;
}

namespace {

// Looks key up in the index; engine failures end the program inside the engine.
bool find_key(NodeLookup* lookup, IndexEntry* entry, IndexDesc* desc, const char* file,
              const char* key, int32_t* record) {
    std::snprintf(entry->key, sizeof entry->key, "%s", key);
    lookup->index_in_use = file;
    if (index_find(entry, desc) != 1) return false;
    *record = entry->record;
    return true;
}

} // namespace

bool find_address(NodeLookup* lookup, const int16_t address[4], int32_t* record, char* line_key,
                  size_t size) {
    char key[MAX_KEY_LENGTH + 1];
    std::snprintf(key, sizeof key, "%d,%d,%d,%d", address[0], address[1], address[2], address[3]);
    std::snprintf(line_key, size, "%s", key);
    int32_t stored = 0;
    bool in_address = find_key(lookup, &lookup->address_entry, &lookup->address_index,
                               "Nodes.ADX", key, &stored);
    // Only z,z,n,p (a zone's own record) and z,1,n,p (a record of net 1 whose address a zone's
    // own record took) stand in the side index.
    int32_t side = 0;
    bool in_side = lookup->has_zone_index && (address[1] == address[0] || address[1] == 1) &&
                   find_key(lookup, &lookup->zone_entry, &lookup->zone_index, "Nodes.ZDX", key,
                            &side);
    if (!in_side) {
        *record = stored;
        return in_address;
    }
    if (address[1] == address[0]) {
        // Both records have this real address (a Region line of the zone's number and the Zone
        // line): the first in Nodes.Dat, the first in the list, wins.
        if (in_address && stored <= side) {
            *record = stored;
            return true;
        }
        // Nodes.Dat holds such a record under the Zone line's net 1.
        std::snprintf(line_key, size, "%d,1,%d,%d", address[0], address[2], address[3]);
    }
    *record = side;
    return true;
}

bool answers_at(NodeLookup* lookup, const int16_t address[4], int32_t record) {
    if (!lookup->has_zone_index) return true;
    char line_key[MAX_KEY_LENGTH + 1];
    int32_t found = 0;
    return find_address(lookup, address, &found, line_key, sizeof line_key) && found == record;
}

namespace {

int answer_address(NodeLookup* lookup, const int16_t address[4], const char* typed_zone,
                   const char* typed_net, const char* typed_node, const char* typed_point) {
    char line_key[MAX_KEY_LENGTH + 1];
    int32_t record = 0;
    if (!find_address(lookup, address, &record, line_key, sizeof line_key)) {
        if (!lookup->quiet) std::fprintf(lookup->out, "\nAddress not found\n");
        return QUERY_NOT_FOUND;
    }
    if (!read_record(lookup, record, line_key, ADDRESS_KEY)) return QUERY_FAILED;
    if (lookup->json) {
        char text[48];
        fidonet_text(text, sizeof text, address);
        return answer_json(lookup, text, record, false, nullptr, nullptr) ? QUERY_FOUND
                                                                          : QUERY_FAILED;
    }
    if (lookup->quiet) {
        char text[48];
        fidonet_text(text, sizeof text, address);
        answer_domain_append(lookup, text, sizeof text);
        std::fprintf(lookup->out, "%s\t%s\n", text, shown_text(lookup, lookup->name));
    } else {
        const char* blank = std::strchr(lookup->line, ' ');
        // The name keeps the record's line feed, so a whole line leaves an empty line behind.
        const char* name = blank != nullptr ? blank + 1 : "(null)";
        std::fprintf(lookup->out, "\r%s:%s/%s.%s is %s\n", typed_zone, typed_net, typed_node, typed_point, name);
    }
    return entry_show(lookup, record) ? QUERY_FOUND : QUERY_FAILED;
}

void cut_at_blank(char* line) {
    char* blank = std::strchr(line, ' ');
    if (blank != nullptr) *blank = '\0';
}

} // namespace

void record_address_text(NodeLookup* lookup, const char* stored, int32_t record, char* text,
                         size_t size) {
    int16_t address[4];
    if (record_address(lookup, stored, record, address))
        fidonet_text(text, size, address);
    else
        std::snprintf(text, size, "%s", stored);
}

const char* stored_or_real(NodeLookup* lookup, const char* stored, int32_t record) {
    static char text[LINE_SIZE];
    int16_t address[4];
    if (!record_address(lookup, stored, record, address)) return stored;
    std::snprintf(text, sizeof text, "%d,%d,%d,%d", address[0], address[1], address[2],
                  address[3]);
    if (std::strcmp(text, stored) == 0) return stored;
    const int16_t at_net_one[4] = {address[0], 1, address[2], address[3]};
    return answers_at(lookup, at_net_one, record) ? stored : text;
}

namespace {

bool show_named_record(NodeLookup* lookup, const char* key, int32_t record) {
    cut_at_blank(lookup->line);
    if (lookup->json) {
        char text[LINE_SIZE];
        record_address_text(lookup, lookup->line, record, text, sizeof text);
        return answer_json(lookup, text, record, false, nullptr, nullptr);
    }
    answer_separate(lookup);
    if (!lookup->quiet) {
        std::fprintf(lookup->out, "\r%s is %s\n", key, stored_or_real(lookup, lookup->line, record));
    } else {
        char text[LINE_SIZE];
        record_address_text(lookup, lookup->line, record, text, sizeof text);
        answer_domain_append(lookup, text, sizeof text);
        std::fprintf(lookup->out, "%s\t%s\n", text, shown_text(lookup, lookup->name));
    }
    return entry_show(lookup, record);
}

// Answers the records of the key in lookup->aux, the entry standing on its first one. Leaves
// more set when the walk stopped at a further key, which the entry then holds.
int answer_key(NodeLookup* lookup, bool* more) {
    IndexEntry* entry = &lookup->name_entry;
    *more = false;
    if (!read_record(lookup, entry->record, lookup->aux, NAME_KEY)) return QUERY_FAILED;
    // A macro is shown once, however many lines share its name.
    bool macro = lookup->line[0] == '!';
    if (macro && (show_macro(lookup) != QUERY_FOUND || !entry_show(lookup, entry->record)))
        return QUERY_FAILED;
    for (;;) {
        if (!macro && !show_named_record(lookup, lookup->aux, entry->record)) return QUERY_FAILED;
        if (index_next(entry, &lookup->name_index) != 1) return QUERY_FOUND;
        if (std::strcmp(entry->key, lookup->aux) != 0) break;
        if (!macro && !read_record(lookup, entry->record, lookup->aux, NAME_KEY))
            return QUERY_FAILED;
    }
    *more = true;
    return QUERY_FOUND;
}

} // namespace

int address_query(NodeLookup* lookup, std::span<char* const> args) {
    const char* point = lookup->aux;
    int16_t address[4] = {decimal_value(args[0]), decimal_value(args[1]), decimal_value(args[2]),
                          0};
    if (args.size() >= 4) {
        point = args[3];
        address[3] = decimal_value(args[3]);
    } else {
        std::snprintf(lookup->aux, sizeof lookup->aux, "%d", 0);
    }
    return answer_address(lookup, address, args[0], args[1], args[2], point);
}

int fidonet_query(NodeLookup* lookup, const int16_t address[4]) {
    char typed[4][8];
    for (int i = 0; i < 4; ++i)
        std::snprintf(typed[i], sizeof typed[i], "%d", address[i]);
    return answer_address(lookup, address, typed[0], typed[1], typed[2], typed[3]);
}

namespace {

// Puts the entry on the first key that is name, or under prefix that begins with it; the
// walk's key, cut as ListBuild cuts the keys it files, in lookup->aux.
bool name_locate(NodeLookup* lookup, const char* name, bool prefix) {
    // Cut so that a long name still finds its records.
    size_t length = strnlen(name, MAX_KEY_LENGTH);
    IndexEntry* entry = &lookup->name_entry;
    std::memcpy(entry->key, name, length);
    entry->key[length] = '\0';
    std::memcpy(lookup->aux, entry->key, length + 1);
    lookup->index_in_use = "Nodes.NDX";
    return prefix ? index_locate(entry, &lookup->name_index) >= 0 &&
                        std::strncmp(entry->key, name, length) == 0
                  : index_find(entry, &lookup->name_index) == 1;
}

} // namespace

int name_query(NodeLookup* lookup, char* name) {
    text_upper_ascii(text_blank_underscores(name));
    size_t typed = std::strlen(name);
    bool prefix = typed > 0 && name[typed - 1] == '*';
    if (prefix) name[typed - 1] = '\0';
    // A name typed with blanks the keys do not have is asked again as the keys have them.
    bool found = name_locate(lookup, name, prefix) ||
                 (text_fold_blanks(name, prefix) && name_locate(lookup, name, prefix));
    if (!found) {
        if (!lookup->quiet) std::fprintf(lookup->out, "\nName not found\n");
        return QUERY_NOT_FOUND;
    }
    size_t length = strnlen(name, MAX_KEY_LENGTH);
    IndexEntry* entry = &lookup->name_entry;
    for (;;) {
        std::memcpy(lookup->aux, entry->key, std::strlen(entry->key) + 1);
        bool more = false;
        if (answer_key(lookup, &more) != QUERY_FOUND) return QUERY_FAILED;
        if (!prefix || !more || std::strncmp(entry->key, name, length) != 0) break;
    }
    return QUERY_FOUND;
}

int show_macro(NodeLookup* lookup) {
    char* macro = trim_leading(trim_trailing(lookup->line));
    char* blank = std::strchr(macro, ' ');
    char* second = nullptr;
    if (blank != nullptr) {
        *blank = '\0';
        second = blank + 1;
        blank = std::strchr(second, ' ');
    }
    if (blank == nullptr) {
        addrfind_report(lookup, "Nodes.Dat", "invalid macro line",
                        "\nInvalid macro format line in Nodes.Dat\n");
        return QUERY_FAILED;
    }
    *blank = '\0';
    if (lookup->json) {
        macro_json(lookup, macro, blank + 1, second);
        return QUERY_FOUND;
    }
    answer_separate(lookup);
    if (lookup->quiet) {
        std::fprintf(lookup->out, "%s\t%s\t%s\n", macro, blank + 1, second);
        return QUERY_FOUND;
    }
    std::fprintf(lookup->out, "\rMacro expansion of %s:\n\n", macro);
    std::fprintf(lookup->out, "\r%s is @ %s\n", blank + 1, second);
    return QUERY_FOUND;
}
