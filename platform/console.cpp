// The console cursor. Hiding it arms three ways of putting it back (an atexit handler and
// handlers for SIGINT and SIGTERM), so that no way out of the program leaves the operator's
// terminal without a cursor. The sequences bypass stdio, which is flushed first to keep the order.
#include "platform/console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

constexpr char HIDE[] = "\x1b[?25l";
constexpr char SHOW[] = "\x1b[?25h";
constexpr int SEQUENCE_LENGTH = sizeof HIDE - 1;
static_assert(sizeof SHOW - 1 == SEQUENCE_LENGTH);

// Set before the hide sequence goes out, so a signal in between only shows a visible cursor.
volatile sig_atomic_t cursor_hidden = 0;
bool restore_armed = false;
// What handled the signal before: another cleanup of the program's own still runs after ours.
struct sigaction previous_interrupt, previous_terminate;

void write_sequence(const char* sequence) {
    int done = 0;
    while (done < SEQUENCE_LENGTH) {
        ssize_t put = write(STDOUT_FILENO, sequence + done, SEQUENCE_LENGTH - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        done += static_cast<int>(put);
    }
}

void restore_at_exit() {
    if (!cursor_hidden) return;
    // exit() flushes stdio only after the atexit handlers; flush now so the sequence stays last.
    std::fflush(stdout);
    write_sequence(SHOW);
    cursor_hidden = 0;
}

void restore_on_signal(int signal_number) {
    int saved_errno = errno;
    if (cursor_hidden) write_sequence(SHOW);
    cursor_hidden = 0;
    const struct sigaction& previous =
        signal_number == SIGINT ? previous_interrupt : previous_terminate;
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
        previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal_number);
        errno = saved_errno;
        return;
    }
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    // Blocked while this handler runs, the signal is delivered with its default action as
    // soon as the handler returns, so the exit status still says which signal ended us.
    raise(signal_number);
    errno = saved_errno;
}

void arm_signal(int signal_number, struct sigaction& previous) {
    if (sigaction(signal_number, nullptr, &previous) != 0) return;
    // A signal the caller chose to ignore (nohup, a background job) stays ignored.
    if (previous.sa_handler == SIG_IGN) return;
    struct sigaction action = {};
    action.sa_handler = restore_on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

void arm_restore() {
    if (restore_armed) return;
    restore_armed = true;
    std::atexit(restore_at_exit);
    arm_signal(SIGINT, previous_interrupt);
    arm_signal(SIGTERM, previous_terminate);
}

} // namespace

bool console_is_terminal() {
    return isatty(STDOUT_FILENO) != 0;
}

void console_cursor_hide() {
    if (!console_is_terminal()) return;
    arm_restore();
    std::fflush(stdout);
    cursor_hidden = 1;
    write_sequence(HIDE);
}

void console_cursor_show() {
    if (!console_is_terminal()) return;
    std::fflush(stdout);
    write_sequence(SHOW);
    cursor_hidden = 0;
}
