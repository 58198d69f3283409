// What an upgraded configuration file must hold, worked out byte by byte from file offsets
// alone, so that the tests do not share the records or the copy loops they check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace cfg_model {

constexpr std::size_t OLD_SIZE = 16413;
constexpr std::size_t NEW_SIZE = 20531;
constexpr std::size_t OLD_TABLE = 513;
constexpr std::size_t NEW_TABLE = 631;
constexpr std::size_t OLD_STRIDE = 72;
constexpr std::size_t NEW_STRIDE = 92;
constexpr std::size_t ENTRIES = 200;

inline std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// Bytes copied from a text field: through the first zero, or the whole field when it has none.
inline std::size_t text_span(const std::string& old, std::size_t at, std::size_t field) {
    for (std::size_t i = 0; i < field; ++i)
        if (old[at + i] == '\0') return i + 1;
    return field;
}

// The new file for an old file of any length: read as its first 16413 bytes, zero-padded.
inline std::string upgraded(const std::string& old_file) {
    std::string old = old_file.substr(0, OLD_SIZE);
    old.resize(OLD_SIZE, '\0');
    std::string out(NEW_SIZE, '\0');
    out.replace(0, OLD_SIZE, old);
    for (std::size_t i = 0; i < ENTRIES; ++i) {
        std::size_t from = OLD_TABLE + OLD_STRIDE * i;
        std::size_t to = NEW_TABLE + NEW_STRIDE * i;
        std::size_t n1 = text_span(old, from, 21);
        std::size_t n2 = text_span(old, from + 21, 45);
        out.replace(to, n1, old, from, n1);
        out.replace(to + 41, n2, old, from + 21, n2);
        auto old_flags = static_cast<std::uint8_t>(old[from + 66]);
        auto behind = static_cast<std::uint8_t>(out[to + 86]);
        out[to + 86] = static_cast<char>((behind & 0xFC) | (old_flags & 0x03));
        out.replace(to + 88, 4, old, from + 68, 4);
    }
    return out;
}

} // namespace cfg_model
