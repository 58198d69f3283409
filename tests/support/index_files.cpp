// Shared helpers for engine tests; see index_files.h.
#include "tests/support/index_files.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "index/index_int.h"

void IndexFileTest::SetUp() {
    index_engine_reset();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and test name keep the folders of test processes running side by side apart.
    // Parameterized tests have slashes in their names, which would otherwise add directory levels.
    std::string name = "nodetools-" + std::to_string(getpid()) + "-" + info->test_suite_name() +
                       "-" + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    dir = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
}

void IndexFileTest::TearDown() {
    index_engine_reset();
    std::filesystem::remove_all(dir);
}

std::string IndexFileTest::path(const std::string& name) const {
    return (dir / name).string();
}

IndexEntry entry_of(const std::string& key, int32_t record) {
    IndexEntry e;
    // Zeroing first gives padding and the key bytes after the terminator fixed values. The key and
    // its terminator must fit in e.key.
    std::memset(&e, 0, sizeof e);
    e.child = 0x5A5A5A5A;
    e.record = record;
    std::memcpy(e.key, key.data(), key.size());
    e.key[key.size()] = 0;
    return e;
}

std::vector<unsigned char> file_bytes(const std::string& path) {
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>());
}
