// The HTML of NodeWeb's pages. Objects come from AddrFind --json as the server parsed them, so
// a member may be missing or of an unexpected type: every read goes through text_of and the
// like, which give an empty text instead of throwing. Every text taken from an object is
// written through html_escape; texts put into a URL are percent-encoded first, and a protocol
// link whose host is not a plain host name is left out rather than mended.
#include "nodeweb/pages.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "nodeweb/style_css.h"

namespace {

using nlohmann::json;

// Integers come out in decimal and booleans as yes or no. A fraction, null, array or object gives
// an empty text, the same as a missing member.
std::string text_of(const json& object, const char* key) {
    if (!object.is_object()) return {};
    auto found = object.find(key);
    if (found == object.end()) return {};
    if (found->is_string()) return found->get<std::string>();
    if (found->is_number_integer()) return std::to_string(found->get<long long>());
    if (found->is_boolean()) return found->get<bool>() ? "yes" : "no";
    return {};
}

// A null member counts as missing, but an empty text or array counts as present. The order of the
// tests matters: reading a missing key of a const object with [] is undefined, so contains comes
// first.
bool has(const json& object, const char* key) {
    return object.is_object() && object.contains(key) && !object[key].is_null();
}

// Returns a reference into the object, or to one shared null when there is nothing to return.
// Callers test is_array or is_object next, which a null fails, so they need no check for a missing
// member. The result must not outlive the object.
const json& member(const json& object, const char* key) {
    static const json none;
    if (!object.is_object()) return none;
    auto found = object.find(key);
    return found == object.end() ? none : *found;
}

// Items that are not strings are skipped, and a member that is not an array gives an empty list,
// so the result can be shorter than the array it came from.
std::vector<std::string> texts_of(const json& object, const char* key) {
    std::vector<std::string> texts;
    const json& list = member(object, key);
    if (list.is_array())
        for (const json& item : list)
            if (item.is_string()) texts.push_back(item.get<std::string>());
    return texts;
}

// The characters that a URL may hold unescaped in any of its parts. The ranges are spelled out so
// that the locale has no say in them.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// keep: the characters besides the unreserved ones that stay as they are.
std::string percent_encode(std::string_view text, std::string_view keep) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are read as unsigned because the shift below makes an index of them: a signed byte
    // above 127 would give a negative one.
    for (unsigned char c : text) {
        if (is_unreserved(c) || keep.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high half of the byte comes first: a blank, 0x20, becomes %20. A character of
            // several UTF-8 bytes gets one such group for each byte.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// An address keeps the characters of its notations readable in the link: 2:5020/1.3@fidonet.
std::string node_href(const std::string& address, const std::string& domain) {
    // The domain is added only when the address does not name one itself: 2:5020/1 with fidonet
    // links to /node/2:5020/1@fidonet, and an address that already has an @ stays as it is.
    std::string target = address;
    if (!domain.empty() && address.find('@') == std::string::npos) target += "@" + domain;
    return "/node/" + percent_encode(target, ":/@");
}

// Only the colon is kept, so flag:IBN 2:5020 becomes flag:IBN%202:5020. An ampersand or plus sign
// in the query is encoded, as it would otherwise end the parameter or be read as a blank.
std::string search_href(std::string_view query) {
    return "/search?q=" + percent_encode(query, ":");
}

// Letters, digits, '-', '.', '_' for a name; hexadecimal digits, ':' and '.' for an IPv6 host.
bool host_is_plain(const std::string& host, bool* ipv6) {
    // This return leaves ipv6 untouched, so the caller must give it a value beforehand.
    if (host.empty() || host.size() > 253) return false;
    *ipv6 = host.find(':') != std::string::npos;
    // One colon anywhere selects the IPv6 characters for the whole host, so a name with a port
    // attached, as example.org:80, fails at its x. The tilde is unreserved in a URL but is refused
    // in a host name.
    for (unsigned char c : host) {
        bool ok = *ipv6 ? ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                           (c >= 'A' && c <= 'F') || c == ':' || c == '.')
                        : (is_unreserved(c) && c != '~');
        if (!ok) return false;
    }
    return true;
}

// Upper case is refused, not converted: the scheme must start with a lower-case letter, and
// digits, plus, minus and dot may only follow it.
bool scheme_is_plain(const std::string& scheme) {
    if (scheme.empty() || !(scheme[0] >= 'a' && scheme[0] <= 'z')) return false;
    return std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
}

// The address's net as z:n, or empty where the address is not in FidoNet notation.
std::string net_of(const std::string& address) {
    // The %n is not counted in the result of sscanf and is stored only when the slash before it
    // matched. So 2:5020 reads two numbers but leaves used at 0 and gives an empty text, while
    // 2:5020/1.3@fidonet gives 2:5020.
    unsigned zone = 0, net = 0;
    int used = 0;
    if (std::sscanf(address.c_str(), "%u:%u/%n", &zone, &net, &used) != 2 || used == 0) return {};
    return std::to_string(zone) + ":" + std::to_string(net);
}

// An empty status reads as Node, and so does a missing one. Callers that want a missing status
// left blank or uncounted test has first.
std::string status_label(const json& object) {
    std::string status = text_of(object, "status");
    return status.empty() ? "Node" : status;
}

// Collects one page as text, in the order of the calls. raw adds its text unchanged and is meant
// for markup written in this file; anything that comes from data or from the request goes through
// text, element or link, which escape it.
struct Page {
    std::string html;

    void raw(std::string_view text) { html += text; }
    void text(std::string_view text) { html += html_escape(text); }
    // A tag with the text escaped inside it.
    void element(std::string_view tag, std::string_view content) {
        html += '<';
        html += tag;
        html += '>';
        text(content);
        html += "</";
        // The tag may carry attributes, and only its name belongs in the closing tag: everything
        // from the first blank on is cut off. The tag itself is not escaped, so it must be a
        // literal and never data.
        html += tag.substr(0, tag.find(' '));
        html += '>';
    }
    // The href is escaped here for its place in the attribute, which is separate from the
    // percent-encoding that the caller has already done for the URL.
    void link(const std::string& href, std::string_view content) {
        html += "<a href=\"" + html_escape(href) + "\">";
        text(content);
        html += "</a>";
    }
};

// Writes everything up to the heading and leaves the main element open for the content. Each page
// has to finish with page_close. The title serves as both window title and heading, and the query
// refills the search box.
void page_open(Page& page, std::string_view title, std::string_view query = {}) {
    page.raw("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
             "<title>");
    page.text(title);
    page.raw(" - NodeWeb</title>\n<link rel=\"stylesheet\" href=\"/style.css\">\n</head>\n<body>\n"
             "<header>\n<nav><a class=\"home\" href=\"/\">NodeWeb</a> <a href=\"/info\">Info</a>"
             "</nav>\n<form class=\"search\" action=\"/search\" method=\"get\" role=\"search\">\n"
             "<input type=\"search\" name=\"q\" aria-label=\"Search\" value=\"");
    // This lands inside a quoted attribute. It works because html_escape also replaces quotation
    // marks, so a quote in the query cannot end the value early.
    page.text(query);
    page.raw("\" placeholder=\"Address, name, words or flag:IBN\">\n"
             "<button type=\"submit\">Search</button>\n"
             "<p class=\"hint\">An address such as <code>2:5020/1</code> or <code>5020/1</code>, "
             "a name as <code>john_doe</code> or a prefix with <code>*</code> (<code>jo*</code>), "
             "words of a system, place or operator (<code>moscow bbs</code>), or a flag such as "
             "<code>flag:IBN</code>, within a net as <code>flag:IBN 2:5020</code>.</p>\n"
             "</form>\n</header>\n<main>\n");
    page.element("h1", title);
    page.raw("\n");
}

// Closes what page_open left open and moves the text out of the page, which must not be written to
// afterwards. The move is spelled out because a member of a referenced object would otherwise be
// copied.
std::string page_close(Page& page) {
    page.raw("</main>\n</body>\n</html>\n");
    return std::move(page.html);
}

// A row's cell that links to the node.
void address_cell(Page& page, const json& answer) {
    std::string address = text_of(answer, "address");
    page.raw("<td>");
    page.link(node_href(address, text_of(answer, "domain")), address);
    page.raw("</td>");
}

// The blank goes before a text once there is something in front of it, so CM and IBN give CM IBN
// with none at either end.
std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) {
        if (!out.empty()) out += ' ';
        out += text;
    }
    return out;
}

