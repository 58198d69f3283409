// Where a run writes: the new database is built in a private folder, Nodes.Tmp, beside the
// old one, and put in place by renames only once all of it is on disk, so that a failed,
// stopped or killed run leaves the old database as it was.
//
// The lock file, Nodes.Lck, keeps a second compiler out for the whole run and readers out
// for the renames only. A mark, Nodes.Tmp/Ready, is written once the new files are complete:
// a run killed during the renames leaves it, and the next run finishes them instead of
// throwing the new files away.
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
};

constexpr DatabaseFile FILES[] = {
    {"Nodes.Dat", "Nodes.Tmp/Nodes.Dat"},
    {"Nodes.ADX", "Nodes.Tmp/Nodes.ADX"},
    {"Nodes.NDX", "Nodes.Tmp/Nodes.NDX"},
};

int lock_handle = -1;
// Set while Nodes.Tmp is this run's and may be thrown away; cleared once a rename has
// happened, after which only finishing the renames keeps the database whole.
volatile sig_atomic_t staging_owned = 0;

// Only unlink and rmdir of fixed names: this also runs inside a signal handler.
void discard_staging() {
    if (!staging_owned) return;
    staging_owned = 0;
    for (const DatabaseFile& file : FILES)
        std::remove(file.staged);
    std::remove(READY_NAME);
    std::remove(STAGING_NAME);
}

// Puts every staged file that is still there in place, readers held off meanwhile.
bool replace_files(const char** failed_name) {
    if (lock_file_take(lock_handle, LOCK_RANGE_DATABASE, true, true) != 0) {
        *failed_name = LOCK_NAME;
        return false;
    }
    bool ok = true;
    for (const DatabaseFile& file : FILES) {
        if (!file_exists(file.staged)) continue;
        if (file_replace(file.staged, file.name) != 0) {
            *failed_name = file.name;
            ok = false;
            break;
        }
        staging_owned = 0;
    }
    lock_file_release(lock_handle, LOCK_RANGE_DATABASE);
    return ok;
}

// A run killed part way left Nodes.Tmp: finished files go in place, anything else goes.
void clear_earlier_run() {
    if (!file_exists(STAGING_NAME)) return;
    const char* failed_name = nullptr;
    if (file_exists(READY_NAME) && !replace_files(&failed_name))
        listbuild_fail("\nUnable to put %s in place\n", failed_name);
    if (dir_remove_flat(STAGING_NAME) != 0)
        listbuild_fail("\nUnable to remove %s\n", STAGING_NAME);
}

} // namespace

void staging_begin(int16_t append) {
    lock_handle = lock_file_open(LOCK_NAME, true);
    if (lock_handle < 0) listbuild_fail("\nUnable to open %s\n", LOCK_NAME);
    if (lock_file_take(lock_handle, LOCK_RANGE_WRITER, true, false) != 0)
        listbuild_fail("\nAnother ListBuild is running in this folder\n", "");
    clear_earlier_run();
    // A folder in a file's place would refuse the rename only after the whole compile.
    for (const DatabaseFile& file : FILES)
        if (file_is_folder(file.name)) listbuild_fail("\nUnable to create %s\n", file.name);

    // Once per process: the run is also called repeatedly by the fuzz target.
    static const bool discard_armed = std::atexit(discard_staging) == 0;
    (void)discard_armed;
    signal_guard_arm(discard_staging);
    if (dir_make_private(STAGING_NAME) != 0)
        listbuild_fail("\nUnable to create %s\n", STAGING_NAME);
    staging_owned = 1;

    // A file missing here is reported by its open, in the words used before staging.
    if (append)
        for (const DatabaseFile& file : FILES)
            if (file_copy_new(file.name, file.staged) < 0)
                listbuild_fail("\nUnable to copy %s\n", file.name);
}

const char* staging_path(DatabaseFileKind kind) {
    return FILES[kind].staged;
}

void staging_commit() {
    // The files get the owner and permissions the old ones had, as when they were rewritten
    // in place.
    for (const DatabaseFile& file : FILES)
        if (file_match_attributes(file.name, file.staged) < 0 || file_sync(file.staged) != 0)
            listbuild_fail("\nUnable to write %s\n", file.name);
    int ready = host_create(READY_NAME);
    if (ready < 0 || host_sync(ready) != 0 || host_close(ready) != 0 ||
        file_sync(STAGING_NAME) != 0)
        listbuild_fail("\nUnable to write %s\n", READY_NAME);

    // A signal now would stop between two renames; it waits until all three are done.
    signal_guard_hold();
    const char* failed_name = nullptr;
    bool replaced = replace_files(&failed_name);
    signal_guard_release();
    if (!replaced) {
        // Nothing renamed yet: the old database stands and Nodes.Tmp goes. Otherwise the next
        // run finishes the renames.
        if (staging_owned) std::remove(READY_NAME);
        listbuild_fail("\nUnable to put %s in place\n", failed_name);
    }
    staging_owned = 1;
    discard_staging();
    // The lock goes with the run, not the process: the fuzz target runs many in one.
    host_close(lock_handle);
    lock_handle = -1;
    if (file_sync(".") != 0)
        listbuild_fail("\nThe new database is in place, but the folder could not be flushed to disk\n",
                       "");
}
