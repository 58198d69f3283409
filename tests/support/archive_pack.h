// Archives made in memory through libarchive's writer, without the test framework, so that a
// fuzz target can pack what it knows: a ZIP (deflated, or stored so that its data can be
// damaged in place), 7z or gzipped tar of named members, or a plain gzip, xz, bzip2, zstd or
// lzma stream of one file.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <utility>
#include <vector>

using Members = std::vector<std::pair<std::string, std::string>>;

enum class Packing { zip, zip_stored, seven_zip, gzip, tar_gzip, xz, bzip2, zstd, lzma };

inline const char* packing_name(Packing packing) {
    switch (packing) {
    case Packing::zip:
        return "ZIP";
    case Packing::zip_stored:
        return "ZIP, stored";
    case Packing::seven_zip:
        return "7z";
    case Packing::gzip:
        return "gzip";
    case Packing::tar_gzip:
        return "tar.gz";
    case Packing::xz:
        return "xz";
    case Packing::bzip2:
        return "bzip2";
    case Packing::zstd:
        return "zstd";
    case Packing::lzma:
        return "lzma";
    }
    return "?";
}

// The library's filter of a packing that is one compressed stream.
inline int stream_filter(Packing packing) {
    switch (packing) {
    case Packing::xz:
        return ARCHIVE_FILTER_XZ;
    case Packing::bzip2:
        return ARCHIVE_FILTER_BZIP2;
    case Packing::zstd:
        return ARCHIVE_FILTER_ZSTD;
    case Packing::lzma:
        return ARCHIVE_FILTER_LZMA;
    default:
        return ARCHIVE_FILTER_GZIP;
    }
}

// The archive's bytes; a compressed stream takes the first member alone, without its name. The
// library's first complaint goes to error, which stays empty when there was none.
inline std::string pack_members(Packing packing, const Members& members, std::string* error) {
    struct archive* writer = archive_write_new();
    switch (packing) {
    case Packing::zip:
        archive_write_set_format_zip(writer);
        break;
    case Packing::zip_stored:
        archive_write_set_format_zip(writer);
        archive_write_set_format_option(writer, "zip", "compression", "store");
        break;
    case Packing::seven_zip:
        archive_write_set_format_7zip(writer);
        break;
    case Packing::tar_gzip:
        archive_write_add_filter_gzip(writer);
        archive_write_set_format_pax_restricted(writer);
        break;
    default:
        archive_write_add_filter(writer, stream_filter(packing));
        archive_write_set_format_raw(writer);
        break;
    }
    const bool one_stream = archive_format(writer) == ARCHIVE_FORMAT_RAW;
    error->clear();
    auto complain = [&](bool failed) {
        if (failed && error->empty()) {
            const char* text = archive_error_string(writer);
            *error = text != nullptr ? text : "write failed";
        }
    };
    // No padding of the last block: a gzip stream must end where its trailer does.
    archive_write_set_bytes_in_last_block(writer, 1);
    std::vector<char> buffer(1 << 22);
    size_t used = 0;
    complain(archive_write_open_memory(writer, buffer.data(), buffer.size(), &used) != ARCHIVE_OK);
    for (const auto& [name, data] : members) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_mtime(entry, 852249600, 0);
        complain(archive_write_header(writer, entry) != ARCHIVE_OK);
        complain(archive_write_data(writer, data.data(), data.size()) !=
                 static_cast<la_ssize_t>(data.size()));
        archive_entry_free(entry);
        if (one_stream) break;
    }
    complain(archive_write_close(writer) != ARCHIVE_OK);
    archive_write_free(writer);
    return std::string(buffer.data(), used);
}
