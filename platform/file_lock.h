// Advisory locks on the node database's lock file, Nodes.Lck, beside the database.
//
// Two one-byte ranges of the file are locked, as open-file-description record locks, which
// also meet the classic record locks (fcntl F_SETLK, lockf) of other programs:
// - byte 0, the database: readers hold it shared while they open the files; the compiler
//   holds it exclusively only while it puts a new database in place;
// - byte 1, the writer: the compiler holds it exclusively for its whole run.
// The kernel drops both when the holder exits, however it ends. Anyone who may read the file
// may hold a range shared, so a holder is not always one of these programs.
#pragma once

#include <cstdint>

enum LockRange : int {
    LOCK_RANGE_DATABASE = 0,
    LOCK_RANGE_WRITER = 1,
};

// lock_file_open's answer for a name that is not a regular file: a symbolic link (never
// followed), a pipe, a device or a folder.
constexpr int LOCK_FILE_NOT_REGULAR = -2;

// Opens the lock file for reading, or for writing and creating it (mode 0666 less the
// umask) when create is set; the open never waits, as it would for a pipe. Returns the handle,
// LOCK_FILE_NOT_REGULAR, or -1 with errno set by the open (ENOENT when it does not exist, or
// when the folder cannot hold a new file).
int lock_file_open(const char* path, bool create);

// Takes the range, shared or exclusive; waits for it when wait is set, else fails at once
// when another holder has it. Returns 0, or -1.
int lock_file_take(int handle, LockRange range, bool exclusive, bool wait);

// Takes the range exclusively, trying again for up to wait_ms milliseconds while others hold
// it; waiting, when not null, is called once before the first pause. Returns 0, or -1 (errno
// EAGAIN when the range stayed held).
int lock_file_take_within(int handle, LockRange range, int32_t wait_ms, void (*waiting)());

enum LockHolder : int {
    LOCK_HOLDER_NONE,
    LOCK_HOLDER_SHARED,    // a read lock, which a program that may only read can take
    LOCK_HOLDER_EXCLUSIVE, // a write lock, which needs the file open for writing
};

// What another holder has of the range, as seen now; -1 when the system cannot say.
int lock_file_holder(int handle, LockRange range);

// Gives the range back. Returns 0, or -1.
int lock_file_release(int handle, LockRange range);
