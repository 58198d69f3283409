// The rename that never replaces: the kernel's no-replace rename where the file system offers
// it, else a hard link and an unlink, where the link itself refuses a name that is taken.
#include "platform/file_rename.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A link followed by an unlink is not atomic: a crash between them leaves both names, which
// still loses nothing.
int rename_by_link(const char* from, const char* to) {
    if (linkat(AT_FDCWD, from, AT_FDCWD, to, 0) != 0) return -1;
    if (unlink(from) != 0) {
        unlink(to);
        return -1;
    }
    return 0;
}

} // namespace

int file_rename_no_replace(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return rename_by_link(from, to);
    return -1;
}
