// Both libraries are opened by their sonames, as the build found them, so that the run takes
// the version it was compiled against. NODETOOLS_ARCHIVE_LIBRARY names another file in place
// of the archive library's: the tests use it to run as on a system that lacks it.
#include "common/archive_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#ifndef ARCHIVE_SONAME
#error "ARCHIVE_SONAME must name the archive library's soname"
#endif
#ifndef ZLIB_SONAME
#error "ZLIB_SONAME must name zlib's soname"
#endif

namespace {

// Static storage starts every pointer out null. load() fills them in order and may stop halfway,
// so callers reach the struct only through archive_library(), which hands it out once all of them
// are set.
ArchiveLibrary calls;
bool tried = false;
bool loaded = false;
char failure[512];

// The symbol's address into *slot; false, with the failure noted, when the library lacks it.
template <typename Call>
bool bind(void* library, const char* library_name, const char* symbol, Call* slot) {
    // Call is deduced from the slot, so the cast takes the type the header declares there. Nothing
    // ties the symbol string to the slot: a mismatched pair would still compile and then be called
    // with the wrong signature.
    void* address = dlsym(library, symbol);
    if (address != nullptr) {
        *slot = reinterpret_cast<Call>(address);
        return true;
    }
    std::snprintf(failure, sizeof failure, "%s lacks %s", library_name, symbol);
    return false;
}

void* open_library(const char* name) {
    // RTLD_NOW resolves the library's own undefined functions here, so a missing one fails the
    // load with a message instead of ending the run at some later call.
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        // The precisions keep a long path from crowding out the reason: at most 200 + 19 + 280 =
        // 499 characters and the terminator, within the 512 bytes.
        std::snprintf(failure, sizeof failure, "%.200s cannot be loaded: %.280s", name,
                      why != nullptr ? why : "unknown error");
    }
    return library;
}

bool load() {
    const char* archive_name = std::getenv("NODETOOLS_ARCHIVE_LIBRARY");
    // A variable that is set but empty counts as unset.
    if (archive_name == nullptr || *archive_name == '\0') archive_name = ARCHIVE_SONAME;
    void* archive = open_library(archive_name);
    if (archive == nullptr) return false;
    void* zlib = open_library(ZLIB_SONAME);
    // The handles are not kept or closed: the pointers in calls stay valid only while both
    // libraries remain mapped.
    if (zlib == nullptr) return false;
    const char* a = archive_name;
    const char* z = ZLIB_SONAME;
    // The chain stops at the first symbol that is missing, so the failure text names that one.
    // Every call is required, even those for a single format.
    return bind(archive, a, "archive_read_new", &calls.read_new) &&
           bind(archive, a, "archive_read_free", &calls.read_free) &&
           bind(archive, a, "archive_read_support_filter_by_code", &calls.support_filter_by_code) &&
           bind(archive, a, "archive_read_support_format_zip", &calls.support_format_zip) &&
           bind(archive, a, "archive_read_support_format_rar", &calls.support_format_rar) &&
           bind(archive, a, "archive_read_support_format_rar5", &calls.support_format_rar5) &&
           bind(archive, a, "archive_read_support_format_7zip", &calls.support_format_7zip) &&
           bind(archive, a, "archive_read_support_format_lha", &calls.support_format_lha) &&
           bind(archive, a, "archive_read_support_format_tar", &calls.support_format_tar) &&
           bind(archive, a, "archive_read_support_format_raw", &calls.support_format_raw) &&
           bind(archive, a, "archive_read_open_filename", &calls.open_filename) &&
           bind(archive, a, "archive_read_next_header", &calls.next_header) &&
           bind(archive, a, "archive_read_data", &calls.read_data) &&
           bind(archive, a, "archive_error_string", &calls.error_string) &&
           bind(archive, a, "archive_format", &calls.format) &&
           bind(archive, a, "archive_entry_filetype", &calls.entry_filetype) &&
           bind(archive, a, "archive_entry_size_is_set", &calls.entry_size_is_set) &&
           bind(archive, a, "archive_entry_size", &calls.entry_size) &&
           bind(archive, a, "archive_entry_pathname", &calls.entry_pathname) &&
           bind(zlib, z, "crc32", &calls.crc) &&
           bind(zlib, z, "inflateInit2_", &calls.inflate_init2) &&
           bind(zlib, z, "inflate", &calls.inflate_step) &&
           bind(zlib, z, "inflateReset", &calls.inflate_reset) &&
           bind(zlib, z, "inflateEnd", &calls.inflate_end);
}

} // namespace

const ArchiveLibrary* archive_library() {
    if (!tried) {
        // Set before the attempt, so a failure is final for the process: later calls return null
        // without trying again, and the failure text stays as it was.
        tried = true;
        loaded = load();
    }
    return loaded ? &calls : nullptr;
}

const char* archive_library_failure() {
    return failure;
}
