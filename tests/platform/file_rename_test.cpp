// The no-replace rename, by the kernel's flag and by the link fallback. The fallback is reached
// in a child whose seccomp filter makes the flagged rename fail as a file system without the
// flag would.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include "platform/file_rename.h"
#include "tests/platform/platform_fixture.h"

namespace {

constexpr int NO_FILTER = 99;

bool refuse_renameat2(int error) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K,
                 SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

using FileRename = ScratchDir;

// 0 is the kernel's own flag; the others are the errors that send the rename to the fallback.
const int PATHS[] = {0, ENOSYS, EINVAL, ENOTSUP};

int rename_with(int refusal, const std::string& from, const std::string& to) {
    return run_in_child([&] {
        if (refusal != 0 && !refuse_renameat2(refusal)) return NO_FILTER;
        return file_rename_no_replace(from.c_str(), to.c_str()) == 0 ? 0 : 1;
    });
}

TEST_F(FileRename, MovesToAFreeName) {
    for (int refusal : PATHS) {
        SCOPED_TRACE(refusal);
        put("a.Cfg", "old contents");
        int result = rename_with(refusal, path("a.Cfg"), path("a.Bak"));
        if (result == NO_FILTER) GTEST_SKIP() << "seccomp filters are not available";
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(std::filesystem::exists(path("a.Cfg")));
        EXPECT_EQ(get("a.Bak"), "old contents");
        std::filesystem::remove(path("a.Bak"));
    }
}

TEST_F(FileRename, NeverReplacesATakenName) {
    for (int refusal : PATHS) {
        SCOPED_TRACE(refusal);
        put("a.Cfg", "new");
        put("a.Bak", "backup");
        int result = rename_with(refusal, path("a.Cfg"), path("a.Bak"));
        if (result == NO_FILTER) GTEST_SKIP() << "seccomp filters are not available";
        EXPECT_EQ(result, 1);
        EXPECT_EQ(get("a.Cfg"), "new");
        EXPECT_EQ(get("a.Bak"), "backup");
    }
}

TEST_F(FileRename, MissingSourceFails) {
    for (int refusal : PATHS) {
        SCOPED_TRACE(refusal);
        int result = rename_with(refusal, path("none.Cfg"), path("none.Bak"));
        if (result == NO_FILTER) GTEST_SKIP() << "seccomp filters are not available";
        EXPECT_EQ(result, 1);
        EXPECT_FALSE(std::filesystem::exists(path("none.Bak")));
    }
}

// The fallback cannot link a directory; it must fail rather than leave two names.
TEST_F(FileRename, DirectoryWithoutTheFlagFails) {
    std::filesystem::create_directory(path("d"));
    int result = rename_with(ENOSYS, path("d"), path("e"));
    if (result == NO_FILTER) GTEST_SKIP() << "seccomp filters are not available";
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(std::filesystem::is_directory(path("d")));
    EXPECT_FALSE(std::filesystem::exists(path("e")));
}

} // namespace
