// The conversion from the old table of 72-byte entries to the new one of 92-byte entries.
#include <cstring>

#include "cfglift/cfglift.h"

namespace {

// Stops after the terminator, or after the old field's last byte when a text has none: the
// old field is never longer than the new one, so neither side is overrun.
template <std::size_t OLD, std::size_t NEW>
void copy_text(const char (&from)[OLD], char (&to)[NEW]) {
    static_assert(OLD <= NEW);
    for (std::size_t i = 0; i < OLD; ++i) {
        to[i] = from[i];
        if (from[i] == '\0') break;
    }
}

} // namespace

void config_convert_entry(const OldConfigEntry* old_entry, NewConfigEntry* new_entry) {
    copy_text(old_entry->text1, new_entry->text1);
    copy_text(old_entry->text2, new_entry->text2);
    new_entry->flags =
        static_cast<std::uint8_t>((new_entry->flags & ~0x03u) | (old_entry->flags & 0x03u));
    new_entry->value = old_entry->value;
}

void config_convert(const OldConfigImage* old_image, NewConfigImage* new_image) {
    auto* bytes = reinterpret_cast<unsigned char*>(new_image);
    std::memcpy(bytes, old_image, OLD_CONFIG_SIZE);
    std::memset(bytes + OLD_CONFIG_SIZE, 0, NEW_CONFIG_SIZE - OLD_CONFIG_SIZE);
    for (std::size_t i = 0; i < CONFIG_ENTRIES; ++i)
        config_convert_entry(&old_image->entries[i], &new_image->entries[i]);
}
