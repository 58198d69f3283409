// Opening for update: AddrFind never writes, yet a database it may not write is refused at
// the open. Root ignores file modes, so the program runs as an unprivileged user.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/addrfind/database_fixture.h"

namespace {

constexpr uid_t NOBODY = 65534;
const char* const ENGINE_OPEN_FAILURE = "\n  ERROR - CANNOT OPEN/CLOSE FILE - Record Number 0\n";

// Runs AddrFind 1 250 664 in dir as an unprivileged user; returns status and output.
std::pair<int, std::string> run_unprivileged(const std::filesystem::path& dir) {
    // The build's own path backs up the variable, which a discovered test may not receive.
    const char* program = std::getenv("NODETOOLS_ADDRFIND");
    if (program == nullptr || *program == '\0') program = ADDRFIND_PROGRAM;
    int out[2];
    if (pipe(out) != 0) std::abort();
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        if (chdir(dir.c_str()) != 0) _exit(126);
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0))
            _exit(126);
        execl(program, "AddrFind", "1", "250", "664", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, n);
    close(out[0]);
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    return {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, text};
}

TEST(DriverOpen, ReadOnlyFilesFailAtTheirOpen) {
    struct Case {
        mode_t ndx, adx, dat;
        int status;
        std::string out; // the whole output, or its ending when found
    };
    const Case cases[] = {
        {0666, 0666, 0666, 0, "\r1:250/664.0 is John Doe\n\n"},
        {0444, 0444, 0444, 1, ENGINE_OPEN_FAILURE},
        {0666, 0444, 0666, 1, ENGINE_OPEN_FAILURE},
        {0666, 0666, 0444, 1, "\nUnable to open Nodes.Dat\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_database(dir.path, {{"JOHN DOE", 0}}, {{"1,250,664,0", 0}},
                       "1,250,664,0 John Doe\r\n");
        chmod(dir.path.c_str(), 0755);
        chmod((dir.path / "Nodes.NDX").c_str(), c.ndx);
        chmod((dir.path / "Nodes.ADX").c_str(), c.adx);
        chmod((dir.path / "Nodes.Dat").c_str(), c.dat);
        auto [status, out] = run_unprivileged(dir.path);
        SCOPED_TRACE(testing::Message() << std::oct << c.ndx << " " << c.adx << " " << c.dat);
        EXPECT_EQ(status, c.status);
        if (c.status == 0) {
            EXPECT_TRUE(out.ends_with(c.out)) << out;
        } else {
            EXPECT_EQ(out, c.out);
        }
    }
}

} // namespace
