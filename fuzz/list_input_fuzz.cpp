// Fuzz target: ListBuild reading its list out of an archive. The archive is NODELIST.Z01 beside
// an older plain NODELIST.A00 without a header and the run names "nodelist", so the newest-list
// choice must take the archive and, inside it, the member named like the list, else the only
// member with a day number. In the packed modes the target
// packs members from the input itself and knows which one must be read; in the raw mode the
// input is the archive, and the member is what unpacking it gives. Either way:
// - the member unpacked is the same whether its size is counted first or not;
// - under -c the list passes exactly when its header's CRC is that of the member's own bytes
//   (computed here bit by bit);
// - a run on the archive builds byte for byte the database that a run on the member's bytes
//   as a plain file builds, and ends without a failure.
// What the library cannot unpack, or a member ListBuild refuses by design (an archive inside,
// a nodelist difference), is left there; any difference or an exit aborts. The library takes
// no empty gzip stream for a file, so the gzip mode leaves an empty member alone.
//
// Input: byte 0 the settings (bit 0 -c, bit 1 -q, bits 2-4 the packing: 1 ZIP, 2 ZIP stored,
// 3 gzip, 4 7z, 5 tar.gz, any other the raw mode). The rest is the archive in the raw mode,
// else its members split at NUL bytes as name, bytes, name, bytes...; a lone last part is the
// bytes of nodelist.001. A name keeps its printable ASCII and has '_' for anything else.
#include <utime.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/list_file.h"
#include "fuzz/crc_model.h"
#include "fuzz/fuzz_workdir.h"
#include "index/index_int.h"
#include "listbuild/listbuild.h"
#include "tests/support/archive_pack.h"

