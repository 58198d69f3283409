// Fuzz target: the input is a nodelist or a point list, compiled by ListBuild's driver in a
// private directory, and then compiled a second time with -a over the first database when the
// settings ask for it. Afterwards Nodes.Dat holds only CR LF lines without NUL or Ctrl-Z, both
// indexes pass the tree checker, and their entries are exactly the keys that the lines of
// Nodes.Dat give: the first line of each address in Nodes.ADX, every named line in Nodes.NDX
// with the newest of equal names first. Nodes.Ent holds only CR LF lines too, each led to by one
// pair of Nodes.Map, whose header fits both files and whose records ascend, start lines of
// Nodes.Dat and carry the name the entry gives. Any difference, an index failure or an exit
// aborts: in a private directory with sound files none of them has an excuse.
//
// An archive or a nodelist difference is left alone: ListBuild refuses them by design.
//
// Input: byte 0 the settings (bit 0 the second run with -a, bit 1 an -z list, bit 2 an -n
// list, bits 3-7 the own node), byte 1 two zones for -z and byte 2 two nets for -n (one per
// nibble), byte 3 the own zone (low nibble) and net (high nibble); the rest is the list file.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz/fuzz_workdir.h"
#include "index/index_int.h"
#include "listbuild/listbuild.h"
#include "platform/host_file.h"
#include "tests/support/tree_check.h"

namespace {

bool compiling = false;

[[noreturn]] void wrong(const char* what, const std::string& detail) {
    std::fprintf(stderr, "listbuild_fuzz: %s: \"%s\"\n", what, detail.c_str());
    std::abort();
}

[[noreturn]] void fail_is_wrong(int code, int32_t number) {
    wrong("index_fail on a sound database", std::to_string(code) + ", " + std::to_string(number));
}

// listbuild_fail ends the program by exit; the abort keeps the caller's frames in the report.
void exit_is_wrong() {
    if (compiling) wrong("the compile ended the program", "");
}

void compile(std::vector<char*>& argv) {
    index_engine_reset();
    index_fail_handler = fail_is_wrong;
    compiling = true;
    const int status = listbuild_run(static_cast<int>(argv.size()), argv.data());
    compiling = false;
    index_fail_handler = nullptr;
    if (status != 0) wrong("exit status", std::to_string(status));
}

struct DataLine {
    int32_t offset;
    std::string text;
};

std::vector<DataLine> text_lines(const char* name) {
    const std::string bytes = fuzz_read_file(name);
    std::vector<DataLine> lines;
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); i++) {
        const char c = bytes[i];
        if (c == '\0' || c == '\x1a')
            wrong("NUL or Ctrl-Z in a text file", bytes.substr(start, i - start));
        if (c == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'))
            wrong("CR without LF in a text file", bytes.substr(start, i - start));
        if (c != '\n') continue;
        if (i == start || bytes[i - 1] != '\r')
            wrong("LF without CR in a text file", bytes.substr(start, i - start));
        lines.push_back({static_cast<int32_t>(start), bytes.substr(start, i - 1 - start)});
        start = i + 1;
    }
    if (start != bytes.size()) wrong("last line of a text file unended", bytes.substr(start));
    return lines;
}

// The name ListBuild takes from a nodelist line: its fifth non-empty field, the fourth of a
// line that begins with a comma, blanks for underscores; "(null)" where there is none.
std::string listed_name(const std::string& entry) {
    size_t wanted = entry[0] == ',' ? 4 : 5, seen = 0, at = 0;
    while (at < entry.size()) {
        size_t start = entry.find_first_not_of(',', at);
        if (start == std::string::npos) break;
        size_t end = std::min(entry.find(',', start), entry.size());
        if (++seen == wanted) {
            std::string name = entry.substr(start, end - start);
            std::replace(name.begin(), name.end(), '_', ' ');
            return name;
        }
        at = end;
    }
    return "(null)";
}

void check_entries(const std::vector<DataLine>& lines) {
    std::map<int32_t, std::string> records, entries;
    for (const DataLine& line : lines)
        records[line.offset] = line.text;
    for (const DataLine& line : text_lines("Nodes.Ent"))
        entries[line.offset] = line.text;
    const std::string map = fuzz_read_file("Nodes.Map");
    const size_t header = sizeof(EntryMapHeader);
    if (map.size() < header || (map.size() - header) % sizeof(EntryPair) != 0 ||
        (map.size() - header) / sizeof(EntryPair) != entries.size())
        wrong("Nodes.Map size", std::to_string(map.size()));
    EntryDataIdentity data;
    const int data_handle = host_open_read("Nodes.Dat");
    if (data_handle < 0 || !entry_data_identity(data_handle, &data))
        wrong("Nodes.Dat unreadable", "");
    host_close(data_handle);
    int32_t damaged_at = 0;
    if (entry_map_fit(reinterpret_cast<const unsigned char*>(map.data()),
                      static_cast<int32_t>(header), static_cast<int32_t>(map.size()), &data,
                      static_cast<int32_t>(fuzz_read_file("Nodes.Ent").size()),
                      &damaged_at) != ENTRY_MAP_FITS)
        wrong("Nodes.Map header does not fit", "");
    int32_t last_record = -1;
    auto entry = entries.begin();
    for (size_t at = header; at < map.size(); at += sizeof(EntryPair), ++entry) {
        EntryPair pair;
        std::memcpy(&pair, map.data() + at, sizeof pair);
        const int32_t record = entry_load_le32(pair.record);
        auto line = records.find(record);
        if (record <= last_record || line == records.end())
            wrong("Nodes.Map record", std::to_string(record));
        if (entry_load_le32(pair.entry) != entry->first)
            wrong("Nodes.Map entry out of order", entry->second);
        if (line->second.substr(line->second.find(' ') + 1) != listed_name(entry->second))
            wrong("entry and record differ", entry->second);
        last_record = record;
    }
}

