// The real CfgLift run in a fresh directory: what it prints, its exit status, and every file
// the directory holds afterwards. Faults are real ones: a file-size limit for a failed write,
// an unprivileged user for a read-only file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/cfglift/config_model.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

const std::string USAGE = "\nUsage: CfgLift <config_file_name>\n"
                          "\n   Eg: CfgLift Karvel\n"
                          "\n Note: The .Cfg extesion must NOT be included\n";
const std::string DONE = "\nDone.\n";
const std::string RENAME_REFUSED = "\nError: Unable to rename Karvel.Cfg to Karvel.Bak";

// The directory with the whole set of files a run starts from and leaves behind.
struct ConfigDir : TempDir {
    void put(const Files& files) const {
        for (const auto& [name, bytes] : files) {
            fs::create_directories((path / name).parent_path());
            std::ofstream(path / name, std::ios::binary) << bytes;
        }
    }
    // Every regular file below the directory with its bytes.
    Files files() const {
        Files found;
        for (const auto& entry : fs::recursive_directory_iterator(path)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            found[fs::relative(entry.path(), path).string()] = {std::istreambuf_iterator<char>(in),
                                                                {}};
        }
        return found;
    }
};

RunResult run_cfglift(const fs::path& dir, const std::vector<std::string>& args,
                      const ChildHook& before_exec = {}) {
    return run_program(program_path("NODETOOLS_CFGLIFT"), args, dir, before_exec);
}

