// Where a run writes: the new database is built in a private folder, Nodes.Tmp, beside the
// old one, and put in place by renames only once all of it is on disk, so that a failed,
// stopped or killed run leaves the old database as it was.
//
// The lock file, Nodes.Lck, keeps a second compiler out for the whole run and readers out
// for the renames only. A mark, Nodes.Tmp/Ready, is written once the new files are complete:
// a run killed during the renames leaves it, and the next run finishes them instead of
// throwing the new files away. Meanwhile the old files keep second names in Nodes.Tmp, so that
// a rename that fails part way can be undone.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "listbuild/listbuild.h"
#include "platform/file_lock.h"
#include "platform/file_ops.h"
#include "platform/host_file.h"
#include "platform/signal_guard.h"

namespace {

constexpr char LOCK_NAME[] = "Nodes.Lck";
constexpr char STAGING_NAME[] = "Nodes.Tmp";
constexpr char READY_NAME[] = "Nodes.Tmp/Ready";

struct DatabaseFile {
    const char* name;   // in place
    const char* staged; // while the run builds it
    const char* kept;   // the old file's second name while the new ones go in place
};

constexpr int FILE_COUNT = 6;
constexpr DatabaseFile FILES[FILE_COUNT] = {
    {"Nodes.Dat", "Nodes.Tmp/Nodes.Dat", "Nodes.Tmp/Old.Dat"},
    {"Nodes.ADX", "Nodes.Tmp/Nodes.ADX", "Nodes.Tmp/Old.ADX"},
    {"Nodes.NDX", "Nodes.Tmp/Nodes.NDX", "Nodes.Tmp/Old.NDX"},
    {"Nodes.ZDX", "Nodes.Tmp/Nodes.ZDX", "Nodes.Tmp/Old.ZDX"},
    {"Nodes.Ent", "Nodes.Tmp/Nodes.Ent", "Nodes.Tmp/Old.Ent"},
    {"Nodes.Map", "Nodes.Tmp/Nodes.Map", "Nodes.Tmp/Old.Map"},
};

int lock_handle = -1;
// Set while Nodes.Tmp is this run's and may be thrown away; cleared once a rename has
// happened, after which only finishing the renames keeps the database whole.
volatile sig_atomic_t staging_owned = 0;
// For each file, how its old one was kept, as file_link answered: 0 under its kept name, 1 there
// was none, -1 it could not be.
int kept_old[FILE_COUNT];

// Only unlink and rmdir of fixed names: this also runs inside a signal handler.
void discard_staging() {
    if (!staging_owned) return;
    staging_owned = 0;
    for (const DatabaseFile& file : FILES) {
        std::remove(file.staged);
        std::remove(file.kept);
    }
    std::remove(READY_NAME);
    std::remove(STAGING_NAME);
}

// Puts the old files back over the first count new ones, last first. Each new file gets its
// staged name back before, so that wherever this stops the next run can still finish the
// renames; once all are back, Nodes.Tmp is this run's again.
void undo_replacements(int count) {
    for (int i = count - 1; i >= 0; --i) {
        const DatabaseFile& file = FILES[i];
        bool undone = false;
        if (kept_old[i] == 0)
            undone =
                file_link(file.name, file.staged) == 0 && file_replace(file.kept, file.name) == 0;
        else if (kept_old[i] == 1)
            undone = file_replace(file.name, file.staged) == 0;
        if (!undone) return;
    }
    staging_owned = 1;
}

// Puts every staged file that is still there in place, readers held off meanwhile. With undo
// set, the old files keep a second name in Nodes.Tmp meanwhile, and a rename that fails after
// others have been made puts them back.
bool replace_files(const char** failed_name, bool undo) {
    if (lock_file_take(lock_handle, LOCK_RANGE_DATABASE, true, true) != 0) {
        *failed_name = LOCK_NAME;
        return false;
    }
    int done = 0;
    for (; done < FILE_COUNT; ++done) {
        const DatabaseFile& file = FILES[done];
        if (!file_exists(file.staged)) continue;
        // Without a second name (a file system without links) there is no way back.
        if (undo) kept_old[done] = file_link(file.name, file.kept);
        if (file_replace(file.staged, file.name) != 0) break;
        staging_owned = 0;
    }
    bool ok = done == FILE_COUNT;
    if (!ok) {
        *failed_name = FILES[done].name;
        if (undo && !staging_owned) undo_replacements(done);
    }
    lock_file_release(lock_handle, LOCK_RANGE_DATABASE);
    return ok;
}

// A run killed part way left Nodes.Tmp: finished files go in place, anything else goes.
void clear_earlier_run() {
    if (!file_exists(STAGING_NAME)) return;
    const char* failed_name = nullptr;
    if (file_exists(READY_NAME) && !replace_files(&failed_name, false))
        listbuild_fail("\nUnable to put %s in place\n", failed_name, failed_name, nullptr);
    if (dir_remove_flat(STAGING_NAME) != 0)
        listbuild_fail("\nUnable to remove %s\n", STAGING_NAME, STAGING_NAME, nullptr);
}

} // namespace

