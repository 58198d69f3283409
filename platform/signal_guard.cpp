// The guard's handler. It runs the cleanup once, puts the default action back and raises the
// signal again, so that a parent still sees which signal ended the program.
#include "platform/signal_guard.h"

#include <cerrno>
#include <csignal>

namespace {

constexpr int GUARDED[] = {SIGINT, SIGTERM, SIGHUP};

void (*guard_cleanup)() = nullptr;
volatile sig_atomic_t cleaned = 0;

void on_signal(int signal_number) {
    int saved_errno = errno;
    if (!cleaned && guard_cleanup != nullptr) {
        cleaned = 1;
        guard_cleanup();
    }
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    raise(signal_number);
    errno = saved_errno;
}

sigset_t guarded_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : GUARDED)
        sigaddset(&set, signal_number);
    return set;
}

} // namespace

void signal_guard_arm(void (*cleanup)()) {
    guard_cleanup = cleanup;
    cleaned = 0;
    for (int signal_number : GUARDED) {
        struct sigaction previous;
        if (sigaction(signal_number, nullptr, &previous) != 0) continue;
        if (previous.sa_handler == SIG_IGN) continue;
        struct sigaction action = {};
        action.sa_handler = on_signal;
        // The other guarded signals wait while the cleanup runs.
        action.sa_mask = guarded_set();
        sigaction(signal_number, &action, nullptr);
    }
}

void signal_guard_hold() {
    sigset_t set = guarded_set();
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

void signal_guard_release() {
    sigset_t set = guarded_set();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}
