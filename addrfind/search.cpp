// The word search, -s: every record whose operator, system or location holds each typed word
// at the start of one of its words, letter case and accents folded, ranked by where the words
// were found. A full scan: Nodes.Dat, Nodes.Map and Nodes.Ent are read whole once and walked
// together in Nodes.Dat order, so that a record with an entry is matched by its entry and a
// point list's record by the name on its line; only the answers are read again for printing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "addrfind/addrfind.h"
#include "common/charset.h"
#include "common/text_util.h"
#include "platform/host_file.h"

namespace {

constexpr int SEARCH_WORDS = 32;
// An entry field folded: each byte of it at most FOLD_CHAR_SIZE - 1 bytes.
constexpr size_t FOLDED_SIZE = static_cast<size_t>(ENTRY_LINE_SIZE) * (FOLD_CHAR_SIZE - 1);

struct WordList {
    int count;
    const char* start[SEARCH_WORDS];
    size_t length[SEARCH_WORDS];
};

struct FoldedField {
    char text[FOLDED_SIZE];
    size_t length;
    WordList words;
};

struct Match {
    int32_t record;
    int32_t entry; // in Nodes.Ent; -1 for a point list's record
    int32_t rank;
};

// A file read whole; bytes is null for an empty one.
struct WholeFile {
    char* bytes;
    int32_t length;
};

bool word_byte(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || u >= 0x80;
}

// Splits folded text at every byte that is no letter or digit.
void words_split(const char* text, size_t length, WordList* words) {
    words->count = 0;
    for (size_t i = 0; i < length;) {
        if (!word_byte(text[i])) {
            ++i;
            continue;
        }
        size_t start = i;
        while (i < length && word_byte(text[i]))
            ++i;
        if (words->count < SEARCH_WORDS) {
            words->start[words->count] = text + start;
            words->length[words->count] = i - start;
            ++words->count;
        }
    }
}

bool begins(const char* word, size_t length, const char* typed, size_t typed_length) {
    return typed_length <= length && std::memcmp(word, typed, typed_length) == 0;
}

// Whether a word of the field begins with word i of typed.
bool field_holds(const FoldedField* field, const WordList* typed, int i) {
    for (int w = 0; w < field->words.count; ++w)
        if (begins(field->words.start[w], field->words.length[w], typed->start[i],
                   typed->length[i]))
            return true;
    return false;
}

void field_fold(TextFolder* folder, const char* text, size_t length, FoldedField* field) {
    field->length = text_fold(folder, text, length, field->text, sizeof field->text);
    words_split(field->text, field->length, &field->words);
}

// 1 the operator's name is the words, 2 it begins with them in order, 3 a word is in it, 4 a
// word is in the system's name, 5 the location holds them; 0 when some word is in no field.
int32_t rank_of(const WordList* typed, const FoldedField fields[3]) {
    const FoldedField* sysop = &fields[0];
    bool in_sysop = false, in_system = false;
    for (int i = 0; i < typed->count; ++i) {
        bool here = field_holds(sysop, typed, i);
        bool there = field_holds(&fields[1], typed, i);
        if (!here && !there && !field_holds(&fields[2], typed, i)) return 0;
        in_sysop = in_sysop || here;
        in_system = in_system || there;
    }
    bool leading = sysop->words.count >= typed->count;
    bool equal = sysop->words.count == typed->count;
    for (int i = 0; i < typed->count && leading; ++i) {
        size_t length = sysop->words.length[i];
        leading = begins(sysop->words.start[i], length, typed->start[i], typed->length[i]);
        equal = equal && leading && length == typed->length[i];
    }
    if (leading) return equal ? 1 : 2;
    return in_sysop ? 3 : in_system ? 4 : 5;
}

bool whole_read(NodeLookup* lookup, int handle, const char* file, WholeFile* whole) {
    whole->bytes = nullptr;
    whole->length = host_length(handle);
    if (whole->length < 0) {
        addrfind_report(lookup, file, nullptr, "\nUnable to read %s\n", file);
        return false;
    }
    if (whole->length == 0) return true;
    whole->bytes = static_cast<char*>(std::malloc(static_cast<size_t>(whole->length)));
    if (whole->bytes == nullptr ||
        host_read_at(handle, 0, whole->bytes, whole->length) != whole->length) {
        addrfind_report(lookup, file, nullptr, "\nUnable to read %s\n", file);
        return false;
    }
    return true;
}

// The bytes from offset up to the line's end, carriage return dropped.
size_t line_length(const WholeFile* file, int32_t offset) {
    const char* start = file->bytes + offset;
    const void* feed = std::memchr(start, '\n', static_cast<size_t>(file->length - offset));
    size_t length = feed != nullptr ? static_cast<size_t>(static_cast<const char*>(feed) - start)
                                    : static_cast<size_t>(file->length - offset);
    if (length > 0 && start[length - 1] == '\r') --length;
    return length;
}

// The start and length of field n (0 the keyword) of an entry.
const char* entry_field(const char* entry, size_t length, int n, size_t* field_length) {
    const char* p = entry;
    const char* end = entry + length;
    for (int i = 0; i < n; ++i) {
        const void* comma = std::memchr(p, ',', static_cast<size_t>(end - p));
        if (comma == nullptr) {
            *field_length = 0;
            return end;
        }
        p = static_cast<const char*>(comma) + 1;
    }
    const void* comma = std::memchr(p, ',', static_cast<size_t>(end - p));
    *field_length = static_cast<size_t>((comma != nullptr ? static_cast<const char*>(comma) : end) - p);
    return p;
}

struct SearchFiles {
    WholeFile data;
    WholeFile map;
    WholeFile entries; // its ASCII letters upper-cased, which folding does anyway
};

// Whether a byte of the text is not ASCII: then folding may turn it into letters.
bool has_high_byte(const char* text, size_t length) {
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, text + i, sizeof word);
        if ((word & 0x8080808080808080ull) != 0) return true;
    }
    for (; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return true;
    return false;
}

