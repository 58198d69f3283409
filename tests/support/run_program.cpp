// The fork, exec and pipe behind run_program, and the child steps it offers.
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

// Forks a child, points its standard output at a pipe or a file, and lets exec_child change
// directory, run the hook and replace the process with the program. run_program drains the pipe
// and then collects the status through wait_program, while start_program hands back the process id
// and leaves that wait to its caller. The child steps return false on failure, which exec_child
// turns into an exit status of its own.
constexpr uid_t NOBODY = 65534;

std::string read_to_end(int fd) {
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

std::string program_path(const char* variable) {
    const char* path = std::getenv(variable);
    if (path == nullptr || *path == '\0') {
        ADD_FAILURE() << variable << " is not set";
        return {};
    }
    return path;
}

namespace {

// In the forked child: the directory, the hook, then the program; never returns.
[[noreturn]] void exec_child(const std::string& program, const std::vector<std::string>& args,
                             const std::filesystem::path& dir, const ChildHook& before_exec) {
    std::string name = std::filesystem::path(program).filename().string();
    // These pointers lead into name and copies, so neither may change or go away before execv.
    std::vector<char*> argv{name.data()};
    std::vector<std::string> copies = args;
    for (std::string& arg : copies)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(RUN_NO_DIRECTORY);
    if (before_exec && !before_exec()) _exit(RUN_HOOK_REFUSED);
    // A relative program path is looked up from dir, since the directory has already changed.
    execv(program.c_str(), argv.data());
    _exit(RUN_NO_PROGRAM);
}

} // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& dir, const ChildHook& before_exec) {
    // An empty path is what program_path returns after reporting its failure, so nothing is
    // forked.
    if (program.empty()) return {-1, ""};
    int out[2];
    if (pipe(out) != 0) std::abort();
    // Buffered test output would otherwise be written twice, once by the child.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) std::abort();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        exec_child(program, args, dir, before_exec);
    }
    // The pipe reaches its end only when no write end is open, so with this one kept read_to_end
    // would wait forever.
    close(out[1]);
    // Reading comes before waiting: a child that fills the pipe blocks until it is drained and
    // could not exit.
    RunResult result{-1, read_to_end(out[0])};
    close(out[0]);
    int wstatus = wait_program(child);
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    return result;
}

// The reason goes to standard output, which is the parent's pipe.
static bool child_refuse(const std::string& reason) {
    std::fputs(reason.c_str(), stdout);
    // exec_child leaves through _exit, which does not flush stdio, so the reason would be lost
    // without this.
    std::fflush(stdout);
    return false;
}

RunResult run_program_as_nobody(const std::string& program, const std::vector<std::string>& args,
                                const std::filesystem::path& dir) {
    if (program.empty()) return {-1, ""};
    TempDir copy_dir;
    chmod(copy_dir.path.c_str(), 0755);
    std::filesystem::path copy = copy_dir.path / std::filesystem::path(program).filename();
    std::error_code error;
    if (!std::filesystem::copy_file(program, copy, error)) {
        ADD_FAILURE() << "cannot copy " << program << ": " << error.message();
        return {-1, ""};
    }
    chmod(copy.c_str(), 0755);
    // The hook runs before run_program returns, so the reference to copy holds.
    return run_program(copy.string(), args, dir, [&copy] {
        if (!child_drop_to_nobody()) return child_refuse("cannot change to the user nobody");
        // access asks for the real user, which setuid has changed too when root dropped.
        if (access(copy.c_str(), X_OK) != 0)
            return child_refuse("nobody cannot run " + copy.string() + " (a private TMPDIR?)");
        return true;
    });
}

pid_t start_program(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& dir, const std::filesystem::path& out,
                    const ChildHook& before_exec) {
    if (program.empty()) return -1;
    std::fflush(nullptr);
    pid_t child = fork();
    if (child < 0) std::abort();
    if (child == 0) {
        // Opened before exec_child changes directory, so a relative out is taken from the
        // parent's.
        int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file < 0 || dup2(file, STDOUT_FILENO) < 0) _exit(RUN_NO_DIRECTORY);
        close(file);
        exec_child(program, args, dir, before_exec);
    }
    return child;
}

int wait_program(pid_t child) {
    int wstatus = 0;
    while (waitpid(child, &wstatus, 0) < 0)
        if (errno != EINTR) return -1;
    return wstatus;
}

bool child_drop_to_nobody() {
    // The user goes last, because setgroups and setgid need the privilege that setuid gives up.
    return geteuid() != 0 ||
           (setgroups(0, nullptr) == 0 && setgid(NOBODY) == 0 && setuid(NOBODY) == 0);
}

bool child_limit_file_size(rlim_t limit) {
    // An ignored signal stays ignored across execv, whereas a handler would be reset.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit size{limit, limit};
    return setrlimit(RLIMIT_FSIZE, &size) == 0;
}

bool child_close_standard_handles() {
    return close(STDIN_FILENO) == 0 && close(STDOUT_FILENO) == 0 && close(STDERR_FILENO) == 0;
}

bool child_preload(const char* library) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Options already set are kept: detect_leaks=0 becomes
    // detect_leaks=0:verify_asan_link_order=0.
    std::string options = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    return setenv("ASAN_OPTIONS", options.c_str(), 1) == 0 && setenv("LD_PRELOAD", library, 1) == 0;
}
