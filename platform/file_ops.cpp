// Whole-file operations over POSIX calls. A copy tries, in turn, a clone of the source's
// blocks, an in-kernel copy and a plain loop of reads and writes, so that it is cheap where
// the file system allows and still works everywhere.
#include "platform/file_ops.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// O_CLOEXEC goes on every handle opened here, so none leaks into a program started by exec; mode
// counts only with O_CREAT.
int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int handle;
    do
        handle = open(path, flags | O_CLOEXEC, mode);
    while (handle < 0 && errno == EINTR);
    return handle;
}

// Each test guards the next from reading past the terminator; names such as ".x" or "..x" are
// ordinary entries and give false.
bool is_dot_entry(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The last resort of copy_contents: it rewinds both files and reads until the source ends, so it
// needs no length.
bool copy_by_loop(int from, int to) {
    if (lseek(from, 0, SEEK_SET) != 0 || lseek(to, 0, SEEK_SET) != 0) return false;
    if (ftruncate(to, 0) != 0) return false;
    // Static, to keep 64 KiB off the stack; two copies must therefore not run through here at
    // once.
    static char buffer[65536];
    for (;;) {
        ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        // A write may take less than asked: of 65536 bytes read, if 40000 go out, the next turn
        // sends the remaining 25536 from buffer + 40000.
        for (ssize_t done = 0; done < got;) {
            ssize_t put = write(to, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            done += put;
        }
    }
}

// Returns 1 copied, 0 not supported here (nothing written), -1 failed.
int copy_in_kernel(int from, int to, off_t length) {
    // With null offsets the kernel advances both handles' own positions, so done only counts what
    // is left to ask for.
    off_t done = 0;
    while (done < length) {
        ssize_t moved = copy_file_range(from, nullptr, to, nullptr,
                                        static_cast<size_t>(length - done), 0);
        if (moved < 0 && errno == EINTR) continue;
        // Falling back is allowed only while nothing has moved; the same error after a partial
        // copy is a failure.
        if (moved < 0 && done == 0 &&
            (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
            return 0;
        // Zero here means the source ended before the length fstat gave, which fails instead of
        // passing a short copy as whole.
        if (moved <= 0) return -1;
        done += moved;
    }
    return 1;
}

bool copy_contents(int from, int to, off_t length) {
    // A clone shares all the blocks at once; whatever reason it is refused for, the next method is
    // tried.
    if (ioctl(to, FICLONE, from) == 0) return true;
    int copied = copy_in_kernel(from, to, length);
    // Only 0 goes on to the loop; 1 and -1 are final.
    if (copied != 0) return copied > 0;
    return copy_by_loop(from, to);
}

} // namespace

bool file_exists(const char* path) {
    struct stat info;
    return lstat(path, &info) == 0;
}

int file_look(const char* path, FileFacts* facts) {
    struct stat info;
    if (lstat(path, &info) != 0) return errno == ENOENT ? 0 : -1;
    if (facts != nullptr) {
        facts->kind = S_ISREG(info.st_mode)   ? FILE_KIND_REGULAR
                      : S_ISDIR(info.st_mode) ? FILE_KIND_FOLDER
                      : S_ISLNK(info.st_mode) ? FILE_KIND_LINK
                                              : FILE_KIND_OTHER;
        facts->owner = static_cast<uint32_t>(info.st_uid);
        // The mask drops the file type and keeps setuid, setgid and sticky: 0100644 becomes 0644.
        facts->permissions = static_cast<uint32_t>(info.st_mode & 07777);
    }
    return 1;
}

uint32_t process_user() {
    return static_cast<uint32_t>(geteuid());
}

bool file_is_folder(const char* path) {
    struct stat info;
    return lstat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool file_is_regular(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

int64_t file_modified(const char* path) {
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return static_cast<int64_t>(info.st_mtime);
}

int64_t file_size(const char* path) {
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return static_cast<int64_t>(info.st_size);
}

// The name passed to visit lives in the directory stream, so visit must copy what it wants to
// keep. A stop asked for by visit still returns 0.
int dir_each(const char* path, bool (*visit)(void* context, const char* name), void* context) {
    DIR* folder = opendir(path);
    if (folder == nullptr) return -1;
    while (struct dirent* entry = readdir(folder)) {
        if (is_dot_entry(entry->d_name)) continue;
        if (!visit(context, entry->d_name)) break;
    }
    closedir(folder);
    return 0;
}

int dir_enter(const char* path) {
    return chdir(path) == 0 ? 0 : -1;
}

// The caller owns the handle: dir_return does not close it.
int dir_hold_current() {
    return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int dir_return(int handle) {
    return fchdir(handle) == 0 ? 0 : -1;
}

int dir_make_private(const char* path) {
    return mkdir(path, 0700) == 0 ? 0 : -1;
}

int dir_remove_flat(const char* path) {
    struct stat info;
    if (lstat(path, &info) != 0) return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(info.st_mode)) return unlink(path) == 0 ? 0 : -1;
    // Should the name become a link after the lstat, O_NOFOLLOW makes this open fail rather than
    // empty the link's target.
    int handle = open_retrying(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (handle < 0) return -1;
    // Once this succeeds the stream owns the handle and closedir closes it; only on failure is it
    // closed by hand.
    DIR* folder = fdopendir(handle);
    if (folder == nullptr) {
        close(handle);
        return -1;
    }
    bool ok = true;
    while (struct dirent* entry = readdir(folder)) {
        if (is_dot_entry(entry->d_name)) continue;
        // With flags 0 a subfolder is refused: the remaining entries are still removed, but the
        // folder stays and the result is -1.
        if (unlinkat(handle, entry->d_name, 0) != 0) ok = false;
    }
    closedir(folder);
    return ok && rmdir(path) == 0 ? 0 : -1;
}

int file_copy_new(const char* from, const char* to) {
    int source = open_retrying(from, O_RDONLY);
    if (source < 0) return errno == ENOENT ? 1 : -1;
    struct stat info;
    if (fstat(source, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(source);
        return -1;
    }
    // O_EXCL refuses a taken name, and that return comes before the unlink below, so a file
    // already there is never removed.
    int target = open_retrying(to, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, info.st_mode & 07777);
    if (target < 0) {
        close(source);
        return -1;
    }
    // The umask may have taken bits away at the create.
    bool ok = fchmod(target, info.st_mode & 07777) == 0 && copy_contents(source, target, info.st_size);
    close(source);
    // Some file systems report a failed write only at close. After EINTR Linux has already
    // released the handle, so it is not closed again.
    if (close(target) != 0 && errno != EINTR) ok = false;
    if (!ok) unlink(to);
    return ok ? 0 : -1;
}

int file_match_attributes(const char* model, const char* path) {
    struct stat info;
    if (stat(model, &info) != 0) return errno == ENOENT ? 1 : -1;
    // Only a privileged user may give a file away; anyone else keeps it, which is no loss.
    if (chown(path, info.st_uid, info.st_gid) != 0 && errno != EPERM) return -1;
    // The mode is set after the owner because chown can clear the setuid and setgid bits.
    return chmod(path, info.st_mode & 07777) == 0 ? 0 : -1;
}

int file_link(const char* from, const char* to) {
    if (linkat(AT_FDCWD, from, AT_FDCWD, to, 0) == 0) return 0;
    return errno == ENOENT ? 1 : -1;
}

int file_replace(const char* from, const char* to) {
    // Both names must be on the same file system; rename does not copy across them.
    return std::rename(from, to) == 0 ? 0 : -1;
}

void file_start_writeback(const char* path) {
    int handle = open_retrying(path, O_RDONLY);
    if (handle < 0) return;
    // Offset 0 with length 0 means the whole file. Metadata is not written, so file_sync is still
    // needed.
    sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE);
    close(handle);
}

int file_sync(const char* path) {
    int handle = open_retrying(path, O_RDONLY);
    if (handle < 0) return -1;
    // EINVAL: the file system keeps nothing to flush for this kind of file; nothing is lost.
    bool ok = fsync(handle) == 0 || errno == EINVAL;
    if (close(handle) != 0 && errno != EINTR) ok = false;
    return ok ? 0 : -1;
}

int file_create_unique(char* path) {
    constexpr char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int SUFFIX = 6;
    constexpr int TRIES = 100;
    size_t length = std::strlen(path);
    // The length is tested first, so a short path never makes strcmp read before its start.
    if (length < SUFFIX || std::strcmp(path + length - SUFFIX, "XXXXXX") != 0) {
        errno = EINVAL;
        return -1;
    }
    // Runs started in the same second by the same scheduler still differ in their process id
    // and their clock's nanoseconds.
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t state = static_cast<uint64_t>(getpid()) << 32 ^ static_cast<uint64_t>(now.tv_nsec) ^
                     static_cast<uint64_t>(now.tv_sec) << 20;
    for (int attempt = 0; attempt < TRIES; ++attempt) {
        // splitmix64: a different name on every try from any starting state.
        state += 0x9e3779b97f4a7c15ULL;
        uint64_t bits = state;
        bits = (bits ^ (bits >> 30)) * 0xbf58476d1ce4e5b9ULL;
        bits = (bits ^ (bits >> 27)) * 0x94d049bb133111ebULL;
        bits ^= bits >> 31;
        // The 62 characters, terminator excluded, act as base-62 digits, lowest first: bits of 64
        // would give C (64 % 62 = 2), B (64 / 62 = 1), then AAAA.
        for (int i = 0; i < SUFFIX; ++i, bits /= sizeof LETTERS - 1)
            path[length - SUFFIX + i] = LETTERS[bits % (sizeof LETTERS - 1)];
        int handle = open_retrying(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        // Only a taken name is worth another try; any other error returns -1 at once, and 100
        // taken names end with errno EEXIST.
        if (handle >= 0 || errno != EEXIST) return handle;
    }
    return -1;
}
