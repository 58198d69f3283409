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
#include "common/node_json.h"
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

// A file read front to back through a fixed buffer, a line at a time.
struct ChunkedFile {
    int handle;
    const char* name;
    int32_t length;
    int32_t base;   // the file offset of bytes[0]
    int32_t filled; // the bytes that hold the file from base on
    bool upper;     // ASCII letters upper-cased as they come in, which folding does anyway
    char bytes[1 << 18];
};

// text_upper_char over the bytes, in blocks of a fixed size that the compiler turns into
// vector code.
void ascii_upper(char* text, int32_t length) {
    constexpr int32_t BLOCK = 64;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(text);
    int32_t i = 0;
    for (; i + BLOCK <= length; i += BLOCK)
        for (int32_t j = 0; j < BLOCK; ++j) {
            unsigned char c = bytes[i + j];
            bytes[i + j] =
                static_cast<unsigned char>(c - ((static_cast<unsigned char>(c - 'a') < 26u) << 5));
        }
    for (; i < length; ++i)
        text[i] = text_upper_char(text[i]);
}

bool chunk_fill(NodeLookup* lookup, ChunkedFile* file, int32_t offset) {
    int32_t count = file->length - offset;
    if (count > static_cast<int32_t>(sizeof file->bytes)) count = sizeof file->bytes;
    file->base = offset;
    file->filled = host_read_at(file->handle, offset, file->bytes, count);
    if (file->filled != count) {
        file->filled = 0;
        report_damaged(lookup, file->name, offset);
        return false;
    }
    if (file->upper) ascii_upper(file->bytes, file->filled);
    return true;
}

// Makes sure the bytes from offset to end (at most a buffer's) stand in the buffer.
bool chunk_range(NodeLookup* lookup, ChunkedFile* file, int32_t offset, int32_t end) {
    if (offset >= file->base && end <= file->base + file->filled) return true;
    return chunk_fill(lookup, file, offset);
}

// The line at offset, up to its line feed (carriage return dropped) or the file's end, and in
// *span (unless null) the bytes up to the next line; null after the message when it cannot be
// read.
const char* chunk_line(NodeLookup* lookup, ChunkedFile* file, int32_t offset, size_t* length,
                       int32_t* span = nullptr) {
    for (int pass = 0; pass < 2; ++pass) {
        if (offset >= file->base && offset < file->base + file->filled) {
            const char* start = file->bytes + (offset - file->base);
            size_t left = static_cast<size_t>(file->base + file->filled - offset);
            const void* feed = std::memchr(start, '\n', left);
            bool at_end = file->base + file->filled == file->length;
            if (feed != nullptr || at_end || pass == 1) {
                *length = feed != nullptr ? static_cast<size_t>(static_cast<const char*>(feed) - start)
                                          : left;
                if (span != nullptr) *span = static_cast<int32_t>(*length) + (feed != nullptr);
                if (*length > 0 && start[*length - 1] == '\r') --*length;
                return start;
            }
        }
        if (!chunk_fill(lookup, file, offset)) return nullptr;
    }
    return nullptr;
}

// The first byte of the text that is not ASCII, which folding may turn into letters; length
// when there is none.
size_t first_high_byte(const char* text, size_t length) {
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, text + i, sizeof word);
        if ((word & 0x8080808080808080ull) != 0) break;
    }
    for (; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return i;
    return length;
}

// Where the first of the bytes a finder looks for stands at or after an offset of the buffer,
// found once for every offset that comes before it.
struct NextFound {
    int32_t from; // the offsets searched last, and the place found between them, or -1
    int32_t to;
    int32_t at;
};

template <typename Find>
int32_t next_found(NextFound* next, const ChunkedFile* file, int32_t offset, int32_t end,
                   Find find) {
    bool known = next->from <= offset && end <= next->to && (next->at < 0 || next->at >= offset);
    if (!known) {
        next->from = offset;
        next->to = file->base + file->filled;
        next->at = find(file->bytes + (offset - file->base), static_cast<size_t>(next->to - offset));
        if (next->at >= 0) next->at += offset;
    }
    return next->at;
}

// The entries worth folding: with the longest typed word in ASCII, an entry of ASCII alone
// that does not hold it cannot match, and a search of the whole buffer finds those that do,
// as grep would. Other entries are all worth it.
struct Sieve {
    const char* word; // upper-cased; null when every entry is worth folding
    size_t length;
    NextFound hit;
    NextFound high;
};