TEST(CfgLift, ConvertsFilesOfEveryLength) {
    // Shorter files read as zero-padded, longer ones by their first 16413 bytes; a file that is
    // already in the new layout is converted again.
    for (std::size_t size : {0, 1, 600, 16412, 16413, 16414, 20531, 40000}) {
        SCOPED_TRACE(size);
        ConfigDir dir;
        std::string old = cfg_model::random_bytes(size, static_cast<unsigned>(size));
        dir.put({{"Karvel.Cfg", old}});
        RunResult run = run_cfglift(dir.path, {"Karvel"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, DONE);
        Files after = dir.files();
        EXPECT_EQ(after.size(), 2u);
        EXPECT_EQ(after["Karvel.Bak"], old);
        EXPECT_EQ(after["Karvel.Cfg"].size(), cfg_model::NEW_SIZE);
        EXPECT_TRUE(after["Karvel.Cfg"] == cfg_model::upgraded(old));
    }
}

TEST(CfgLift, CommandLinesAndNames) {
    const std::string old = cfg_model::random_bytes(cfg_model::OLD_SIZE, 3);
    const std::string lifted = cfg_model::upgraded(old);
    const std::string long_name(200, 'k');
    const std::string over_long_component(300, 'k');
    std::string over_long_path;
    while (over_long_path.size() < 5000)
        over_long_path += "d/";
    over_long_path += "Karvel";
    struct Case {
        const char* what;
        Files before;
        std::vector<std::string> args;
        std::string out;
        int status;
        Files after;
    };
    const Files plain{{"Karvel.Cfg", old}};
    const Case cases[] = {
        {"no argument", plain, {}, USAGE, 1, plain},
        {"--help", plain, {"--help"}, USAGE, 0, plain},
        {"-h", plain, {"-h"}, USAGE, 0, plain},
        {"--version",
         plain,
         {"--version"},
         "CfgLift v1.01 - Karvel Configuration Upgrade\n",
         0,
         plain},
        {"missing file", {}, {"Karvel"}, "Error: Unable to open Karvel.Cfg", 1, {}},
        {"letter case kept", plain, {"karvel"}, "Error: Unable to open karvel.Cfg", 1, plain},
        {"extension given",
         plain,
         {"Karvel.Cfg"},
         "Error: Unable to open Karvel.Cfg.Cfg",
         1,
         plain},
        {"backup exists",
         {{"Karvel.Cfg", old}, {"Karvel.Bak", "older"}},
         {"Karvel"},
         RENAME_REFUSED,
         1,
         {{"Karvel.Cfg", old}, {"Karvel.Bak", "older"}}},
        {"later arguments ignored",
         plain,
         {"Karvel", "Other", "--help"},
         DONE,
         0,
         {{"Karvel.Cfg", lifted}, {"Karvel.Bak", old}}},
        {"name with a path",
         {{"sub/dir/Karvel.Cfg", old}},
         {"sub/dir/Karvel"},
         DONE,
         0,
         {{"sub/dir/Karvel.Cfg", lifted}, {"sub/dir/Karvel.Bak", old}}},
        {"long name",
         {{long_name + ".Cfg", old}},
         {long_name},
         DONE,
         0,
         {{long_name + ".Cfg", lifted}, {long_name + ".Bak", old}}},
        {"component too long for the host",
         plain,
         {over_long_component},
         "Error: Unable to open " + over_long_component + ".Cfg",
         1,
         plain},
        {"path too long for the host",
         plain,
         {over_long_path},
         "Error: Unable to open " + over_long_path + ".Cfg",
         1,
         plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConfigDir dir;
        dir.put(c.before);
        RunResult run = run_cfglift(dir.path, c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_TRUE(dir.files() == c.after);
    }
}

TEST(CfgLift, SecondRunStopsAtTheRename) {
    ConfigDir dir;
    std::string old = cfg_model::random_bytes(cfg_model::OLD_SIZE, 11);
    dir.put({{"Karvel.Cfg", old}});
    ASSERT_EQ(run_cfglift(dir.path, {"Karvel"}).status, 0);
    Files first = dir.files();
    RunResult second = run_cfglift(dir.path, {"Karvel"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, RENAME_REFUSED);
    EXPECT_TRUE(dir.files() == first);
}

TEST(CfgLift, FailedWriteLeavesTheOriginalInPlace) {
    const std::string old = cfg_model::random_bytes(cfg_model::OLD_SIZE, 5);
    // The last limit is the new file's size exactly: the write fits and must succeed.
    for (rlim_t limit : {0ul, 4096ul, 20530ul, 20531ul}) {
        SCOPED_TRACE(limit);
        ConfigDir dir;
        dir.put({{"Karvel.Cfg", old}});
        RunResult run =
            run_cfglift(dir.path, {"Karvel"}, [limit] { return child_limit_file_size(limit); });
        if (limit < cfg_model::NEW_SIZE) {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "\nError: Unable to write Karvel.Cfg");
            EXPECT_TRUE(dir.files() == Files({{"Karvel.Cfg", old}}));
        } else {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, DONE);
            EXPECT_TRUE(dir.files() ==
                        Files({{"Karvel.Cfg", cfg_model::upgraded(old)}, {"Karvel.Bak", old}}));
        }
    }
}

TEST(CfgLift, NewFileKeepsTheOldPermissions) {
    for (mode_t mode : {0600, 0640, 0664}) {
        SCOPED_TRACE(mode);
        ConfigDir dir;
        dir.put({{"Karvel.Cfg", cfg_model::random_bytes(cfg_model::OLD_SIZE, 3)}});
        chmod((dir.path / "Karvel.Cfg").c_str(), mode);
        ASSERT_EQ(run_cfglift(dir.path, {"Karvel"}).status, 0);
        struct stat status;
        ASSERT_EQ(stat((dir.path / "Karvel.Cfg").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode);
    }
}

TEST(CfgLift, ReadOnlyFileIsNotTouched) {
    ConfigDir dir;
    const Files before{{"Karvel.Cfg", cfg_model::random_bytes(cfg_model::OLD_SIZE, 9)}};
    dir.put(before);
    chmod(dir.path.c_str(), 0777);
    chmod((dir.path / "Karvel.Cfg").c_str(), 0444);
    RunResult run = run_program_as_nobody(program_path("NODETOOLS_CFGLIFT"), {"Karvel"}, dir.path);
    if (run.status == RUN_HOOK_REFUSED) GTEST_SKIP() << run.out;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Error: Unable to open Karvel.Cfg");
    EXPECT_TRUE(dir.files() == before);
}

} // namespace
