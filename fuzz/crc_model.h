// The fuzz targets' own reckoning of a list's CRC check, bit by bit, to hold the programs'
// table-driven one against.
#pragma once

#include <cstdint>
#include <string>

#include "common/nodelist_header.h"

// Whether the list's first line (without its carriage returns, at most 255 characters, up to a
// Ctrl-Z) is a nodelist header, filled in, whose CRC is that of the bytes after its line feed
// up to a Ctrl-Z.
inline bool model_crc_passes(const std::string& bytes, NodelistHeader* header) {
    std::string line;
    bool too_long = false;
    size_t i = 0;
    for (; i < bytes.size() && bytes[i] != '\n' && bytes[i] != '\x1a'; i++) {
        if (bytes[i] == '\r') continue;
        if (line.size() == HEADER_LINE_SIZE - 1)
            too_long = true;
        else if (!too_long)
            line += bytes[i];
    }
    uint16_t crc = 0;
    if (i < bytes.size() && bytes[i] == '\n') {
        for (i++; i < bytes.size() && bytes[i] != '\x1a'; i++) {
            crc ^= static_cast<uint16_t>(static_cast<unsigned char>(bytes[i]) << 8);
            for (int bit = 0; bit < 8; bit++)
                crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return !too_long && nodelist_header_read(line.c_str(), header) && header->crc == crc;
}
