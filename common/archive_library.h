// The archive library and zlib, opened at run time by the first packed list: a plain list never
// maps them, and a system without them still reads plain lists. Only packed_list.cpp and
// packed_check.cpp call through these pointers.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

struct ArchiveLibrary {
    decltype(&archive_read_new) read_new;
    decltype(&archive_read_free) read_free;
    decltype(&archive_read_support_filter_by_code) support_filter_by_code;
    decltype(&archive_read_support_format_zip) support_format_zip;
    decltype(&archive_read_support_format_rar) support_format_rar;
    decltype(&archive_read_support_format_rar5) support_format_rar5;
    decltype(&archive_read_support_format_7zip) support_format_7zip;
    decltype(&archive_read_support_format_lha) support_format_lha;
    decltype(&archive_read_support_format_tar) support_format_tar;
    decltype(&archive_read_support_format_raw) support_format_raw;
    decltype(&archive_read_open_filename) open_filename;
    decltype(&archive_read_next_header) next_header;
    decltype(&archive_read_data) read_data;
    decltype(&archive_error_string) error_string;
    decltype(&archive_format) format;
    decltype(&archive_entry_filetype) entry_filetype;
    decltype(&archive_entry_size_is_set) entry_size_is_set;
    decltype(&archive_entry_size) entry_size;
    decltype(&archive_entry_pathname) entry_pathname;
    decltype(&crc32) crc;
    decltype(&inflateInit2_) inflate_init2;
    decltype(&inflate) inflate_step;
    decltype(&inflateReset) inflate_reset;
    decltype(&inflateEnd) inflate_end;
};

// The libraries' calls, loaded at the first call; null when either library or one of its calls
// cannot be had, and then archive_library_failure() says which and why.
const ArchiveLibrary* archive_library();
const char* archive_library_failure();
