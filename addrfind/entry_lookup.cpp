// The nodelist entries behind the answers: a record's entry found through Nodes.Map and read
// from Nodes.Ent, shown field by field under -v, and the flag query, which reads the two files
// from end to end. The entries are used only when the map's header ties both files to this
// Nodes.Dat, and an entry is shown only when it is a whole line where the pair says and carries
// the name its record line was built from; anything else is a damaged or foreign side file,
// which a rebuild mends.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "addrfind/addrfind.h"
#include "common/text_util.h"
#include "platform/host_file.h"

namespace {

constexpr int32_t PAIR_SIZE = static_cast<int32_t>(sizeof(EntryPair));

// Where the pair of that number starts in Nodes.Map.
int32_t pair_offset(int32_t pair) {
    return ENTRY_MAP_HEADER_SIZE + pair * PAIR_SIZE;
}

// Pairs read at once by the flag query.
constexpr int32_t SCAN_PAIRS = 512;
// "host:port" of the longest flag, and an IPv6 host's brackets.
constexpr int ENDPOINT_SIZE = ENTRY_LINE_SIZE + 16;

void print_field(const NodeLookup* lookup, const char* key, const char* value) {
    value = shown_text(lookup, value);
    if (lookup->quiet)
        std::fprintf(lookup->out, "%s\t%s\n", key, value);
    else if (*value == '\0')
        std::fprintf(lookup->out, "\r  %s\n", key);
    else
        std::fprintf(lookup->out, "\r  %-10s%s\n", key, value);
}

// The fields of lookup->fields; the flags behind a lone U are the user's own.
void print_entry(NodeLookup* lookup) {
    const EntryFields* fields = &lookup->fields;
    print_field(lookup, "status", fields->status);
    print_field(lookup, "system", fields->system);
    print_field(lookup, "location", fields->location);
    print_field(lookup, "operator", fields->sysop);
    print_field(lookup, "phone", fields->phone);
    print_field(lookup, "speed", fields->speed);
    entry_flags_each(fields, [&](const char* flag, bool user) {
        print_field(lookup, user ? "user flag" : "flag", flag);
        const char* protocol = nullptr;
        char endpoint[ENDPOINT_SIZE];
        if (entry_endpoint(fields, flag, &protocol, endpoint, sizeof endpoint))
            print_field(lookup, protocol, endpoint);
    });
}

// Reads the entry at offset into lookup->entry, its line feed dropped.
bool read_entry(NodeLookup* lookup, int32_t offset) {
    TextStream* stream = &lookup->entry_text;
    bool read = line_starts_at(stream, offset) && text_seek(stream, offset) == 0 &&
                text_read_line(stream, lookup->entry, ENTRY_LINE_SIZE) != nullptr;
    size_t length = read ? std::strlen(lookup->entry) : 0;
    if (length == 0 || lookup->entry[length - 1] != '\n') {
        report_damaged(lookup, ENTRY_TEXT_NAME, offset);
        return false;
    }
    lookup->entry[length - 1] = '\0';
    return true;
}

// Whether lookup->entry gave the record line last read its name, as far as the read reached.
bool entry_carries_name(const NodeLookup* lookup) {
    char name[ENTRY_LINE_SIZE];
    if (!entry_listed_name(lookup->entry, name, sizeof name))
        std::snprintf(name, sizeof name, "(null)");
    if (lookup->name_whole) return std::strcmp(name, lookup->name) == 0;
    return std::strncmp(name, lookup->name, std::strlen(lookup->name)) == 0;
}

// Calls visit(record, entry) on each pair in file order, until it returns nonzero; returns that,
// else 0, or -1 after the message on a damaged Nodes.Map.
template <typename Visit> int walk_pairs(NodeLookup* lookup, Visit visit) {
    static EntryPair pairs[SCAN_PAIRS];
    int32_t last_record = -1;
    int32_t last_entry = -1;
    for (int32_t first = 0; first < lookup->entry_pairs; first += SCAN_PAIRS) {
        int32_t count = lookup->entry_pairs - first;
        if (count > SCAN_PAIRS) count = SCAN_PAIRS;
        if (host_read_at(lookup->entry_map, pair_offset(first), pairs, count * PAIR_SIZE) !=
            count * PAIR_SIZE) {
            report_damaged(lookup, ENTRY_MAP_NAME, pair_offset(first));
            return -1;
        }
        for (int32_t i = 0; i < count; ++i) {
            int32_t record = entry_load_le32(pairs[i].record);
            int32_t entry = entry_load_le32(pairs[i].entry);
            // Both files only grow: pairs out of order are damage, not a different database.
            if (record <= last_record || entry <= last_entry) {
                report_damaged(lookup, ENTRY_MAP_NAME, pair_offset(first + i));
                return -1;
            }
            last_record = record;
            last_entry = entry;
            int result = visit(record, entry);
            if (result != 0) return result;
        }
    }
    return 0;
}

// The record's entry offset through a binary search of the pairs: 1 found, 0 none, -1 after
// the message when Nodes.Map cannot be read.
int find_entry(NodeLookup* lookup, int32_t record, int32_t* entry) {
    int32_t low = 0;
    int32_t high = lookup->entry_pairs;
    while (low < high) {
        int32_t middle = low + (high - low) / 2;
        EntryPair pair;
        if (host_read_at(lookup->entry_map, pair_offset(middle), &pair, PAIR_SIZE) != PAIR_SIZE) {
            report_damaged(lookup, ENTRY_MAP_NAME, pair_offset(middle));
            return -1;
        }
        int32_t at = entry_load_le32(pair.record);
        if (at == record) {
            *entry = entry_load_le32(pair.entry);
            return 1;
        }
        if (at < record)
            low = middle + 1;
        else
            high = middle;
    }
    // Pairs out of order can hide a pair from the search; "none" holds only for sorted ones.
    return walk_pairs(lookup, [](int32_t, int32_t) { return 0; });
}

bool within(const int16_t address[4], const int16_t prefix[4], int parts) {
    for (int i = 0; i < parts; ++i)
        if (address[i] != prefix[i]) return false;
    return true;
}

bool flag_end(char c) {
    return c == '\0' || c == ',' || c == ':' || c == ' ' || c == '\t';
}

// Whether the text at start follows a comma and any blanks, as a flag does.
bool after_comma(const char* entry, const char* start) {
    while (start > entry && (start[-1] == ' ' || start[-1] == '\t'))
        --start;
    return start > entry && start[-1] == ',';
}

// Whether the flag's text, letter case ignored, stands in the raw entry where a flag may: after
// a comma and any blanks, and before a comma, a colon, a blank or the end. Every entry that
// holds the flag passes; most that do not are passed over before the costlier split. Only the
// places of the flag's first letter, in either case, are looked at.
bool may_hold_flag(const char* entry, size_t length, const char* flag, size_t flag_length) {
    if (flag_length == 0) return true;
    const char first = text_upper_char(flag[0]);
    const char other = first >= 'A' && first <= 'Z' ? static_cast<char>(first - 'A' + 'a') : first;
    for (char letter : {first, other}) {
        for (const char* at = static_cast<const char*>(std::memchr(entry, letter, length));
             at != nullptr; at = static_cast<const char*>(std::memchr(
                                at + 1, letter, length - static_cast<size_t>(at + 1 - entry)))) {
            if (static_cast<size_t>(at - entry) + flag_length > length) break;
            if (text_equal_folded(at, flag, flag_length) && flag_end(at[flag_length]) &&
                after_comma(entry, at))
                return true;
        }
        if (other == first) break;
    }
    return false;
}

// The node of one pair, when its flags and address are asked for: its real address, and 1;
// 0 not asked for, -1 after the message on a damaged file.
int flagged_at(NodeLookup* lookup, int32_t record, int32_t entry, const char* flag,
               size_t flag_length, const int16_t prefix[4], int parts, int16_t address[4]) {
    if (!read_entry(lookup, entry)) return -1;
    if (!may_hold_flag(lookup->entry, std::strlen(lookup->entry), flag, flag_length)) return 0;
    entry_split(lookup->entry, &lookup->fields);
    if (!entry_has_flag(&lookup->fields, flag)) return 0;
    if (!read_record(lookup, record, nullptr, ADDRESS_KEY)) return -1;
    if (!record_address(lookup, lookup->line, record, address)) {
        report_damaged(lookup, "Nodes.Dat", record);
        return -1;
    }
    if (!entry_carries_name(lookup)) {
        report_damaged(lookup, ENTRY_TEXT_NAME, entry);
        return -1;
    }
    if (!within(address, prefix, parts)) return 0;
    // Only a zone's own records and net 1 share stored addresses: there a line whose real
    // address an earlier line took answers at no address, and listed it would give one address
    // two nodes. Elsewhere the lookup would cost every answer an index search for nothing.
    if ((address[1] == address[0] || address[1] == 1) && !answers_at(lookup, address, record))
        return 0;
    return 1;
}

// Prints the answer whose entry, name and record flagged_at has just read; false after the
// message on a damaged file.
bool answer_flagged(NodeLookup* lookup, int32_t record, const int16_t address[4]) {
    if (lookup->json) {
        char text[48];
        fidonet_text(text, sizeof text, address);
        return answer_json(lookup, text, record, true, nullptr, nullptr);
    }
    answer_separate(lookup);
    if (lookup->quiet) {
        char text[48];
        fidonet_text(text, sizeof text, address);
        answer_domain_append(lookup, text, sizeof text);
        std::fprintf(lookup->out, "%s\t%s\t%s\n", text, shown_text(lookup, lookup->name),
                    lookup->entry + lookup->fields.flags_at);
    } else {
        std::fprintf(lookup->out, "\r%d:%d/%d.%d is %s\n", address[0], address[1], address[2], address[3],
                    lookup->name);
    }
    if (lookup->verbose) {
        print_entry(lookup);
        ++lookup->answers;
    }
    return true;
}

// Closes what is open and reports that file as the system's failure; returns false.
bool entry_open_failed(NodeLookup* lookup, const char* file) {
    int error = errno;
    entry_files_close(lookup);
    errno = error;
    addrfind_report(lookup, file, nullptr, "\nUnable to open %s\n", file);
    return false;
}

// A side file that the header does not tie to this database: another database's, or one
// written before the header, which the header's absence leaves unproven.
void report_foreign(const NodeLookup* lookup, const char* file) {
    const char* reason = "does not belong to this Nodes.Dat: rebuild the database";
    addrfind_report(lookup, file, reason, "\n%s %s\n", file, reason);
}

} // namespace

