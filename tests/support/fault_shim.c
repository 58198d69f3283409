/* A library preloaded into a program under test that makes chosen calls fail, so that a test
   reaches each failure path at a known point of a real run and can check what the run left
   behind. NODETOOLS_FAULT lists faults as call:k:errno, separated by commas ("write:12:28"): the
   k-th open, read, write, pread, pwrite, lseek, fsync, fdatasync, fchmod, close,
   copy_file_range, rename, renameat, renameat2 or lstat fails with that errno (with "@name" after
   it, the k-th of those calls on a path that ends in name: "pwrite:2:28@Nodes.NDX"), or, with
   "kill" for the errno, the process is killed (SIGKILL) just before it, or, with "link", a symbolic
   link to the file that NODETOOLS_FAULT_LINK_TO names is planted at the call's path just before
   it. Calls on descriptors 0 to 2 are not
   counted, so that what a program prints never moves the count. NODETOOLS_FAULT_LOG names a file
   the library appends a line to for every fault that fires, "fired call k path"; with no fault
   chosen, one for every call, "called call k path", for a test to learn which calls a clean run
   makes. NODETOOLS_FAULT_PLANT_LINK names the target of a symbolic link planted after the first
   rename. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
    OPEN,
    READ,
    WRITE,
    PREAD,
    PWRITE,
    LSEEK,
    FSYNC,
    FDATASYNC,
    FCHMOD,
    CLOSE,
    COPY_FILE_RANGE,
    RENAME,
    RENAMEAT,
    RENAMEAT2,
    LSTAT,
    CALLS
};

static const char* const call_names[CALLS] = {
    "open",      "read",   "write", "pread",           "pwrite", "lseek",    "fsync",
    "fdatasync", "fchmod", "close", "copy_file_range", "rename", "renameat", "renameat2",
    "lstat"};
/* Threads of the program make calls at once: the counts move atomically. */
static unsigned long call_counts[CALLS];
enum { FAULTS_MOST = 16 };
static unsigned long named_counts[FAULTS_MOST];

static int path_ends_with(const char* path, const char* name) {
    size_t length = strlen(path), tail = strlen(name);
    return tail <= length && strcmp(path + length - tail, name) == 0;
}

#define NEXT(function) ((__typeof__(&function))dlsym(RTLD_NEXT, #function))

/* Through the real calls, which neither count nor fail; a line written just before a kill is not
   lost. */
static void log_line(const char* line) {
    const char* path = getenv("NODETOOLS_FAULT_LOG");
    if (path == NULL) return;
    int log = NEXT(open)(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) return;
    ssize_t written = NEXT(write)(log, line, strlen(line));
    (void)written;
    NEXT(close)(log);
}

/* Counts the call and logs it, or the fault it meets; returns the errno it is to fail with, or 0.
   The path names what the call works on. */
static int fault_for(int call, const char* path) {
    unsigned long seen = __atomic_add_fetch(&call_counts[call], 1, __ATOMIC_RELAXED);
    const char* list = getenv("NODETOOLS_FAULT");
    char line[PATH_MAX + 64];
    if (list == NULL || *list == '\0') {
        snprintf(line, sizeof line, "called %s %lu %s\n", call_names[call], seen, path);
        log_line(line);
        return 0;
    }
    char name[32], action[16], file[64];
    unsigned long at;
    int used;
    for (int entry = 0;
         sscanf(list, "%31[a-z_0-9]:%lu:%15[a-z0-9]%n", name, &at, action, &used) == 3; ++entry) {
        list += used;
        file[0] = '\0';
        if (*list == '@' && sscanf(list, "@%63[^,]%n", file, &used) == 1) list += used;
        if (*list == ',') ++list;
        if (strcmp(name, call_names[call]) != 0) continue;
        unsigned long count = seen;
        if (file[0] != '\0') {
            if (!path_ends_with(path, file) || entry >= FAULTS_MOST) continue;
            count = __atomic_add_fetch(&named_counts[entry], 1, __ATOMIC_RELAXED);
        }
        if (count != at) continue;
        snprintf(line, sizeof line, "fired %s %lu %s\n", name, at, path);
        log_line(line);
        if (strcmp(action, "kill") == 0) kill(getpid(), SIGKILL);
        if (strcmp(action, "link") == 0) {
            const char* target = getenv("NODETOOLS_FAULT_LINK_TO");
            if (target == NULL || symlink(target, path) != 0) abort();
            return 0;
        }
        return atoi(action);
    }
    return 0;
}

