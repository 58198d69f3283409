// CfgLift's run: the file names and the quiet mode from the command line, the checked read of the old file, the
// rename to the backup name, the exclusive create, write and flush of the new file, and putting
// the backup back under its own name whenever a step after the rename fails.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cfglift/cfglift.h"
#include "common/text_util.h"
#include "platform/file_rename.h"
#include "platform/host_file.h"

namespace {

#ifdef PATH_MAX
constexpr std::size_t HOST_PATH_MAX = PATH_MAX;
#else
constexpr std::size_t HOST_PATH_MAX = 4096;
#endif

// Room for the longest path the host takes and the four characters of the extension.
constexpr std::size_t NAME_BUFFER_SIZE = HOST_PATH_MAX + 4;

OldConfigImage old_image;
NewConfigImage new_image;
char config_name[NAME_BUFFER_SIZE];
char backup_name[NAME_BUFFER_SIZE];

constexpr const char* VERSION_LINE = "CfgLift v1.01 - Karvel Configuration Upgrade\n";

// -q: nothing on standard output; each failure one line on standard error.
bool quiet = false;

// The usage text of a command line without a name; under -q on standard error.
void print_usage() {
    std::FILE* out = quiet ? stderr : stdout;
    std::fputs("\nUsage: CfgLift <config_file_name>\n", out);
    std::fputs("\n   Eg: CfgLift Karvel\n", out);
    std::fputs("\n Note: The .Cfg extesion must NOT be included\n", out);
}

constexpr const char* HELP[] = {
    "Usage: CfgLift [-q] name\n",
    "       CfgLift --help | -h | --version\n",
    "\n",
    "Upgrades the Karvel configuration file name.Cfg to the new layout, keeping\n",
    "the old file as name.Bak. The name may be given with or without .Cfg.\n",
    "\n",
    "  -q   quiet: nothing on standard output, each failure one line on\n",
    "       standard error (as the first argument)\n",
    "\n",
    "Examples:\n",
    "  CfgLift Karvel           converts Karvel.Cfg, the old file kept as Karvel.Bak\n",
    "  CfgLift -q /etc/fido/Karvel.Cfg\n",
    "                           the same for a script, the name with its extension\n",
    "\n",
    "See CfgLift(1).\n",
};

constexpr char EXTENSION[] = ".Cfg";
constexpr std::size_t EXTENSION_LENGTH = sizeof EXTENSION - 1;

// The name with the extension, unless it already ends with it (in any letter case, as the
// file is named): then as given, and the backup in place of that extension.
bool build_name(char* buffer, const char* name, const char* extension) {
    std::size_t length = std::strlen(name);
    bool given = length > EXTENSION_LENGTH &&
                 text_equal_folded(name + length - EXTENSION_LENGTH, EXTENSION, EXTENSION_LENGTH);
    bool same = given && text_equal_folded(extension, EXTENSION + 1, EXTENSION_LENGTH);
    int stem = static_cast<int>(given ? length - EXTENSION_LENGTH : length);
    int written = same ? std::snprintf(buffer, NAME_BUFFER_SIZE, "%s", name)
                       : std::snprintf(buffer, NAME_BUFFER_SIZE, "%.*s.%s", stem, name, extension);
    return written >= 0 && static_cast<std::size_t>(written) < NAME_BUFFER_SIZE;
}

constexpr const char* RENAME_FAILED = "\nError: Unable to rename %s to %s";

// Prints the failure as it has always read, or under -q as "CfgLift: file: reason" on
// standard error; a null reason is the system's, from errno at the call.
__attribute__((format(printf, 3, 4))) void report(const char* file, const char* reason,
                                                  const char* format, ...) {
    int error = errno;
    if (quiet) {
        std::fprintf(stderr, "CfgLift: %s: %s\n", file, reason ? reason : std::strerror(error));
        return;
    }
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

// Whatever holds the configuration name (the new file, or a name planted there after the
// rename) is removed first, so that the rename back never meets a name that is taken.
int restore_backup() {
    std::remove(config_name);
    if (file_rename_no_replace(backup_name, config_name) != 0) {
        report(backup_name, nullptr, RENAME_FAILED, backup_name, config_name);
        return 1;
    }
    // Should this flush fail, a power cut can at worst bring back the backup name alone.
    host_sync_folder(config_name);
    return 1;
}

// Creates, fills and flushes the new file; prints the failure and returns false.
bool write_new_file(unsigned mode) {
    int file = host_create_exclusive(config_name, mode);
    // The file may hold passwords: the umask only narrowed the creation mode, and the exact
    // old bits go on through the handle, never by name.
    if (file < 0 || host_set_mode(file, mode) != 0) {
        if (file >= 0) host_close(file);
        report(config_name, nullptr, "Error: Unable to create %s", config_name);
        return false;
    }
    config_convert(&old_image, &new_image);
    constexpr auto size = static_cast<int32_t>(sizeof new_image);
    bool written = host_write(file, &new_image, size) == size && host_sync(file) == 0;
    if (host_close(file) != 0 || !written || host_sync_folder(config_name) != 0) {
        report(config_name, nullptr, "\nError: Unable to write %s", config_name);
        return false;
    }
    return true;
}

} // namespace

int cfglift_run(int argc, char** argv) {
    // No configuration name begins with "--", so these words never shadow a file.
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        for (const char* text : HELP)
            std::fputs(text, stdout);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs(VERSION_LINE, stdout);
        return 0;
    }
    quiet = argc > 1 && std::strcmp(argv[1], "-q") == 0;
    if (quiet) {
        --argc;
        ++argv;
    }
    if (argc < 2) {
        print_usage();
        return 1;
    }

    // A name too long for the buffers is too long for the host too: it cannot be opened.
    if (!build_name(config_name, argv[1], "Cfg") || !build_name(backup_name, argv[1], "Bak")) {
        report(argv[1], "File name too long", "Error: Unable to open %s.Cfg", argv[1]);
        return 1;
    }

    // Opened for writing too, as the old program did: a file that cannot be written is refused
    // before anything changes.
    int file = host_open(config_name);
    if (file < 0) {
        report(config_name, nullptr, "Error: Unable to open %s", config_name);
        return 1;
    }
    // Nothing inside tells the layouts apart, but a converted file has the new length exactly.
    if (host_length(file) == static_cast<int32_t>(NEW_CONFIG_SIZE)) {
        host_close(file);
        report(config_name, "already in the new layout", "\nError: %s is already in the new layout",
               config_name);
        return 1;
    }
    // A short file leaves the rest of the old image zero; bytes past its size are not read.
    int mode = host_mode(file);
    bool loaded =
        mode >= 0 && host_read(file, &old_image, static_cast<int32_t>(sizeof old_image)) >= 0;
    // Only read, so a failed close cannot have lost anything.
    host_close(file);
    if (!loaded) {
        report(config_name, nullptr, "\nError: Unable to read %s", config_name);
        return 1;
    }

    if (file_rename_no_replace(config_name, backup_name) != 0) {
        report(config_name, nullptr, RENAME_FAILED, config_name, backup_name);
        return 1;
    }
    // The backup must be on the disk under its name before the old one is taken by a new file.
    if (host_sync_folder(config_name) != 0) {
        report(config_name, nullptr, RENAME_FAILED, config_name, backup_name);
        return restore_backup();
    }
    if (!write_new_file(static_cast<unsigned>(mode))) return restore_backup();

    if (!quiet) std::fputs("\nDone.\n", stdout);
    return 0;
}
