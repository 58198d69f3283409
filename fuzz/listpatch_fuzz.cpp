// Fuzz target: ListPatch applying a difference from the input to a small fixed old list, or to
// an old list from the input too, in a private directory. A model applies the commands (A, C
// and D over whole lines, blank lines passed over) to the lines as the text stream gives them
// (no carriage returns, nothing after a Ctrl-Z). Where the model's new list has a nodelist
// header whose CRC is its own, the run must return 0 with exactly that list, CR LF lines and a
// Ctrl-Z, under its name (the one given, else the old list's with the new day number); else the
// run must fail and leave the folder as it was. Lists with NUL bytes or lines of 1000
// characters or more are beyond the model: for them only a run that succeeds is checked (its
// list passes its own CRC check) and a failed one must leave the folder as it was.
//
// ListPatch ends a failed run by exit, which is wrapped (-Wl,--wrap=exit) to jump back here.
// Packed inputs are left to list_input_fuzz: a run cut short by the jump would leak the archive.
//
// Input: byte 0 the settings (bit 0 the old list from the input, bit 1 the old list named by
// the newest of "nodelist", bit 2 the difference named by the newest of "nodediff", bit 3 the
// new list's name given); the rest is the difference, or with bit 0 the old list, a NUL byte
// and the difference.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/packed_list.h"
#include "fuzz/crc_model.h"
#include "fuzz/fuzz_workdir.h"
#include "listpatch/listpatch.h"

