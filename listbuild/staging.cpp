// Where a run writes: the new database is built in a private folder, Nodes.Tmp, beside the
// old one, and put in place by renames only once all of it is on disk, so that a failed,
// stopped or killed run leaves the old database as it was.
//
// The lock file, Nodes.Lck, keeps a second compiler out for the whole run and readers out
// for the renames only. A mark, Nodes.Tmp/Ready, is written once the new files are complete:
// a run killed during the renames leaves it, and the next run finishes them instead of
// throwing the new files away; so does a run whose readers kept the database's byte locked for
// longer than it waits. Meanwhile the old files keep second names in Nodes.Tmp, so that a
// rename that fails part way can be undone.
//
// Only a Nodes.Tmp that this user's runs could have made is ever used or removed: a private
// folder of the user's own. Anything else by that name may be someone else's planted files.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "listbuild/listbuild.h"
#include "platform/file_lock.h"
#include "platform/file_ops.h"
#include "platform/host_file.h"
#include "platform/signal_guard.h"

namespace {

constexpr char LOCK_NAME[] = "Nodes.Lck";
constexpr char STAGING_NAME[] = "Nodes.Tmp";
constexpr char READY_NAME[] = "Nodes.Tmp/Ready";
constexpr char SCRATCH_NAME[] = "Nodes.Tmp/Scratch";
// How long the renames wait for the database's readers, in seconds, unless
// LISTBUILD_LOCK_WAIT gives another whole number.
constexpr int32_t LOCK_WAIT_DEFAULT = 5;
constexpr int32_t LOCK_WAIT_MOST = 3600;

struct DatabaseFile {
    const char* name;   // in place
    const char* staged; // while the run builds it
    const char* kept;   // the old file's second name while the new ones go in place
};

constexpr int FILE_COUNT = 9;
constexpr DatabaseFile FILES[FILE_COUNT] = {
    {"Nodes.Dat", "Nodes.Tmp/Nodes.Dat", "Nodes.Tmp/Old.Dat"},
    {"Nodes.ADX", "Nodes.Tmp/Nodes.ADX", "Nodes.Tmp/Old.ADX"},
    {"Nodes.NDX", "Nodes.Tmp/Nodes.NDX", "Nodes.Tmp/Old.NDX"},
    {"Nodes.ZDX", "Nodes.Tmp/Nodes.ZDX", "Nodes.Tmp/Old.ZDX"},
    {"Nodes.Ent", "Nodes.Tmp/Nodes.Ent", "Nodes.Tmp/Old.Ent"},
    {"Nodes.Map", "Nodes.Tmp/Nodes.Map", "Nodes.Tmp/Old.Map"},
    {"Nodes.Inf", "Nodes.Tmp/Nodes.Inf", "Nodes.Tmp/Old.Inf"},
    {"Nodes.Hst", "Nodes.Tmp/Nodes.Hst", "Nodes.Tmp/Old.Hst"},
    {"Nodes.Hsn", "Nodes.Tmp/Nodes.Hsn", "Nodes.Tmp/Old.Hsn"},
};

int lock_handle = -1;
int16_t quiet = 0;
int32_t lock_wait_seconds = LOCK_WAIT_DEFAULT;
// Set while Nodes.Tmp is this run's and may be thrown away; cleared once a rename has
// happened, after which only finishing the renames keeps the database whole.
volatile sig_atomic_t staging_owned = 0;
// For each file, how its old one was kept, as file_link answered: 0 under its kept name, 1 there
// was none, -1 it could not be; KEPT_IN_PLACE for a file the run leaves as it is.
constexpr int KEPT_IN_PLACE = 2;
int kept_old[FILE_COUNT];
// The files this run does not replace (staging_keep).
bool left_in_place[FILE_COUNT];

enum ReplaceResult {
    REPLACED,
    REPLACE_FAILED, // at failed_name; undone where it could be
    READERS_STAYED, // nothing renamed: the database's byte stayed locked
};

int32_t lock_wait_setting(const char* text) {
    if (text == nullptr || *text == '\0') return LOCK_WAIT_DEFAULT;
    int32_t seconds = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return LOCK_WAIT_DEFAULT;
        if (seconds <= LOCK_WAIT_MOST) seconds = seconds * 10 + (*p - '0');
    }
    return seconds < LOCK_WAIT_MOST ? seconds : LOCK_WAIT_MOST;
}

void say_waiting() {
    if (quiet)
        std::fprintf(stderr, "ListBuild: %s: waiting up to %ld s for readers of the database\n",
                     LOCK_NAME, static_cast<long>(lock_wait_seconds));
    else
        std::printf("\nWaiting up to %ld s for readers of the database to release %s\n",
                    static_cast<long>(lock_wait_seconds), LOCK_NAME);
    std::fflush(quiet ? stderr : stdout);
}

[[noreturn]] void fail_readers_stayed() {
    listbuild_fail("\nReaders kept %s locked: the new database waits in Nodes.Tmp, and the next "
                   "ListBuild here puts it in place\n",
                   LOCK_NAME, LOCK_NAME,
                   "held by readers; the new database waits in Nodes.Tmp for the next run");
}

