// Placeholder pages for the server's own tests: each lists its objects, escaped.
#include "nodeweb/pages.h"

namespace {

std::string document(std::string_view title, const std::string& body) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<link rel=\"stylesheet\" href=\"/style.css\"><title>" +
           html_escape(title) + "</title></head><body>\n" + body + "</body></html>\n";
}

std::string listing(const std::vector<nlohmann::json>& objects) {
    std::string body = "<ul>\n";
    for (const nlohmann::json& object : objects) {
        std::string address = object.value("address", "");
        body += "<li><a href=\"/node/" + html_escape(address) + "\">" + html_escape(address) +
                "</a> " + html_escape(object.value("name", "")) + "</li>\n";
    }
    return body + "</ul>\n";
}

std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string html_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string page_home(const std::vector<nlohmann::json>& infos) {
    std::string body = "<form action=\"/search\"><input name=\"q\"></form>\n";
    for (const nlohmann::json& info : infos)
        body += "<p>" + html_escape(dump(info)) + "</p>\n";
    return document("Nodelists", body);
}

std::string page_search(std::string_view query, const std::vector<nlohmann::json>& answers) {
    return document(query, listing(answers));
}

std::string page_node(const nlohmann::json& entry, const std::vector<nlohmann::json>& route,
                      const std::vector<nlohmann::json>& history) {
    std::string body = "<pre>" + html_escape(dump(entry)) + "</pre>\n" + listing(route);
    for (const nlohmann::json& event : history)
        body += "<p>" + html_escape(dump(event)) + "</p>\n";
    return document(entry.value("address", ""), body);
}

std::string page_net(std::string_view net, const std::vector<nlohmann::json>& nodes) {
    return document(net, "<p>" + std::to_string(nodes.size()) + " listed</p>\n" + listing(nodes));
}

std::string page_info(const std::vector<nlohmann::json>& infos) {
    return page_home(infos);
}

std::string page_error(int status, std::string_view message) {
    return document(std::to_string(status), "<h1>" + std::to_string(status) + "</h1><p>" +
                                                html_escape(message) + "</p>\n");
}

std::string_view stylesheet() {
    return "body { font-family: sans-serif; }\n";
}
