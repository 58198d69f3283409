// NodeWeb's JSON API: every answer a JSON array of the objects AddrFind --json prints, every
// error {"error": "..."}.
#include <string>

#include "nodeweb/server.h"

namespace {

constexpr const char* JSON_TYPE = "application/json";

// The replace handler makes dump put a replacement character in place of invalid UTF-8 in the
// reason. With the default handler dump would throw there, and the client would not get this
// error.
void json_error(httplib::Response& res, int status, const std::string& reason) {
    res.status = status;
    res.set_content(nlohmann::json{{"error", reason}}.dump(-1, ' ', false,
                                                           nlohmann::json::error_handler_t::replace),
                    JSON_TYPE);
}

// The search and flag routes pass true for empty_found. The others pass false with a not_found
// text of their own. Any status but 200 ends as an error object and never as an array.
void json_answer(httplib::Response& res, const QueryResult& result, bool empty_found,
                 const char* not_found) {
    int status = server_status(result, empty_found);
    if (status != 200) {
        json_error(res, status, server_reason(result, not_found));
        return;
    }
    // The lines as AddrFind printed them, so that the members keep its order.
    std::string array = "[";
    // The comma goes before each line but the first, so no lines give [] and two lines give [a,b].
    // Nothing is parsed again: each line must already be one whole JSON object.
    for (size_t i = 0; i < result.lines.size(); ++i)
        array += (i > 0 ? "," : "") + result.lines[i];
    array += "]\n";
    res.status = 200;
    res.set_content(array, JSON_TYPE);
}

// The address behind the route's prefix, or an answer of 400.
bool address_taken(const httplib::Request& req, httplib::Response& res, std::string* address) {
    *address = req.matches[1];
    // On false the response is already filled in, so a handler must add nothing to it.
    if (query_address_valid(*address)) return true;
    json_error(res, 400, "not an address: zone:net/node[.point][@domain] or net/node");
    return false;
}

} // namespace

void api_routes(httplib::Server& server) {
    // The group (.+) takes slashes too, so /api/node/2:5020/1 hands over 2:5020/1 whole.
    server.Get(R"(/api/node/(.+))", [](const httplib::Request& req, httplib::Response& res) {
        std::string address;
        if (address_taken(req, res, &address))
            json_answer(res, query_node(address), false, "address not listed");
    });
    server.Get("/api/search", [](const httplib::Request& req, httplib::Response& res) {
        QueryResult result;
        // A missing q reads as an empty text, so query_search also decides about a request without
        // one.
        if (!query_search(req.get_param_value("q"), &result)) {
            json_error(res, 400, "no query: an address, a name, words or flag:FLAG");
            return;
        }
        json_answer(res, result, true, "");
    });
    server.Get(R"(/api/flag/(.+))", [](const httplib::Request& req, httplib::Response& res) {
        std::string flag = req.matches[1];
        if (!query_flag_valid(flag)) {
            json_error(res, 400, "not a flag");
            return;
        }
        json_answer(res, query_flag(flag, ""), true, "");
    });
    server.Get(R"(/api/history/(.+))", [](const httplib::Request& req, httplib::Response& res) {
        std::string address;
        if (address_taken(req, res, &address))
            json_answer(res, query_history(address), false, "nothing recorded of the address");
    });
    server.Get("/api/changes", [](const httplib::Request& req, httplib::Response& res) {
        std::string day = req.get_param_value("day");
        // The day is optional: a missing or empty one skips the format check and goes to
        // query_changes as an empty text.
        if (!day.empty() && !query_day_valid(day)) {
            json_error(res, 400, "not a day: YYYY-MM-DD");
            return;
        }
        json_answer(res, query_changes(day), false, "no build recorded on that day");
    });
    server.Get("/api/info", [](const httplib::Request&, httplib::Response& res) {
        json_answer(res, query_info(), false, "no database");
    });
}