// Whether the staged file is there; a failure to tell ends the run, since taking it for
// absent would skip its rename.
bool staged_present(const char* path) {
    int present = file_look(path, nullptr);
    if (present < 0) listbuild_fail("\nUnable to look for %s\n", path, path, nullptr);
    return present == 1;
}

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
        else if (kept_old[i] == KEPT_IN_PLACE)
            undone = true;
        if (!undone) return;
    }
    staging_owned = 1;
}

// Puts the staged files in place, readers held off meanwhile. With undo set, this run's commit:
// every staged file must be there, the old files keep a second name in Nodes.Tmp meanwhile,
// and a rename that fails after others have been made puts them back. Without it, the finish
// of an earlier run's renames: a staged file already gone was renamed then.
ReplaceResult replace_files(const char** failed_name, bool undo) {
    if (lock_file_take_within(lock_handle, LOCK_RANGE_DATABASE, lock_wait_seconds * 1000,
                              say_waiting) != 0) {
        *failed_name = LOCK_NAME;
        return errno == EAGAIN ? READERS_STAYED : REPLACE_FAILED;
    }
    int done = 0;
    for (; done < FILE_COUNT; ++done) {
        const DatabaseFile& file = FILES[done];
        if (undo && left_in_place[done]) {
            kept_old[done] = KEPT_IN_PLACE;
            continue;
        }
        int present = file_look(file.staged, nullptr);
        if (present == 0 && !undo) continue;
        if (present != 1) break;
        // Without a second name (a file system without links) there is no way back.
        if (undo) kept_old[done] = file_link(file.name, file.kept);
        if (file_replace(file.staged, file.name) != 0) break;
        staging_owned = 0;
    }
    bool ok = done == FILE_COUNT;
    // The message gives the failed call's reason, not one of the undoing.
    int error = errno;
    if (!ok) {
        *failed_name = FILES[done].name;
        if (undo && !staging_owned) undo_replacements(done);
    }
    lock_file_release(lock_handle, LOCK_RANGE_DATABASE);
    errno = error;
    return ok ? REPLACED : REPLACE_FAILED;
}

// Ends the run unless Nodes.Tmp is a folder that a run of this user's made: the user's own,
// mode 0700, not a link. Nothing by that name is touched otherwise.
void refuse_foreign_staging(const FileFacts& facts) {
    static char reason[64];
    if (facts.kind == FILE_KIND_LINK)
        std::snprintf(reason, sizeof reason, "a symbolic link");
    else if (facts.kind != FILE_KIND_FOLDER)
        std::snprintf(reason, sizeof reason, "not a folder");
    else if (facts.owner != process_user())
        std::snprintf(reason, sizeof reason, "another user's, uid %lu",
                      static_cast<unsigned long>(facts.owner));
    else if (facts.permissions != 0700)
        std::snprintf(reason, sizeof reason, "mode %04lo",
                      static_cast<unsigned long>(facts.permissions));
    else
        return;
    static char text[128];
    std::snprintf(text, sizeof text, "not this user's private folder (%s); left as it is", reason);
    listbuild_fail("\nNodes.Tmp is %s\n", text, STAGING_NAME, text);
}

// A run killed part way, or held off at the renames, left Nodes.Tmp: finished files go in
// place, anything else goes.
void clear_earlier_run() {
    FileFacts facts;
    int present = file_look(STAGING_NAME, &facts);
    if (present < 0)
        listbuild_fail("\nUnable to look for %s\n", STAGING_NAME, STAGING_NAME, nullptr);
    if (present == 0) return;
    refuse_foreign_staging(facts);
    if (staged_present(READY_NAME)) {
        const char* failed_name = nullptr;
        ReplaceResult result = replace_files(&failed_name, false);
        if (result == READERS_STAYED) fail_readers_stayed();
        if (result != REPLACED)
            listbuild_fail("\nUnable to put %s in place\n", failed_name, failed_name, nullptr);
    }
    if (dir_remove_flat(STAGING_NAME) != 0)
        listbuild_fail("\nUnable to remove %s\n", STAGING_NAME, STAGING_NAME, nullptr);
}

// Opens Nodes.Lck, creating it; the messages name the folder, since the cause is often the
// folder's own (one that cannot hold new files, such as /proc, or a read-only one).
void open_lock_file(const char* folder) {
    lock_handle = lock_file_open(LOCK_NAME, true);
    if (lock_handle >= 0) return;
    if (lock_handle == LOCK_FILE_NOT_REGULAR)
        listbuild_fail("\n%s is not a regular file (a link, a pipe or a folder)\n", LOCK_NAME,
                       LOCK_NAME, "not a regular file");
    bool cannot_create = errno == ENOENT;
    const char* reason = cannot_create ? "the folder cannot hold new files" : nullptr;
    static char text[512];
    std::snprintf(text, sizeof text, "Unable to %s %s in %s: %s", cannot_create ? "create" : "open",
                  LOCK_NAME, folder, cannot_create ? reason : std::strerror(errno));
    static char file[512];
    std::snprintf(file, sizeof file, "%s/%s", folder, LOCK_NAME);
    listbuild_fail("\n%s\n", text, file, reason);
}