// The columns that some answer fills: a name query's answers have no system, no location and
// no flags, and a column empty in every row would only take a phone's width.
void nodes_table(Page& page, const std::vector<const json*>& answers) {
    // The rows below use these positions as numbers: 0 is the status, 1 to 3 are plain texts and 4
    // is the flag list. A column added or moved here needs the same change there.
    static const struct {
        const char* key;
        const char* label;
    } columns[] = {{"status", "Status"},
                   {"name", "Name"},
                   {"system", "System"},
                   {"location", "Location"},
                   {"flags", "Flags"}};
    std::vector<bool> shown;
    page.raw("<div class=\"scroll\"><table>\n<thead><tr><th>Address</th>");
    for (const auto& column : columns) {
        // One answer with the member is enough to show the column for all rows, even when its
        // value is an empty text or list.
        bool used = std::any_of(answers.begin(), answers.end(),
                                [&](const json* answer) { return has(*answer, column.key); });
        shown.push_back(used);
        if (used) page.element("th", column.label);
    }
    page.raw("</tr></thead>\n<tbody>\n");
    for (const json* answer : answers) {
        page.raw("<tr>");
        address_cell(page, *answer);
        // Without the test a missing status would come out as Node, since status_label gives that
        // for an empty text. The cell is still written, blank, to keep the later cells under their
        // headings.
        if (shown[0]) page.element("td", has(*answer, "status") ? status_label(*answer) : "");
        for (size_t i = 1; i < 4; i++)
            if (shown[i]) page.element("td", text_of(*answer, columns[i].key));
        if (shown[4]) page.element("td class=\"flags\"", joined(texts_of(*answer, "flags")));
        page.raw("</tr>\n");
    }
    page.raw("</tbody>\n</table></div>\n");
}

