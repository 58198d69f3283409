// The archive signatures and the reading of a list member through libarchive. An archive is
// read front to back: a member named like the list is taken the moment its header is read.
// Only when none is (or its size must be counted first) is the archive opened a second time,
// to reach the member again.
#include "common/packed_list.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/text_util.h"

namespace {

struct Signature {
    int offset;
    const char* bytes;
    int length;
    PackedFormat format;
};

constexpr Signature SIGNATURES[] = {
    {0, "PK\x03\x04", 4, {"ZIP", 1}},
    {0, "PK\x05\x06", 4, {"ZIP", 1}},
    {0, "PK\x07\x08", 4, {"ZIP", 1}},
    {0, "Rar!\x1a\x07", 6, {"RAR", 1}},
    {0, "7z\xbc\xaf\x27\x1c", 6, {"7z", 1}},
    {0, "\x1f\x8b", 2, {"gzip", 1}},
    {0, "\x60\xea", 2, {"ARJ", 0}},
    {2, "-lh", 3, {"LHA", 1}},
    {2, "-lz", 3, {"LHA", 1}},
};

constexpr PackedFormat ARC = {"ARC", 0};
constexpr int BLOCK_SIZE = 16384;

// The member's name without its folders: archives from DOS may use either separator.
const char* last_component(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

// NAME.nnn, for the archive's own NAME.
bool is_list_name(const char* member, const char* base, int base_length) {
    if (member == nullptr) return false;
    const char* name = last_component(member);
    if (std::strlen(name) != static_cast<size_t>(base_length) + 4 ||
        !text_equal_folded(name, base, static_cast<size_t>(base_length)))
        return false;
    const char* extension = name + base_length;
    return extension[0] == '.' && extension[1] >= '0' && extension[1] <= '9' &&
           extension[2] >= '0' && extension[2] <= '9' && extension[3] >= '0' && extension[3] <= '9';
}

void set_reason(PackedMember* member, const char* text) {
    std::snprintf(member->reason, sizeof member->reason, "cannot be unpacked: %s",
                  text != nullptr ? text : "unknown error");
}

int32_t read_member(void* context, void* buffer, int32_t count) {
    PackedMember* member = static_cast<PackedMember*>(context);
    la_ssize_t got = archive_read_data(member->archive, buffer, static_cast<size_t>(count));
    if (got >= 0) return static_cast<int32_t>(got);
    set_reason(member, archive_error_string(member->archive));
    // The library's error numbers are not all the system's; the reason says what happened.
    errno = EIO;
    return -1;
}

bool open_archive(PackedMember* member, const char* path) {
    struct archive* reader = archive_read_new();
    if (reader == nullptr) {
        set_reason(member, std::strerror(ENOMEM));
        return false;
    }
    // Only gzip as a filter: the archive forms unpack their members themselves, and other
    // filters may run outside programs.
    archive_read_support_filter_gzip(reader);
    archive_read_support_format_zip(reader);
    archive_read_support_format_rar(reader);
    archive_read_support_format_rar5(reader);
    archive_read_support_format_7zip(reader);
    archive_read_support_format_lha(reader);
    archive_read_support_format_tar(reader);
    // A gzip file that holds no tar archive is the list itself.
    archive_read_support_format_raw(reader);
    member->archive = reader;
    if (archive_read_open_filename(reader, path, BLOCK_SIZE) == ARCHIVE_OK) return true;
    set_reason(member, archive_error_string(reader));
    packed_close(member);
    return false;
}

// The next regular file's header; false at the end, or on a failure (with its reason).
bool next_file(PackedMember* member, struct archive_entry** entry) {
    for (;;) {
        int result = archive_read_next_header(member->archive, entry);
        if (result == ARCHIVE_EOF) return false;
        // A warning is about the header (a name's character set): the member is still there.
        if (result < ARCHIVE_WARN) {
            set_reason(member, archive_error_string(member->archive));
            return false;
        }
        if (archive_entry_filetype(*entry) == AE_IFREG) return true;
    }
}

// Reads the member's data to its end, counting it.
bool count_rest(PackedMember* member, int64_t* size) {
    static char block[BLOCK_SIZE];
    int64_t counted = 0;
    for (la_ssize_t got; (got = archive_read_data(member->archive, block, sizeof block)) != 0;) {
        if (got < 0) {
            set_reason(member, archive_error_string(member->archive));
            return false;
        }
        counted += got;
    }
    *size = counted;
    return true;
}

// The member's size: from its header, else (when wanted) counted by reading it through, or -1.
bool member_size(PackedMember* member, struct archive_entry* entry, bool count_size,
                 int64_t* size) {
    *size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    return *size >= 0 || !count_size || count_rest(member, size);
}

void take_member(PackedMember* member, struct archive_entry* entry, int64_t size) {
    const char* name = archive_entry_pathname(entry);
    std::snprintf(member->name, sizeof member->name, "%s", name != nullptr ? name : "");
    member->size = size;
    member->source.read = read_member;
    member->source.context = member;
    member->source.length = size >= 0 && size <= INT32_MAX ? static_cast<int32_t>(size) : -1;
}

} // namespace

const PackedFormat* packed_format(const unsigned char* bytes, int32_t count) {
    for (const Signature& signature : SIGNATURES) {
        if (count < signature.offset + signature.length) continue;
        if (std::memcmp(bytes + signature.offset, signature.bytes, signature.length) != 0) continue;
        // LHA names its method in five bytes, "-lh5-"; the closing dash rules out text.
        if (signature.offset == 2 && (count < 7 || bytes[6] != '-')) continue;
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
    member->name[0] = '\0';
    member->reason[0] = '\0';
    const char* base = last_component(path);
    const char* dot = std::strrchr(base, '.');
    int base_length = static_cast<int>(dot != nullptr ? dot - base : std::strlen(base));

    if (!open_archive(member, path)) return false;
    struct archive_entry* entry = nullptr;
    int files = 0;  // regular files met so far
    int chosen = 0; // the one to read, counted from 1
    bool chosen_named = false;
    int64_t chosen_size = -1;
    while (next_file(member, &entry)) {
        ++files;
        bool named = is_list_name(archive_entry_pathname(entry), base, base_length);
        if (!named && files > 1) continue;
        int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
        if (named && (size >= 0 || !count_size)) {
            take_member(member, entry, size);
            return true;
        }
        // Counting reads the member's data: a second open then reaches it again.
        if (!member_size(member, entry, count_size, &size)) break;
        chosen = files;
        chosen_size = size;
        chosen_named = named;
        if (named) break;
    }
    if (member->reason[0] == '\0' && !chosen_named && files != 1) {
        if (files == 0)
            std::snprintf(member->reason, sizeof member->reason, "holds no file");
        else
            std::snprintf(member->reason, sizeof member->reason,
                          "holds %d files, and none of them is %.*s.nnn", files, base_length, base);
    }
    packed_close(member);
    if (member->reason[0] != '\0' || !open_archive(member, path)) return false;
    for (int file = 0; file < chosen; ++file) {
        if (next_file(member, &entry)) continue;
        if (member->reason[0] == '\0') set_reason(member, "the archive changed while it was read");
        packed_close(member);
        return false;
    }
    take_member(member, entry, chosen_size);
    return true;
}

bool packed_drain(PackedMember* member) {
    int64_t size = 0;
    return member->archive == nullptr || count_rest(member, &size);
}

void packed_close(PackedMember* member) {
    if (member->archive != nullptr) archive_read_free(member->archive);
    member->archive = nullptr;
}
