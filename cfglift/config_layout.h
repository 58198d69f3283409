// The old and the new layout of a Karvel configuration file, as far as the upgrade touches
// them: the two images and the entries of the one table that grows. Everything else in a file
// is carried over by offset and never interpreted.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "the configuration records overlay little-endian file bytes");

constexpr std::size_t OLD_CONFIG_SIZE = 16413;
constexpr std::size_t NEW_CONFIG_SIZE = 20531;
constexpr std::size_t CONFIG_ENTRIES = 200;
constexpr std::size_t OLD_ENTRY_SIZE = 72;
constexpr std::size_t NEW_ENTRY_SIZE = 92;

#pragma pack(push, 1)

// OldConfigEntry, 72 bytes:
//   offset size field
//        0   21  text1   zero-terminated
//       21   45  text2   zero-terminated
//       66    1  flags   only bits 0 and 1 are carried
//       67    1          not read
//       68    4  value
struct OldConfigEntry {
    char text1[21];
    char text2[45];
    std::uint8_t flags;
    std::uint8_t unused;
    std::int32_t value;
};

// NewConfigEntry, 92 bytes:
//   offset size field
//        0   41  text1
//       41   45  text2
//       86    1  flags   bits 0 and 1 from the old entry
//       87    1          not written
//       88    4  value
struct NewConfigEntry {
    char text1[41];
    char text2[45];
    std::uint8_t flags;
    std::uint8_t unused;
    std::int32_t value;
};

// OldConfigImage, 16413 bytes: 513 bytes, the table of 200 entries at 513, 1500 bytes.
struct OldConfigImage {
    std::uint8_t head[513];
    OldConfigEntry entries[CONFIG_ENTRIES];
    std::uint8_t tail[1500];
};

// NewConfigImage, 20531 bytes: 631 bytes, the table of 200 entries at 631, 1500 bytes.
struct NewConfigImage {
    std::uint8_t head[631];
    NewConfigEntry entries[CONFIG_ENTRIES];
    std::uint8_t tail[1500];
};

#pragma pack(pop)

static_assert(sizeof(OldConfigEntry) == OLD_ENTRY_SIZE);
static_assert(offsetof(OldConfigEntry, text1) == 0);
static_assert(offsetof(OldConfigEntry, text2) == 21);
static_assert(offsetof(OldConfigEntry, flags) == 66);
static_assert(offsetof(OldConfigEntry, unused) == 67);
static_assert(offsetof(OldConfigEntry, value) == 68);

static_assert(sizeof(NewConfigEntry) == NEW_ENTRY_SIZE);
static_assert(offsetof(NewConfigEntry, text1) == 0);
static_assert(offsetof(NewConfigEntry, text2) == 41);
static_assert(offsetof(NewConfigEntry, flags) == 86);
static_assert(offsetof(NewConfigEntry, unused) == 87);
static_assert(offsetof(NewConfigEntry, value) == 88);

static_assert(sizeof(OldConfigImage) == OLD_CONFIG_SIZE);
static_assert(offsetof(OldConfigImage, entries) == 513);
static_assert(offsetof(OldConfigImage, tail) == 14913);

static_assert(sizeof(NewConfigImage) == NEW_CONFIG_SIZE);
static_assert(offsetof(NewConfigImage, entries) == 631);
static_assert(offsetof(NewConfigImage, tail) == 19031);