void macros_table(Page& page, const std::vector<const json*>& macros) {
    page.raw("<h2>Macros</h2>\n<div class=\"scroll\"><table>\n<thead><tr><th>Macro</th>"
             "<th>Expansion</th><th>Second</th></tr></thead>\n<tbody>\n");
    for (const json* macro : macros) {
        page.raw("<tr>");
        page.element("td", text_of(*macro, "macro"));
        page.element("td", text_of(*macro, "expansion"));
        std::string second = text_of(*macro, "second");
        page.raw("<td>");
        // The second value becomes a link only when it starts as zone:net/ does; anything else is
        // shown as plain text.
        if (net_of(second).empty())
            page.text(second);
        else
            page.link(node_href(second, {}), second);
        page.raw("</td></tr>\n");
    }
    page.raw("</tbody>\n</table></div>\n");
}

void field_row(Page& page, std::string_view label, std::string_view value) {
    page.raw("<tr>");
    page.element("th scope=\"row\"", label);
    page.element("td", value);
    page.raw("</tr>\n");
}

void flag_list(Page& page, const std::vector<std::string>& flags) {
    page.raw("<ul class=\"flags\">");
    for (const std::string& flag : flags) {
        page.raw("<li>");
        // The search takes the flag only up to its first colon, while the link shows it whole:
        // IBN:24555 is displayed as such but searches for flag:IBN.
        page.link(search_href("flag:" + flag.substr(0, flag.find(':'))), flag);
        page.raw("</li>");
    }
    page.raw("</ul>");
}

