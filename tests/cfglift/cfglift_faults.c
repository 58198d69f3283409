/* A preloaded stand-in for the host calls CfgLift makes, so that its tests reach every failure
   path at a known call. CFGLIFT_FAULTS lists faults as name:k:errno separated by commas
   ("write:1:28,rename:2:5"): the k-th call of read, open, write, fchmod, close, fsync or rename
   (renameat2) fails with that errno. CFGLIFT_PLANT_LINK names a target: right after the first
   rename succeeds, a symbolic link to it takes the name the file was renamed from. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { READ, OPEN, WRITE, FCHMOD, CLOSE, FSYNC, RENAME, CALLS };

static const char* const call_names[CALLS] = {"read",  "open",  "write", "fchmod",
                                              "close", "fsync", "rename"};
static unsigned call_counts[CALLS];

/* Counts the call; returns the errno it is to fail with, or 0. */
static int fault_for(int call) {
    unsigned seen = ++call_counts[call];
    const char* list = getenv("CFGLIFT_FAULTS");
    char name[16];
    unsigned at;
    int error, used;
    while (list != NULL && sscanf(list, "%15[a-z]:%u:%d%n", name, &at, &error, &used) == 3) {
        if (strcmp(name, call_names[call]) == 0 && at == seen) return error;
        list += used;
        if (*list == ',') ++list;
    }
    return 0;
}

#define NEXT(function) ((__typeof__(&function))dlsym(RTLD_NEXT, #function))
#define FAIL_IF_CHOSEN(call)                                                                       \
    do {                                                                                           \
        int chosen = fault_for(call);                                                              \
        if (chosen != 0) {                                                                         \
            errno = chosen;                                                                        \
            return -1;                                                                             \
        }                                                                                          \
    } while (0)

ssize_t read(int fd, void* buffer, size_t count) {
    FAIL_IF_CHOSEN(READ);
    return NEXT(read)(fd, buffer, count);
}

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    FAIL_IF_CHOSEN(OPEN);
    return NEXT(open)(path, flags, mode);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    FAIL_IF_CHOSEN(WRITE);
    return NEXT(write)(fd, buffer, count);
}

int fchmod(int fd, mode_t mode) {
    FAIL_IF_CHOSEN(FCHMOD);
    return NEXT(fchmod)(fd, mode);
}

/* The descriptor is released even when close reports an error, as on Linux. */
int close(int fd) {
    int result = NEXT(close)(fd);
    FAIL_IF_CHOSEN(CLOSE);
    return result;
}

int fsync(int fd) {
    FAIL_IF_CHOSEN(FSYNC);
    return NEXT(fsync)(fd);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    static int planted;
    FAIL_IF_CHOSEN(RENAME);
    int result = NEXT(renameat2)(from_dir, from, to_dir, to, flags);
    const char* target = getenv("CFGLIFT_PLANT_LINK");
    if (result == 0 && target != NULL && !planted) {
        planted = 1;
        if (symlinkat(target, from_dir, from) != 0) abort();
    }
    return result;
}