bool entry_files_open(NodeLookup* lookup) {
    lookup->entry_map = -1;
    if (!text_open(&lookup->entry_text, ENTRY_TEXT_NAME, "rt")) {
        addrfind_report(lookup, ENTRY_TEXT_NAME, nullptr, "\nUnable to open %s\n", ENTRY_TEXT_NAME);
        return false;
    }
    lookup->entry_map = host_open_read(ENTRY_MAP_NAME);
    int32_t length = lookup->entry_map < 0 ? -1 : host_length(lookup->entry_map);
    unsigned char head[ENTRY_MAP_HEADER_SIZE];
    int32_t count = length < ENTRY_MAP_HEADER_SIZE ? length : ENTRY_MAP_HEADER_SIZE;
    if (length < 0 || host_read_at(lookup->entry_map, 0, head, count) != count)
        return entry_open_failed(lookup, ENTRY_MAP_NAME);
    // The header, the tail of Nodes.Dat and two lengths: a check that costs the same for any
    // size of database.
    EntryDataIdentity data;
    if (!entry_data_identity(lookup->data_file.handle, &data))
        return entry_open_failed(lookup, "Nodes.Dat");
    int32_t entry_length = text_length(&lookup->entry_text);
    if (entry_length < 0) return entry_open_failed(lookup, ENTRY_TEXT_NAME);
    int32_t damaged_at = 0;
    EntryMapFit fit = entry_map_fit(head, count, length, &data, entry_length, &damaged_at);
    if (fit != ENTRY_MAP_FITS) {
        entry_files_close(lookup);
        if (fit == ENTRY_MAP_WRONG_SIZE)
            report_damaged(lookup, ENTRY_MAP_NAME, damaged_at);
        else
            report_foreign(lookup, fit == ENTRY_TEXT_FOREIGN ? ENTRY_TEXT_NAME : ENTRY_MAP_NAME);
        return false;
    }
    lookup->entry_pairs = (length - ENTRY_MAP_HEADER_SIZE) / PAIR_SIZE;
    lookup->answers = 0;
    return true;
}

