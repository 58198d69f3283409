// Checks of packed lists beside the archive library: it reads a gzip stream without looking
// at its trailer, and a stored RAR 4 member without comparing the CRC of its header, so a
// flipped bit would compile as a different list; and it allocates an lzma or xz dictionary of
// whatever size the stream asks for. The files are read here through stdio on their own.
#include "common/packed_check.h"

#include "common/archive_library.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int CHUNK = 65536;

uint32_t load_le16(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

uint32_t load_le32(const unsigned char* p) {
    return load_le16(p) | load_le16(p + 2) << 16;
}

} // namespace

bool packed_check_gzip(const char* path, int64_t limit, int64_t* total, char* reason, int size) {
    const ArchiveLibrary* zlib = archive_library();
    if (zlib == nullptr) {
        std::snprintf(reason, static_cast<size_t>(size), "%s", archive_library_failure());
        return false;
    }
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::snprintf(reason, static_cast<size_t>(size), "%s", std::strerror(errno));
        return false;
    }
    static unsigned char in[CHUNK], out[CHUNK];
    z_stream stream{};
    // 16 + 15: a gzip wrapper, whose trailer zlib then checks, and the largest window.
    int result = zlib->inflate_init2(&stream, 16 + MAX_WBITS, ZLIB_VERSION,
                                    static_cast<int>(sizeof stream));
    int64_t unpacked = 0;
    const char* problem = result == Z_OK ? nullptr : "out of memory";
    bool ended = false;
    while (problem == nullptr && !ended) {
        if (stream.avail_in == 0) {
            stream.avail_in = static_cast<uInt>(std::fread(in, 1, sizeof in, file));
            stream.next_in = in;
            if (stream.avail_in == 0) {
                problem = std::ferror(file) ? std::strerror(errno) : "gzip stream cut short";
                break;
            }
        }
        stream.next_out = out;
        stream.avail_out = sizeof out;
        result = zlib->inflate_step(&stream, Z_NO_FLUSH);
        unpacked += static_cast<int64_t>(sizeof out - stream.avail_out);
        if (unpacked > limit) {
            std::snprintf(reason, static_cast<size_t>(size),
                          "it unpacks to more than the unpacking limit of %lld MiB",
                          static_cast<long long>(limit >> 20));
            zlib->inflate_end(&stream);
            std::fclose(file);
            return false;
        }
        if (unpacked > INT32_MAX) break;
        if (result == Z_STREAM_END) {
            // Another member may follow, as the archive library reads it; anything else
            // after a trailer is ignored there too.
            if (stream.avail_in < 2) {
                size_t kept = stream.avail_in;
                std::memmove(in, stream.next_in, kept);
                kept += std::fread(in + kept, 1, sizeof in - kept, file);
                stream.next_in = in;
                stream.avail_in = static_cast<uInt>(kept);
            }
            if (stream.avail_in >= 2 && stream.next_in[0] == 0x1f && stream.next_in[1] == 0x8b)
                zlib->inflate_reset(&stream);
            else
                ended = true;
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            problem = stream.msg != nullptr ? stream.msg : "damaged gzip stream";
        }
    }
    if (problem != nullptr) std::snprintf(reason, static_cast<size_t>(size), "gzip: %s", problem);
    zlib->inflate_end(&stream);
    std::fclose(file);
    *total = unpacked;
    return problem == nullptr;
}

bool packed_rar_crc(const char* path, int32_t entry, uint32_t* crc) {
    // A RAR 4 block: CRC (2), type (1), flags (2), header size (2), then for a long block
    // the size of the data after the header (4); a file header's CRC is at byte 16.
    constexpr uint32_t LONG_BLOCK = 0x8000, LARGE_FILE = 0x100;
    constexpr int FILE_HEADER = 0x74, END_OF_ARCHIVE = 0x7b;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    unsigned char block[36];
    long at = 7; // past the marker block
    bool found = false;
    for (int32_t files = 0; !found;) {
        if (std::fseek(file, at, SEEK_SET) != 0 || std::fread(block, 1, 7, file) != 7) break;
        uint32_t flags = load_le16(block + 3), header_size = load_le16(block + 5);
        if (header_size < 7 || block[2] == END_OF_ARCHIVE) break;
        int64_t data_size = 0;
        if (block[2] == FILE_HEADER) {
            if (header_size < 32 || std::fread(block + 7, 1, 29, file) != 29) break;
            if (files++ == entry) {
                *crc = load_le32(block + 16);
                found = true;
            }
            data_size = load_le32(block + 7);
            if (flags & LARGE_FILE) {
                unsigned char high[4];
                if (std::fseek(file, at + 32, SEEK_SET) != 0 || std::fread(high, 1, 4, file) != 4)
                    break;
                data_size |= static_cast<int64_t>(load_le32(high)) << 32;
            }
        } else if (flags & LONG_BLOCK) {
            if (header_size < 11 || std::fread(block + 7, 1, 4, file) != 4) break;
            data_size = load_le32(block + 7);
        }
        at += static_cast<long>(header_size + data_size);
    }
    std::fclose(file);
    return found;
}

int64_t packed_lzma_dictionary(const unsigned char* head, int32_t count) {
    // Properties (1), the dictionary size (4), the unpacked size (8).
    return count >= 5 ? static_cast<int64_t>(load_le32(head + 1)) : -1;
}

int64_t packed_xz_dictionary(const unsigned char* head, int32_t count) {
    // The stream header (12 bytes), then the block header: its size in 4-byte words less one,
    // flags (the filters less one; the sizes that follow), then each filter's id, the size of
    // its properties and the properties, in variable-length numbers.
    constexpr uint64_t LZMA2 = 0x21;
    const unsigned char* p = head + 12;
    if (count < 14 || p[0] == 0 || count < 12 + (p[0] + 1) * 4) return -1;
    const unsigned char* end = p + (p[0] + 1) * 4;
    int filters = (p[1] & 3) + 1;
    int sizes = ((p[1] & 0x40) != 0) + ((p[1] & 0x80) != 0);
    p += 2;
    auto number = [&](uint64_t* value) {
        *value = 0;
        for (int shift = 0; p < end && shift < 63; shift += 7) {
            unsigned char byte = *p++;
            *value |= static_cast<uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) return true;
        }
        return false;
    };
    uint64_t value = 0, id = 0, size = 0;
    for (int i = 0; i < sizes; ++i)
        if (!number(&value)) return -1;
    for (int i = 0; i < filters; ++i) {
        if (!number(&id) || !number(&size) || size > static_cast<uint64_t>(end - p)) return -1;
        if (id == LZMA2 && size == 1) {
            unsigned code = p[0];
            if (code > 40) return -1;
            if (code == 40) return 0xffffffff;
            return static_cast<int64_t>(2 | (code & 1)) << (code / 2 + 11);
        }
        p += size;
    }
    return -1;
}
