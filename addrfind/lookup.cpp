// The three kinds of answer AddrFind gives: the name at an address, the addresses under a
// name, and a macro's expansion, each read from Nodes.Dat at the record the index holds and
// given only when that line carries the key that led to it.
#include <cstdio>
#include <cstring>

#include "addrfind/addrfind.h"
#include "common/text_util.h"

namespace {

// Compares the length characters of text with key as ListBuild would have cut it. A text
// that the read cut short may go on where the key does, so only what was read is compared.
bool text_is_key(const char* text, size_t length, bool cut_short, const char* key, bool name) {
    size_t compared = length < static_cast<size_t>(MAX_KEY_LENGTH) ? length : MAX_KEY_LENGTH;
    for (size_t i = 0; i < compared; ++i) {
        char c = text[i];
        if (name && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != key[i]) return false;
    }
    return cut_short || key[compared] == '\0';
}

// Every record address starts a line: the first, or one behind a line feed (or behind the
// Ctrl-Z of a file that ListBuild added to). A read that starts inside a line, as behind an
// edit that shortened a line, could show a whole name with the front of its address cut off.
bool record_starts_line(TextStream* stream, int32_t record) {
    if (record == 0) return true;
    unsigned char before = 0;
    return record > 0 && text_seek(stream, record - 1) == 0 && text_peek(stream, &before, 1) == 1 &&
           (before == '\n' || before == 0x1A);
}

} // namespace

bool record_carries_key(const char* line, const char* key, KeyKind kind) {
    size_t length = std::strlen(line);
    bool line_feed = length > 0 && line[length - 1] == '\n';
    size_t end = line_feed ? length - 1 : length;
    // The read stops after 126 characters: a longer line and its keys go on unseen. A line
    // that ends there without a line feed may be whole; it is taken as cut, never refused.
    bool cut_short = !line_feed && length == static_cast<size_t>(RECORD_LIMIT - 1);
    // Any other line ListBuild wrote ends with its line feed: this one was cut off.
    if (!line_feed && !cut_short) return false;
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
    if (!record_starts_line(&lookup->data_file, record) ||
        text_seek(&lookup->data_file, record) != 0 ||
        text_read_line(&lookup->data_file, lookup->line, RECORD_LIMIT) == nullptr ||
        !record_carries_key(lookup->line, key, kind)) {
        std::printf("\nUnable to read Nodes.Dat at %ld\n", static_cast<long>(record));
        return false;
    }
    return true;
}

int address_query(NodeLookup* lookup, std::span<char* const> args) {
    const char* point = lookup->aux;
    int16_t point_value = 0;
    if (args.size() >= 4) {
        point = args[3];
        point_value = decimal_value(args[3]);
    } else {
        std::snprintf(lookup->aux, sizeof lookup->aux, "%d", 0);
    }
    IndexEntry* entry = &lookup->address_entry;
    std::snprintf(entry->key, sizeof entry->key, "%d,%d,%d,%d", decimal_value(args[0]),
                  decimal_value(args[1]), decimal_value(args[2]), point_value);
    if (index_find(entry, &lookup->address_index) != 1) {
        std::printf("\nAddress not found\n");
        return QUERY_NOT_FOUND;
    }
    if (!read_record(lookup, entry->record, entry->key, ADDRESS_KEY)) return QUERY_FAILED;
    const char* blank = std::strchr(lookup->line, ' ');
    // The name keeps the record's line feed, so a whole line leaves an empty line behind.
    const char* name = blank != nullptr ? blank + 1 : "(null)";
    std::printf("\r%s:%s/%s.%s is %s\n", args[0], args[1], args[2], point, name);
    return QUERY_FOUND;
}

namespace {

void cut_at_blank(char* line) {
    char* blank = std::strchr(line, ' ');
    if (blank != nullptr) *blank = '\0';
}

} // namespace

int name_query(NodeLookup* lookup, char* name) {
    text_upper_ascii(text_blank_underscores(name));
    // Cut as ListBuild cuts the keys it files, so that a long name still finds its records.
    size_t length = strnlen(name, MAX_KEY_LENGTH);
    IndexEntry* entry = &lookup->name_entry;
    std::memcpy(entry->key, name, length);
    entry->key[length] = '\0';
    std::memcpy(lookup->aux, entry->key, length + 1);

    if (index_find(entry, &lookup->name_index) != 1) {
        std::printf("\nName not found\n");
        return QUERY_NOT_FOUND;
    }
    if (!read_record(lookup, entry->record, lookup->aux, NAME_KEY)) return QUERY_FAILED;
    // A macro is shown once, however many lines share its name.
    if (lookup->line[0] == '!') return show_macro(lookup);
    for (;;) {
        cut_at_blank(lookup->line);
        std::printf("\r%s is %s\n", lookup->aux, lookup->line);
        if (index_next(entry, &lookup->name_index) != 1) break;
        if (std::strcmp(entry->key, lookup->aux) != 0) break;
        if (!read_record(lookup, entry->record, lookup->aux, NAME_KEY)) return QUERY_FAILED;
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
        std::printf("\nInvalid macro format line in Nodes.Dat\n");
        return QUERY_FAILED;
    }
    *blank = '\0';
    std::printf("\rMacro expansion of %s:\n\n", macro);
    std::printf("\r%s is @ %s\n", blank + 1, second);
    return QUERY_FOUND;
}