std::string cut(std::string key) {
    if (key.size() > static_cast<size_t>(MAX_KEY_LENGTH)) key.resize(MAX_KEY_LENGTH);
    return key;
}

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::vector<TreeEntry> checked_entries(const char* path, bool duplicates) {
    TreeReport report = tree_check(path, duplicates);
    if (!report.problem.empty()) wrong(path, report.problem);
    return std::move(report.entries);
}

// A line is "address name" (a point list's line as written, a nodelist's built from its
// fields) or "!macro expansion"; a nodelist line without a name field says "(null)", which a
// name of that spelling says too, so such a line may or may not have its name filed.
void check_database() {
    const std::vector<DataLine> lines = text_lines("Nodes.Dat");
    check_entries(lines);
    std::map<std::string, int32_t> addresses;
    std::vector<std::tuple<std::string, int32_t>> names;
    std::set<int32_t> unnamed_or_null;
    for (const DataLine& line : lines) {
        const size_t blank = line.text.find(' ');
        const std::string left = line.text.substr(0, blank);
        const bool has_right = blank != std::string::npos;
        const std::string right = has_right ? line.text.substr(blank + 1) : "";
        if (line.text[0] == '!') {
            if (has_right) addresses.emplace(cut(right), line.offset);
            names.emplace_back(cut(upper(left)), line.offset);
        } else {
            addresses.emplace(cut(left), line.offset);
            if (right == "(null)")
                unnamed_or_null.insert(line.offset);
            else if (has_right)
                names.emplace_back(cut(upper(right)), line.offset);
        }
    }

    const std::vector<TreeEntry> address_entries = checked_entries("Nodes.ADX", false);
    if (address_entries.size() != addresses.size())
        wrong("Nodes.ADX entry count", std::to_string(address_entries.size()));
    auto expected = addresses.begin();
    for (const TreeEntry& e : address_entries) {
        if (e.key != expected->first || e.record != expected->second)
            wrong("Nodes.ADX entry differs from Nodes.Dat", e.key);
        ++expected;
    }

    // Key order, and the newest line of equal names first.
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
        return std::get<0>(a) != std::get<0>(b) ? std::get<0>(a) < std::get<0>(b)
                                                : std::get<1>(a) > std::get<1>(b);
    });
    size_t next = 0;
    for (const TreeEntry& e : checked_entries("Nodes.NDX", true)) {
        if (unnamed_or_null.count(e.record) && e.key == "(NULL)") continue;
        if (next == names.size() || e.key != std::get<0>(names[next]) ||
            e.record != std::get<1>(names[next]))
            wrong("Nodes.NDX entry differs from Nodes.Dat", e.key);
        next++;
    }
    if (next != names.size()) wrong("Nodes.NDX lacks a name", std::get<0>(names[next]));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        std::atexit(exit_is_wrong);
        // Banner, echo lines and a progress figure per line are only noise here.
        return std::freopen("/dev/null", "w", stdout) != nullptr;
    }();
    (void)ready;
    if (size < 4) return 0;
    // An archive or a nodelist difference is refused before anything is written, by design.
    const auto head = static_cast<int32_t>(std::min<size_t>(size - 4, LIST_PEEK_SIZE));
    if (unusable_list_kind(data + 4, head) != nullptr) return 0;
    fuzz_enter_private_dir("listbuild_fuzz");
    fuzz_write_file("list", data + 4, size - 4);

    static char program[] = "ListBuild", list[] = "list", append[] = "-a",
                allow_empty[] = "--allow-empty";
    char zone[8], net[8], node[8], zones[16], nets[16];
    std::snprintf(zone, sizeof zone, "%d", data[3] & 15);
    std::snprintf(net, sizeof net, "%d", data[3] >> 4);
    std::snprintf(node, sizeof node, "%d", data[0] >> 3);
    std::snprintf(zones, sizeof zones, "-z%d:%d", data[1] & 15, data[1] >> 4);
    std::snprintf(nets, sizeof nets, "-n%d:%d", data[2] & 15, data[2] >> 4);
    // A list that gives no record is refused by design; the target wants the database built.
    std::vector<char*> argv = {program, list, zone, net, node, allow_empty};
    if (data[0] & 2) argv.push_back(zones);
    if (data[0] & 4) argv.push_back(nets);
    compile(argv);
    if (data[0] & 1) {
        argv.push_back(append);
        compile(argv);
    }
    check_database();
    fuzz_leave_private_dir();
    return 0;
}