/* A descriptor call on 0, 1 or 2 is passed through uncounted. */
static int fault_for_handle(int call, int fd) {
    if (fd < 3) return 0;
    char link[64], path[PATH_MAX] = "?";
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, path, sizeof path - 1);
    path[length > 0 ? length : 1] = '\0';
    return fault_for(call, path);
}

#define FAIL_IF_CHOSEN(chosen)                                                                     \
    do {                                                                                           \
        int fault_errno = (chosen);                                                                \
        if (fault_errno != 0) {                                                                    \
            errno = fault_errno;                                                                   \
            return -1;                                                                             \
        }                                                                                          \
    } while (0)

/* Right after the first rename of any kind succeeds, a symbolic link to the target takes the name
   the file was renamed from, as another program racing this one could make it. */
static void plant_link(int from_dir, const char* from) {
    static int planted;
    const char* target = getenv("NODETOOLS_FAULT_PLANT_LINK");
    if (target == NULL || planted) return;
    planted = 1;
    if (symlinkat(target, from_dir, from) != 0) abort();
}

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    FAIL_IF_CHOSEN(fault_for(OPEN, path));
    return NEXT(open)(path, flags, mode);
}

ssize_t read(int fd, void* buffer, size_t count) {
    FAIL_IF_CHOSEN(fault_for_handle(READ, fd));
    return NEXT(read)(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    FAIL_IF_CHOSEN(fault_for_handle(WRITE, fd));
    return NEXT(write)(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    FAIL_IF_CHOSEN(fault_for_handle(PREAD, fd));
    return NEXT(pread)(fd, buffer, count, offset);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    FAIL_IF_CHOSEN(fault_for_handle(PWRITE, fd));
    return NEXT(pwrite)(fd, buffer, count, offset);
}

off_t lseek(int fd, off_t offset, int whence) {
    FAIL_IF_CHOSEN(fault_for_handle(LSEEK, fd));
    return NEXT(lseek)(fd, offset, whence);
}

int fsync(int fd) {
    FAIL_IF_CHOSEN(fault_for_handle(FSYNC, fd));
    return NEXT(fsync)(fd);
}

int fdatasync(int fd) {
    FAIL_IF_CHOSEN(fault_for_handle(FDATASYNC, fd));
    return NEXT(fdatasync)(fd);
}

int fchmod(int fd, mode_t mode) {
    FAIL_IF_CHOSEN(fault_for_handle(FCHMOD, fd));
    return NEXT(fchmod)(fd, mode);
}

/* The descriptor is released even when close reports an error, as on Linux; the path is read
   before it goes. */
int close(int fd) {
    int error = fault_for_handle(CLOSE, fd);
    int result = NEXT(close)(fd);
    FAIL_IF_CHOSEN(error);
    return result;
}

ssize_t copy_file_range(int from, off_t* from_offset, int to, off_t* to_offset, size_t length,
                        unsigned flags) {
    FAIL_IF_CHOSEN(fault_for_handle(COPY_FILE_RANGE, from));
    return NEXT(copy_file_range)(from, from_offset, to, to_offset, length, flags);
}

int rename(const char* from, const char* to) {
    FAIL_IF_CHOSEN(fault_for(RENAME, from));
    int result = NEXT(rename)(from, to);
    if (result == 0) plant_link(AT_FDCWD, from);
    return result;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    FAIL_IF_CHOSEN(fault_for(RENAMEAT, from));
    int result = NEXT(renameat)(from_dir, from, to_dir, to);
    if (result == 0) plant_link(from_dir, from);
    return result;
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    FAIL_IF_CHOSEN(fault_for(RENAMEAT2, from));
    int result = NEXT(renameat2)(from_dir, from, to_dir, to, flags);
    if (result == 0) plant_link(from_dir, from);
    return result;
}

int lstat(const char* path, struct stat* info) {
    FAIL_IF_CHOSEN(fault_for(LSTAT, path));
    return NEXT(lstat)(path, info);
}
