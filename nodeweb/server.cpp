// NodeWeb's server: the routes of the pages, the methods and limits of a request, the worker
// pool, the common log format line of each request on standard output, and the stop on SIGTERM
// or SIGINT. There is no route to a file: the stylesheet is built in, and an address or a query
// is only ever handed to AddrFind.
#include "nodeweb/server.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "nodeweb/pages.h"

namespace {

// The limits, in one place. httplib's own bound the request line and each header line
// (8192 bytes, answered 414 and 400); a GET or HEAD carries no body worth reading.
constexpr size_t BODY_LIMIT = 1024;
constexpr time_t READ_TIMEOUT_SECONDS = 5;
constexpr time_t WRITE_TIMEOUT_SECONDS = 5;
constexpr time_t KEEP_ALIVE_SECONDS = 2;
constexpr size_t KEEP_ALIVE_REQUESTS = 100;

constexpr const char* HTML_TYPE = "text/html; charset=utf-8";

std::mutex log_mutex;

// The request's text as the log shows it: quotes and control bytes escaped, so that a request
// cannot forge a line.
std::string log_text(const std::string& text) {
    std::string shown;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            shown += escaped;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

// host ident user [time] "request line" status bytes, as web servers have long written it.
void log_request(const httplib::Request& req, const httplib::Response& res) {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char when[40];
    std::strftime(when, sizeof when, "%d/%b/%Y:%H:%M:%S +0000", &utc);
    size_t bytes = req.method == "HEAD" ? 0 : res.body.size();
    // A request line httplib refused to read has no method: the line is not known.
    std::string request =
        req.method.empty() ? "-" : log_text(req.method + " " + req.target + " " + req.version);
    std::string size = bytes == 0 ? "-" : std::to_string(bytes);
    std::lock_guard<std::mutex> hold(log_mutex);
    std::printf("%s - - [%s] \"%s\" %d %s\n", req.remote_addr.empty() ? "-" : req.remote_addr.c_str(),
                when, request.c_str(), res.status, size.c_str());
    std::fflush(stdout);
}

bool is_api(const httplib::Request& req) {
    return req.path.rfind("/api/", 0) == 0 || req.path == "/api";
}

void error_answer(const httplib::Request& req, httplib::Response& res, int status,
                  const std::string& reason) {
    res.status = status;
    if (is_api(req))
        res.set_content(nlohmann::json{{"error", reason}}.dump(
                            -1, ' ', false, nlohmann::json::error_handler_t::replace),
                        "application/json");
    else
        res.set_content(page_error(status, reason), HTML_TYPE);
}

const char* status_reason(int status) {
    switch (status) {
    case 400: return "bad request";
    case 404: return "not found";
    case 405: return "only GET and HEAD";
    case 413: return "request too large";
    case 414: return "request line too long";
    default: return status >= 500 ? "server error" : "error";
    }
}

// Each page's query and its failures, as the API answers them.
bool page_failed(const httplib::Request& req, httplib::Response& res, const QueryResult& result,
                 bool empty_found, const char* not_found) {
    int status = server_status(result, empty_found);
    if (status == 200) return false;
    error_answer(req, res, status, server_reason(result, not_found));
    return true;
}

void page_routes(httplib::Server& server) {
    server.Get("/", [](const httplib::Request& req, httplib::Response& res) {
        QueryResult infos = query_info();
        if (!page_failed(req, res, infos, false, "no database"))
            res.set_content(page_home(infos.objects), HTML_TYPE);
    });
    server.Get("/style.css", [](const httplib::Request&, httplib::Response& res) {
        std::string_view css = stylesheet();
        res.set_content(css.data(), css.size(), "text/css; charset=utf-8");
    });
    server.Get("/search", [](const httplib::Request& req, httplib::Response& res) {
        std::string typed = req.get_param_value("q");
        QueryResult result{0, {}, {}, {}};
        if (typed.find_first_not_of(" \t") != std::string::npos &&
            !query_search(typed, &result)) {
            error_answer(req, res, 400, "no query: an address, a name, words or flag:FLAG");
            return;
        }
        if (!page_failed(req, res, result, true, ""))
            res.set_content(page_search(typed, result.objects), HTML_TYPE);
    });
    server.Get(R"(/node/(.+))", [](const httplib::Request& req, httplib::Response& res) {
        std::string address = req.matches[1];
        if (!query_address_valid(address)) {
            error_answer(req, res, 400, "not an address");
            return;
        }
        // One run gives the entry and its route, so that both come from the same database
        // though ListBuild replace it between two runs.
        QueryResult route = query_route(address);
        if (page_failed(req, res, route, false, "address not listed")) return;
        nlohmann::json entry = route.objects.front();
        entry.erase("role");
        QueryResult history = query_history(address);
        if (history.status != 0) history.objects.clear();
        res.set_content(page_node(entry, route.objects, history.objects), HTML_TYPE);
    });
    server.Get(R"(/net/(.+))", [](const httplib::Request& req, httplib::Response& res) {
        std::string net = req.matches[1];
        int zone = 0, number = 0;
        if (!query_net_read(net, &zone, &number)) {
            error_answer(req, res, 400, "not a net: zone:net");
            return;
        }
        QueryResult nodes = query_net(zone, number);
        if (!page_failed(req, res, nodes, false, "net not listed"))
            res.set_content(page_net(net, nodes.objects), HTML_TYPE);
    });
    server.Get("/info", [](const httplib::Request& req, httplib::Response& res) {
        QueryResult infos = query_info();
        if (!page_failed(req, res, infos, false, "no database"))
            res.set_content(page_info(infos.objects), HTML_TYPE);
    });
}

void server_setup(httplib::Server& server, int threads) {
    server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    server.set_payload_max_length(BODY_LIMIT);
    server.set_read_timeout(READ_TIMEOUT_SECONDS);
    server.set_write_timeout(WRITE_TIMEOUT_SECONDS);
    server.set_keep_alive_timeout(KEEP_ALIVE_SECONDS);
    server.set_keep_alive_max_count(KEEP_ALIVE_REQUESTS);
    server.set_logger(log_request);
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "GET" || req.method == "HEAD") return httplib::Server::HandlerResponse::Unhandled;
        res.set_header("Allow", "GET, HEAD");
        error_answer(req, res, 405, status_reason(405));
        return httplib::Server::HandlerResponse::Handled;
    });
    // Statuses httplib gives itself (404 of no route, 414, 400) get a body of their own kind.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request& req, httplib::Response& res) {
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            error_answer(req, res, res.status, status_reason(res.status));
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr) {
            error_answer(req, res, 500, status_reason(500));
        });
    page_routes(server);
    api_routes(server);
}

} // namespace

