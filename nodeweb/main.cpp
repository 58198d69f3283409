// NodeWeb: the node databases of the configuration file, or of one folder, as web pages and a
// JSON API over HTTP.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nodeweb/server.h"
#include "platform/host_file.h"

namespace {

// NODETOOLS_VERSION must expand to a string literal, because the compiler joins it with the
// literals on both sides.
constexpr const char* TITLE = "NodeWeb v" NODETOOLS_VERSION
                              " - Karvel NodeList Web Server - Copyright (C) 2026 the node tools authors\n";

// The defaults and limits are typed out in this text. A change to the address, port or thread
// numbers in main or the constants below has to be made here too.
constexpr const char* HELP =
    "Usage: NodeWeb [-C file | -d folder] [--listen address:port] [--threads n]\n"
    "       NodeWeb --help | -h | --version\n"
    "\n"
    "Serves the node databases as web pages and a JSON API: every network of the\n"
    "configuration file, or the database of one folder.\n"
    "\n"
    "  -C file     the configuration file that names the networks (else\n"
    "              $KARVEL_CONFIG, ~/.config/karvel/nodelists.conf, /etc/karvel/...)\n"
    "  -d folder   the one database's folder (else $KARVEL_NODEDB, else the current one)\n"
    "  --listen address:port\n"
    "              where to listen (default 127.0.0.1:8080; [::1]:8080 for IPv6,\n"
    "              port 0 for any free port)\n"
    "  --threads n the requests served at once, 1 to 256 (default 8)\n"
    "\n"
    "Pages: /, /search?q=, /node/ADDRESS, /net/ZONE:NET, /info\n"
    "API:   /api/node/ADDRESS, /api/search?q=, /api/flag/FLAG, /api/history/ADDRESS,\n"
    "       /api/changes, /api/info\n"
    "\n"
    "Each request is logged on standard output in the common log format.\n"
    "Exit status: 0 after SIGTERM or SIGINT, 1 for a usage error or an address that\n"
    "cannot be listened on.\n"
    "\n"
    "See NodeWeb(1).\n";

constexpr int DEFAULT_THREADS = 8;
constexpr int MAX_THREADS = 256;

// It never returns, so main calls it without an else and the code after each call can rely on the
// check having passed.
[[noreturn]] void usage_error(const char* word, const char* problem) {
    std::fprintf(stderr, "NodeWeb: %s: %s\n", word, problem);
    std::fputs("Usage: NodeWeb [-C file | -d folder] [--listen address:port] [--threads n]\n",
               stderr);
    std::exit(1);
}

// "host:port" or "[v6]:port", the port 0 to 65535.
bool listen_read(const char* text, ServerOptions* options) {
    // The last colon is the one before the port, also when the host has colons: [::1]:8080 splits
    // into [::1] and 8080.
    const char* colon = std::strrchr(text, ':');
    // The limit of five characters keeps the sum below from overflowing: the largest it can reach
    // is 99999, which the test against 65535 then refuses.
    if (colon == nullptr || colon == text || colon[1] == '\0' || std::strlen(colon + 1) > 5)
        return false;
    long port = 0;
    for (const char* p = colon + 1; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        port = port * 10 + (*p - '0');
    }
    if (port > 65535) return false;
    std::string host(text, static_cast<size_t>(colon - text));
    // The host has at least one character here, as a colon at the very start was refused, so
    // front() has something to read.
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        // Drops both brackets: [::1] has five characters, and the three from position 1 are ::1.
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
        return false; // an IPv6 address needs its brackets
    }
    // The options are written only once the whole text has passed, so a refused value leaves them
    // as they were.
    options->host = host;
    options->port = static_cast<int>(port);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Comes before anything is opened. Otherwise a file or socket could take the number of a
    // closed standard handle, and the request log would be written into it.
    host_open_standard_handles();
    ServerOptions options{"127.0.0.1", 8080, DEFAULT_THREADS};
    QuerySource source;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        // Worked out before the checks below, so an unknown word at the end of the line is
        // reported as unknown and not as lacking a value.
        bool takes_value = std::strcmp(word, "-C") == 0 || std::strcmp(word, "-d") == 0 ||
                           std::strcmp(word, "--listen") == 0 ||
                           std::strcmp(word, "--threads") == 0;
        // Acts as soon as it is reached: an error in an earlier option ends the run first, and
        // later words are not looked at.
        if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0) {
            std::fputs(HELP, stdout);
            return 0;
        }
        if (std::strcmp(word, "--version") == 0) {
            std::fputs(TITLE, stdout);
            return 0;
        }
        if (!takes_value) usage_error(word, "unknown option");
        if (i + 1 >= argc) usage_error(word, "needs a value");
        // The next word is taken whatever it looks like, so -C --help names a file called --help.
        // When an option is repeated, the last value holds.
        const char* value = argv[++i];
        if (std::strcmp(word, "-C") == 0) {
            source.config = value;
        } else if (std::strcmp(word, "-d") == 0) {
            source.folder = value;
        } else if (std::strcmp(word, "--listen") == 0) {
            if (!listen_read(value, &options)) usage_error(value, "not address:port");
        } else {
            char* end = nullptr;
            // strtol leaves end at the first character it did not use, so 8x is refused. A number
            // too large for a long comes back as its limit and fails the range test.
            long threads = std::strtol(value, &end, 10);
            if (*value == '\0' || *end != '\0' || threads < 1 || threads > MAX_THREADS)
                usage_error(value, "not a number of threads from 1 to 256");
            options.threads = static_cast<int>(threads);
        }
    }
    // Tested after the loop, so the order of the two options does not matter. An option given an
    // empty value counts as not given.
    if (!source.config.empty() && !source.folder.empty())
        usage_error("-d", "not with -C: the configuration file names the folders");
    // The source is set before the server starts, so it is in place when the first request asks a
    // query.
    queries_configure(source);
    return server_run(options);
}