void sieve_make(const WordList* typed, Sieve* sieve) {
    *sieve = Sieve{nullptr, 0, {0, 0, -1}, {0, 0, -1}};
    for (int i = 0; i < typed->count; ++i)
        if (sieve->word == nullptr || typed->length[i] > sieve->length) {
            sieve->word = typed->start[i];
            sieve->length = typed->length[i];
        }
    if (sieve->word != nullptr && first_high_byte(sieve->word, sieve->length) < sieve->length)
        sieve->word = nullptr;
}

// Whether the entry between the offsets, in the file's buffer, is worth folding.
bool sieve_passes(Sieve* sieve, const ChunkedFile* file, int32_t offset, int32_t end) {
    if (sieve->word == nullptr) return true;
    int32_t hit = next_found(&sieve->hit, file, offset, end, [&](const char* text, size_t length) {
        const void* found = memmem(text, length, sieve->word, sieve->length);
        return found == nullptr ? -1 : static_cast<int32_t>(static_cast<const char*>(found) - text);
    });
    if (hit >= 0 && hit + static_cast<int32_t>(sieve->length) <= end) return true;
    int32_t high = next_found(&sieve->high, file, offset, end, [](const char* text, size_t length) {
        size_t at = first_high_byte(text, length);
        return at == length ? -1 : static_cast<int32_t>(at);
    });
    return high >= 0 && high < end;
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
    *field_length =
        static_cast<size_t>((comma != nullptr ? static_cast<const char*>(comma) : end) - p);
    return p;
}

// Nodes.Map's pairs in order, a buffer at a time.
struct PairReader {
    int32_t next;  // the number of the pair at hand
    int32_t first; // the number of pairs[0]
    int32_t count;
    EntryPair pairs[4096];
};

// The pair at hand, or null past the last; *damaged after the message when it cannot be read.
const EntryPair* pair_at(NodeLookup* lookup, PairReader* reader, bool* damaged) {
    if (reader->next >= lookup->entry_pairs) return nullptr;
    if (reader->next >= reader->first + reader->count) {
        int32_t count = lookup->entry_pairs - reader->next;
        if (count > 4096) count = 4096;
        int32_t at = ENTRY_MAP_HEADER_SIZE + reader->next * static_cast<int32_t>(sizeof(EntryPair));
        int32_t bytes = count * static_cast<int32_t>(sizeof(EntryPair));
        if (host_read_at(lookup->entry_map, at, reader->pairs, bytes) != bytes) {
            report_damaged(lookup, ENTRY_MAP_NAME, at);
            *damaged = true;
            return nullptr;
        }
        reader->first = reader->next;
        reader->count = count;
    }
    return &reader->pairs[reader->next - reader->first];
}

struct SearchFiles {
    ChunkedFile data;
    ChunkedFile entries;
    PairReader pairs;
};

