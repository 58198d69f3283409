#include "platform/host_file.h"

#include "platform_fixture.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/time.h>
#include <vector>

namespace {

using HostFile = ScratchDir;

TEST_F(HostFile, ReadOfAShortFileReturnsTheShortCount) {
    put("short.bin", std::string("0123456789"));
    int handle = host_open(path("short.bin").c_str());
    ASSERT_GT(handle, 0);
    EXPECT_EQ(host_length(handle), 10);
    char buffer[64] = {};
    EXPECT_EQ(host_seek(handle, 4), 4);
    EXPECT_EQ(host_read(handle, buffer, sizeof buffer), 6);
    EXPECT_STREQ(buffer, "456789");
    EXPECT_EQ(host_read(handle, buffer, sizeof buffer), 0);
    EXPECT_EQ(host_seek(handle, -1), -1);
    EXPECT_EQ(host_close(handle), 0);
}

TEST_F(HostFile, CreateTruncatesAndHonoursTheUmask) {
    put("f.bin", "old contents");
    mode_t saved = umask(022);
    int handle = host_create(path("f.bin").c_str());
    int fresh = host_create(path("new.bin").c_str());
    umask(saved);
    ASSERT_GT(handle, 0);
    ASSERT_GT(fresh, 0);
    EXPECT_EQ(host_length(handle), 0);
    EXPECT_EQ(host_write(handle, "abc", 3), 3);
    EXPECT_EQ(host_seek(handle, 1), 1);
    char buffer[4] = {};
    EXPECT_EQ(host_read(handle, buffer, 2), 2);
    EXPECT_STREQ(buffer, "bc");
    EXPECT_EQ(host_close(handle), 0);
    EXPECT_EQ(host_close(fresh), 0);
    struct stat info;
    ASSERT_EQ(stat(path("new.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(get("f.bin"), "abc");
}

TEST_F(HostFile, PositionedTransfersLeaveThePositionAlone) {
    put("at.bin", "0123456789");
    int handle = host_open(path("at.bin").c_str());
    ASSERT_GT(handle, 0);
    ASSERT_EQ(host_seek(handle, 2), 2);
    char buffer[16] = {};
    EXPECT_EQ(host_read_at(handle, 6, buffer, sizeof buffer), 4) << "short at the end";
    EXPECT_STREQ(buffer, "6789");
    // Past the end: the gap reads back as zero bytes.
    EXPECT_EQ(host_write_at(handle, 12, "xy", 2), 2);
    EXPECT_EQ(host_write_at(handle, 0, "A", 1), 1);
    EXPECT_EQ(host_read_at(handle, 0, buffer, 0), 0);
    EXPECT_EQ(host_read_at(handle, -1, buffer, 1), -1);
    EXPECT_EQ(host_write_at(handle, -1, "z", 1), -1);
    std::memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(host_read(handle, buffer, 3), 3) << "the position is still 2";
    EXPECT_STREQ(buffer, "234");
    EXPECT_EQ(host_close(handle), 0);
    EXPECT_EQ(get("at.bin"), std::string("A123456789\0\0xy", 14));

    int full = host_open("/dev/full");
    if (full > 0) {
        EXPECT_EQ(host_write_at(full, 0, "x", 1), -1);
        host_close(full);
    }
}

TEST_F(HostFile, FailuresGiveMinusOne) {
    EXPECT_EQ(host_open(path("missing").c_str()), -1);
    EXPECT_EQ(host_open_read(path("missing").c_str()), -1);
    EXPECT_EQ(host_open(dir_.path.c_str()), -1);
    EXPECT_EQ(host_open_read(dir_.path.c_str()), -1);
    EXPECT_EQ(host_create(path("no/such/dir").c_str()), -1);

    int full = host_open("/dev/full");
    if (full > 0) {
        EXPECT_EQ(host_write(full, "x", 1), -1);
        host_close(full);
    }

    // A sparse file past 2 GiB has a length that no 32-bit offset can hold.
    int handle = host_create(path("huge.bin").c_str());
    ASSERT_GT(handle, 0);
    ASSERT_EQ(ftruncate(handle, off_t{3} << 30), 0);
    errno = 0;
    EXPECT_EQ(host_length(handle), -1);
    EXPECT_EQ(errno, EFBIG) << "a reason for the message";
    EXPECT_EQ(host_close(handle), 0);
    EXPECT_EQ(host_length(handle), -1) << "a closed handle";
}

// Any name that is taken is refused, a link above all: what it points to, or would create, stays
// as it was. A fresh file gets the exact mode set through its handle.
TEST_F(HostFile, ExclusiveCreateRefusesEveryTakenName) {
    put("taken", "kept");
    ASSERT_EQ(symlink(path("taken").c_str(), path("link").c_str()), 0);
    ASSERT_EQ(symlink(path("made").c_str(), path("dangling").c_str()), 0);
    for (const char* name : {"taken", "link", "dangling"}) {
        EXPECT_EQ(host_create_exclusive(path(name).c_str(), 0600), -1) << name;
    }
    EXPECT_EQ(get("taken"), "kept");
    EXPECT_FALSE(dir_.exists("made"));

    mode_t saved = umask(0777);
    int handle = host_create_exclusive(path("fresh").c_str(), 0640);
    umask(saved);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(host_mode(handle), 0);
    EXPECT_EQ(host_set_mode(handle, 0640), 0);
    EXPECT_EQ(host_mode(handle), 0640);
    EXPECT_EQ(host_write(handle, "abc", 3), 3);
    EXPECT_EQ(host_sync(handle), 0);
    EXPECT_EQ(host_close(handle), 0);
    EXPECT_EQ(get("fresh"), "abc");
    EXPECT_EQ(host_mode(handle), -1) << "a closed handle";
}

TEST_F(HostFile, SyncFolderFindsTheFolderOfAName) {
    std::filesystem::create_directory(path("sub"));
    put("plain", "");
    EXPECT_EQ(host_sync_folder("bare.Cfg"), 0);
    EXPECT_EQ(host_sync_folder(path("sub/x.Cfg").c_str()), 0);
    EXPECT_EQ(host_sync_folder("/x.Cfg"), 0);
    EXPECT_EQ(host_sync_folder(path("missing/x.Cfg").c_str()), -1);
    EXPECT_EQ(host_sync_folder(path("plain/x.Cfg").c_str()), -1) << "not a folder";
}

void on_alarm(int) {}

void start_ticks() {
    itimerval tick = {{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &tick, nullptr);
}

// A pipe hands data over in pieces, and a timer without SA_RESTART interrupts the calls while
// they wait: the layer must deliver whole counts all the same.
TEST(HostFileTransfer, LoopsOverShortTransfersAndInterrupts) {
    constexpr int32_t SIZE = 1 << 20;
    std::vector<unsigned char> data(SIZE);
    for (int32_t i = 0; i < SIZE; ++i)
        data[i] = static_cast<unsigned char>(i * 7 + i / 251);

    struct sigaction action = {};
    action.sa_handler = on_alarm;
    struct sigaction previous;
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);

    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // Echo in small, slow pieces so the parent's calls see partial transfers.
        close(to_child[1]);
        close(from_child[0]);
        // Late start: the parent's write waits on a full pipe long enough to be interrupted.
        usleep(20000);
        unsigned char piece[3000];
        ssize_t got;
        while ((got = read(to_child[0], piece, sizeof piece)) != 0) {
            if (got < 0) {
                if (errno == EINTR) continue;
                _exit(2);
            }
            if (host_write(from_child[1], piece, static_cast<int32_t>(got)) != got) _exit(3);
            usleep(50);
        }
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    close(to_child[0]);
    close(from_child[1]);

    // The pipe holds far less than SIZE, so the writer blocks until the child has echoed most
    // of it; a second process reads the echo meanwhile to keep both pipes moving.
    pid_t reader = fork();
    if (reader == 0) {
        close(to_child[1]);
        start_ticks();
        std::vector<unsigned char> back(SIZE);
        int32_t got = host_read(from_child[0], back.data(), SIZE);
        _exit(got == SIZE && back == data ? 0 : 1);
    }
    close(from_child[0]);
    start_ticks();
    EXPECT_EQ(host_write(to_child[1], data.data(), SIZE), SIZE);
    close(to_child[1]);

    int status = 0;
    waitpid(reader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "read back wrong";
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "echo failed";

    itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
}

} // namespace
