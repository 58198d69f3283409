// Advisory locks on the node database's lock file, Nodes.Lck, beside the database.
//
// Two one-byte ranges of the file are locked, as open-file-description record locks, which
// also meet the classic record locks (fcntl F_SETLK, lockf) of other programs:
// - byte 0, the database: readers hold it shared while they open the files; the compiler
//   holds it exclusively only while it puts a new database in place;
// - byte 1, the writer: the compiler holds it exclusively for its whole run.
// The kernel drops both when the holder exits, however it ends.
#pragma once

enum LockRange : int {
    LOCK_RANGE_DATABASE = 0,
    LOCK_RANGE_WRITER = 1,
};

// Opens the lock file for reading, or for writing and creating it (mode 0666 less the
// umask) when create is set. Returns the handle, or -1 with errno set by the open (ENOENT
// when it does not exist).
int lock_file_open(const char* path, bool create);

// Takes the range, shared or exclusive; waits for it when wait is set, else fails at once
// when another holder has it. Returns 0, or -1.
int lock_file_take(int handle, LockRange range, bool exclusive, bool wait);

// Gives the range back. Returns 0, or -1.
int lock_file_release(int handle, LockRange range);
