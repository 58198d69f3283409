// Record locks on open file descriptions: unlike classic record locks they belong to the
// open file, not the process, so closing another handle of the same file never drops them.
#include "platform/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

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

} // namespace

int lock_file_open(const char* path, bool create) {
    int flags = create ? O_RDWR | O_CREAT | O_NOFOLLOW : O_RDONLY;
    int handle;
    do
        handle = open(path, flags | O_CLOEXEC, 0666);
    while (handle < 0 && errno == EINTR);
    return handle;
}

int lock_file_take(int handle, LockRange range, bool exclusive, bool wait) {
    return lock_range(handle, range, exclusive ? F_WRLCK : F_RDLCK, wait);
}

int lock_file_release(int handle, LockRange range) {
    return lock_range(handle, range, F_UNLCK, false);
}
