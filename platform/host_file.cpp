// Unbuffered handle I/O over POSIX descriptors. The loops here are what lets callers treat any
// count that differs from the one asked for as a real failure or the end of the file.
#include "platform/host_file.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int open_retrying(const char* path, int flags) {
    int handle;
    do
        handle = open(path, flags | O_CLOEXEC, 0666);
    while (handle < 0 && errno == EINTR);
    return handle;
}

} // namespace

int host_open(const char* path) {
    return open_retrying(path, O_RDWR);
}

int host_open_read(const char* path) {
    int handle = open_retrying(path, O_RDONLY);
    if (handle < 0) return -1;
    // A directory opens read-only on Linux and fails only at the first read; refuse it here.
    struct stat info;
    if (fstat(handle, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(handle);
        return -1;
    }
    return handle;
}

int host_create(const char* path) {
    return open_retrying(path, O_RDWR | O_CREAT | O_TRUNC);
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
    return close(handle) == 0 ? 0 : -1;
}

int32_t host_length(int handle) {
    struct stat info;
    if (fstat(handle, &info) != 0) return -1;
    if (info.st_size < 0 || info.st_size > INT32_MAX) return -1;
    return static_cast<int32_t>(info.st_size);
}
