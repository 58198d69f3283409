// A nodelist's CRC reckoned bit by bit, for tests that write lists with true headers.
#pragma once

#include <cstdint>
#include <string>

inline uint16_t crc16(const std::string& bytes) {
    uint16_t crc = 0;
    for (unsigned char byte : bytes) {
        crc ^= static_cast<uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}