int server_status(const QueryResult& result, bool empty_found) {
    if (!result.objects.empty()) return 200;
    if (result.status == 1) return 500;
    if (result.status == 2 && !empty_found) return 404;
    return 200;
}

std::string server_reason(const QueryResult& result, const char* otherwise) {
    if (result.status == 0 || result.messages.empty()) return otherwise;
    std::string line = result.messages.substr(0, result.messages.find('\n'));
    constexpr std::string_view lead = "AddrFind: ";
    if (line.rfind(lead, 0) == 0) line.erase(0, lead.size());
    // The client is told which file failed, not where the server keeps its databases; the
    // whole line is the operator's, on standard error.
    size_t colon = line.find(": ");
    size_t slash = colon == std::string::npos ? std::string::npos : line.rfind('/', colon);
    if (slash != std::string::npos) {
        std::fprintf(stderr, "NodeWeb: %s\n", line.c_str());
        line.erase(0, slash + 1);
    }
    return line;
}

int server_run(const ServerOptions& options) {
    httplib::Server server;
    server_setup(server, options.threads);
    // The workers inherit the mask, so that the signals come to the waiting thread alone.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    errno = 0;
    int port = options.port;
    bool bound = port == 0 ? (port = server.bind_to_any_port(options.host)) > 0
                           : server.bind_to_port(options.host, port);
    if (!bound) {
        int error = errno;
        std::fprintf(stderr, "NodeWeb: cannot listen on %s:%d: %s\n", options.host.c_str(),
                     options.port,
                     error == EADDRINUSE ? "the address is in use"
                     : error != 0        ? std::strerror(error)
                                         : "not an address of this machine");
        return 1;
    }
    bool v6 = options.host.find(':') != std::string::npos;
    std::fprintf(stderr, "NodeWeb: serving on http://%s%s%s:%d/\n", v6 ? "[" : "",
                 options.host.c_str(), v6 ? "]" : "", port);
    std::fflush(stderr);
    std::thread stopper([&server, stops] {
        int signal = 0;
        sigwait(&stops, &signal);
        server.stop();
    });
    bool listened = server.listen_after_bind();
    if (!listened) pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return listened ? 0 : 1;
}