void entry_files_close(NodeLookup* lookup) {
    text_close(&lookup->entry_text);
    if (lookup->entry_map >= 0) host_close(lookup->entry_map);
    lookup->entry_map = -1;
}

void answer_separate(NodeLookup* lookup) {
    if (lookup->verbose && lookup->quiet && !lookup->json && lookup->answers > 0) std::fputc('\n', lookup->out);
}

int entry_load(NodeLookup* lookup, int32_t record) {
    int32_t entry = 0;
    int found = find_entry(lookup, record, &entry);
    if (found <= 0) return found;
    if (!read_entry(lookup, entry)) return -1;
    if (!entry_carries_name(lookup)) {
        report_damaged(lookup, ENTRY_TEXT_NAME, entry);
        return -1;
    }
    entry_split(lookup->entry, &lookup->fields);
    return 1;
}

bool entry_show(NodeLookup* lookup, int32_t record) {
    // A JSON answer carries its entry in its own line.
    if (!lookup->verbose || lookup->json) return true;
    int found = entry_load(lookup, record);
    if (found < 0) return false;
    if (found == 0)
        print_field(lookup, "entry", "none");
    else
        print_entry(lookup);
    ++lookup->answers;
    return true;
}

int entry_pairs_walk(NodeLookup* lookup, int (*visit)(void* context, int32_t record, int32_t entry),
                     void* context) {
    return walk_pairs(lookup,
                      [&](int32_t record, int32_t entry) { return visit(context, record, entry); });
}

