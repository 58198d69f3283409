// The fuzz targets' private working directory: the programs read and write their files in the
// current directory, so each input runs inside a directory of the target's own under /tmp,
// removed at exit, and gets back the handles a run left open when it was cut short. Between
// inputs the first directory is current again: libFuzzer names its files relative to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// Makes /tmp/NAME.XXXXXX the current directory, creating it on the first call.
void fuzz_enter_private_dir(const char* name);
void fuzz_leave_private_dir();
// Removes everything in the private directory, which must be the current one.
void fuzz_empty_private_dir();

void fuzz_write_file(const char* path, const uint8_t* data, size_t size);
void fuzz_write_file(const char* path, const std::string& bytes);
std::string fuzz_read_file(const char* path);
// Every file directly in the folder, by name, with its bytes.
std::map<std::string, std::string> fuzz_folder_files(const char* folder);

// Closes every open handle on a file of the private directory.
void fuzz_close_private_files();

// The path /tmp/NAME.PID of this process's scratch file, removed at a normal exit (an abort
// keeps it for a look).
const char* fuzz_scratch_file(const char* name);
