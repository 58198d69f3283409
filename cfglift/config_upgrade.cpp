// CfgLift's run: the file names from the command line, the read of the old file, the rename
// to the backup name, the write of the new file, and undoing the rename when that write fails.
#include <climits>
#include <cstdio>
#include <cstring>

#include "cfglift/cfglift.h"
#include "platform/file_rename.h"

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

void print_usage() {
    std::fputs("\nUsage: CfgLift <config_file_name>\n", stdout);
    std::fputs("\n   Eg: CfgLift Karvel\n", stdout);
    std::fputs("\n Note: The .Cfg extesion must NOT be included\n", stdout);
}

bool build_name(char* buffer, const char* name, const char* extension) {
    int length = std::snprintf(buffer, NAME_BUFFER_SIZE, "%s.%s", name, extension);
    return length >= 0 && static_cast<std::size_t>(length) < NAME_BUFFER_SIZE;
}

// The new file is removed before the backup goes back, so that the rename never meets a
// name that is taken.
int restore_backup() {
    std::printf("\nError: Unable to write %s", config_name);
    std::remove(config_name);
    file_rename_no_replace(backup_name, config_name);
    return 1;
}

} // namespace

int cfglift_run(int argc, char** argv) {
    // No configuration name begins with "--", so these words never shadow a file.
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        print_usage();
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs(VERSION_LINE, stdout);
        return 0;
    }
    if (argc < 2) {
        print_usage();
        return 1;
    }

    // A name too long for the buffers is too long for the host too: it cannot be opened.
    if (!build_name(config_name, argv[1], "Cfg") || !build_name(backup_name, argv[1], "Bak")) {
        std::printf("Error: Unable to open %s.Cfg", argv[1]);
        return 1;
    }

    std::FILE* file = std::fopen(config_name, "r+b");
    if (file == nullptr) {
        std::printf("Error: Unable to open %s", config_name);
        return 1;
    }
    // A short file leaves the rest of the old image zero; bytes past its size are not read.
    std::fread(&old_image, 1, sizeof old_image, file);
    std::fclose(file);

    if (file_rename_no_replace(config_name, backup_name) != 0) {
        std::printf("\nError: Unable to rename %s to %s", config_name, backup_name);
        return 1;
    }

    file = std::fopen(config_name, "w+b");
    if (file == nullptr) {
        std::printf("Error: Unable to create %s", config_name);
        return 1;
    }
    // The file may hold passwords: the new one is no more readable than the old one was.
    file_copy_mode(backup_name, config_name);
    config_convert(&old_image, &new_image);
    bool written = std::fwrite(&new_image, 1, sizeof new_image, file) == sizeof new_image;
    if (std::fclose(file) != 0 || !written) return restore_backup();

    std::fputs("\nDone.\n", stdout);
    return 0;
}
