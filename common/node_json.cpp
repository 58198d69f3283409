// The JSON conversions of the node database's records. Texts reach here decoded; the dump
// still replaces what is not UTF-8, since a throw would end the program in the middle of a line.
#include "common/node_json.h"

#include <cstdio>
#include <cstring>
#include <ctime>

// Turns records into JSON objects whose members keep the order of insertion. The to_json overloads
// are found by the JSON library itself, so a record nested in another, or in a vector, converts
// through its own overload. Only the history event decodes its texts here, through json_text,
// which returns the text unchanged when the charset has no iconv name or the recoding fails; the
// other records' texts are copied as they are.
std::string json_text(const char* text, Charset charset) {
    const char* from = charset_iconv_name(charset == CHARSET_NONE ? CHARSET_CP437 : charset);
    // A byte takes at most four in UTF-8; the buffer is the caller's own, for a server's threads.
    std::string out(4 * std::strlen(text) + 1, '\0');
    if (from == nullptr || !text_recode(from, "UTF-8", text, out.data(), out.size())) return text;
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Zero gives "1970-01-01T00:00:00Z"; a time gmtime_r cannot break down gives an empty string.
std::string json_time(int64_t seconds) {
    std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    char text[32] = "";
    if (gmtime_r(&time, &parts) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// The port starts as null so that the member is present even without a number; assigning it later
// keeps its place.
void to_json(Json& out, const EndpointRecord& endpoint) {
    out = {{"protocol", endpoint.protocol}, {"host", endpoint.host}, {"port", nullptr}};
    if (endpoint.port) out["port"] = *endpoint.port;
}

void to_json(Json& out, const EntryRecord& entry) {
    out = {{"status", entry.status},         {"system", entry.system},
           {"location", entry.location},     {"operator", entry.sysop},
           {"phone", entry.phone},           {"speed", entry.speed},
           {"flags", entry.flags},           {"user_flags", entry.user_flags},
           {"protocols", entry.protocols}};
}

// The entry's members are merged into the answer itself, not nested under a name of their own.
// When a search is present too, its system and location replace the entry's values in place, and
// rank goes last.
void to_json(Json& out, const NodeAnswerRecord& answer) {
    out = Json::object();
    out["address"] = answer.address;
    if (!answer.domain.empty()) out["domain"] = answer.domain;
    out["name"] = answer.name;
    if (answer.entry) out.update(Json(*answer.entry));
    if (answer.search) {
        out["system"] = answer.search->system;
        out["location"] = answer.search->location;
        out["rank"] = answer.search->rank;
    }
}

void to_json(Json& out, const MacroRecord& macro) {
    out = {{"macro", macro.macro}, {"expansion", macro.expansion}, {"second", macro.second}};
}

// A step is a whole answer with the role appended, so its other members match those of a plain
// answer.
void to_json(Json& out, const RouteStepRecord& step) {
    out = Json(step.answer);
    out["role"] = step.role;
}

// Unknown values are written as null instead of being left out, so the set of members is fixed.
// Only negative numbers count as unknown: a crc of 0 is printed as 0.
void to_json(Json& out, const DatabaseInfoRecord& info) {
    auto or_null = [](const std::string& text) {
        return text.empty() ? Json(nullptr) : Json(text);
    };
    auto number_or_null = [](int64_t value) {
        return value < 0 ? Json(nullptr) : Json(value);
    };
    out = Json::object();
    out["list"] = or_null(info.list);
    out["date"] = or_null(info.date);
    out["day_number"] = number_or_null(info.day_number);
    out["crc"] = number_or_null(info.crc);
    out["built"] = info.built < 0 ? Json(nullptr) : Json(json_time(info.built));
    out["domain"] = or_null(info.domain);
    out["charset"] = or_null(info.charset);
    out["records"] = info.records;
    Json zones = Json::array();
    for (const ZoneCount& zone : info.zones)
        zones.push_back({{"zone", zone.zone}, {"nodes", zone.nodes}});
    out["zones"] = zones;
    out["points"] = info.points;
    out["macros"] = info.macros;
    // Null means the flags were not counted; an empty object means they were counted and none was
    // found.
    Json flags = nullptr;
    if (info.flags_counted) {
        flags = Json::object();
        for (const FlagCount& flag : info.flags)
            flags[flag.flag] = flag.nodes;
    }
    out["flags"] = flags;
}

// An indent of -1 keeps the value on one line, and line feeds inside strings are escaped, so one
// call writes exactly one line.
void json_line_print(const Json& value, std::FILE* out) {
    std::string line = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
}

// view.event must not be null, while domain may be. Events other than HISTORY_CHANGED end without
// a changes member.
void to_json(Json& out, const HistoryEventJson& view) {
    const HistoryEvent& event = *view.event;
    out = Json::object();
    out["day"] = history_day_text(event.day);
    out["address"] = history_key_address(event.key);
    if (view.domain != nullptr && view.domain[0] != '\0') out["domain"] = view.domain;
    out["event"] = history_event_name(event.kind);
    if (event.kind != HISTORY_CHANGED) return;
    Json changes = Json::array();
    for (const HistoryChange& change : event.changes) {
        Json item = {{"field", change.field}};
        // A flag that was added has no old value and one that was removed no new value, so the
        // empty side is left out: {"field": "flag", "new": "CM"}. Other fields show both sides,
        // even when one is an empty string.
        bool flag = change.field == "flag";
        if (!flag || !change.old_value.empty())
            item["old"] = json_text(change.old_value.c_str(), view.charset);
        if (!flag || !change.new_value.empty())
            item["new"] = json_text(change.new_value.c_str(), view.charset);
        changes.push_back(item);
    }
    out["changes"] = changes;
}