namespace {

constexpr char ARCHIVE[] = "NODELIST.Z01";
constexpr char OLDER[] = "NODELIST.A00";
constexpr char PLAIN[] = "plain.lst";
// Without a header it loses to any list with one, and its modification time is 1970: it never
// is the newest.
constexpr char OLDER_LIST[] = "Zone,7,Older_Zone,Nowhere,Old_Coord,-Unpublished-,300\r\n\x1a";

bool compiling = false;

[[noreturn]] void wrong(const char* what, const std::string& detail) {
    std::fprintf(stderr, "list_input_fuzz: %s: \"%s\"\n", what, detail.c_str());
    std::abort();
}

void exit_is_wrong() {
    if (compiling) wrong("the compile ended the program", "");
}

bool packed(const std::string& bytes) {
    return packed_format(reinterpret_cast<const unsigned char*>(bytes.data()),
                         static_cast<int32_t>(bytes.size())) != nullptr;
}

struct Unpacked {
    bool ok;
    std::string name; // the member's name in the archive, empty for a plain file
    std::string bytes;
};

// What the list reading makes of the file: its member's bytes read to the end and the archive's
// own check passed, or not ok.
Unpacked unpack(const char* path, bool count_size) {
    static PackedMember member;
    const std::string file = fuzz_read_file(path);
    const PackedFormat* format = packed_format(reinterpret_cast<const unsigned char*>(file.data()),
                                               static_cast<int32_t>(file.size()));
    if (format == nullptr) return {true, "", file};
    if (!format->readable || !packed_open(&member, path, count_size)) return {false, "", ""};
    Unpacked unpacked = {true, member.name, ""};
    char block[4096];
    int32_t got;
    while ((got = member.source.read(member.source.context, block, sizeof block)) > 0)
        unpacked.bytes.append(block, static_cast<size_t>(got));
    unpacked.ok = got == 0 && packed_drain(&member);
    packed_close(&member);
    return unpacked;
}

bool crc_check_passes(const char* path) {
    static PackedMember member;
    static NodelistCheck check;
    const int result = list_check(path, &member, &check);
    if (result != LIST_OPENED) wrong("the CRC check could not read what was unpacked", path);
    char reason[128];
    return nodelist_check_passes(&check, reason, sizeof reason);
}

void compile(const char* list, const char* folder, uint8_t settings) {
    static char program[] = "ListBuild", zone[] = "1", net[] = "250", node[] = "1",
                crc[] = "-c", quiet[] = "-q", allow_empty[] = "--allow-empty";
    std::string list_argument = list, folder_argument = std::string("-d") + folder;
    std::vector<char*> argv = {program, list_argument.data(), zone, net, node,
                               folder_argument.data(), allow_empty};
    if (settings & 1) argv.push_back(crc);
    if (settings & 2) argv.push_back(quiet);
    if (mkdir(folder, 0700) != 0) wrong("cannot create", folder);
    index_engine_reset();
    compiling = true;
    const int status = listbuild_run(static_cast<int>(argv.size()), argv.data());
    compiling = false;
    if (status != 0) wrong("exit status", std::to_string(status));
    // The run went into the database's folder.
    fuzz_enter_private_dir("list_input_fuzz");
}

// Nodes.Inf names the file each run compiled, the archive and the plain list by their own
// names: that line alone may differ.
std::string without_compiled_name(const std::string& name, const std::string& bytes) {
    if (name != "Nodes.Inf") return bytes;
    std::string kept;
    for (size_t start = 0; start < bytes.size();) {
        size_t end = bytes.find('\n', start);
        end = end == std::string::npos ? bytes.size() : end + 1;
        if (bytes.compare(start, 9, "compiled ") != 0) kept += bytes.substr(start, end - start);
        start = end;
    }
    return kept;
}

void compare_databases(const char* packed, const char* plain) {
    const auto packed_files = fuzz_folder_files(packed), plain_files = fuzz_folder_files(plain);
    if (packed_files.size() != plain_files.size()) wrong("the database files differ", packed);
    for (const auto& [name, bytes] : packed_files) {
        const auto other = plain_files.find(name);
        if (other == plain_files.end()) wrong("the database files differ", packed);
        if (without_compiled_name(name, other->second) != without_compiled_name(name, bytes))
            wrong("a database file differs from the plain list's", name);
    }
}

std::string member_name(const std::string& part) {
    std::string name = part;
    for (char& c : name)
        if (c <= ' ' || c > '~') c = '_';
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    return name.empty() ? "_" : name;
}

std::string last_component(const std::string& name) {
    return name.substr(name.find_last_of("/\\") + 1);
}

// ANY.nnn, a name with a day number, under any folder.
bool day_numbered(const std::string& name) {
    const std::string base = last_component(name);
    return base.size() >= 5 && base[base.size() - 4] == '.' &&
           std::all_of(base.end() - 3, base.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// nodelist.nnn in any letter case, under any folder.
bool named_like_the_list(const std::string& name) {
    const std::string base = last_component(name);
    if (base.size() != 12 || !day_numbered(base)) return false;
    for (size_t i = 0; i < 8; i++)
        if ((base[i] | 0x20) != "nodelist"[i]) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        std::atexit(exit_is_wrong);
        return std::freopen("/dev/null", "w", stdout) != nullptr;
    }();
    (void)ready;
    if (size < 1) return 0;
    const uint8_t settings = data[0];
    const int packing = (settings >> 2) & 7;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool raw = packing < 1 || packing > 5;

    std::string archive = rest, expected;
    bool known = false; // the member that must be read is expected
    if (!raw) {
        std::vector<std::string> parts;
        for (size_t start = 0;;) {
            const size_t end = std::min(rest.find('\0', start), rest.size());
            parts.push_back(rest.substr(start, end - start));
            if (end == rest.size()) break;
            start = end + 1;
        }
        Members members;
        for (size_t i = 0; i < parts.size(); i += 2) {
            if (i + 1 == parts.size())
                members.emplace_back("nodelist.001", parts[i]);
            else
                members.emplace_back(member_name(parts[i]), parts[i + 1]);
        }
        const Packing packings[] = {Packing::zip, Packing::zip_stored, Packing::gzip,
                                    Packing::seven_zip, Packing::tar_gzip};
        const Packing form = packings[packing - 1];
        std::string error;
        archive = pack_members(form, members, &error);
        if (!error.empty()) return 0;
        // The 7z writer puts the files without data after the others.
        if (form == Packing::seven_zip)
            std::stable_partition(members.begin(), members.end(),
                                  [](const auto& member) { return !member.second.empty(); });
        if (form == Packing::gzip || members.size() == 1) {
            known = true;
            expected = members.front().second;
        }
        for (size_t i = 0; i < members.size() && !known; i++)
            if (named_like_the_list(members[i].first)) {
                known = true;
                expected = members[i].second;
            }
        const auto dated = std::count_if(members.begin(), members.end(), [](const auto& member) {
            return day_numbered(member.first);
        });
        for (size_t i = 0; i < members.size() && !known && dated == 1; i++)
            if (day_numbered(members[i].first)) {
                known = true;
                expected = members[i].second;
            }
        // A gzip stream that holds an archive the library reads is that archive, and one of
        // nothing the library does not take for a file at all.
        if (form == Packing::gzip && (expected.empty() || packed(expected))) return 0;
    }

    fuzz_enter_private_dir("list_input_fuzz");
    fuzz_empty_private_dir();
    fuzz_write_file(ARCHIVE, archive);
    fuzz_write_file(OLDER, OLDER_LIST);
    const utimbuf epoch = {0, 0};
    if (utime(OLDER, &epoch) != 0) wrong("cannot date", OLDER);

    const Unpacked counted = unpack(ARCHIVE, true), streamed = unpack(ARCHIVE, false);
    if (counted.ok != streamed.ok || counted.bytes != streamed.bytes)
        wrong("the member read depends on counting its size", counted.name);
    if (!raw) {
        // Inside a gzip stream the library may find a tar archive: the member is then its own.
        if (packing == 3 && counted.ok && counted.name != "data") {
            fuzz_leave_private_dir();
            return 0;
        }
        if (known != counted.ok)
            wrong(known ? "the list's member was not unpacked" : "an archive without the list's "
                                                                 "member was unpacked",
                  counted.name);
        if (known && counted.bytes != expected)
            wrong("the member unpacked is not the one packed", counted.name);
    }
    const std::string& member = counted.bytes;
    const bool usable =
        counted.ok &&
        unusable_list_kind(reinterpret_cast<const unsigned char*>(member.data()),
                           static_cast<int32_t>(std::min<size_t>(member.size(), LIST_PEEK_SIZE))) ==
            nullptr;
    bool crc_passes = true;
    if (usable && (settings & 1)) {
        NodelistHeader header;
        crc_passes = model_crc_passes(member, &header);
        if (crc_check_passes(ARCHIVE) != crc_passes)
            wrong(crc_passes ? "a matching CRC was refused" : "a wrong CRC passed", counted.name);
    }
    if (usable && crc_passes) {
        fuzz_write_file(PLAIN, member);
        compile("nodelist", "packed", settings);
        compile(PLAIN, "plain", settings);
        compare_databases("packed", "plain");
    }
    fuzz_leave_private_dir();
    return 0;
}