// text_upper_char over a whole file, in a form the compiler turns into vector code.
void ascii_upper(char* text, int32_t length) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(text);
    for (int32_t i = 0; i < length; ++i) {
        unsigned char c = bytes[i];
        bytes[i] = static_cast<unsigned char>(c - ((static_cast<unsigned char>(c - 'a') < 26u) << 5));
    }
}

// The entries worth folding: with the longest typed word in ASCII, an entry of ASCII alone
// that does not hold it cannot match, and one search of the whole file finds those that do,
// as grep would. Other entries are all worth it.
struct Sieve {
    const char* word; // upper-cased; null when every entry is worth folding
    size_t length;
    const char* hit;  // the next place the word stands, at or after the entry last asked
};

void sieve_make(const WordList* typed, Sieve* sieve) {
    sieve->word = nullptr;
    sieve->length = 0;
    sieve->hit = nullptr;
    for (int i = 0; i < typed->count; ++i)
        if (sieve->word == nullptr || typed->length[i] > sieve->length) {
            sieve->word = typed->start[i];
            sieve->length = typed->length[i];
        }
    if (sieve->word != nullptr && has_high_byte(sieve->word, sieve->length)) sieve->word = nullptr;
}

bool sieve_passes(Sieve* sieve, const WholeFile* entries, const char* text, size_t length) {
    if (sieve->word == nullptr) return true;
    const char* end = entries->bytes + entries->length;
    if (sieve->hit != end && (sieve->hit == nullptr || sieve->hit < text)) {
        const void* found = memmem(text, static_cast<size_t>(end - text), sieve->word, sieve->length);
        sieve->hit = found != nullptr ? static_cast<const char*>(found) : end;
    }
    if (sieve->hit < text + length) return true;
    return has_high_byte(text, length);
}

void files_free(SearchFiles* files) {
    std::free(files->data.bytes);
    std::free(files->map.bytes);
    std::free(files->entries.bytes);
}

// Walks the records, adding each that the words find to matches; -1 after the message on a
// damaged file, else the count of matches.
int32_t scan(NodeLookup* lookup, const SearchFiles* files, TextFolder* folder,
             const WordList* typed, Match* matches) {
    static FoldedField fields[3];
    Sieve sieve;
    sieve_make(typed, &sieve);
    int32_t found = 0;
    int32_t pairs = lookup->entry_pairs;
    int32_t pair = 0;
    const WholeFile* data = &files->data;
    for (int32_t offset = 0; offset < data->length;) {
        if (data->bytes[offset] == 0x1A) {
            ++offset;
            continue;
        }
        size_t length = line_length(data, offset);
        int32_t next = offset + static_cast<int32_t>(length) + 1;
        const unsigned char* at = reinterpret_cast<const unsigned char*>(files->map.bytes) +
                                  ENTRY_MAP_HEADER_SIZE + static_cast<size_t>(pair) * sizeof(EntryPair);
        int32_t paired = pair < pairs ? entry_load_le32(at) : -1;
        const char* line = data->bytes + offset;
        if (paired >= 0 && paired < offset) {
            report_damaged(lookup, ENTRY_MAP_NAME,
                           ENTRY_MAP_HEADER_SIZE + pair * static_cast<int32_t>(sizeof(EntryPair)));
            return -1;
        }
        int32_t entry_at = -1;
        if (paired == offset) {
            int32_t entry = entry_load_le32(at + 4);
            entry_at = entry;
            ++pair;
            if (entry < 0 || entry >= files->entries.length) {
                report_damaged(lookup, ENTRY_TEXT_NAME, entry);
                return -1;
            }
            const char* text = files->entries.bytes + entry;
            size_t text_length = line_length(&files->entries, entry);
            if (!sieve_passes(&sieve, &files->entries, text, text_length)) {
                offset = next;
                continue;
            }
            // The operator, the system, the location: the same fields in a keyword's line.
            const int positions[3] = {4, 2, 3};
            for (int i = 0; i < 3; ++i) {
                size_t field_length = 0;
                const char* field = entry_field(text, text_length, positions[i], &field_length);
                field_fold(folder, field, field_length, &fields[i]);
            }
        } else if (line[0] == '!') {
            offset = next;
            continue;
        } else {
            // A point list's record: its name alone, behind the address.
            const void* blank = std::memchr(line, ' ', length);
            const char* name = blank != nullptr ? static_cast<const char*>(blank) + 1 : line + length;
            field_fold(folder, name, static_cast<size_t>(line + length - name), &fields[0]);
            fields[1].length = fields[2].length = 0;
            fields[1].words.count = fields[2].words.count = 0;
        }
        int32_t rank = rank_of(typed, fields);
        if (rank > 0) matches[found++] = {offset, entry_at, rank};
        offset = next;
    }
    return found;
}

