// NodeWeb's built server started as a child on a free loopback port, asked with curl, for the
// tests that need it running: its own end-to-end tests and the pages rendered from it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

struct Reply {
    int status;
    std::string headers;
    std::string body;
};

inline std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The server on a free port of 127.0.0.1, serving what its arguments name, from folder top.
class Server {
  public:
    Server(const TempDir& top, const std::vector<std::string>& source) : top_(top) {
        std::vector<std::string> args = source;
        args.insert(args.end(), {"--listen", "127.0.0.1:0", "--threads", "4"});
        std::string err = errors_.file("stderr");
        pid_ = start_program(program_path("NODETOOLS_NODEWEB"), args, top.path, log_path(),
                             [err] {
                                 int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                                 return fd >= 0 && dup2(fd, 2) >= 0;
                             });
        std::regex serving("serving on http://127\\.0\\.0\\.1:([0-9]+)/");
        for (int i = 0; i < 500 && port_ == 0; ++i) {
            std::smatch match;
            std::string said = errors();
            if (std::regex_search(said, match, serving)) port_ = std::stoi(match[1]);
            else std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server() {
        if (pid_ > 0) stop();
    }

    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string log() const { return file_text(log_path()); }
    std::string errors() const { return file_text(errors_.file("stderr")); }

    // GET unless options say otherwise; the path is sent as written.
    Reply ask(const std::string& path, const std::vector<std::string>& options = {}) const {
        TempDir dir;
        std::vector<std::string> args = {"-s", "--path-as-is", "-o", "body", "-D", "headers",
                                         "-w", "%{http_code}", "--max-time", "20"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(url(path));
        RunResult run = run_program(NODETOOLS_CURL, args, dir.path);
        return {std::atoi(run.out.c_str()), dir.read("headers"), dir.read("body")};
    }

    // SIGTERM; returns the exit status.
    int stop() {
        kill(pid_, SIGTERM);
        int status = wait_program(pid_);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    std::string log_path() const { return top_.file("log.txt"); }
    const TempDir& top_;
    TempDir errors_;
    pid_t pid_ = -1;
    int port_ = 0;
};