// Takes the writer's byte, which only a ListBuild holds exclusively; a read lock there is
// some other program's.
void take_writer_lock() {
    if (lock_file_take(lock_handle, LOCK_RANGE_WRITER, true, false) == 0) return;
    if (errno != EAGAIN && errno != EACCES)
        listbuild_fail("\nUnable to lock %s\n", LOCK_NAME, LOCK_NAME, nullptr);
    if (lock_file_holder(lock_handle, LOCK_RANGE_WRITER) == LOCK_HOLDER_SHARED)
        listbuild_fail("\nA read lock on byte 1 of %s, which no ListBuild takes, holds this run "
                       "off\n",
                       LOCK_NAME, LOCK_NAME,
                       "a read lock on byte 1, which no ListBuild takes, holds this run off");
    listbuild_fail("\nAnother ListBuild is running in this folder\n", "", LOCK_NAME,
                   "another ListBuild is running in this folder");
}

} // namespace

void staging_begin(const CompilerSettings* settings, const char* folder) {
    quiet = settings->quiet;
    lock_wait_seconds = lock_wait_setting(std::getenv("LISTBUILD_LOCK_WAIT"));
    open_lock_file(folder != nullptr && folder[0] != '\0' ? folder : ".");
    take_writer_lock();
    clear_earlier_run();
    // A folder in a file's place would refuse the rename only after the whole compile.
    for (const DatabaseFile& file : FILES)
        if (file_is_folder(file.name))
            listbuild_fail("\nUnable to create %s\n", file.name, file.name, "Is a directory");

    // Once per process: the run is also called repeatedly by the fuzz target.
    static const bool discard_armed = std::atexit(discard_staging) == 0;
    (void)discard_armed;
    signal_guard_arm(discard_staging);
    for (bool& left : left_in_place)
        left = false;
    if (dir_make_private(STAGING_NAME) != 0)
        listbuild_fail("\nUnable to create %s\n", STAGING_NAME, STAGING_NAME, nullptr);
    staging_owned = 1;

    // A file missing here is reported by its open, in the words used before staging. The
    // history is written anew from the old one in place.
    if (settings->append)
        for (int i = 0; i < DATABASE_HISTORY; ++i)
            if (const DatabaseFile& file = FILES[i]; file_copy_new(file.name, file.staged) < 0)
                listbuild_fail("\nUnable to copy %s\n", file.name, file.name, nullptr);
}

const char* staging_path(DatabaseFileKind kind) {
    return FILES[kind].staged;
}

int staging_scratch(const char* name) {
    // Without a name from the start: however the run ends, nothing of it stays behind.
    int handle = host_create_unnamed(STAGING_NAME);
    if (handle >= 0) return handle;
    if (errno != EOPNOTSUPP && errno != EISDIR)
        listbuild_fail("\nUnable to create %s\n", name, name, nullptr);
    // A file system without unnamed files: named, and the name removed at once, so that only a
    // kill between the two leaves it, for the next run to clear with the rest of Nodes.Tmp.
    handle = host_create(SCRATCH_NAME);
    if (handle < 0) listbuild_fail("\nUnable to create %s\n", name, name, nullptr);
    if (std::remove(SCRATCH_NAME) != 0) {
        host_close(handle);
        listbuild_fail("\nUnable to create %s\n", name, name, nullptr);
    }
    return handle;
}

void staging_keep(DatabaseFileKind kind) {
    left_in_place[kind] = true;
}

bool staging_has(DatabaseFileKind kind) {
    return staged_present(FILES[kind].staged);
}

void staging_commit() {
    // All the files go to the disk at once; each sync then waits for its own file only.
    for (int i = 0; i < FILE_COUNT; ++i)
        if (!left_in_place[i]) file_start_writeback(FILES[i].staged);
    // The files get the owner and permissions the old ones had, as when they were rewritten
    // in place.
    for (int i = 0; i < FILE_COUNT; ++i)
        if (const DatabaseFile& file = FILES[i];
            !left_in_place[i] &&
            (file_match_attributes(file.name, file.staged) < 0 || file_sync(file.staged) != 0))
            listbuild_fail("\nUnable to write %s\n", file.name, file.name, nullptr);
    int ready = host_create(READY_NAME);
    if (ready < 0 || host_sync(ready) != 0 || host_close(ready) != 0 ||
        file_sync(STAGING_NAME) != 0)
        listbuild_fail("\nUnable to write %s\n", READY_NAME, READY_NAME, nullptr);

    // A signal now would stop between two renames; it waits until all of them are done.
    signal_guard_hold();
    const char* failed_name = nullptr;
    ReplaceResult result = replace_files(&failed_name, true);
    // Held off before any rename: the complete files stay, Ready and all, for the next run.
    if (result == READERS_STAYED) staging_owned = 0;
    signal_guard_release();
    if (result == READERS_STAYED) fail_readers_stayed();
    if (result != REPLACED) {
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