// Walks the records, adding each that the words find to matches; -1 after the message on a
// damaged file, else the count of matches.
int32_t scan(NodeLookup* lookup, SearchFiles* files, TextFolder* folder, const WordList* typed,
             Match* matches) {
    static FoldedField fields[3];
    Sieve sieve;
    sieve_make(typed, &sieve);
    int32_t found = 0;
    ChunkedFile* data = &files->data;
    ChunkedFile* entries = &files->entries;
    for (int32_t offset = 0; offset < data->length;) {
        size_t length = 0;
        int32_t span = 0;
        const char* line = chunk_line(lookup, data, offset, &length, &span);
        if (line == nullptr) return -1;
        if (line[0] == 0x1A) {
            ++offset;
            continue;
        }
        int32_t next = offset + span;
        bool damaged = false;
        const EntryPair* pair = pair_at(lookup, &files->pairs, &damaged);
        if (damaged) return -1;
        int32_t paired = pair != nullptr ? entry_load_le32(pair->record) : -1;
        if (paired >= 0 && paired < offset) {
            report_damaged(lookup, ENTRY_MAP_NAME,
                           ENTRY_MAP_HEADER_SIZE +
                               files->pairs.next * static_cast<int32_t>(sizeof(EntryPair)));
            return -1;
        }
        int32_t entry_at = -1;
        if (paired == offset) {
            entry_at = entry_load_le32(pair->entry);
            ++files->pairs.next;
            // The entry ends where the next begins, and is never longer than an entry is.
            const EntryPair* following = pair_at(lookup, &files->pairs, &damaged);
            if (damaged) return -1;
            int32_t end = following != nullptr ? entry_load_le32(following->entry) : entries->length;
            if (end > entry_at + ENTRY_LINE_SIZE + 1) end = entry_at + ENTRY_LINE_SIZE + 1;
            if (end > entries->length) end = entries->length;
            if (entry_at < 0 || entry_at >= end) {
                report_damaged(lookup, ENTRY_MAP_NAME, offset);
                return -1;
            }
            if (!chunk_range(lookup, entries, entry_at, end)) return -1;
            if (!sieve_passes(&sieve, entries, entry_at, end)) {
                offset = next;
                continue;
            }
            size_t text_length = 0;
            const char* text = chunk_line(lookup, entries, entry_at, &text_length);
            if (text == nullptr) return -1;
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
            const char* name =
                blank != nullptr ? static_cast<const char*>(blank) + 1 : line + length;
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
bool answer(NodeLookup* lookup, const Match* match) {
    if (!read_record(lookup, match->record, nullptr, ADDRESS_KEY)) return false;
    char* blank = std::strchr(lookup->line, ' ');
    if (blank != nullptr) *blank = '\0';
    answer_separate(lookup);
    if (!lookup->quiet && !lookup->json) {
        std::fprintf(lookup->out, "\r%s is %s\n", shown_text(lookup, lookup->name),
                    stored_or_real(lookup, lookup->line, match->record));
        return entry_show(lookup, match->record);
    }
    const char* system = "";
    const char* location = "";
    if (match->entry >= 0) {
        if (text_seek(&lookup->entry_text, match->entry) != 0 ||
            text_read_line(&lookup->entry_text, lookup->entry, ENTRY_LINE_SIZE) == nullptr) {
            report_damaged(lookup, ENTRY_TEXT_NAME, match->entry);
            return false;
        }
        lookup->entry[std::strcspn(lookup->entry, "\r\n")] = '\0';
        entry_split(lookup->entry, &lookup->fields);
        system = lookup->fields.system;
        location = lookup->fields.location;
    }
    char text[LINE_SIZE];
    record_address_text(lookup, lookup->line, match->record, text, sizeof text);
    if (lookup->json) {
        SearchRecord search{json_text(system, lookup->charset),
                            json_text(location, lookup->charset), static_cast<int>(match->rank)};
        return answer_json(lookup, text, match->record, false, &search, nullptr);
    }
    answer_domain_append(lookup, text, sizeof text);
    std::fprintf(lookup->out, "%s\t%s\t%s\t%s\t%d\n", text, shown_text(lookup, lookup->name),
                shown_text(lookup, system), shown_text(lookup, location),
                static_cast<int>(match->rank));
    return entry_show(lookup, match->record);
}

bool chunked_open(NodeLookup* lookup, ChunkedFile* file, int handle, const char* name) {
    file->handle = handle;
    file->name = name;
    file->base = 0;
    file->filled = 0;
    file->length = host_length(handle);
    if (file->length >= 0) return true;
    addrfind_report(lookup, name, nullptr, "\nUnable to read %s\n", name);
    return false;
}

} // namespace

int search_query(NodeLookup* lookup, const char* typed_text) {
    static TextFolder typed_folder;
    static TextFolder list_folder;
    static FoldedField typed;
    static SearchFiles files;
    const char* list_codeset = charset_iconv_name(lookup->charset);
    // Without the list's charset the typed bytes are compared as they are, as the names are.
    if (!folder_open(&typed_folder, list_codeset != nullptr ? lookup->codeset : nullptr))
        folder_open(&typed_folder, nullptr);
    folder_open(&list_folder, list_codeset);
    field_fold(&typed_folder, typed_text, std::strlen(typed_text), &typed);
    folder_close(&typed_folder);
    int status = QUERY_FAILED;
    Match* matches = nullptr;
    files.pairs = PairReader{};
    files.entries.upper = true;
    files.data.upper = false;
    if (chunked_open(lookup, &files.data, lookup->data_file.handle, "Nodes.Dat") &&
        chunked_open(lookup, &files.entries, lookup->entry_text.handle, ENTRY_TEXT_NAME)) {
        // A record per line at most: two bytes each.
        matches = static_cast<Match*>(std::malloc(sizeof(Match) * (files.data.length / 2 + 1)));
        int32_t found = matches == nullptr || typed.words.count == 0
                            ? 0
                            : scan(lookup, &files, &list_folder, &typed.words, matches);
        status = found < 0 ? QUERY_FAILED : found == 0 ? QUERY_NOT_FOUND : QUERY_FOUND;
        for (int32_t rank = 1; rank <= 5 && status == QUERY_FOUND; ++rank)
            for (int32_t i = 0; i < found && status == QUERY_FOUND; ++i)
                if (matches[i].rank == rank && !answer(lookup, &matches[i]))
                    status = QUERY_FAILED;
    }
    std::free(matches);
    folder_close(&list_folder);
    if (status == QUERY_NOT_FOUND && !lookup->quiet) std::fprintf(lookup->out, "\nName not found\n");
    return status;
}
