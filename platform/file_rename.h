// The file-name operation the configuration upgrade needs: a rename that fails rather than
// replace an existing file.
#pragma once

// Renames from to to. Returns 0, or -1 when to exists or the rename failed.
int file_rename_no_replace(const char* from, const char* to);
