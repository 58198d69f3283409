// The cursor calls seen from outside: a probe program runs on a pseudo-terminal and into a
// pipe, and what it wrote shows what would reach the screen.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/run_program.h"

namespace {

const std::string HIDE = "\x1b[?25l";
const std::string SHOW = "\x1b[?25h";

struct ProbeRun {
    std::string output;
    int status = 0;
};

[[noreturn]] void exec_probe(const char* way) {
    execl(CONSOLE_PROBE, CONSOLE_PROBE, way, static_cast<char*>(nullptr));
    // _exit ends the forked child at once, so it neither flushes output inherited from the test
    // process nor runs its exit handlers.
    _exit(127);
}

ProbeRun run_on_terminal(const char* way) {
    ProbeRun run;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) exec_probe(way);
    EXPECT_GT(pid, 0);
    if (pid < 0) return run;
    // Drained before waitpid, because a probe blocked on a full terminal buffer would never exit.
    // Linux ends the read with an error once the probe's side is closed, and read_to_end takes
    // that as the end.
    run.output = read_to_end(master);
    close(master);
    waitpid(pid, &run.status, 0);
    return run;
}

std::string pipe_output(const char* way) {
    return run_program(CONSOLE_PROBE, {way}, {}).out;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

bool ends_with(const std::string& text, const std::string& tail) {
    // The size test comes first because the unsigned subtraction below would wrap for a text
    // shorter than the tail.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Console, WritesNothingIntoAPipe) {
    for (const char* way : {"return", "show", "sigterm"}) {
        EXPECT_EQ(pipe_output(way).find('\x1b'), std::string::npos) << way;
    }
    // The whole text can be compared here since a pipe leaves line feeds alone, where a terminal
    // by default sends them as CR LF.
    EXPECT_EQ(pipe_output("show"), "start\nworking\rdone\n");
}

struct WayOut {
    const char* way;
    bool signalled;
    int code; // exit status, or the signal
};

TEST(Console, HiddenCursorIsShownOnEveryWayOut) {
    const WayOut ways[] = {
        {"return", false, 0},
        {"exit", false, 1},
        {"sigterm", true, SIGTERM},
        {"sigint", true, SIGINT},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        ProbeRun run = run_on_terminal(w.way);
        ASSERT_EQ(count(run.output, HIDE), 1u) << run.output;
        EXPECT_LT(run.output.find("start"), run.output.find(HIDE));
        EXPECT_TRUE(ends_with(run.output, SHOW)) << "the show sequence must come last";
        EXPECT_EQ(count(run.output, SHOW), 1u);
        if (w.signalled) {
            // The probe must still die of the signal itself: a handler that showed the cursor and
            // then called exit would fail here.
            ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status;
            EXPECT_EQ(WTERMSIG(run.status), w.code);
        } else {
            ASSERT_TRUE(WIFEXITED(run.status)) << "status " << run.status;
            EXPECT_EQ(WEXITSTATUS(run.status), w.code);
            EXPECT_NE(run.output.find("working\r"), std::string::npos) << "buffered text lost";
        }
    }
}

TEST(Console, ShowKeepsOrderWithBufferedOutput) {
    ProbeRun run = run_on_terminal("show");
    size_t working = run.output.find("working");
    size_t show = run.output.find(SHOW);
    ASSERT_NE(show, std::string::npos);
    // "working\r" was still in stdio's buffer when the probe asked for the cursor, so this holds
    // only if that text goes out first. A missing "working" fails too, as npos is above any
    // offset.
    EXPECT_LT(working, show);
    EXPECT_LT(show, run.output.find("done"));
    EXPECT_EQ(count(run.output, SHOW), 1u) << "a shown cursor is not shown again at exit";
}

} // namespace