// Expects an array, which entry_table checks before the call. An endpoint that cannot be linked
// still gets its item, as text.
void protocol_list(Page& page, const json& protocols) {
    page.raw("<ul class=\"protocols\">");
    for (const json& endpoint : protocols) {
        std::string scheme = text_of(endpoint, "protocol");
        std::string host = text_of(endpoint, "host");
        const json& number = member(endpoint, "port");
        // The JSON parser stores a whole number without a minus sign as unsigned, so a negative,
        // fractional or quoted port gives an empty text and is left out.
        std::string port =
            number.is_number_unsigned() ? std::to_string(number.get<unsigned>()) : "";
        bool ipv6 = false;
        // When the scheme fails, the host is not examined and ipv6 keeps its false, so the host is
        // then shown without brackets.
        bool plain = scheme_is_plain(scheme) && host_is_plain(host, &ipv6);
        // An IPv6 host needs brackets so that its own colons are not taken for the one before the
        // port: host ::1 with port 24554 shows as [::1]:24554. The same text serves as link target
        // without percent-encoding, because the two checks let through only characters that a URL
        // can hold there.
        std::string shown = scheme + "://" + (ipv6 ? "[" + host + "]" : host);
        if (!port.empty()) shown += ":" + port;
        page.raw("<li>");
        if (plain)
            page.link(shown, shown);
        else
            page.text(shown);
        page.raw("</li>");
    }
    page.raw("</ul>");
}

// The address row is always written, while the other rows depend on what the entry holds. The rows
// follow the order of the code, not that of the JSON.
void entry_table(Page& page, const json& entry) {
    page.raw("<div class=\"scroll\"><table class=\"fields\">\n<tbody>\n");
    std::string address = text_of(entry, "address");
    field_row(page, "Address", address);
    if (has(entry, "domain")) field_row(page, "Domain", text_of(entry, "domain"));
    if (has(entry, "status")) field_row(page, "Status", status_label(entry));
    static const struct {
        const char* key;
        const char* label;
    } fields[] = {{"name", "Name"},         {"system", "System"}, {"location", "Location"},
                  {"operator", "Operator"}, {"phone", "Phone"},   {"speed", "Speed"}};
    for (const auto& field : fields)
        if (has(entry, field.key)) field_row(page, field.label, text_of(entry, field.key));
    // The net is cut out of the address, so an address without a zone or in another notation gets
    // no such row.
    std::string net = net_of(address);
    if (!net.empty()) {
        page.raw("<tr><th scope=\"row\">Net</th><td>");
        page.link("/net/" + percent_encode(net, ":"), net);
        page.raw("</td></tr>\n");
    }
    if (has(entry, "flags")) {
        page.raw("<tr><th scope=\"row\">Flags</th><td>");
        flag_list(page, texts_of(entry, "flags"));
        page.raw("</td></tr>\n");
    }
    // Asks for at least one text, where the flags row above asks only that the member be there: an
    // empty list of user flags gives no row.
    if (!texts_of(entry, "user_flags").empty()) {
        page.raw("<tr><th scope=\"row\">User flags</th><td>");
        flag_list(page, texts_of(entry, "user_flags"));
        page.raw("</td></tr>\n");
    }
    const json& protocols = member(entry, "protocols");
    if (protocols.is_array() && !protocols.empty()) {
        page.raw("<tr><th scope=\"row\">Protocols</th><td>");
        protocol_list(page, protocols);
        page.raw("</td></tr>\n");
    }
    page.raw("</tbody>\n</table></div>\n");
}

// The steps are numbered in the order they arrive; nothing here sorts or checks them.
void route_list(Page& page, const std::vector<json>& route) {
    page.raw("<h2>Route</h2>\n<ol class=\"route\">\n");
    for (const json& step : route) {
        page.raw("<li>");
        page.element("span class=\"role\"", text_of(step, "role"));
        page.raw(" ");
        std::string address = text_of(step, "address");
        page.link(node_href(address, text_of(step, "domain")), address);
        page.raw(" ");
        page.text(text_of(step, "name"));
        page.raw("</li>\n");
    }
    page.raw("</ol>\n");
}