// Prints one answer as a name query does, and under -q the entry's system and location and the
// rank behind the name.
bool answer(NodeLookup* lookup, const SearchFiles* files, const Match* match) {
    if (!read_record(lookup, match->record, nullptr, ADDRESS_KEY)) return false;
    char* blank = std::strchr(lookup->line, ' ');
    if (blank != nullptr) *blank = '\0';
    answer_separate(lookup);
    if (!lookup->quiet) {
        std::printf("\r%s is %s\n", shown_text(lookup, lookup->name),
                    stored_or_real(lookup, lookup->line, match->record));
        return entry_show(lookup, match->record);
    }
    const char* system = "";
    const char* location = "";
    if (match->entry >= 0) {
        // The entry as written: the one in memory is upper-cased.
        size_t length = line_length(&files->entries, match->entry);
        if (length >= sizeof lookup->entry) length = sizeof lookup->entry - 1;
        if (host_read_at(lookup->entry_text.handle, match->entry, lookup->entry,
                         static_cast<int32_t>(length)) != static_cast<int32_t>(length)) {
            report_damaged(lookup, ENTRY_TEXT_NAME, match->entry);
            return false;
        }
        lookup->entry[length] = '\0';
        entry_split(lookup->entry, &lookup->fields);
        system = lookup->fields.system;
        location = lookup->fields.location;
    }
    char text[LINE_SIZE];
    record_address_text(lookup, lookup->line, match->record, text, sizeof text);
    answer_domain_append(lookup, text, sizeof text);
    std::printf("%s\t%s\t%s\t%s\t%d\n", text, shown_text(lookup, lookup->name),
                shown_text(lookup, system), shown_text(lookup, location),
                static_cast<int>(match->rank));
    return entry_show(lookup, match->record);
}

} // namespace

int search_query(NodeLookup* lookup, const char* typed_text) {
    static TextFolder typed_folder;
    static TextFolder list_folder;
    static FoldedField typed;
    const char* list_codeset = charset_iconv_name(lookup->charset);
    // Without the list's charset the typed bytes are compared as they are, as the names are.
    if (!folder_open(&typed_folder, list_codeset != nullptr ? lookup->codeset : nullptr))
        folder_open(&typed_folder, nullptr);
    folder_open(&list_folder, list_codeset);
    field_fold(&typed_folder, typed_text, std::strlen(typed_text), &typed);
    folder_close(&typed_folder);
    int status = QUERY_FAILED;
    SearchFiles files{};
    Match* matches = nullptr;
    if (whole_read(lookup, lookup->data_file.handle, "Nodes.Dat", &files.data) &&
        whole_read(lookup, lookup->entry_map, ENTRY_MAP_NAME, &files.map) &&
        whole_read(lookup, lookup->entry_text.handle, ENTRY_TEXT_NAME, &files.entries)) {
        ascii_upper(files.entries.bytes, files.entries.length);
        // A record per line at most: two bytes each.
        matches = static_cast<Match*>(std::malloc(sizeof(Match) * (files.data.length / 2 + 1)));
        int32_t found = matches == nullptr || typed.words.count == 0
                            ? 0
                            : scan(lookup, &files, &list_folder, &typed.words, matches);
        status = found < 0 ? QUERY_FAILED : found == 0 ? QUERY_NOT_FOUND : QUERY_FOUND;
        for (int32_t rank = 1; rank <= 5 && status == QUERY_FOUND; ++rank)
            for (int32_t i = 0; i < found && status == QUERY_FOUND; ++i)
                if (matches[i].rank == rank && !answer(lookup, &files, &matches[i]))
                    status = QUERY_FAILED;
    }
    std::free(matches);
    files_free(&files);
    folder_close(&list_folder);
    if (status == QUERY_NOT_FOUND && !lookup->quiet) std::printf("\nName not found\n");
    return status;
}
