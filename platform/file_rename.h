// File-name operations the configuration upgrade needs: a rename that fails rather than
// replace an existing file, and carrying a file's permissions over to its successor.
#pragma once

// Renames from to to. Returns 0, or -1 when to exists or the rename failed.
int file_rename_no_replace(const char* from, const char* to);

// Gives to the permission bits of from. Returns 0, or -1 when either file cannot be reached.
int file_copy_mode(const char* from, const char* to);
