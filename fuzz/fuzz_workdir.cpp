// The private working directory of a fuzz target, and the plain file helpers it needs.
#include "fuzz/fuzz_workdir.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Stays empty until the directory has been made, which is how fuzz_enter_private_dir knows that it
// still has to create it.
std::string private_dir;
std::string first_dir;

// Runs from atexit, so an abort skips it and leaves the directory behind. The error code overload
// keeps a failed removal from throwing during exit.
void remove_private_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(private_dir, ignored);
}

[[noreturn]] void setup_failed(const char* what, const std::string& path) {
    std::fprintf(stderr, "fuzz: cannot %s %s\n", what, path.c_str());
    std::abort();
}

} // namespace

void fuzz_enter_private_dir(const char* name) {
    if (private_dir.empty()) {
        first_dir = std::filesystem::current_path();
        std::string pattern = std::string("/tmp/") + name + ".XXXXXX";
        // mkdtemp overwrites the six X characters inside pattern, so afterwards pattern is the
        // real path; private_dir takes it only once that has succeeded.
        if (mkdtemp(pattern.data()) == nullptr) setup_failed("create", pattern);
        private_dir = pattern;
        std::atexit(remove_private_dir);
    }
    if (chdir(private_dir.c_str()) != 0) setup_failed("enter", private_dir);
}

// Needs an earlier fuzz_enter_private_dir, which records first_dir before its first chdir; without
// one the path is empty, chdir fails and the process aborts.
void fuzz_leave_private_dir() {
    if (chdir(first_dir.c_str()) != 0) setup_failed("enter", first_dir);
}

void fuzz_empty_private_dir() {
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(private_dir, error))
        std::filesystem::remove_all(item.path(), error);
    if (error) setup_failed("empty", private_dir);
}

void fuzz_write_file(const char* path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) setup_failed("write", path);
    if (size > 0 && std::fwrite(data, 1, size, f) != size) setup_failed("write", path);
    // Buffered bytes may reach the disk only here, so a failed close counts as a failed write.
    if (std::fclose(f) != 0) setup_failed("write", path);
}

void fuzz_write_file(const char* path, const std::string& bytes) {
    fuzz_write_file(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string fuzz_read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) setup_failed("read", path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::map<std::string, std::string> fuzz_folder_files(const char* folder) {
    std::map<std::string, std::string> files;
    for (const auto& item : std::filesystem::directory_iterator(folder))
        files[item.path().filename().string()] = fuzz_read_file(item.path().c_str());
    return files;
}

void fuzz_close_private_files() {
    // The closing slash keeps out a sibling path that merely begins with the same characters.
    const std::string prefix = private_dir + "/";
    std::vector<int> handles;
    std::error_code error;
    // Each entry here is a link named after a handle number and pointing at the open file: a link
    // 5 to Nodes.Dat in the private directory puts 5 on the list.
    for (const auto& item : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(item.path(), unreadable);
        if (!unreadable && target.compare(0, prefix.size(), prefix) == 0)
            handles.push_back(std::atoi(item.path().filename().c_str()));
    }
    // Closing waits until the walk is over, because the iterator reads this same table of handles
    // through a handle of its own.
    for (int handle : handles)
        close(handle);
}

namespace {
char scratch_file[64];
void remove_scratch_file() {
    std::remove(scratch_file);
}
} // namespace

// The path is built once per process: the first call's name decides it, and later calls get the
// same path whatever name they pass.
const char* fuzz_scratch_file(const char* name) {
    if (!scratch_file[0]) {
        std::snprintf(scratch_file, sizeof scratch_file, "/tmp/%s.%d", name, int(getpid()));
        std::atexit(remove_scratch_file);
    }
    return scratch_file;
}
