// Record locks on open file descriptions: unlike classic record locks they belong to the
// open file, not the process, so closing another handle of the same file never drops them.
#include "platform/file_lock.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Short enough that a reader's moment between two queries is met.
constexpr int32_t RETRY_PAUSE_MS = 20;

int lock_range(int handle, LockRange range, short type, bool wait) {
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = range;
    lock.l_len = 1;
    int result;
    do
        result = fcntl(handle, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock);
    while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : -1;
}

void pause_ms(int32_t milliseconds) {
    struct timespec left = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

} // namespace

int lock_file_open(const char* path, bool create) {
    // O_NONBLOCK: a pipe by that name would hold the open until a writer came.
    int flags = (create ? O_RDWR | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK;
    int handle;
    do
        handle = open(path, flags | O_CLOEXEC, 0666);
    while (handle < 0 && errno == EINTR);
    // The name has no folder part, so ELOOP means the name itself is a link.
    if (handle < 0) return errno == ELOOP || errno == EISDIR ? LOCK_FILE_NOT_REGULAR : -1;
    struct stat info;
    if (fstat(handle, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(handle);
        return LOCK_FILE_NOT_REGULAR;
    }
    return handle;
}

int lock_file_take(int handle, LockRange range, bool exclusive, bool wait) {
    return lock_range(handle, range, exclusive ? F_WRLCK : F_RDLCK, wait);
}

int lock_file_take_within(int handle, LockRange range, int32_t wait_ms, void (*waiting)()) {
    for (int32_t waited = 0;; waited += RETRY_PAUSE_MS) {
        if (lock_range(handle, range, F_WRLCK, false) == 0) return 0;
        if (errno != EAGAIN && errno != EACCES) return -1;
        if (waited >= wait_ms) break;
        if (waited == 0 && waiting != nullptr) waiting();
        pause_ms(RETRY_PAUSE_MS);
    }
    errno = EAGAIN;
    return -1;
}

int lock_file_holder(int handle, LockRange range) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = range;
    lock.l_len = 1;
    if (fcntl(handle, F_OFD_GETLK, &lock) != 0) return -1;
    if (lock.l_type == F_UNLCK) return LOCK_HOLDER_NONE;
    return lock.l_type == F_RDLCK ? LOCK_HOLDER_SHARED : LOCK_HOLDER_EXCLUSIVE;
}

int lock_file_release(int handle, LockRange range) {
    return lock_range(handle, range, F_UNLCK, false);
}
