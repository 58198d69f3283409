// The checks of a packed list that the archive library leaves out: the CRC-32 and size in a
// gzip stream's trailers, the CRC that a RAR 4 file header gives for its member, and the
// dictionary that an lzma or xz stream declares before any of it is unpacked.
#pragma once

#include <cstdint>

// Reads the gzip file at path through, member after member, as the archive library does, and
// checks each member's trailer; *unpacked is what came out, up to the first byte past 2 GiB,
// where it stops as no list is longer. Returns false with the reason (to follow "cannot be
// unpacked: ") on damage, a cut, or more than limit bytes.
bool packed_check_gzip(const char* path, int64_t limit, int64_t* unpacked, char* reason, int size);

// The CRC-32 that the RAR 4 archive at path declares for its entry'th file header (counted
// from 0, directories included). False when the archive holds no such header.
bool packed_rar_crc(const char* path, int32_t entry, uint32_t* crc);

// The dictionary that a stream's first bytes declare, before the library is asked to unpack
// any of it: an lzma header's, or that of the LZMA2 filter in an xz stream's first block
// header; -1 where they declare none (or too few bytes are given).
int64_t packed_lzma_dictionary(const unsigned char* head, int32_t count);
int64_t packed_xz_dictionary(const unsigned char* head, int32_t count);