namespace {

constexpr char OLD_NAME[] = "nodelist.100";
constexpr char DIFFERENCE_NAME[] = "nodediff.101";
constexpr char GIVEN_NAME[] = "new.lst";
// The fixed old list's CRC is that of its lines after the header, with CR LF line ends.
constexpr char OLD_LIST[] =
    ";A Testnet Nodelist for Friday, January 3, 2025 -- Day number 003 : 28611\r\n"
    ";S the old week\r\n"
    "Zone,2,Europe,Here,Zed_Coord\r\nHost,5020,Moscow,Here,Cy_Fox\r\n"
    ",1,Node_One,Here,Di_Orr\r\n,2,Node_Two,Here,Ed_Ray\r\n,3,Node_Three,Here,Flo_Sun\r\n\x1a";
constexpr size_t MODEL_LINE_LIMIT = 1000;

bool patching = false;
std::jmp_buf ended;

[[noreturn]] void wrong(const char* what, const std::string& detail) {
    std::fprintf(stderr, "listpatch_fuzz: %s: \"%s\"\n", what, detail.c_str());
    std::abort();
}

// The lines that the text stream reads, or false when the model does not reach them.
bool stream_lines(const std::string& bytes, std::vector<std::string>* lines) {
    std::string text = bytes.substr(0, bytes.find('\x1a'));
    std::erase(text, '\r');
    if (text.find('\0') != std::string::npos) return false;
    for (size_t start = 0; start < text.size();) {
        const size_t feed = text.find('\n', start);
        const size_t end = feed == std::string::npos ? text.size() : feed;
        if (end - start >= MODEL_LINE_LIMIT) return false;
        lines->push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

bool is_space(char c) {
    return std::strchr(" \t\n\v\f\r", c) != nullptr && c != '\0';
}

std::string trimmed(const std::string& line) {
    size_t start = 0, end = line.size();
    while (start < end && is_space(line[start]))
        start++;
    while (end > start && is_space(line[end - 1]))
        end--;
    return line.substr(start, end - start);
}

// The new list's lines, or false when the difference does not apply.
bool apply(const std::vector<std::string>& old_lines, const std::vector<std::string>& difference,
           std::vector<std::string>* out) {
    if (difference.empty() || old_lines.empty() || difference[0] != old_lines[0]) return false;
    size_t old_at = 0;
    for (size_t at = 1; at < difference.size();) {
        const std::string command = trimmed(difference[at++]);
        if (command.empty()) continue;
        const char letter = command[0];
        if (letter != 'A' && letter != 'C' && letter != 'D') return false;
        size_t p = 1;
        while (p < command.size() && (command[p] == ' ' || command[p] == '\t'))
            p++;
        if (p == command.size()) return false;
        int64_t count = 0;
        for (; p < command.size(); p++) {
            if (command[p] < '0' || command[p] > '9') return false;
            count = count * 10 + (command[p] - '0');
            if (count > INT32_MAX) return false;
        }
        const std::vector<std::string>& from = letter == 'A' ? difference : old_lines;
        size_t& next = letter == 'A' ? at : old_at;
        if (count > static_cast<int64_t>(from.size() - next)) return false;
        if (letter != 'D') out->insert(out->end(), from.begin() + next, from.begin() + next + count);
        next += count;
    }
    return true;
}

bool packed(const std::string& bytes) {
    const PackedFormat* format = packed_format(reinterpret_cast<const unsigned char*>(bytes.data()),
                                               static_cast<int32_t>(bytes.size()));
    return format != nullptr && format->readable;
}

// Setting up the jump in a frame of its own leaves no local of the caller to be clobbered.
bool run(int argc, char** argv) {
    if (setjmp(ended) != 0) return false;
    patching = true;
    const int status = listpatch_run(argc, argv);
    patching = false;
    if (status != 0) wrong("exit status", std::to_string(status));
    return true;
}

} // namespace

extern "C" [[noreturn]] void __real_exit(int status);

// ListPatch's failures end in exit; during a run they jump back to run instead.
extern "C" [[noreturn]] void __wrap_exit(int status) {
    if (patching) {
        patching = false;
        if (status != 1) wrong("exit status of a failure", std::to_string(status));
        std::longjmp(ended, 1);
    }
    __real_exit(status);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)ready;
    if (size < 1) return 0;
    const uint8_t settings = data[0];
    std::string old_list = OLD_LIST, difference(reinterpret_cast<const char*>(data + 1), size - 1);
    if (settings & 1) {
        const size_t split = difference.find('\0');
        if (split == std::string::npos) return 0;
        old_list = difference.substr(0, split);
        difference.erase(0, split + 1);
    }
    if (packed(old_list) || packed(difference)) return 0;

    fuzz_enter_private_dir("listpatch_fuzz");
    fuzz_empty_private_dir();
    fuzz_write_file(OLD_NAME, old_list);
    fuzz_write_file(DIFFERENCE_NAME, difference);
    const std::map<std::string, std::string> before = fuzz_folder_files(".");

    static char program[] = "ListPatch", old_newest[] = "nodelist", old_name[] = "nodelist.100",
                difference_newest[] = "nodediff", difference_name[] = "nodediff.101",
                given[] = "new.lst";
    char* argv[] = {program, settings & 2 ? old_newest : old_name,
                    settings & 4 ? difference_newest : difference_name, given};
    const bool made = run(settings & 8 ? 4 : 3, argv);
    fuzz_close_private_files();
    std::map<std::string, std::string> after = fuzz_folder_files(".");

    std::vector<std::string> old_lines, difference_lines, new_lines;
    const bool modelled = stream_lines(old_list, &old_lines) &&
                          stream_lines(difference, &difference_lines);
    std::string expected;
    NodelistHeader header;
    bool expected_made = false;
    if (modelled && apply(old_lines, difference_lines, &new_lines)) {
        for (const std::string& line : new_lines)
            expected += line + "\r\n";
        expected += '\x1a';
        expected_made = model_crc_passes(expected, &header);
    }
    if (modelled && made != expected_made)
        wrong(made ? "a difference the model refuses was applied"
                   : "a difference the model applies was refused",
              difference.substr(0, 200));
    if (!made) {
        if (after != before) wrong("a failed run changed the folder", difference.substr(0, 200));
    } else {
        // Only the new list is new, or an old file of its name was replaced by it.
        std::vector<std::string> changed;
        for (const auto& [name, bytes] : after) {
            const auto old = before.find(name);
            if (old == before.end() || old->second != bytes) changed.push_back(name);
        }
        for (const auto& file : before)
            if (!after.count(file.first)) wrong("a run removed a file", file.first);
        // A new list the same as the old one it replaced changes nothing.
        if (changed.empty()) changed.push_back(OLD_NAME);
        if (changed.size() != 1) wrong("a run changed other files", std::to_string(changed.size()));
        NodelistHeader own;
        if (!model_crc_passes(after[changed[0]], &own))
            wrong("the new list does not pass its CRC check", changed[0]);
        char target[32];
        if (settings & 8)
            std::snprintf(target, sizeof target, "%s", GIVEN_NAME);
        else
            std::snprintf(target, sizeof target, "nodelist.%03d", own.day_number);
        if (changed[0] != target) wrong("the new list has the wrong name", changed[0]);
        if (modelled && after[changed[0]] != expected)
            wrong("the new list differs from the model's", target);
    }
    fuzz_leave_private_dir();
    return 0;
}
