// The three kinds of answer AddrFind gives: the name at an address, the addresses under a
// name, and a macro's expansion, each read from Nodes.Dat at the record the index holds.
#include <cstdio>
#include <cstring>

#include "addrfind/addrfind.h"
#include "common/text_util.h"

bool read_record(NodeLookup* lookup, int32_t record) {
    // A damaged database can point anywhere; only a line the read filled may be shown.
    if (text_seek(&lookup->data_file, record) != 0 ||
        text_read_line(&lookup->data_file, lookup->line, RECORD_LIMIT) == nullptr) {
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
    if (!read_record(lookup, entry->record)) return QUERY_FAILED;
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
    if (!read_record(lookup, entry->record)) return QUERY_FAILED;
    // A macro is shown once, however many lines share its name.
    if (lookup->line[0] == '!') return show_macro(lookup);
    for (;;) {
        cut_at_blank(lookup->line);
        std::printf("\r%s is %s\n", lookup->aux, lookup->line);
        if (index_next(entry, &lookup->name_index) != 1) break;
        if (std::strcmp(entry->key, lookup->aux) != 0) break;
        if (!read_record(lookup, entry->record)) return QUERY_FAILED;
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
