// The real CfgLift run in a fresh directory: what it prints, its exit status, and every file
// the directory holds afterwards. Some faults are real ones (a file-size limit for a failed
// write, an unprivileged user for a read-only file, the umask); the rest come from a preloaded
// library that fails a chosen host call or plants a symbolic link after the rename.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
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
const std::string READ_FAILED = "\nError: Unable to read Karvel.Cfg";
const std::string CREATE_FAILED = "Error: Unable to create Karvel.Cfg";
const std::string WRITE_FAILED = "\nError: Unable to write Karvel.Cfg";

RunResult run_cfglift(const fs::path& dir, const std::vector<std::string>& args,
                      const ChildHook& before_exec = {}) {
    return run_program(program_path("NODETOOLS_CFGLIFT"), args, dir, before_exec);
}

mode_t mode_of(const fs::path& file) {
    struct stat status;
    return stat(file.c_str(), &status) == 0 ? status.st_mode & 07777 : ~mode_t{0};
}

// A child step that preloads the fault library with the faults and a link to plant.
ChildHook with_faults(const std::string& faults, const std::string& link_target = {}) {
    return [=] {
        return child_preload(NODETOOLS_FAULT_SHIM) &&
               setenv("NODETOOLS_FAULT", faults.c_str(), 1) == 0 &&
               (link_target.empty() ||
                setenv("NODETOOLS_FAULT_PLANT_LINK", link_target.c_str(), 1) == 0);
    };
}

std::string fault(const char* call, int at, int error) {
    return std::string(call) + ":" + std::to_string(at) + ":" + std::to_string(error);
}

