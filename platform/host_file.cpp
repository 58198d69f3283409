// Unbuffered handle I/O over POSIX descriptors, with the modes and flushes a careful rewrite of a
// file needs. The loops here are what lets callers treat any count that differs from the one
// asked for as a real failure or the end of the file.
#include "platform/host_file.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int open_retrying(const char* path, int flags, mode_t mode = 0666) {
    int handle;
    do
        handle = open(path, flags | O_CLOEXEC, mode);
    while (handle < 0 && errno == EINTR);
    return handle;
}

} // namespace

static bool read_only_fallback = false;

void host_open_may_read_only() {
    read_only_fallback = true;
}

int host_open(const char* path) {
    int handle = open_retrying(path, O_RDWR);
    if (handle < 0 && read_only_fallback && (errno == EACCES || errno == EPERM || errno == EROFS))
        handle = open_retrying(path, O_RDONLY);
    return handle;
}

int host_open_read(const char* path) {
    int handle = open_retrying(path, O_RDONLY);
    if (handle < 0) return -1;
    // A directory opens read-only on Linux and fails only at the first read; refuse it here.
    struct stat info;
    if (fstat(handle, &info) != 0 || S_ISDIR(info.st_mode)) {
        int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        close(handle);
        errno = error;
        return -1;
    }
    return handle;
}

int host_create(const char* path) {
    return open_retrying(path, O_RDWR | O_CREAT | O_TRUNC);
}

int host_create_exclusive(const char* path, unsigned mode) {
    return open_retrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode & 07777);
}

int host_create_unnamed(const char* folder) {
    return open_retrying(folder, O_RDWR | O_TMPFILE, 0600);
}

int32_t host_seek(int handle, int32_t offset) {
    if (offset < 0) return -1;
    off_t position = lseek(handle, offset, SEEK_SET);
    return position == offset ? offset : -1;
}

namespace {

// The loops take an offset for positioned transfers, or AT_POSITION to move the handle's own.
constexpr off_t AT_POSITION = -1;

ssize_t transfer_read(int handle, off_t offset, unsigned char* bytes, size_t count) {
    return offset == AT_POSITION ? read(handle, bytes, count) : pread(handle, bytes, count, offset);
}

ssize_t transfer_write(int handle, off_t offset, const unsigned char* bytes, size_t count) {
    return offset == AT_POSITION ? write(handle, bytes, count)
                                 : pwrite(handle, bytes, count, offset);
}

off_t advanced(off_t offset, int32_t done) {
    return offset == AT_POSITION ? AT_POSITION : offset + done;
}

int32_t read_loop(int handle, off_t offset, void* buffer, int32_t count) {
    if (count < 0) return -1;
    auto* bytes = static_cast<unsigned char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        ssize_t got = transfer_read(handle, advanced(offset, done), bytes + done,
                                    static_cast<size_t>(count - done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += static_cast<int32_t>(got);
    }
    return done;
}

int32_t write_loop(int handle, off_t offset, const void* buffer, int32_t count) {
    if (count < 0) return -1;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        ssize_t put = transfer_write(handle, advanced(offset, done), bytes + done,
                                     static_cast<size_t>(count - done));
        if (put < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // A write that moves nothing would loop for ever; the device is not taking data.
        if (put == 0) return -1;
        done += static_cast<int32_t>(put);
    }
    return done;
}

} // namespace

int32_t host_read(int handle, void* buffer, int32_t count) {
    return read_loop(handle, AT_POSITION, buffer, count);
}

int32_t host_write(int handle, const void* buffer, int32_t count) {
    return write_loop(handle, AT_POSITION, buffer, count);
}

int32_t host_read_at(int handle, int32_t offset, void* buffer, int32_t count) {
    return offset < 0 ? -1 : read_loop(handle, offset, buffer, count);
}

int32_t host_write_at(int handle, int32_t offset, const void* buffer, int32_t count) {
    return offset < 0 ? -1 : write_loop(handle, offset, buffer, count);
}

int host_close(int handle) {
    // Linux frees the descriptor even when close is interrupted; retrying could close a
    // handle another thread has just been given.
    return close(handle) == 0 || errno == EINTR ? 0 : -1;
}

int host_sync(int handle) {
    int result;
    do
        result = fsync(handle);
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : -1;
}

void host_start_writeback(int handle, int32_t offset, int32_t length) {
    if (offset < 0 || length <= 0) return;
    sync_file_range(handle, offset, length, SYNC_FILE_RANGE_WRITE);
}

void host_pace_writeback(int handle, int32_t* from, int32_t end) {
    // Large enough that the calls stay few, small enough that the disk keeps pace with the run.
    constexpr int32_t STEP = 2 << 20;
    if (end - *from < STEP) return;
    host_start_writeback(handle, *from, end - *from);
    *from = end;
}

int host_open_standard_handles() {
    for (int handle = 0; handle <= 2; ++handle) {
        if (fcntl(handle, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is the one just found closed.
        int opened = open("/dev/null", O_RDWR);
        if (opened != handle) {
            if (opened >= 0) close(opened);
            return -1;
        }
    }
    return 0;
}

bool host_beyond_32_bits(int handle) {
    struct stat info;
    return fstat(handle, &info) == 0 && info.st_size > INT32_MAX;
}

int32_t host_length(int handle) {
    struct stat info;
    if (fstat(handle, &info) != 0) return -1;
    if (info.st_size < 0 || info.st_size > INT32_MAX) {
        // Without it a caller's message would give the reason of whatever failed last.
        errno = EFBIG;
        return -1;
    }
    return static_cast<int32_t>(info.st_size);
}

int host_mode(int handle) {
    struct stat info;
    if (fstat(handle, &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 07777);
}

int host_set_mode(int handle, unsigned mode) {
    return fchmod(handle, mode & 07777) == 0 ? 0 : -1;
}

int host_sync_folder(const char* path) {
    char folder[PATH_MAX] = ".";
    if (const char* slash = std::strrchr(path, '/')) {
        std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
        if (length >= sizeof folder) return -1;
        std::memcpy(folder, path, length);
        folder[length] = '\0';
    }
    int handle = open_retrying(folder, O_RDONLY | O_DIRECTORY);
    if (handle < 0) return -1;
    // A file system that keeps nothing to flush for a folder answers EINVAL: nothing is lost.
    bool synced = fsync(handle) == 0 || errno == EINVAL;
    close(handle);
    return synced ? 0 : -1;
}