// One change of an event: "system: Old → New"; a flag added or removed shows only its side.
void change_item(Page& page, const json& change) {
    std::string field = text_of(change, "field");
    // A null side counts as missing. A flag change with both sides, or with neither, therefore
    // falls through to the general form with the arrow.
    bool had = has(change, "old"), got = has(change, "new");
    page.raw("<li>");
    if (field == "flag" && got && !had) {
        page.raw("flag added: ");
        page.element("span class=\"new\"", text_of(change, "new"));
    } else if (field == "flag" && had && !got) {
        page.raw("flag removed: ");
        page.element("span class=\"old\"", text_of(change, "old"));
    } else {
        page.text(field);
        page.raw(": ");
        page.element("span class=\"old\"", text_of(change, "old"));
        // The arrow is stored in the character set the compiler uses for literals, which has to be
        // UTF-8 to agree with the charset that page_open declares.
        page.raw(" \u2192 ");
        page.element("span class=\"new\"", text_of(change, "new"));
    }
    page.raw("</li>");
}

void timeline(Page& page, const std::vector<json>& history) {
    page.raw("<h2>Timeline</h2>\n");
    if (history.empty()) {
        page.raw("<p>No change recorded.</p>\n");
        return;
    }
    // Pointers are sorted instead of the events, so the caller's list keeps its order and no JSON
    // is copied.
    std::vector<const json*> events;
    for (const json& event : history)
        events.push_back(&event);
    // Days are YYYY-MM-DD, so their text order is their time order.
    std::stable_sort(events.begin(), events.end(), [](const json* a, const json* b) {
        // Oldest first. The sort is stable, so events of one day stay in the order they came, and
        // an event without a day has an empty text and goes to the front.
        return text_of(*a, "day") < text_of(*b, "day");
    });
    page.raw("<ol class=\"timeline\">\n");
    for (const json* event : events) {
        page.raw("<li>");
        page.element("time", text_of(*event, "day"));
        page.raw(" ");
        page.element("span class=\"event\"", text_of(*event, "event"));
        const json& changes = member(*event, "changes");
        if (changes.is_array() && !changes.empty()) {
            page.raw("<ul>");
            for (const json& change : changes)
                change_item(page, change);
            page.raw("</ul>");
        }
        page.raw("</li>\n");
    }
    page.raw("</ol>\n");
}

// Tries the domain, then the list name, then a number. The index counts from 0, so the third
// network without either is Network 3.
std::string network_title(const json& info, size_t index) {
    if (!text_of(info, "domain").empty()) return text_of(info, "domain");
    if (!text_of(info, "list").empty()) return text_of(info, "list");
    return "Network " + std::to_string(index + 1);
}

// The zones as "1: 366, 2: 762", for a summary line.
std::string zone_summary(const json& info) {
    std::string out;
    const json& zones = member(info, "zones");
    if (zones.is_array())
        for (const json& zone : zones) {
            // The word zone is repeated in each part, so two zones read as zone 1: 366, zone 2:
            // 762. Without a zones array the text is empty.
            if (!out.empty()) out += ", ";
            out += "zone " + text_of(zone, "zone") + ": " + text_of(zone, "nodes");
        }
    return out;
}

