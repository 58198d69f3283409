// Whole-file operations by name for putting files safely in place: a private folder to build
// in, exclusive copies, second names, replacement by rename, and flushes to the disk; and the
// folder listing and modification times that finding the newest of a week's files needs.
#pragma once

#include <cstdint>

// Whether something (of any kind, a dangling link too) has that name; a failure to tell
// counts as no.
bool file_exists(const char* path);

enum FileKind : int {
    FILE_KIND_REGULAR,
    FILE_KIND_FOLDER,
    FILE_KIND_LINK,
    FILE_KIND_OTHER,
};

// What has the name, a link itself and not its target.
struct FileFacts {
    FileKind kind;
    uint32_t owner;       // the user id
    uint32_t permissions; // the mode's low twelve bits
};

// Looks at the name, filling facts when it is not null. Returns 1 when something has the name,
// 0 when nothing has (ENOENT only), or -1 when the system cannot tell (errno says why).
int file_look(const char* path, FileFacts* facts);

// The user id the process acts as, the owner of what it creates.
uint32_t process_user();

// Whether the name is a folder (not a link to one).
bool file_is_folder(const char* path);

// Whether the name is a regular file (a link followed): not a pipe, a device or a folder.
bool file_is_regular(const char* path);

// The modification time of a regular file (a link followed), in seconds since 1970, or -1
// for anything else or a failure.
int64_t file_modified(const char* path);
// The length of a regular file (a link followed) in bytes, or -1 as file_modified.
int64_t file_size(const char* path);

// Calls visit with every name in the folder but "." and "..", in no set order, until it
// returns false. Returns 0, or -1 when the folder cannot be read.
int dir_each(const char* path, bool (*visit)(void* context, const char* name), void* context);

// Makes the folder the current one, where relative names are found. Returns 0, or -1.
int dir_enter(const char* path);

// A handle on the current folder, to come back to with dir_return after dir_enter has left it
// (a relative name after it would be found from the wrong place otherwise). Returns -1 on
// failure.
int dir_hold_current();
// Makes the held folder the current one again. Returns 0, or -1.
int dir_return(int handle);

// Creates the folder, readable and writable by its owner only; fails when the name is taken.
// Returns 0, or -1.
int dir_make_private(const char* path);

// Removes every entry of the folder that is not itself a folder, then the folder; a symbolic
// link by that name is removed, never followed. Returns 0 (also when nothing has the name),
// or -1.
int dir_remove_flat(const char* path);

// Copies from into a new file to, created exclusively (never through a link) with from's
// permission bits, sharing the data blocks where the file system can. Returns 0, 1 when from
// does not exist, or -1 (to is then removed again).
int file_copy_new(const char* from, const char* to);

// Gives path the owner (where the user may), group and permission bits of model. Returns 0,
// 1 when model does not exist, or -1.
int file_match_attributes(const char* model, const char* path);

// Gives the file from a second name, to, which must be free (a symbolic link gets one itself,
// never its target). Returns 0, 1 when from does not exist, or -1.
int file_link(const char* from, const char* to);

// Renames from over to, which is replaced in one step. Returns 0, or -1.
int file_replace(const char* from, const char* to);

// Starts writing the file's data to the disk and does not wait, so that the file_sync calls of
// several files that follow overlap their writes. A failure is left for file_sync to report.
void file_start_writeback(const char* path);

// Flushes the file or folder and what the system holds of it to the disk. Returns 0, or -1.
int file_sync(const char* path);

// Creates a new file for reading and writing under a name no one else has: the six X's that end
// path are replaced by letters and digits until a free name is found. The file is created
// exclusively, never through a symbolic link, with the permission bits an ordinary new file
// gets under the umask. Returns the handle, with path naming the file, or -1.
int file_create_unique(char* path);
