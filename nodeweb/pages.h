// NodeWeb's pages: each one HTML5 document built from the JSON objects that AddrFind --json
// prints (node answers, route steps, history events, database infos). The server only picks
// the objects; what a person sees, and the escaping of every text in it, is decided here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// Each returns a whole HTML document; every text from a database is escaped.
std::string page_home(const std::vector<nlohmann::json>& infos);
std::string page_search(std::string_view query, const std::vector<nlohmann::json>& answers);
std::string page_node(const nlohmann::json& entry, const std::vector<nlohmann::json>& route,
                      const std::vector<nlohmann::json>& history);
std::string page_net(std::string_view net, const std::vector<nlohmann::json>& nodes);
std::string page_info(const std::vector<nlohmann::json>& infos);
std::string page_error(int status, std::string_view message);
std::string_view stylesheet();
std::string html_escape(std::string_view text);
