// The archive signatures and the reading of a list member through libarchive. An archive is
// read front to back: a member named like the list is taken the moment its header is read.
// Only when none is (or its size must be counted first) is the archive opened a second time,
// to reach the member again. Every byte unpacked is counted against the bound and taken into
// a CRC-32, for the RAR 4 members whose CRC the library does not compare.
#include "common/packed_list.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/archive_library.h"
#include "common/packed_check.h"
#include "common/text_util.h"

namespace {

struct Signature {
    int offset;
    const char* bytes;
    int length;
    bool (*also)(const unsigned char* bytes, int32_t count); // a further test, or null
    PackedFormat format;
};

// LHA names its method in five bytes, "-lh5-"; the closing dash rules out text.
bool lha_method(const unsigned char* bytes, int32_t count) {
    return count >= 7 && bytes[6] == '-';
}

// "BZh", the block size digit and the magic of the first block (or of the end of an empty one).
bool bzip2_block(const unsigned char* bytes, int32_t count) {
    return count >= 10 && bytes[3] >= '1' && bytes[3] <= '9' &&
           (std::memcmp(bytes + 4, "\x31\x41\x59\x26\x53\x59", 6) == 0 ||
            std::memcmp(bytes + 4, "\x17\x72\x45\x38\x50\x90", 6) == 0);
}

// The lzma header has no magic: the usual properties byte, a dictionary of 2^n or 3 * 2^(n-1)
// bytes and an unpacked size that is unknown (all ones) or below 2^40.
bool lzma_header(const unsigned char* bytes, int32_t count) {
    if (count < 13) return false;
    uint32_t dictionary = static_cast<uint32_t>(packed_lzma_dictionary(bytes, count));
    uint32_t low = dictionary & (~dictionary + 1);
    if (dictionary < 4096 || (dictionary != low && dictionary != low * 3)) return false;
    bool unknown = true, small = true;
    for (int i = 5; i < 13; ++i) {
        unknown = unknown && bytes[i] == 0xff;
        if (i >= 10) small = small && bytes[i] == 0;
    }
    return unknown || small;
}

bool lzip_version(const unsigned char* bytes, int32_t count) {
    return count >= 5 && bytes[4] == 1;
}

// Not constant: whether the library unpacks a compressed form itself is learned at the first
// use, since a filter it would run as an outside program is not taken.
Signature SIGNATURES[] = {
    {0, "PK\x03\x04", 4, nullptr, {"ZIP", "a ZIP archive", 1, 0}},
    {0, "PK\x05\x06", 4, nullptr, {"ZIP", "a ZIP archive", 1, 0}},
    {0, "PK\x07\x08", 4, nullptr, {"ZIP", "a ZIP archive", 1, 0}},
    {0, "Rar!\x1a\x07", 6, nullptr, {"RAR", "a RAR archive", 1, 0}},
    {0, "7z\xbc\xaf\x27\x1c", 6, nullptr, {"7z", "a 7z archive", 1, 0}},
    {0, "\x1f\x8b", 2, nullptr, {"gzip", "a gzip file", 0, ARCHIVE_FILTER_GZIP}},
    {0,
     "\xfd"
     "7zXZ\x00",
     6,
     nullptr,
     {"xz", "an xz file", 0, ARCHIVE_FILTER_XZ}},
    {0, "BZh", 3, bzip2_block, {"bzip2", "a bzip2 file", 0, ARCHIVE_FILTER_BZIP2}},
    {0, "\x28\xb5\x2f\xfd", 4, nullptr, {"zstd", "a zstd file", 0, ARCHIVE_FILTER_ZSTD}},
    {0, "\x5d", 1, lzma_header, {"lzma", "an lzma file", 0, ARCHIVE_FILTER_LZMA}},
    {0, "LZIP", 4, lzip_version, {"lzip", "an lzip file", 0, ARCHIVE_FILTER_LZIP}},
    {0, "\x04\x22\x4d\x18", 4, nullptr, {"LZ4", "an LZ4 file", 0, ARCHIVE_FILTER_LZ4}},
    {0, "\x1f\x9d", 2, nullptr, {"compress", "a compress (.Z) file", 0, ARCHIVE_FILTER_COMPRESS}},
    {0, "\x60\xea", 2, nullptr, {"ARJ", "an ARJ archive", 0, 0}},
    {2, "-lh", 3, lha_method, {"LHA", "an LHA archive", 1, 0}},
    {2, "-lz", 3, lha_method, {"LHA", "an LHA archive", 1, 0}},
};

constexpr PackedFormat ARC = {"ARC", "an ARC archive", 0, 0};
constexpr int BLOCK_SIZE = 16384;
// Enough for a signature and an xz stream's first block header.
constexpr int HEAD_SIZE = 1036;

int64_t limit = PACKED_LIMIT_DEFAULT;
// Set once the library is loaded; every call below packed_open goes through it.
const ArchiveLibrary* api = nullptr;

// Without the library, a compressed form stays readable, so that its open names what is missing.
void learn_filters() {
    static bool learned = false;
    if (learned) return;
    learned = true;
    api = archive_library();
    for (Signature& signature : SIGNATURES) {
        if (signature.format.filter == 0) continue;
        if (api == nullptr) {
            signature.format.readable = 1;
            continue;
        }
        struct archive* probe = api->read_new();
        signature.format.readable =
            probe != nullptr &&
            api->support_filter_by_code(probe, signature.format.filter) == ARCHIVE_OK;
        api->read_free(probe);
    }
}

// The member's name without its folders: archives from DOS may use either separator.
const char* last_component(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

// NAME.nnn for some NAME: a day-numbered list.
bool is_day_name(const char* member) {
    if (member == nullptr) return false;
    const char* name = last_component(member);
    size_t length = std::strlen(name);
    if (length < 5) return false;
    const char* extension = name + length - 4;
    return extension[0] == '.' && extension[1] >= '0' && extension[1] <= '9' &&
           extension[2] >= '0' && extension[2] <= '9' && extension[3] >= '0' && extension[3] <= '9';
}

// NAME.nnn, for the archive's own NAME.
bool is_list_name(const char* member, const char* base, int base_length) {
    if (!is_day_name(member)) return false;
    const char* name = last_component(member);
    return std::strlen(name) == static_cast<size_t>(base_length) + 4 &&
           text_equal_folded(name, base, static_cast<size_t>(base_length));
}

void set_reason(PackedMember* member, const char* text) {
    std::snprintf(member->reason, sizeof member->reason, "cannot be unpacked: %.200s",
                  text != nullptr ? text : "unknown error");
}

long long mebibytes(int64_t bytes) {
    return static_cast<long long>((bytes + (int64_t{1} << 20) - 1) >> 20);
}

void refuse_unpacked(PackedMember* member, const char* name) {
    static char text[PACKED_TEXT_SIZE];
    std::snprintf(text, sizeof text, "%.100s unpacks to more than the unpacking limit of %lld MiB",
                  name, mebibytes(limit));
    set_reason(member, text);
}

// Counts bytes unpacked into the member's CRC; false, with the reason, past the bound.
bool take_bytes(PackedMember* member, const void* bytes, la_ssize_t count) {
    member->unpacked += count;
    member->crc = static_cast<uint32_t>(
        api->crc(member->crc, static_cast<const Bytef*>(bytes), static_cast<uInt>(count)));
    if (member->unpacked <= limit) return true;
    refuse_unpacked(member, member->name[0] != '\0' ? member->name : "the file");
    return false;
}

int32_t read_member(void* context, void* buffer, int32_t count) {
    PackedMember* member = static_cast<PackedMember*>(context);
    la_ssize_t got = api->read_data(member->archive, buffer, static_cast<size_t>(count));
    if (got >= 0 && take_bytes(member, buffer, got)) return static_cast<int32_t>(got);
    if (got < 0) set_reason(member, api->error_string(member->archive));
    // The library's error numbers are not all the system's; the reason says what happened.
    errno = EIO;
    return -1;
}

bool open_archive(PackedMember* member, const char* path) {
    struct archive* reader = api->read_new();
    if (reader == nullptr) {
        set_reason(member, std::strerror(ENOMEM));
        return false;
    }
    // Only the filter of the form found: the archive forms unpack their members themselves,
    // and a filter the library lacks would run an outside program.
    if (member->format->filter != 0)
        api->support_filter_by_code(reader, member->format->filter);
    api->support_format_zip(reader);
    api->support_format_rar(reader);
    api->support_format_rar5(reader);
    api->support_format_7zip(reader);
    api->support_format_lha(reader);
    api->support_format_tar(reader);
    // A compressed file that holds no tar archive is the list itself.
    api->support_format_raw(reader);
    member->archive = reader;
    if (api->open_filename(reader, path, BLOCK_SIZE) == ARCHIVE_OK) return true;
    set_reason(member, api->error_string(reader));
    packed_close(member);
    return false;
}

// The next regular file's header, counting every entry met; false at the end, or on a failure
// (with its reason). A file declared larger than the bound is a failure: passing over it may
// unpack it too, as in a solid archive.
bool next_file(PackedMember* member, struct archive_entry** entry) {
    for (;;) {
        int result = api->next_header(member->archive, entry);
        if (result == ARCHIVE_EOF) return false;
        // A warning is about the header (a name's character set): the member is still there.
        if (result < ARCHIVE_WARN) {
            set_reason(member, api->error_string(member->archive));
            return false;
        }
        ++member->entry;
        if (api->entry_filetype(*entry) != AE_IFREG) continue;
        if (api->entry_size_is_set(*entry) && api->entry_size(*entry) > limit) {
            const char* name = api->entry_pathname(*entry);
            refuse_unpacked(member, name != nullptr ? name : "a file");
            return false;
        }
        return true;
    }
}

// Reads the member's data to its end, or past 2 GiB (which no list may be), counting it.
bool count_rest(PackedMember* member, int64_t* size) {
    static char block[BLOCK_SIZE];
    for (la_ssize_t got; (got = api->read_data(member->archive, block, sizeof block)) != 0;) {
        if (got < 0) {
            set_reason(member, api->error_string(member->archive));
            return false;
        }
        if (!take_bytes(member, block, got)) return false;
        if (member->unpacked > INT32_MAX) break;
    }
    *size = member->unpacked;
    return true;
}

// The size of the file whose header was just read: declared, else (when wanted) counted by
// reading it through, or -1.
bool file_size(PackedMember* member, struct archive_entry* entry, bool count_size, int64_t* size) {
    *size = api->entry_size_is_set(entry) ? api->entry_size(entry) : -1;
    // A plain gzip stream is the member: the check at the open measured it.
    if (*size < 0 && member->stream_size >= 0 &&
        api->format(member->archive) == ARCHIVE_FORMAT_RAW)
        *size = member->stream_size;
    if (*size >= 0 || !count_size) return true;
    const char* name = api->entry_pathname(entry);
    std::snprintf(member->name, sizeof member->name, "%s", name != nullptr ? name : "");
    member->unpacked = 0;
    return count_rest(member, size);
}

// False, with the reason, for a RAR 4 member whose file header cannot be found.
bool take_member(PackedMember* member, struct archive_entry* entry, int64_t size) {
    member->crc_declared = api->format(member->archive) == ARCHIVE_FORMAT_RAR;
    if (member->crc_declared &&
        !packed_rar_crc(member->path, member->entry, &member->declared_crc)) {
        set_reason(member, "RAR file header not found");
        packed_close(member);
        return false;
    }
    const char* name = api->entry_pathname(entry);
    std::snprintf(member->name, sizeof member->name, "%s", name != nullptr ? name : "");
    member->size = size;
    member->unpacked = 0;
    member->crc = 0;
    member->source.read = read_member;
    member->source.context = member;
    member->source.length = size >= 0 && size <= INT32_MAX ? static_cast<int32_t>(size) : -1;
    return true;
}

// Adds a member's name to the list a refusal shows, as far as there is room.
void list_name(char* names, size_t room, const char* name) {
    size_t used = std::strlen(names);
    if (used + 5 >= room) return;
    int wrote = std::snprintf(names + used, room - used, "%s%s", used > 0 ? ", " : "",
                              name != nullptr ? name : "");
    if (wrote < 0 || used + static_cast<size_t>(wrote) >= room)
        std::snprintf(names + room - 5, 5, "...");
}

// The gzip stream's trailers, which the library reads past without a look.
bool check_stream(PackedMember* member) {
    static char text[PACKED_TEXT_SIZE];
    int64_t unpacked = -1;
    member->stream_checked = 1;
    member->stream_size = -1;
    if (packed_check_gzip(member->path, limit, &unpacked, text, sizeof text)) {
        member->stream_size = unpacked;
        return true;
    }
    set_reason(member, text);
    return false;
}

// The form from the file's first bytes, and what it declares before the library unpacks a
// byte: an lzma or xz dictionary past the bound is refused; with count_size, a gzip stream
// is checked whole now, while its path still names it.
bool check_head(PackedMember* member, const char* path, bool count_size) {
    unsigned char head[HEAD_SIZE];
    std::FILE* file = std::fopen(path, "rb");
    int32_t count =
        file != nullptr ? static_cast<int32_t>(std::fread(head, 1, sizeof head, file)) : 0;
    if (file != nullptr) std::fclose(file);
    member->format = packed_format(head, count);
    if (member->format == nullptr || !member->format->readable) {
        set_reason(member, "not an archive this program reads");
        return false;
    }
    // The dictionaries declared where the library is not yet asked for them.
    int64_t dictionary =
        member->format->filter == ARCHIVE_FILTER_LZMA ? packed_lzma_dictionary(head, count)
        : member->format->filter == ARCHIVE_FILTER_XZ ? packed_xz_dictionary(head, count)
                                                      : -1;
    if (dictionary > limit) {
        static char text[PACKED_TEXT_SIZE];
        std::snprintf(text, sizeof text,
                      "its dictionary of %lld MiB passes the unpacking limit of %lld MiB",
                      mebibytes(dictionary), mebibytes(limit));
        set_reason(member, text);
        return false;
    }
    return !count_size || member->format->filter != ARCHIVE_FILTER_GZIP || check_stream(member);
}

struct Choice {
    int file;      // counted from 1; 0 for none
    int32_t entry; // member->entry at its header
    int64_t size;
};

} // namespace

void packed_set_limit(int64_t bytes) {
    limit = bytes;
}

const PackedFormat* packed_format(const unsigned char* bytes, int32_t count) {
    for (const Signature& signature : SIGNATURES) {
        if (count < signature.offset + signature.length) continue;
        if (std::memcmp(bytes + signature.offset, signature.bytes, signature.length) != 0) continue;
        if (signature.also != nullptr && !signature.also(bytes, count)) continue;
        if (signature.format.filter != 0) learn_filters();
        return &signature.format;
    }
    // An ARC entry starts with Ctrl-Z, its method (1 to 20) and a 13-byte name ended by a NUL,
    // which no text holds: an empty list (a Ctrl-Z, perhaps with a line end) is no archive.
    if (count >= 15 && bytes[0] == 0x1a && bytes[1] >= 1 && bytes[1] <= 20 &&
        std::memchr(bytes + 2, '\0', 13) != nullptr)
        return &ARC;
    return nullptr;
}

bool packed_open(PackedMember* member, const char* path, bool count_size) {
    member->archive = nullptr;
    member->size = -1;
    member->unpacked = 0;
    member->crc = 0;
    member->entry = -1;
    member->crc_declared = 0;
    member->stream_checked = 0;
    member->stream_size = -1;
    member->name[0] = '\0';
    member->reason[0] = '\0';
    std::snprintf(member->path, sizeof member->path, "%s", path);
    api = archive_library();
    if (api == nullptr) {
        set_reason(member, archive_library_failure());
        return false;
    }
    if (!check_head(member, path, count_size)) return false;

    const char* base = last_component(path);
    const char* dot = std::strrchr(base, '.');
    int base_length = static_cast<int>(dot != nullptr ? dot - base : std::strlen(base));
    if (!open_archive(member, path)) return false;
    struct archive_entry* entry = nullptr;
    static char names[PACKED_TEXT_SIZE];
    names[0] = '\0';
    int files = 0, dated_files = 0;
    Choice first = {}, dated = {}, named = {};
    while (next_file(member, &entry)) {
        const char* pathname = api->entry_pathname(entry);
        list_name(names, sizeof names, pathname);
        Choice here = {++files, member->entry, -1};
        bool is_named = is_list_name(pathname, base, base_length);
        bool day = !is_named && is_day_name(pathname) && ++dated_files == 1;
        if (!is_named && files > 1 && !day) continue;
        bool declared = api->entry_size_is_set(entry);
        // Counting reads the file's data: a second open then reaches it again.
        if (!file_size(member, entry, count_size, &here.size)) break;
        if (is_named && (declared || !count_size)) return take_member(member, entry, here.size);
        if (is_named) {
            named = here;
            break;
        }
        if (files == 1) first = here;
        if (day) dated = here;
        // A compressed file is one member: looking for a next would unpack it to its end.
        if (api->format(member->archive) == ARCHIVE_FORMAT_RAW) break;
    }
    if (member->reason[0] != '\0') {
        packed_close(member);
        return false;
    }
    Choice chosen = named.file != 0    ? named
                    : files == 1       ? first
                    : dated_files == 1 ? dated
                                       : Choice{};
    packed_close(member);
    if (chosen.file == 0) {
        if (files == 0)
            std::snprintf(member->reason, sizeof member->reason, "holds no file");
        else if (std::snprintf(member->reason, sizeof member->reason,
                               "holds %d files and none of them is the list (%.*s.nnn, or the "
                               "only NAME.nnn): %s",
                               files, base_length, base, names) >= PACKED_TEXT_SIZE)
            std::memcpy(member->reason + PACKED_TEXT_SIZE - 4, "...", 4);
        return false;
    }
    if (!open_archive(member, path)) return false;
    member->entry = -1;
    for (int file = 0; file < chosen.file; ++file) {
        if (next_file(member, &entry)) continue;
        if (member->reason[0] == '\0') set_reason(member, "the archive changed while it was read");
        packed_close(member);
        return false;
    }
    return take_member(member, entry, chosen.size);
}

bool packed_drain(PackedMember* member) {
    if (member->archive == nullptr) return true;
    int64_t size = 0;
    if (!count_rest(member, &size)) return false;
    if (member->crc_declared && member->declared_crc != member->crc) {
        set_reason(member, "RAR bad CRC");
        return false;
    }
    // The rest of the archive: the headers after the member have checks of their own.
    struct archive_entry* entry = nullptr;
    while (next_file(member, &entry)) {
    }
    if (member->reason[0] != '\0') return false;
    return member->format->filter != ARCHIVE_FILTER_GZIP || member->stream_checked ||
           check_stream(member);
}

void packed_close(PackedMember* member) {
    if (member->archive != nullptr) api->read_free(member->archive);
    member->archive = nullptr;
}
