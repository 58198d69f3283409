// The JSON objects of the answers.
#include "common/node_json.h"

#include <cstring>
#include <vector>

namespace {

// The list's bytes as UTF-8; a byte the charset cannot decode is "?", as on a terminal.
std::string decoded(const std::string& text, Charset charset) {
    const char* from = charset_iconv_name(charset == CHARSET_NONE ? CHARSET_CP437 : charset);
    std::vector<char> out(text.size() * 4 + 1);
    if (!text_recode(from, "UTF-8", text.c_str(), out.data(), out.size())) return text;
    return out.data();
}

} // namespace

void to_json(nlohmann::json& out, const HistoryEventJson& view) {
    const HistoryEvent& event = *view.event;
    out = nlohmann::json::object();
    out["day"] = history_day_text(event.day);
    out["address"] = history_key_address(event.key);
    if (view.domain != nullptr && view.domain[0] != '\0') out["domain"] = view.domain;
    out["event"] = history_event_name(event.kind);
    if (event.kind != HISTORY_CHANGED) return;
    nlohmann::json changes = nlohmann::json::array();
    for (const HistoryChange& change : event.changes) {
        nlohmann::json item = {{"field", change.field}};
        bool flag = change.field == "flag";
        if (!flag || !change.old_value.empty()) item["old"] = decoded(change.old_value, view.charset);
        if (!flag || !change.new_value.empty()) item["new"] = decoded(change.new_value, view.charset);
        changes.push_back(item);
    }
    out["changes"] = changes;
}
