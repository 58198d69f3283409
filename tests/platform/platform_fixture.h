// Scratch files for the host layer's tests: a fresh directory per test, raw bytes in and out,
// and a forked child for cases that need their own limits or identity.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

class ScratchDir : public ::testing::Test {
  protected:
    std::string path(const char* name) const { return dir_.file(name); }
    void put(const char* name, const std::string& bytes) const { dir_.write(name, bytes); }
    std::string get(const char* name) const { return dir_.read(name); }

    TempDir dir_;
};

// Runs body in a forked child and returns its exit status, or -1 if it did not exit normally.
inline int run_in_child(const std::function<int()>& body) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
