// The conversion over generated old images: random bytes everywhere, chosen entries set, the
// whole new image compared with the offset model and the chosen entries checked field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "cfglift/cfglift.h"
#include "tests/cfglift/config_model.h"

namespace {

using namespace cfg_model;

// Both images are shared by the tests below, and convert() overwrites them on every call, so
// new_image holds only the latest result.
OldConfigImage old_image;
NewConfigImage new_image;

struct EntryCase {
    const char* what;
    std::size_t entry;
    std::string text1; // placed at the field's start; shorter than the field, it gets a zero
    std::string text2;
    std::uint8_t flags;
    // Byte 67 of the old entry, which must not reach the new one: the unused byte is expected from
    // offset to + 87 of the old file, whatever stands here.
    std::uint8_t byte67;
    std::int32_t value;
};

// Replaces as many bytes as text holds, so the image keeps its length. A text longer than field
// would run into what follows; one of exactly field bytes gets no zero, which makes the
// unterminated case.
void put_text(std::string& old, std::size_t at, std::size_t field, const std::string& text) {
    old.replace(at, text.size(), text);
    if (text.size() < field) old[at + text.size()] = '\0';
}

// old must hold at least OLD_SIZE bytes. The explicit length keeps zero bytes in the result from
// ending it.
std::string convert(const std::string& old) {
    std::memcpy(&old_image, old.data(), OLD_SIZE);
    // Whatever the new buffer held before must not show through.
    std::memset(&new_image, 0xA5, sizeof new_image);
    config_convert(&old_image, &new_image);
    return {reinterpret_cast<const char*>(&new_image), NEW_SIZE};
}

// Gives a.size() when all bytes agree, hence the NEW_SIZE the callers expect. b must be at least
// as long as a.
std::size_t first_difference(const std::string& a, const std::string& b) {
    return std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin();
}

TEST(ConfigConvert, ChosenEntriesInRandomImages) {
    const std::string full21(21, 'A'), full45(45, 'B');
    const EntryCase cases[] = {
        {"plain texts", 5, "Karvel", "Point system", 0x03, 0x11, 123456789},
        {"empty texts", 7, "", "", 0x00, 0x00, 0},
        {"texts filling the field but one", 9, std::string(20, 'x'), std::string(44, 'y'), 0x01,
         0xFF, -1},
        {"unterminated texts", 12, full21, full45, 0x02, 0x7E, INT32_MIN},
        {"old flags bits 2 to 7 set", 20, "a", "b", 0xFC, 0xFF, 1},
        {"all old flags bits set", 21, "a", "b", 0xFF, 0xAB, -2},
        {"first entry", 0, "first", "", 0x01, 0x00, 0x01020304},
        {"second entry, partly in the copied head", 1, "second", "x", 0x02, 0x00, 42},
        {"entry across the old image's end", 171, "", "", 0x00, 0x00, -16413},
        {"first entry wholly beyond the old end", 172, "abc", "defg", 0x03, 0x00, 77},
        {"last entry", 199, "", std::string(30, 'z'), 0x02, 0x55, INT32_MAX},
    };
    unsigned seed = 1;
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string old = random_bytes(OLD_SIZE, seed++);
        std::size_t from = OLD_TABLE + OLD_STRIDE * c.entry;
        put_text(old, from, 21, c.text1);
        put_text(old, from + 21, 45, c.text2);
        old[from + 66] = static_cast<char>(c.flags);
        old[from + 67] = static_cast<char>(c.byte67);
        // Stored lowest byte first: 0x01020304 becomes 04 03 02 01.
        std::uint32_t bits = static_cast<std::uint32_t>(c.value);
        for (int k = 0; k < 4; ++k)
            old[from + 68 + k] = static_cast<char>(bits >> (8 * k));

        std::string out = convert(old);
        std::string want = upgraded(old);
        ASSERT_EQ(out.size(), NEW_SIZE);
        EXPECT_EQ(first_difference(out, want), NEW_SIZE);

        // The chosen entry read back through the new record, and the bytes the model leaves
        // to the old file named directly.
        const NewConfigEntry& e = new_image.entries[c.entry];
        std::size_t to = NEW_TABLE + NEW_STRIDE * c.entry;
        std::size_t n1 = std::min<std::size_t>(c.text1.size(), 20);
        std::size_t n2 = std::min<std::size_t>(c.text2.size(), 44);
        EXPECT_EQ(std::string(e.text1, n1), c.text1.substr(0, n1));
        EXPECT_EQ(std::string(e.text2, n2), c.text2.substr(0, n2));
        if (c.text1.size() < 21) {
            EXPECT_EQ(e.text1[c.text1.size()], '\0');
        }
        if (c.text2.size() < 45) {
            EXPECT_EQ(e.text2[c.text2.size()], '\0');
        }
        // A byte the conversion does not write keeps what the old file had at the same offset, or
        // zero from 16413 on. Entry 171 starts at 631 + 92 * 171 = 16363, so only its first 50
        // bytes lie over old data.
        auto old_at = [&](std::size_t offset) -> std::uint8_t {
            return offset < OLD_SIZE ? static_cast<std::uint8_t>(old[offset]) : 0;
        };
        // "Karvel" takes 6 + 1 copied bytes, so bytes 7 to 40 of the wider new field must still
        // show the old file.
        std::size_t behind1 = std::min<std::size_t>(c.text1.size() + 1, 21);
        for (std::size_t k = behind1; k < 41; ++k)
            EXPECT_EQ(static_cast<std::uint8_t>(e.text1[k]), old_at(to + k)) << "text1 " << k;
        // Only bits 0 and 1 come from the old flags. Old flags of 0xFC therefore add nothing, and
        // the upper six bits are those already at that offset.
        EXPECT_EQ(e.flags & 0x03, c.flags & 0x03);
        EXPECT_EQ(e.flags & 0xFC, old_at(to + 86) & 0xFC);
        EXPECT_EQ(e.unused, old_at(to + 87));
        // The first entry's value lies at 631 + 88 = 719, which is not a multiple of four;
        // EXPECT_EQ binds references, so it gets an aligned copy.
        std::int32_t value = e.value;
        EXPECT_EQ(value, c.value);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(static_cast<std::uint8_t>(out[to + 88 + k]),
                      static_cast<std::uint8_t>(bits >> (8 * k)));
    }
}

