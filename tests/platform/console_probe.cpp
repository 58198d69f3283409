// Hides the cursor and leaves by the way named in argv[1]: "return", "exit", "sigterm",
// "sigint", or "show" (shows the cursor again first, then returns).
#include "platform/console.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* way = argc > 1 ? argv[1] : "return";
    std::printf("start\n");
    console_cursor_hide();
    // Left in stdio's buffer on purpose: it must still come out before the cursor is shown.
    std::printf("working\r");
    if (std::strcmp(way, "show") == 0) {
        console_cursor_show();
        std::printf("done\n");
    }
    if (std::strcmp(way, "exit") == 0) std::exit(1);
    if (std::strcmp(way, "sigterm") == 0) kill(getpid(), SIGTERM);
    if (std::strcmp(way, "sigint") == 0) kill(getpid(), SIGINT);
    return 0;
}
