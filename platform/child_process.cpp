// The child of child_run: fork, a pipe in place of its standard error, and waitpid. The pipe
// is read to its end before the wait, so a child that writes much never blocks on a full pipe.
#include "platform/child_process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

int child_run(int (*body)(void* context), void* context, char* errors, int32_t size,
              ChildOutcome* outcome) {
    *outcome = ChildOutcome{};
    int ends[2];
    if (pipe(ends) != 0) return -1;
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = fork();
    if (child < 0) {
        int error = errno;
        close(ends[0]);
        close(ends[1]);
        errno = error;
        return -1;
    }
    if (child == 0) {
        close(ends[0]);
        if (dup2(ends[1], 2) < 0) _exit(127);
        close(ends[1]);
        int status = body(context);
        std::exit(status);
    }
    close(ends[1]);
    char drop[512];
    for (;;) {
        bool room = outcome->error_count < size;
        char* into = room ? errors + outcome->error_count : drop;
        size_t want = room ? static_cast<size_t>(size - outcome->error_count) : sizeof drop;
        ssize_t got = read(ends[0], into, want);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (room)
            outcome->error_count += static_cast<int32_t>(got);
        else
            outcome->cut = 1;
    }
    close(ends[0]);
    int status = 0;
    pid_t waited;
    do
        waited = waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited < 0) return -1;
    outcome->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return 0;
}