// The index is used only for the title of a network that has neither domain nor list name. Members
// that are missing, and zones or flags that are empty, leave no row or table behind.
void info_section(Page& page, const json& info, size_t index) {
    page.raw("<section class=\"network\">\n");
    page.element("h2", network_title(info, index));
    page.raw("<div class=\"scroll\"><table class=\"fields\">\n<tbody>\n");
    static const struct {
        const char* key;
        const char* label;
    } fields[] = {{"list", "List"},       {"date", "Date"},       {"day_number", "Day"},
                  {"crc", "CRC"},         {"built", "Built"},     {"domain", "Domain"},
                  {"charset", "Charset"}, {"records", "Records"}, {"points", "Points"},
                  {"macros", "Macros"}};
    for (const auto& field : fields)
        if (has(info, field.key)) field_row(page, field.label, text_of(info, field.key));
    page.raw("</tbody>\n</table></div>\n");
    const json& zones = member(info, "zones");
    if (zones.is_array() && !zones.empty()) {
        page.raw("<h3>Nodes by zone</h3>\n<div class=\"scroll\"><table>\n<thead><tr><th>Zone</th>"
                 "<th>Nodes</th></tr></thead>\n<tbody>\n");
        for (const json& zone : zones) {
            page.raw("<tr>");
            page.element("td", text_of(zone, "zone"));
            page.element("td class=\"number\"", text_of(zone, "nodes"));
            page.raw("</tr>\n");
        }
        page.raw("</tbody>\n</table></div>\n");
    }
    // Here the flags are an object of flag and count, unlike the array of texts in a node's entry.
    // The JSON library keeps its keys sorted, so the rows come out in the order of the flag names.
    const json& flags = member(info, "flags");
    if (flags.is_object() && !flags.empty()) {
        page.raw("<h3>Nodes by flag</h3>\n<div class=\"scroll\"><table>\n<thead><tr><th>Flag</th>"
                 "<th>Nodes</th></tr></thead>\n<tbody>\n");
        for (const auto& [flag, count] : flags.items()) {
            page.raw("<tr><td>");
            page.link(search_href("flag:" + flag), flag);
            page.raw("</td>");
            // dump writes the number as JSON does. A count that is not a number leaves the cell
            // blank.
            page.element("td class=\"number\"", count.is_number() ? count.dump() : "");
            page.raw("</tr>\n");
        }
        page.raw("</tbody>\n</table></div>\n");
    }
    page.raw("</section>\n");
}

// Used only for the title of the error page. A status not named here still gets a title, as 418
// Error.
const char* reason_phrase(int status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

} // namespace

// Works through the text once, so the ampersands it writes are not escaped again. Both kinds of
// quotes are replaced, which makes the result fit for attributes as well as for content. Other
// bytes pass unchanged, so UTF-8 characters stay whole.
std::string html_escape(std::string_view text) {
    std::string out;
    // Only a starting size: the result has at least as many characters as the text and grows with
    // each one replaced.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string_view stylesheet() {
    return style_css;
}

std::string page_home(const std::vector<json>& infos) {
    Page page;
    page_open(page, "Nodelists");
    // An empty list still gives a whole page: the header is already written, so page_close must
    // run on this path too.
    if (infos.empty()) {
        page.raw("<p>No network is served.</p>\n");
        return page_close(page);
    }
    page.raw("<div class=\"scroll\"><table>\n<thead><tr><th>Network</th><th>List</th>"
             "<th>Date</th><th>Records</th><th>Nodes</th></tr></thead>\n<tbody>\n");
    for (size_t i = 0; i < infos.size(); i++) {
        page.raw("<tr>");
        // The position in the list goes along for the title, so a nameless network has the same
        // number here as on the info page.
        page.element("td", network_title(infos[i], i));
        page.element("td", text_of(infos[i], "list"));
        page.element("td", text_of(infos[i], "date"));
        page.element("td class=\"number\"", text_of(infos[i], "records"));
        page.element("td", zone_summary(infos[i]));
        page.raw("</tr>\n");
    }
    page.raw("</tbody>\n</table></div>\n<p><a href=\"/info\">More about each network</a></p>\n");
    return page_close(page);
}