TEST(CfgLift, ConvertsFilesOfEveryLength) {
    // Shorter files read as zero-padded, longer ones by their first 16413 bytes; only the new
    // layout's exact length is refused.
    for (std::size_t size : {0, 1, 600, 16412, 16413, 16414, 20530, 20532, 40000}) {
        SCOPED_TRACE(size);
        TempDir dir;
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
         DONE,
         0,
         {{"Karvel.Cfg", lifted}, {"Karvel.Bak", old}}},
        {"extension in the file's own letter case",
         {{"sub/karvel.cfg", old}},
         {"sub/karvel.cfg"},
         DONE,
         0,
         {{"sub/karvel.cfg", lifted}, {"sub/karvel.Bak", old}}},
        {"only an extension is no name", plain, {".Cfg"}, "Error: Unable to open .Cfg.Cfg", 1,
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
        TempDir dir;
        dir.put(c.before);
        RunResult run = run_cfglift(dir.path, c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_TRUE(dir.files() == c.after);
    }
}

// The converted file is refused by its length, and again once its backup is cleaned away.
TEST(CfgLift, SecondRunChangesNothing) {
    TempDir dir;
    std::string old = cfg_model::random_bytes(cfg_model::OLD_SIZE, 11);
    dir.put({{"Karvel.Cfg", old}});
    ASSERT_EQ(run_cfglift(dir.path, {"Karvel"}).status, 0);
    Files first = dir.files();
    for (bool backup_kept : {true, false}) {
        SCOPED_TRACE(backup_kept);
        if (!backup_kept) {
            fs::remove(dir.path / "Karvel.Bak");
            first.erase("Karvel.Bak");
        }
        RunResult again = run_cfglift(dir.path, {"Karvel"});
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(again.out, "\nError: Karvel.Cfg is already in the new layout");
        EXPECT_TRUE(dir.files() == first);
    }
}

TEST(CfgLift, FailedWriteLeavesTheOriginalInPlace) {
    const std::string old = cfg_model::random_bytes(cfg_model::OLD_SIZE, 5);
    // The last limit is the new file's size exactly: the write fits and must succeed.
    for (rlim_t limit : {0ul, 4096ul, 20530ul, 20531ul}) {
        SCOPED_TRACE(limit);
        TempDir dir;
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

TEST(CfgLift, NewFileKeepsTheOldPermissionsWhateverTheUmask) {
    for (mode_t mode : {0600, 0640, 0664})
        for (mode_t mask : {0000, 0022, 0077, 0777}) {
            SCOPED_TRACE(testing::Message() << std::oct << "mode " << mode << " umask " << mask);
            TempDir dir;
            dir.put({{"Karvel.Cfg", cfg_model::random_bytes(cfg_model::OLD_SIZE, 3)}});
            chmod((dir.path / "Karvel.Cfg").c_str(), mode);
            RunResult run = run_cfglift(dir.path, {"Karvel"}, [mask] {
                umask(mask);
                return true;
            });
            ASSERT_EQ(run.status, 0);
            EXPECT_EQ(mode_of(dir.path / "Karvel.Cfg"), mode);
        }
}

// Every host call after the open, failed in turn: the original is back under its own name with
// its bytes and its mode, or, when the rename back fails too, under the backup name alone.
TEST(CfgLift, FailureAtEachCallPutsTheOriginalBack) {
    const std::string old = cfg_model::random_bytes(cfg_model::OLD_SIZE, 13);
    const Files back{{"Karvel.Cfg", old}};
    struct Case {
        const char* what;
        std::string faults;
        std::string out;
        Files after;
    };
    // The opens: the old file, the folder after the rename, the new file, the folder after it.
    // The fsyncs: the folder after the rename, the new file, the folder after it.
    const Case cases[] = {
        {"read", fault("read", 1, EIO), READ_FAILED, back},
        {"rename", fault("renameat2", 1, EIO), RENAME_REFUSED, back},
        {"opening the folder after the rename", fault("open", 2, EACCES), RENAME_REFUSED, back},
        {"flushing the folder after the rename", fault("fsync", 1, EIO), RENAME_REFUSED, back},
        {"create without a free inode", fault("open", 3, ENOSPC), CREATE_FAILED, back},
        {"create with too many open files", fault("open", 3, EMFILE), CREATE_FAILED, back},
        {"create over the quota", fault("open", 3, EDQUOT), CREATE_FAILED, back},
        {"fchmod", fault("fchmod", 1, EPERM), CREATE_FAILED, back},
        {"write", fault("write", 1, ENOSPC), WRITE_FAILED, back},
        {"flushing the new file", fault("fsync", 2, EIO), WRITE_FAILED, back},
        {"closing the new file", fault("close", 3, EIO), WRITE_FAILED, back},
        {"opening the folder after the create", fault("open", 4, EMFILE), WRITE_FAILED, back},
        {"flushing the folder after the create", fault("fsync", 3, EIO), WRITE_FAILED, back},
        {"write, then the rename back",
         fault("write", 1, ENOSPC) + "," + fault("renameat2", 2, EIO),
         WRITE_FAILED + "\nError: Unable to rename Karvel.Bak to Karvel.Cfg",
         {{"Karvel.Bak", old}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.put(back);
        chmod((dir.path / "Karvel.Cfg").c_str(), 0640);
        RunResult run = run_cfglift(dir.path, {"Karvel"}, with_faults(c.faults));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, c.out);
        EXPECT_TRUE(dir.files() == c.after);
        EXPECT_EQ(mode_of(dir.path / c.after.begin()->first), 0640u);
    }
}

// The old file only read: a failed close of it loses nothing, and the run goes on.
TEST(CfgLift, FailedCloseOfTheOldFileIsHarmless) {
    TempDir dir;
    const std::string old = cfg_model::random_bytes(cfg_model::OLD_SIZE, 17);
    dir.put({{"Karvel.Cfg", old}});
    RunResult run = run_cfglift(dir.path, {"Karvel"}, with_faults(fault("close", 1, EIO)));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, DONE);
    EXPECT_TRUE(dir.files() ==
                Files({{"Karvel.Cfg", cfg_model::upgraded(old)}, {"Karvel.Bak", old}}));
}

// A link planted at the configuration name between the rename and the create must not be
// followed, neither to a file that exists nor to one it would create.
TEST(CfgLift, LinkPlantedAfterTheRenameIsRefused) {
    const std::string old = cfg_model::random_bytes(cfg_model::OLD_SIZE, 19);
    for (const char* target : {"victim", "made"}) {
        SCOPED_TRACE(target);
        TempDir dir;
        dir.put({{"Karvel.Cfg", old}, {"victim", "precious"}});
        chmod((dir.path / "Karvel.Cfg").c_str(), 0600);
        chmod((dir.path / "victim").c_str(), 0644);
        RunResult run =
            run_cfglift(dir.path, {"Karvel"}, with_faults("", (dir.path / target).string()));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, CREATE_FAILED);
        EXPECT_FALSE(fs::is_symlink(dir.path / "Karvel.Cfg"));
        EXPECT_TRUE(dir.files() == Files({{"Karvel.Cfg", old}, {"victim", "precious"}}));
        EXPECT_EQ(mode_of(dir.path / "Karvel.Cfg"), 0600u);
        EXPECT_EQ(mode_of(dir.path / "victim"), 0644u);
    }
}

TEST(CfgLift, ReadOnlyFileIsNotTouched) {
    TempDir dir;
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

// -q: standard output stays empty, and each failure is one line on standard error in the
// system's words; the files end as without it.
TEST(CfgLift, QuietRunsReportOnStandardErrorOnly) {
    const std::string old = cfg_model::random_bytes(cfg_model::OLD_SIZE, 23);
    struct Case {
        const char* what;
        Files before;
        std::string faults;
        int status;
        std::string err;
        Files after;
    };
    const Case cases[] = {
        {"conversion", {{"Karvel.Cfg", old}}, "", 0, "",
         {{"Karvel.Cfg", cfg_model::upgraded(old)}, {"Karvel.Bak", old}}},
        {"missing", {}, "", 1, "CfgLift: Karvel.Cfg: No such file or directory\n", {}},
        {"new layout", {{"Karvel.Cfg", std::string(cfg_model::NEW_SIZE, 'x')}}, "", 1,
         "CfgLift: Karvel.Cfg: already in the new layout\n",
         {{"Karvel.Cfg", std::string(cfg_model::NEW_SIZE, 'x')}}},
        {"backup exists", {{"Karvel.Cfg", old}, {"Karvel.Bak", "b"}}, "", 1,
         "CfgLift: Karvel.Cfg: File exists\n", {{"Karvel.Cfg", old}, {"Karvel.Bak", "b"}}},
        {"full disk", {{"Karvel.Cfg", old}}, fault("write", 1, ENOSPC), 1,
         "CfgLift: Karvel.Cfg: No space left on device\n", {{"Karvel.Cfg", old}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        TempDir errors;
        dir.put(c.before);
        std::string err_path = errors.file("stderr");
        ChildHook faults = with_faults(c.faults);
        RunResult run = run_cfglift(dir.path, {"-q", "Karvel"}, [&] {
            int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            return fd >= 0 && dup2(fd, 2) >= 0 && (c.faults.empty() || faults());
        });
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(errors.read("stderr"), c.err);
        EXPECT_TRUE(dir.files() == c.after);
    }
}

} // namespace
