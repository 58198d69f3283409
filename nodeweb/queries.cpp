// NodeWeb's queries through AddrFind's library: the run writes to memory streams instead of the
// terminal, an engine failure ends only that run (AddrFind's contained mode), and the folder
// the server stands in is given back after each run, since AddrFind enters the database's.
#include "nodeweb/queries.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <tuple>

#include "addrfind/addrfind.h"
#include "common/history.h"
#include "platform/file_ops.h"
#include "platform/host_file.h"

namespace {

// Nearly every query here comes down to query_run, which builds a command line, runs the engine
// under this mutex and turns its output into objects and lines. The mutex also covers the
// process's current folder, which a run changes, so it is held from before the folder is noted
// until it is restored and the output is read. It is not recursive: code that holds it must not
// call query_run or queries_configure.
std::mutex engine_mutex;
QuerySource source;

// A memory stream's text once it is closed.
struct MemoryStream {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* file = nullptr;

    MemoryStream() { file = open_memstream(&data, &size); }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;
    ~MemoryStream() {
        // Closing comes before freeing, because fclose still flushes into the buffer.
        if (file != nullptr) std::fclose(file);
        std::free(data);
    }
    // data and size are only sure to be current after a flush or close, so the stream is closed
    // first. Nothing can be written afterwards, but a second call gives the same text.
    std::string text() {
        if (file != nullptr) std::fclose(file);
        file = nullptr;
        return data != nullptr ? std::string(data, size) : std::string();
    }
};

void json_lines(const std::string& text, QueryResult* result) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without its newline still counts.
        if (end == std::string::npos) end = text.size();
        nlohmann::json value = nlohmann::json::parse(text.begin() + static_cast<long>(start),
                                                     text.begin() + static_cast<long>(end),
                                                     nullptr, false);
        // The parser is told not to throw, so an empty or broken line comes back discarded and is
        // skipped. Objects and lines are pushed together, so one index means the same entry in
        // both, which query_net relies on.
        if (!value.is_discarded()) {
            result->objects.push_back(std::move(value));
            result->lines.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
}

// Reads one more number than there are separators, so values needs that much room: ":/" on
// "2:5020/1042" gives 2, 5020 and 1042. The whole text must match. On false, values may already
// hold the numbers read before the mismatch.
bool numbers_read(std::string_view text, std::string_view separators, int* values) {
    size_t at = 0;
    for (size_t i = 0; i <= separators.size(); ++i) {
        size_t start = at;
        long value = 0;
        // Five digits at most keep value from overflowing; a sixth digit then fails as a wrong
        // separator or as text left over.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 5)
            value = value * 10 + (text[at++] - '0');
        if (at == start || value > 65535) return false;
        values[i] = static_cast<int>(value);
        if (i < separators.size()) {
            if (at >= text.size() || text[at] != separators[i]) return false;
            ++at;
        }
    }
    return at == text.size();
}

// z:n/f[.p] of an answer, for ordering; a text of another form sorts last.
std::tuple<int, int, int, int, std::string> address_order(const nlohmann::json& object) {
    std::string text = object.value("address", "");
    // 65536 is one above the largest number numbers_read accepts, so it sorts after every real
    // zone.
    int parts[4] = {65536, 0, 0, 0};
    std::string bare = text.substr(0, text.find('@'));
    if (!numbers_read(bare, ":/.", parts)) {
        // The first attempt may have left numbers behind, so the point is set back to 0, which
        // puts a node before its points. If the second form fails too, resetting the zone alone is
        // enough to sort the text last.
        parts[3] = 0;
        if (!numbers_read(bare, ":/", parts)) parts[0] = 65536;
    }
    return {parts[0], parts[1], parts[2], parts[3], text};
}

} // namespace

void queries_configure(const QuerySource& given) {
    std::lock_guard<std::mutex> hold(engine_mutex);
    source = given;
}

QueryResult query_run(const std::vector<std::string>& options,
                      const std::vector<std::string>& query) {
    std::vector<std::string> words{"AddrFind", "--json"};
    if (!source.config.empty()) words.insert(words.end(), {"-C", source.config});
    if (!source.folder.empty()) words.insert(words.end(), {"-d", source.folder});
    words.insert(words.end(), options.begin(), options.end());
    words.push_back("--");
    words.insert(words.end(), query.begin(), query.end());
    // argv points into the strings of words, so words must be complete before this loop: a later
    // insertion could move them. The closing null is not counted in the argument count.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    QueryResult result{QUERY_FAILED, {}, {}, {}};
    std::lock_guard<std::mutex> hold(engine_mutex);
    int home = dir_hold_current();
    if (home < 0) {
        result.messages = "NodeWeb: the current folder cannot be held\n";
        return result;
    }
    MemoryStream out, err;
    // Either stream may have failed to open; the held folder is closed here, while the streams
    // close themselves.
    if (out.file == nullptr || err.file == nullptr) {
        host_close(home);
        result.messages = "NodeWeb: out of memory\n";
        return result;
    }
    result.status = addrfind_run(static_cast<int>(words.size()), argv.data(),
                                 {out.file, err.file, true});
    if (dir_return(home) != 0) {
        // Every later run would look in the database's folder: better to stop.
        std::fprintf(stderr, "NodeWeb: cannot return to the server's folder\n");
        std::abort();
    }
    host_close(home);
    json_lines(out.text(), &result);
    result.messages = err.text();
    return result;
}

bool query_address_valid(std::string_view text) {
    if (text.empty() || text.size() >= LINE_SIZE) return false;
    // A string_view need not end in a null byte, which the C readers need, hence the copy.
    std::string copy(text);
    int16_t address[4];
    return fidonet_address_read(copy.c_str(), address) ||
           own_zone_address_read(copy.c_str(), address);
}

