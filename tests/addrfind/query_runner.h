// Runs the built programs as the end-to-end query tests need them: ListBuild to compile a
// nodelist and a point list into a database, AddrFind in a chosen folder, optionally with
// KARVEL_NODEDB set, standard output and standard error kept apart; and cuts the banner off an
// answer.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

// Compiles the nodelist with zone 2, net 5020, node 1, and adds the point list with -a (a point
// list of its header alone too, which adds nothing).
inline void compile_database(const TempDir& dir, const std::string& nodelist,
                             const std::string& points) {
    dir.write("list.txt", nodelist);
    dir.write("points.txt", points);
    const std::string listbuild = program_path("NODETOOLS_LISTBUILD");
    ASSERT_EQ(run_program(listbuild, {"list.txt", "2", "5020", "1"}, dir.path).status, 0);
    ASSERT_EQ(run_program(listbuild, {"points.txt", "2", "5020", "1", "-a", "--allow-empty"}, dir.path).status, 0);
}

struct Query {
    int status;
    std::string out;
    std::string err;
};

inline Query run_addrfind(const std::vector<std::string>& args, const std::string& folder,
                          const char* variable = nullptr) {
    TempDir errors;
    std::string err_path = errors.file("stderr");
    RunResult run = run_program(program_path("NODETOOLS_ADDRFIND"), args, folder, [&] {
        int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 2) < 0) return false;
        return variable == nullptr || setenv("KARVEL_NODEDB", variable, 1) == 0;
    });
    return {run.status, run.out, errors.read("stderr")};
}

// The answer lines behind the banner, which ends with a blank line after "Compiled:".
inline std::string answers(const std::string& out) {
    size_t compiled = out.find("Compiled: ");
    if (compiled == std::string::npos) return out;
    return out.substr(out.find("\n\n", compiled) + 2);
}

// A suite's database, compiled once from its lists by SetUpTestSuite's call of compile, and
// AddrFind asked in it.
class CompiledDatabase : public ::testing::Test {
  protected:
    static void compile(const std::string& nodelist, const std::string& points) {
        db_ = new TempDir;
        compile_database(*db_, nodelist, points);
    }
    static void TearDownTestSuite() {
        delete db_;
        db_ = nullptr;
    }
    static Query ask(const std::vector<std::string>& args) {
        return run_addrfind(args, db_->path.string());
    }
    static inline TempDir* db_ = nullptr;
};
