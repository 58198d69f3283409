// A fresh directory under the system's temporary folder for one test, its files written and
// read as raw bytes (one at a time or the whole tree), and removed with the object whatever the
// test did to its permissions.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

struct TempDir {
    std::filesystem::path path;

    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "nodetools-test.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
    }
    // A test that took the directory's write bit away would leave its files behind.
    ~TempDir() {
        chmod(path.c_str(), 0700);
        std::filesystem::remove_all(path);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return (path / name).string(); }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path / name, std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(path / name); }

    // Every regular file below the directory, by its relative path, with its bytes.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
            if (entry.is_regular_file()) {
                std::string name = std::filesystem::relative(entry.path(), path).string();
                found[name] = read(name);
            }
        return found;
    }
    void put(const std::map<std::string, std::string>& files) const {
        for (const auto& [name, bytes] : files) {
            std::filesystem::create_directories((path / name).parent_path());
            write(name, bytes);
        }
    }
};