QueryResult query_node(std::string_view address) {
    return query_run({"-v"}, {std::string(address)});
}

QueryResult query_route(std::string_view address) {
    return query_run({"-v", "--route"}, {std::string(address)});
}

QueryResult query_info() {
    return query_run({"--info"}, {});
}

bool query_flag_valid(std::string_view flag) {
    if (flag.empty() || flag.size() > 32) return false;
    // "IBN:24554" passes; ":CM", "A:B:C" and "CM,XA" do not. A dash is refused as well, so a flag
    // cannot look like an option.
    int colons = 0;
    for (char c : flag) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (c == ':') ++colons;
        else if (!plain) return false;
    }
    return colons <= 1 && flag.front() != ':';
}

QueryResult query_flag(std::string_view flag, std::string_view within) {
    std::vector<std::string> words;
    if (!within.empty()) words.emplace_back(within);
    return query_run({"-f", std::string(flag)}, words);
}

// Both outputs stay untouched when the text is refused.
bool query_net_read(std::string_view text, int* zone, int* net) {
    int parts[2];
    if (!numbers_read(text, ":", parts)) return false;
    *zone = parts[0];
    *net = parts[1];
    return true;
}

QueryResult query_net(int zone, int net) {
    // Every name, then the net's: no query lists a net alone, and a name walk is one pass.
    QueryResult every = query_run({}, {"*"});
    // The closing slash keeps net 50 from matching 5020: "2:50/" is no front of "2:5020/1".
    std::string front = std::to_string(zone) + ":" + std::to_string(net) + "/";
    std::vector<size_t> chosen;
    for (size_t i = 0; i < every.objects.size(); ++i)
        if (every.objects[i].value("address", "").rfind(front, 0) == 0) chosen.push_back(i);
    // Indices are sorted instead of objects, so that each object and its line can be moved out
    // together. The full address is the last sort key, so equal addresses end up side by side and
    // the check against the last kept entry finds every duplicate.
    std::stable_sort(chosen.begin(), chosen.end(), [&every](size_t a, size_t b) {
        return address_order(every.objects[a]) < address_order(every.objects[b]);
    });
    QueryResult result{every.status, {}, {}, every.messages};
    for (size_t i : chosen) {
        // The same record under two of its names is one node.
        if (!result.objects.empty() &&
            result.objects.back().value("address", "") == every.objects[i].value("address", ""))
            continue;
        result.objects.push_back(std::move(every.objects[i]));
        result.lines.push_back(std::move(every.lines[i]));
    }
    // The walk over all names may succeed while none lies in this net; a failed run keeps its own
    // status.
    if (result.status == QUERY_FOUND && result.objects.empty()) result.status = QUERY_NOT_FOUND;
    return result;
}

// The forms are tried in order, the first match wins, and one run answers it. False means that
// nothing was run and result is unchanged.
bool query_search(std::string_view text, QueryResult* result) {
    if (text.size() > 200) return false;
    std::vector<std::string> words;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find_first_of(" \t", at);
        if (end == std::string_view::npos) end = text.size();
        // Runs of blanks give no empty words, so front() and back() on a word below are always
        // valid.
        if (end > at) words.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (words.empty()) return false;
    if (words.size() == 1 && query_address_valid(words[0])) {
        *result = query_node(words[0]);
        return true;
    }
    if (words[0].rfind("flag:", 0) == 0) {
        // "flag:CM 2:5020" gives the flag "CM" within "2:5020". A bare "flag:" leaves an empty
        // flag, which query_flag_valid refuses.
        std::string flag = words[0].substr(5);
        if (!query_flag_valid(flag) || words.size() > 2) return false;
        std::string within = words.size() == 2 ? words[1] : "";
        if (!within.empty()) {
            std::string copy = within;
            int16_t prefix[4];
            if (fidonet_prefix_read(copy.c_str(), prefix) == 0) return false;
        }
        *result = query_flag(flag, within);
        return true;
    }
    // Only a single word can be a name or prefix; with two or more words, an underscore or star
    // goes to the word search below.
    if (words.size() == 1 && (words[0].find('_') != std::string::npos || words[0].back() == '*')) {
        *result = query_run({}, {words[0]});
        return true;
    }
    *result = query_run({"-s"}, words);
    return true;
}

namespace {

// A database without a history is a failure to AddrFind; to the server, nothing to show.
QueryResult history_kept(QueryResult result) {
    // All three conditions must hold, so any other failure, or one that still printed objects,
    // reaches the caller unchanged.
    if (result.status == QUERY_FAILED && result.objects.empty() &&
        result.messages.find(": no history") != std::string::npos)
        return {QUERY_NOT_FOUND, {}, {}, "no history kept"};
    return result;
}

} // namespace

QueryResult query_history(std::string_view address) {
    return history_kept(query_run({"--history"}, {std::string(address)}));
}

bool query_day_valid(std::string_view day) {
    // AddrFind's own reading, so that a day it refuses (1997-02-30, 1997-1-003) is the
    // client's error here, not a failed run.
    std::string copy(day);
    int32_t value = 0;
    // The length check refuses short forms such as "1997-1-3" before the date is read. An empty
    // day is refused too, though query_changes accepts one.
    return day.size() == 10 && history_day_read(copy.c_str(), &value);
}

QueryResult query_changes(std::string_view day) {
    std::vector<std::string> words;
    // With no day, no word is passed and AddrFind reports the last build.
    if (!day.empty()) words.emplace_back(day);
    return history_kept(query_run({"--changes"}, words));
}