void staging_begin(int16_t append) {
    lock_handle = lock_file_open(LOCK_NAME, true);
    if (lock_handle < 0) listbuild_fail("\nUnable to open %s\n", LOCK_NAME, LOCK_NAME, nullptr);
    if (lock_file_take(lock_handle, LOCK_RANGE_WRITER, true, false) != 0)
        listbuild_fail("\nAnother ListBuild is running in this folder\n", "", LOCK_NAME,
                       "another ListBuild is running in this folder");
    clear_earlier_run();
    // A folder in a file's place would refuse the rename only after the whole compile.
    for (const DatabaseFile& file : FILES)
        if (file_is_folder(file.name))
            listbuild_fail("\nUnable to create %s\n", file.name, file.name, "Is a directory");

    // Once per process: the run is also called repeatedly by the fuzz target.
    static const bool discard_armed = std::atexit(discard_staging) == 0;
    (void)discard_armed;
    signal_guard_arm(discard_staging);
    if (dir_make_private(STAGING_NAME) != 0)
        listbuild_fail("\nUnable to create %s\n", STAGING_NAME, STAGING_NAME, nullptr);
    staging_owned = 1;

    // A file missing here is reported by its open, in the words used before staging.
    if (append)
        for (const DatabaseFile& file : FILES)
            if (file_copy_new(file.name, file.staged) < 0)
                listbuild_fail("\nUnable to copy %s\n", file.name, file.name, nullptr);
}

const char* staging_path(DatabaseFileKind kind) {
    return FILES[kind].staged;
}

void staging_commit() {
    // All six files go to the disk at once; each sync then waits for its own file only.
    for (const DatabaseFile& file : FILES)
        file_start_writeback(file.staged);
    // The files get the owner and permissions the old ones had, as when they were rewritten
    // in place.
    for (const DatabaseFile& file : FILES)
        if (file_match_attributes(file.name, file.staged) < 0 || file_sync(file.staged) != 0)
            listbuild_fail("\nUnable to write %s\n", file.name, file.name, nullptr);
    int ready = host_create(READY_NAME);
    if (ready < 0 || host_sync(ready) != 0 || host_close(ready) != 0 ||
        file_sync(STAGING_NAME) != 0)
        listbuild_fail("\nUnable to write %s\n", READY_NAME, READY_NAME, nullptr);

    // A signal now would stop between two renames; it waits until all of them are done.
    signal_guard_hold();
    const char* failed_name = nullptr;
    bool replaced = replace_files(&failed_name, true);
    signal_guard_release();
    if (!replaced) {
        // Nothing renamed, or all undone: the old database stands and Nodes.Tmp goes. Otherwise
        // the next run finishes the renames.
        if (staging_owned) std::remove(READY_NAME);
        listbuild_fail("\nUnable to put %s in place\n", failed_name, failed_name, nullptr);
    }
    staging_owned = 1;
    discard_staging();
    // The lock goes with the run, not the process: the fuzz target runs many in one.
    host_close(lock_handle);
    lock_handle = -1;
    if (file_sync(".") != 0)
        listbuild_fail(
            "\nThe new database is in place, but the folder could not be flushed to disk\n", "",
            ".", nullptr);
}
