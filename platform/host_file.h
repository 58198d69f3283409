// Unbuffered file access by handle, the host's side of the index engine's I/O.
//
// Reads and writes loop over short transfers and interrupted calls, so a count that still
// differs from the one asked for means a real failure or the end of the file.
#pragma once

#include <cstdint>

// Opens an existing file for reading and writing. Returns the handle, or -1.
int host_open(const char* path);

// Opens an existing file for reading only; a directory is refused. Returns the handle, or -1.
int host_open_read(const char* path);

// Opens a file for reading and writing, creating it (an ordinary read-write file, subject to
// the umask) or truncating it. Returns the handle, or -1.
int host_create(const char* path);

// Positions the handle at offset bytes from the start. Returns the new position, or -1.
int32_t host_seek(int handle, int32_t offset);

// Returns the bytes transferred: fewer than count only at the end of the file; -1 on error.
int32_t host_read(int handle, void* buffer, int32_t count);
int32_t host_write(int handle, const void* buffer, int32_t count);

// The same transfers at offset bytes from the start, leaving the handle's position alone: one
// system call where a seek and a transfer took two. A negative offset gives -1.
int32_t host_read_at(int handle, int32_t offset, void* buffer, int32_t count);
int32_t host_write_at(int handle, int32_t offset, const void* buffer, int32_t count);

// Returns 0, or -1 when the close failed.
int host_close(int handle);

// The length of the open file in bytes, or -1 (also for a file too long for 32 bits).
int32_t host_length(int handle);
