// Trim and number helpers: the only character classification the suite uses, so that no
// locale and no signed-char promotion can change what a nodelist line means.
#include "common/text_util.h"

#include <cstdio>
#include <cstring>

bool text_is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Cuts in place by moving the NUL back, so the buffer must be writable; text that is all
// whitespace ends up empty.
char* trim_trailing(char* text) {
    if (text == nullptr || *text == '\0') return text;
    size_t n = std::strlen(text);
    while (n > 0 && text_is_space(text[n - 1]))
        --n;
    text[n] = '\0';
    return text;
}

char* trim_leading(char* text) {
    if (text == nullptr) return text;
    size_t skip = 0;
    while (text[skip] != '\0' && text_is_space(text[skip]))
        ++skip;
    // The two ranges overlap, hence memmove; the 1 added carries the NUL along. The text still
    // starts at the caller's pointer.
    if (skip > 0) std::memmove(text, text + skip, std::strlen(text + skip) + 1);
    return text;
}

// Keeps the low 16 bits as a signed number: "40000" gives -25536 and "65537" gives 1. Reading
// stops at the first non-digit, and text without digits gives 0.
int16_t decimal_value(const char* text) {
    const char* p = text;
    while (*p != '\0' && text_is_space(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    // Unsigned arithmetic: the wrap-around past 32 bits is defined, as the format requires.
    uint32_t value = 0;
    while (*p >= '0' && *p <= '9')
        value = value * 10u + static_cast<uint32_t>(*p++ - '0');
    if (negative) value = 0u - value;
    return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFFu));
}

bool text_read_u16(const char** p, uint16_t* value) {
    const char* start = *p;
    int32_t number = 0;
    while (**p >= '0' && **p <= '9') {
        number = number * 10 + (**p - '0');
        // Testing after each digit keeps number far below the int32_t range. On this return *p
        // rests on the digit that went too far and *value is untouched.
        if (number > 65535) return false;
        ++*p;
    }
    if (*p == start) return false;
    *value = static_cast<uint16_t>(number);
    return true;
}

char* text_upper_ascii(char* text) {
    for (char* p = text; *p != '\0'; ++p)
        *p = text_upper_char(*p);
    return text;
}

char* text_blank_underscores(char* text) {
    for (char* p = text; *p != '\0'; ++p)
        if (*p == '_') *p = ' ';
    return text;
}

// Folds in place, as out never gets ahead of p: "  a  b " becomes "a b", or "a b " with
// keep_trailing. Tabs are kept as they are.
bool text_fold_blanks(char* text, bool keep_trailing) {
    char* out = text;
    bool changed = false;
    for (const char* p = text; *p != '\0'; ++p) {
        bool blank = *p == ' ';
        if (blank && (out == text || out[-1] == ' ')) {
            changed = true;
            continue;
        }
        *out++ = *p;
    }
    if (!keep_trailing && out > text && out[-1] == ' ') {
        --out;
        changed = true;
    }
    *out = '\0';
    return changed;
}

// A lone "-" and a negative number such as "-5" are plain words.
bool text_is_option(const char* word) {
    return word[0] == '-' && word[1] != '\0' && !(word[1] >= '0' && word[1] <= '9');
}

// Use the returned pointer, not buffer: name itself comes back when there is no folder or name is
// absolute.
const char* text_in_folder(char* buffer, size_t size, const char* folder, const char* name) {
    if (folder == nullptr || folder[0] == '\0' || name[0] == '/') return name;
    size_t length = std::strlen(folder);
    const char* separator = folder[length - 1] == '/' ? "" : "/";
    std::snprintf(buffer, size, "%s%s%s", folder, separator, name);
    return buffer;
}

// Writes no NUL; the caller ends the text at the returned pointer. The longest value takes 20
// characters.
char* text_put_decimal(char* out, long long value) {
    char digits[24];
    int count = 0;
    // Negating as unsigned also holds for the lowest long long, whose positive does not fit the
    // signed type.
    unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *out++ = '-';
    while (count > 0)
        *out++ = digits[--count];
    return out;
}
