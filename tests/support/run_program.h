// Runs a built program in a child process, the way the end-to-end tests need it: in a chosen
// directory, with an optional step in the child just before exec (a dropped identity, a file
// size limit), its standard output captured whole and its exit status returned; or started
// and left running, for a test that stops or kills it part way.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// The child's own exit statuses, for runs that never reached the program.
constexpr int RUN_NO_DIRECTORY = 125;
constexpr int RUN_HOOK_REFUSED = 126;
constexpr int RUN_NO_PROGRAM = 127;

struct RunResult {
    int status;      // the exit status, or -1 when a signal ended the program
    std::string out; // everything it wrote to standard output
};

// Runs in the child after the change of directory; false ends the child with RUN_HOOK_REFUSED.
using ChildHook = std::function<bool()>;

// The program's path from one of the NODETOOLS_* variables; a test failure when it is unset.
std::string program_path(const char* variable);

// argv[0] is the program's file name. An empty dir leaves the child in the current directory.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& dir, const ChildHook& before_exec = {});

// Runs the program so that file modes apply to it: as nobody when the tests run as root. Nobody
// may not reach the build tree (a checkout in a private home), so a copy of the program in a
// temporary folder of its own is run. RUN_HOOK_REFUSED, with the reason as the output, when
// the user cannot be changed or nobody cannot reach that copy either.
RunResult run_program_as_nobody(const std::string& program, const std::vector<std::string>& args,
                                const std::filesystem::path& dir);

// Starts the program without waiting for it, its standard output going to the file out
// (created or emptied), for a test that acts on it while it runs. Returns its process id.
pid_t start_program(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& dir, const std::filesystem::path& out,
                    const ChildHook& before_exec = {});

// Waits for the child to end; returns its wait status as waitpid gives it (-1 on an error).
int wait_program(pid_t child);

// Everything readable from fd until its end or an error, reads cut short by a signal retried.
std::string read_to_end(int fd);

// Ready-made steps for a child. Root writes through permission bits, so a child that must meet
// them becomes nobody; a non-root child is left as it is.
bool child_drop_to_nobody();
// Closes standard input, output and error, as a program started from a closed terminal has them.
bool child_close_standard_handles();
// Preloads the library into the program. The sanitizers' runtime insists on coming first among
// the libraries, and a preloaded one comes before it, so its check is turned off.
bool child_preload(const char* library);
// SIGXFSZ is ignored, so that a write past the limit fails instead of killing the child.
bool child_limit_file_size(rlim_t limit);