std::string page_search(std::string_view query, const std::vector<json>& answers) {
    Page page;
    page_open(page, "Search: " + std::string(query), query);
    // Answers with a macro member go to one table and the rest to the other, each in the order
    // received. The pointers refer to the caller's answers, which outlive the page.
    std::vector<const json*> nodes, macros;
    for (const json& answer : answers)
        (has(answer, "macro") ? macros : nodes).push_back(&answer);
    if (answers.empty()) {
        page.raw("<p>Nothing matches.</p>\n");
        return page_close(page);
    }
    page.raw("<p class=\"count\">");
    // Counts nodes and macros together, so it can be larger than the number of rows in either
    // table.
    page.text(std::to_string(answers.size()) + (answers.size() == 1 ? " answer" : " answers"));
    page.raw("</p>\n");
    if (!nodes.empty()) nodes_table(page, nodes);
    if (!macros.empty()) macros_table(page, macros);
    return page_close(page);
}

// The title is the address, followed by the name when there is one. An empty route leaves its
// section out, but the timeline is always written and says itself when nothing is recorded.
std::string page_node(const json& entry, const std::vector<json>& route,
                      const std::vector<json>& history) {
    Page page;
    std::string address = text_of(entry, "address");
    std::string name = text_of(entry, "name");
    page_open(page, name.empty() ? address : address + " " + name);
    entry_table(page, entry);
    if (!route.empty()) route_list(page, route);
    timeline(page, history);
    return page_close(page);
}

std::string page_net(std::string_view net, const std::vector<json>& nodes) {
    Page page;
    page_open(page, "Net " + std::string(net));
    std::map<std::string, size_t> by_status;
    std::vector<const json*> rows;
    size_t points = 0;
    for (const json& node : nodes) {
        rows.push_back(&node);
        std::string address = text_of(node, "address");
        // The dot is looked for from the slash on, so 2:5020/1.3 counts as a point and 2:5020/1
        // does not. Without a slash the inner search gives npos, the outer one then finds nothing,
        // and the address counts as a node.
        if (address.find('.', address.find('/')) != std::string::npos) points++;
        // A name query's answers carry no entry: then only the totals are known.
        if (has(node, "status")) by_status[status_label(node)]++;
    }
    // Cannot fall below zero, as each answer adds at most one point. With 12 answers of which 2
    // are points the line reads 10 nodes, 2 points; without points their part is dropped.
    size_t plain = nodes.size() - points;
    std::string count = std::to_string(plain) + (plain == 1 ? " node" : " nodes");
    if (points > 0) count += ", " + std::to_string(points) + (points == 1 ? " point" : " points");
    page.element("p class=\"count\"", count);
    page.raw("\n");
    // Points with a status are counted in this table too, so its numbers can add up to more than
    // the nodes in the line above.
    if (!by_status.empty()) {
        page.raw("<div class=\"scroll\"><table class=\"counts\">\n<thead><tr><th>Status</th>"
                 "<th>Nodes</th></tr></thead>\n<tbody>\n");
        // The map hands out the statuses in alphabetical order. Inside the loop count is the
        // number for one status and hides the text of the same name.
        for (const auto& [status, count] : by_status) {
            page.raw("<tr>");
            page.element("td", status);
            page.element("td class=\"number\"", std::to_string(count));
            page.raw("</tr>\n");
        }
        page.raw("</tbody>\n</table></div>\n");
    }
    // Each answer has its row, so this is skipped only for a net without answers, whose page then
    // shows just 0 nodes.
    if (!rows.empty()) {
        page.raw("<h2>Nodes</h2>\n");
        nodes_table(page, rows);
    }
    return page_close(page);
}

std::string page_info(const std::vector<json>& infos) {
    Page page;
    page_open(page, "Networks");
    if (infos.empty()) page.raw("<p>No network is served.</p>\n");
    // Runs no times for an empty list, so the sentence above is then the whole content.
    for (size_t i = 0; i < infos.size(); i++)
        info_section(page, infos[i], i);
    return page_close(page);
}

std::string page_error(int status, std::string_view message) {
    Page page;
    // Gives a title such as 404 Not Found. No query is passed on, so the search box of an error
    // page is empty.
    page_open(page, std::to_string(status) + " " + reason_phrase(status));
    // The message is escaped like any other text, so it may quote what the request asked for but
    // cannot carry markup.
    page.element("p class=\"error\"", message);
    return page_close(page);
}