bool entry_read(NodeLookup* lookup, int32_t offset) {
    return read_entry(lookup, offset);
}

int flagged_walk(NodeLookup* lookup, const char* flag, const int16_t prefix[4], int parts,
                 FlaggedVisit visit, void* context) {
    size_t flag_length = std::strlen(flag);
    int walked = walk_pairs(lookup, [&](int32_t record, int32_t entry) {
        int16_t address[4];
        int found = flagged_at(lookup, record, entry, flag, flag_length, prefix, parts, address);
        if (found > 0 && !visit(lookup, record, address, context)) return -1;
        return found < 0 ? -1 : 0;
    });
    return walked < 0 ? -1 : 0;
}

int flag_query(NodeLookup* lookup, const char* flag, const int16_t prefix[4], int parts) {
    bool shown = false;
    FlaggedVisit show = [](NodeLookup* at, int32_t record, const int16_t address[4],
                           void* context) {
        *static_cast<bool*>(context) = true;
        return answer_flagged(at, record, address);
    };
    if (flagged_walk(lookup, flag, prefix, parts, show, &shown) < 0) return QUERY_FAILED;
    if (!shown && !lookup->quiet) std::fprintf(lookup->out, "\nFlag not found\n");
    return shown ? QUERY_FOUND : QUERY_NOT_FOUND;
}