// Every entry with texts of every length, unterminated ones included.
TEST(ConfigConvert, WholeTableOfRandomTexts) {
    for (unsigned seed = 100; seed < 104; ++seed) {
        std::string old = random_bytes(OLD_SIZE, seed);
        std::mt19937 lengths(seed);
        for (std::size_t i = 0; i < ENTRIES; ++i) {
            std::size_t from = OLD_TABLE + OLD_STRIDE * i;
            // Lengths run from 0 to 21 and 0 to 45; the top value plants no zero. The random bytes
            // may hold an earlier zero, which then ends the text for the model too.
            std::size_t n1 = lengths() % 22, n2 = lengths() % 46;
            if (n1 < 21) old[from + n1] = '\0';
            if (n2 < 45) old[from + 21 + n2] = '\0';
        }
        std::string out = convert(old);
        EXPECT_EQ(first_difference(out, upgraded(old)), NEW_SIZE) << "seed " << seed;
    }
}

// The regions the conversion never writes, checked apart from the model.
TEST(ConfigConvert, RegionsOutsideTheTable) {
    std::string old = random_bytes(OLD_SIZE, 7);
    std::string out = convert(old);
    EXPECT_EQ(out.substr(0, NEW_TABLE), old.substr(0, NEW_TABLE));
    // The new table ends at 631 + 92 * 200 = 19031, already past the 16413 copied bytes, so only
    // zeros can follow.
    EXPECT_EQ(out.substr(19031), std::string(NEW_SIZE - 19031, '\0'));
}

} // namespace
