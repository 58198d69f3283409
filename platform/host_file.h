// Unbuffered file access by handle, the host's side of the index engine's I/O, and the modes
// and flushes that let the configuration upgrade replace a file without losing or exposing it.
//
// Reads and writes loop over short transfers and interrupted calls, so a count that still
// differs from the one asked for means a real failure or the end of the file.
#pragma once

#include <cstdint>

// Opens an existing file for reading and writing. Returns the handle, or -1.
int host_open(const char* path);

// From now on, host_open falls back to reading only where writing is refused (permissions, a
// read-only file system): for a program that opens for update but never writes.
void host_open_may_read_only();

// Opens an existing file for reading only; a directory is refused. Returns the handle, or -1.
int host_open_read(const char* path);

// Opens a file for reading and writing, creating it (an ordinary read-write file, subject to
// the umask) or truncating it. Returns the handle, or -1.
int host_create(const char* path);

// Creates a file that must not exist yet, for writing only, with the permission bits mode less
// the umask. Any existing name is refused, a symbolic link too (never followed). Returns the
// handle, or -1.
int host_create_exclusive(const char* path, unsigned mode);

// Creates a file without a name in folder, for reading and writing, that disappears with its
// handle however the program ends. Returns the handle, or -1 with errno EOPNOTSUPP (or
// another reason) where the file system cannot make one.
int host_create_unnamed(const char* folder);

// Positions the handle at offset bytes from the start. Returns the new position, or -1.
int32_t host_seek(int handle, int32_t offset);

// Returns the bytes transferred: fewer than count only at the end of the file; -1 on error.
int32_t host_read(int handle, void* buffer, int32_t count);
int32_t host_write(int handle, const void* buffer, int32_t count);

// The same transfers at offset bytes from the start, leaving the handle's position alone: one
// system call where a seek and a transfer took two. A negative offset gives -1.
int32_t host_read_at(int handle, int32_t offset, void* buffer, int32_t count);
int32_t host_write_at(int handle, int32_t offset, const void* buffer, int32_t count);

// Returns 0, or -1 when the close failed. An interrupted close has still closed the handle.
int host_close(int handle);

// Flushes the file's data and size to the disk. Returns 0, or -1.
int host_sync(int handle);

// Asks the disk to start writing length bytes from offset, without waiting: a hint that lets
// a later host_sync find less to do. A failure shows only at that sync.
void host_start_writeback(int handle, int32_t offset, int32_t length);

// For a file written front to back: once the bytes below end reach a few MiB past *from,
// starts their writeback and moves *from to end. Small files never cost a call.
void host_pace_writeback(int handle, int32_t* from, int32_t end);

// Opens /dev/null on whichever of handles 0, 1 and 2 is closed, so that no file the program
// opens later takes one of them. Returns 0, or -1.
int host_open_standard_handles();

// Whether the open file is longer than the 2 GiB that 32-bit positions reach.
bool host_beyond_32_bits(int handle);

// The length of the open file in bytes, or -1 (also for a file too long for 32 bits, errno
// EFBIG).
int32_t host_length(int handle);

// The permission bits (07777) of the open file, or -1.
int host_mode(int handle);

// Gives the open file exactly the permission bits mode, whatever the umask. Returns 0, or -1.
int host_set_mode(int handle, unsigned mode);

// Flushes the folder that holds path (the current one for a bare name), so that names created
// or renamed there survive a power cut. Returns 0, or -1.
int host_sync_folder(const char* path);
