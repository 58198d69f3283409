// NodeWeb under load, run by hand: 50 clients ask the server for a node, a search and a node's
// page for 30 seconds while ListBuild rebuilds the database in a loop from two versions of the
// list. Every answer must be the old database's or the new one's, byte for byte, and no request
// may fail; prints the requests per second and the 50th and 99th percentile latencies.
//
//   nodeweb_load NODELIST [SECONDS [CLIENTS]]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "bench/child_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A file that does not exist yet reads as empty, which serve relies on while it waits for the
// server's first words.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream is closed at the end of the statement, so the text is fully written before
// rebuild starts ListBuild on it.
void spill(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Overwrites the list inside the folder being served. main calls it before the load and the
// builder thread during it, never both at once, so one fixed file name is enough.
bool rebuild(const fs::path& db, const std::string& list) {
    spill(db / "nodelist.txt", list);
    return run_child({LISTBUILD_PATH, "nodelist.txt", "2", "5020", "1", "-q"}, db).status == 0;
}

// The server on a free port, its stderr in a file; returns its pid and sets the port.
pid_t serve(const fs::path& db, const fs::path& err, int* port) {
    pid_t child = fork();
    if (child == 0) {
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_WRONLY);
        // The child leaves through _exit, which does not flush the output buffers it copied from
        // the parent.
        if (fd < 0 || null < 0 || dup2(fd, 2) < 0 || dup2(null, 1) < 0) _exit(125);
        // Port 0 lets the system choose a free port, which is then read from the server's message.
        // The cast matters because execl takes variable arguments and needs a null of pointer type
        // at the end.
        execl(NODEWEB_PATH, "NodeWeb", "-d", db.c_str(), "--listen", "127.0.0.1:0",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // The closing slash guards against a message caught half written: without it, the first digits
    // of a port could be taken for the whole.
    std::regex serving("serving on http://127\\.0\\.0\\.1:([0-9]+)/");
    // Up to 500 looks 10 ms apart, so about five seconds; a child that ends early is not noticed
    // sooner.
    for (int i = 0; i < 500; ++i) {
        std::smatch match;
        // match points into this string, so it has to live until the port is read.
        std::string said = slurp(err);
        if (std::regex_search(said, match, serving)) {
            *port = std::stoi(match[1]);
            return child;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGTERM);
    return -1;
}

// Expects ascending values and returns one of them without interpolating: for 200 values and 0.99,
// 0.99 * 199 = 197.01 picks index 197.
double percentile(std::vector<double>& sorted, double share) {
    if (sorted.empty()) return 0;
    size_t at = static_cast<size_t>(share * static_cast<double>(sorted.size() - 1));
    return sorted[at];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: nodeweb_load NODELIST [SECONDS [CLIENTS]]\n");
        return 2;
    }
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 30;
    const int clients = argc > 3 ? std::atoi(argv[3]) : 50;
    // The new list: the old one's first operator renamed, the header (and so its CRC) dropped.
    const std::string old_list = slurp(argv[1]);
    // Without a line end find returns npos, and npos + 1 wraps to 0, which keeps the whole text.
    std::string new_list = old_list.substr(old_list.find('\n') + 1);
    const std::string renamed = "Andrey_Frolov";
    // The replacement begins with the searched name, so the search resumes one character further
    // on; from the same place it would find its own result forever.
    for (size_t at = new_list.find(renamed); at != std::string::npos;
         at = new_list.find(renamed, at + 1))
        new_list.replace(at, renamed.size(), "Andrey_Frolova");

    fs::path work = fs::temp_directory_path() / ("nodeweb_load." + std::to_string(getpid()));
    fs::create_directories(work / "db");
    const std::vector<std::string> paths = {"/api/node/2:5020/101", "/api/search?q=frolov",
                                            "/node/2:5020/101"};
    int port = 0;
    pid_t server = -1;
    // Each path's two answers, one from each database, taken before the load.
    std::vector<std::set<std::string>> expected(paths.size());
    // The old list comes last, so the load starts on the old database and the builder's first
    // round, with the new list, is a real change.
    const std::string* generations[] = {&new_list, &old_list};
    for (const std::string* list : generations) {
        if (!rebuild(work / "db", *list)) {
            std::fprintf(stderr, "ListBuild failed\n");
            return 1;
        }
        // Started after the first rebuild, so there is a database to open. It stays up through the
        // second, which means its next answers must already come from the new files.
        if (server < 0) server = serve(work / "db", work / "err.txt", &port);
        if (server < 0) {
            std::fprintf(stderr, "NodeWeb did not start: %s\n", slurp(work / "err.txt").c_str());
            return 1;
        }
        httplib::Client client("127.0.0.1", port);
        for (size_t i = 0; i < paths.size(); ++i) {
            auto res = client.Get(paths[i].c_str());
            if (!res || res->status != 200) {
                std::fprintf(stderr, "%s did not answer\n", paths[i].c_str());
                return 1;
            }
            // Equal answers collapse into one entry, which is how the size check below spots a
            // path that cannot tell the two databases apart.
            expected[i].insert(res->body);
        }
    }
    for (size_t i = 0; i < paths.size(); ++i)
        if (expected[i].size() != 2) std::fprintf(stderr, "%s: both lists answer alike\n", paths[i].c_str());

    std::atomic<bool> stop{false};
    std::atomic<long> errors{0}, mixed{0}, rebuilds{0};
    // Sized once for good: atomics cannot be copied or moved, so this vector could not grow later.
    std::vector<std::atomic<long>> mixed_at(paths.size());
    // stop is looked at between rebuilds, so one under way is finished before the thread ends. A
    // failed rebuild is not counted and the loop goes on.
    std::thread builder([&] {
        for (int i = 0; !stop; ++i)
            if (rebuild(work / "db", i % 2 ? old_list : new_list)) ++rebuilds;
    });
    // Each client appends to its own inner vector and the outer one is never resized, so no lock
    // is needed.
    std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
    std::vector<std::thread> askers;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    for (int c = 0; c < clients; ++c)
        askers.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(30);
            // Starting at the client's number spreads the first requests over the paths: clients
            // 0, 1 and 2 take one each, client 3 the first again. A request begun before the
            // deadline may end after it.
            for (size_t n = static_cast<size_t>(c); Clock::now() < end; ++n) {
                size_t which = n % paths.size();
                auto start = Clock::now();
                auto res = client.Get(paths[which].c_str());
                latencies[static_cast<size_t>(c)].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                // A request without a response counts as an error and is never dereferenced. The
                // threads only read expected, so they can share it unlocked.
                if (!res || res->status != 200) ++errors;
                else if (!expected[which].count(res->body)) ++mixed, ++mixed_at[which];
            }
        });
    for (std::thread& asker : askers)
        asker.join();
    // Set after the clients are done, so rebuilds go on until the last request is answered.
    stop = true;
    builder.join();
    kill(server, SIGTERM);
    int status = 0;
    waitpid(server, &status, 0);

    std::vector<double> all;
    for (const auto& each : latencies)
        all.insert(all.end(), each.begin(), each.end());
    // percentile needs the merged times in order; the clients' lists were simply joined end to
    // end.
    std::sort(all.begin(), all.end());
    std::printf("clients %d, %d s: %zu requests, %.0f per second, p50 %.2f ms, p99 %.2f ms\n",
                clients, seconds, all.size(), static_cast<double>(all.size()) / seconds,
                median(all), percentile(all, 0.99));
    std::printf("rebuilds %ld, failed requests %ld, answers of neither database %ld, "
                "server exit %d\n",
                rebuilds.load(), errors.load(), mixed.load(),
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    for (size_t i = 0; i < paths.size(); ++i)
        if (mixed_at[i] > 0) std::printf("  %s: %ld of neither\n", paths[i].c_str(), mixed_at[i].load());
    fs::remove_all(work);
    // Failed requests and foreign answers decide the result; the rebuild count and the server's
    // exit status are only printed.
    return errors == 0 && mixed == 0 ? 0 : 1;
}
