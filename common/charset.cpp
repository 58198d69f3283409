// Folding and recoding over the C library's iconv. Wide characters are wchar_t, which glibc
// keeps in UCS-4; their classes and upper case come from the C.UTF-8 locale, set only around
// the calls that need it, so that the program's own locale stays as it was.
#include "common/charset.h"

#include <langinfo.h>
#include <locale.h>
#include <wctype.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "common/text_util.h"

namespace {

// One row ties the name a user gives to the name iconv knows and to the enum value; the three
// lookups below each search a different column.
struct Known {
    const char* name;
    const char* iconv;
    Charset charset;
};

constexpr Known KNOWN[] = {
    {"cp437", "CP437", CHARSET_CP437},     {"cp866", "CP866", CHARSET_CP866},
    {"cp850", "CP850", CHARSET_CP850},     {"latin1", "ISO-8859-1", CHARSET_LATIN1},
    {"utf8", "UTF-8", CHARSET_UTF8},
};

// iconv_open reports failure as -1, not null. That leaves null free to mark an empty slot in
// cached().
const iconv_t NO_ICONV = reinterpret_cast<iconv_t>(-1);

locale_t utf8_locale() {
    // Made once and kept for the whole run. Where the system has no C.UTF-8 this stays null, and
    // fold_wide then classifies characters by whatever locale is in force.
    static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

// One wide character to its UTF-8 bytes, terminated.
void utf8_put(wint_t c, char* out) {
    // The buffer needs up to five bytes. U+0416 takes the second branch: 0x416 >> 6 is 0x10,
    // giving D0, and the low six bits 0x16 give 96. U+4E2D takes the third and becomes E4 B8 AD.
    unsigned u = static_cast<unsigned>(c);
    if (u < 0x80) {
        out[0] = static_cast<char>(u);
        out[1] = '\0';
    } else if (u < 0x800) {
        out[0] = static_cast<char>(0xC0 | (u >> 6));
        out[1] = static_cast<char>(0x80 | (u & 0x3F));
        out[2] = '\0';
    } else if (u < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (u >> 12));
        out[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (u & 0x3F));
        out[3] = '\0';
    } else {
        out[0] = static_cast<char>(0xF0 | (u >> 18));
        out[1] = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (u & 0x3F));
        out[4] = '\0';
    }
}

bool ascii_letters(const char* text, size_t length) {
    // An empty result is refused, so a failed transliteration, which leaves the length 0, sends
    // fold_wide to its UTF-8 branch.
    if (length == 0) return false;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}

// The folding of one wide character, as charset.h describes it.
void fold_wide(wchar_t c, char* out) {
    if (c < 0x80) {
        out[0] = text_upper_char(static_cast<char>(c));
        out[1] = '\0';
        return;
    }
    static iconv_t translit = iconv_open("ASCII//TRANSLIT", "WCHAR_T");
    locale_t own = utf8_locale();
    // uselocale changes only the calling thread and returns the locale to put back. With no
    // C.UTF-8 locale nothing is switched, and before stays null so that nothing is restored
    // either.
    locale_t before = own != nullptr ? uselocale(own) : nullptr;
    wint_t upper = towupper(static_cast<wint_t>(c));
    bool word = iswalnum(upper) != 0;
    char ascii[FOLD_CHAR_SIZE] = {};
    size_t ascii_length = 0;
    if (word && translit != NO_ICONV) {
        wchar_t wide = static_cast<wchar_t>(upper);
        char* in = reinterpret_cast<char*>(&wide);
        size_t in_left = sizeof wide;
        char* put = ascii;
        size_t out_left = sizeof ascii - 1;
        // A call with null buffers returns the descriptor to its initial state, so nothing left by
        // an earlier character affects this one.
        iconv(translit, nullptr, nullptr, nullptr, nullptr);
        // A result too long for the buffer also fails here and leaves ascii_length 0, so the
        // character keeps its UTF-8 form instead of a cut transliteration.
        if (iconv(translit, &in, &in_left, &put, &out_left) != static_cast<size_t>(-1))
            ascii_length = static_cast<size_t>(put - ascii);
    }
    if (before != nullptr) uselocale(before);
    if (!word) {
        // Anything that is neither letter nor digit folds to one space, so punctuation outside
        // ASCII separates words.
        std::snprintf(out, FOLD_CHAR_SIZE, " ");
    } else if (ascii_letters(ascii, ascii_length)) {
        ascii[ascii_length] = '\0';
        // Upper case is applied again because a transliteration may bring small letters: "ss" has
        // to become "SS". A result with anything but letters, such as "?", never gets here.
        std::snprintf(out, FOLD_CHAR_SIZE, "%s", text_upper_ascii(ascii));
    } else {
        utf8_put(upper, out);
    }
}

// Appends piece to out at *used, keeping room for the terminator.
void put_text(const char* piece, char* out, size_t size, size_t* used) {
    // Written as *used + 1 < size, not *used < size - 1, which would wrap round for a size of 0. A
    // size of 4 takes three bytes and leaves the last for the terminator.
    for (; *piece != '\0' && *used + 1 < size; ++piece)
        out[(*used)++] = *piece;
}

bool all_ascii(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    return true;
}

// A descriptor from one codeset to another, kept for the next call with the same pair.
iconv_t cached(const char* to, const char* from) {
    struct Slot {
        char to[32];
        char from[32];
        iconv_t cd;
    };
    static Slot slots[4];
    static int next = 0;
    for (Slot& slot : slots)
        if (slot.cd != nullptr && std::strcmp(slot.to, to) == 0 && std::strcmp(slot.from, from) == 0)
            return slot.cd;
    iconv_t cd = iconv_open(to, from);
    // A failed open takes no slot, so the same pair is tried afresh at the next call.
    if (cd == NO_ICONV) return cd;
    Slot& slot = slots[next];
    next = (next + 1) % 4;
    if (slot.cd != nullptr && slot.cd != NO_ICONV) iconv_close(slot.cd);
    std::snprintf(slot.to, sizeof slot.to, "%s", to);
    std::snprintf(slot.from, sizeof slot.from, "%s", from);
    slot.cd = cd;
    return cd;
}

// Decodes text to wide characters, calling take(c) for each and take(0) for a byte that does
// not decode.
template <typename Take> void decode_each(iconv_t cd, const char* text, size_t length, Take take) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(text);
    size_t in_left = length;
    while (in_left > 0) {
        wchar_t wide[64];
        char* put = reinterpret_cast<char*>(wide);
        size_t out_left = sizeof wide;
        size_t result = iconv(cd, &in, &in_left, &put, &out_left);
        // Saved at once, because take() runs library calls that may change errno before it is
        // tested.
        int error = errno;
        size_t count = static_cast<size_t>(put - reinterpret_cast<char*>(wide)) / sizeof(wchar_t);
        for (size_t i = 0; i < count; ++i)
            take(wide[i]);
        // E2BIG only means that the 64 characters are full, and the next round goes on from in.
        // Any other error is a bad or incomplete sequence: one byte is skipped, so the loop always
        // advances. In UTF-8, the bytes 41 FF 42 give take('A'), take(0), take('B').
        if (result == static_cast<size_t>(-1) && error != E2BIG) {
            take(0);
            ++in;
            --in_left;
        }
    }
}

} // namespace

bool charset_from_name(const char* name, Charset* charset) {
    // The length counts the terminator, so the whole name must match: "cp4370" is not taken for
    // "cp437". Without a match *charset is left alone.
    for (const Known& known : KNOWN)
        if (text_equal_folded(name, known.name, std::strlen(known.name) + 1)) {
            *charset = known.charset;
            return true;
        }
    return false;
}

const char* charset_name(Charset charset) {
    for (const Known& known : KNOWN)
        if (known.charset == charset) return known.name;
    return "";
}

const char* charset_iconv_name(Charset charset) {
    for (const Known& known : KNOWN)
        if (known.charset == charset) return known.iconv;
    // A null passed on to folder_open selects its plain byte table instead of a decoder.
    return nullptr;
}

bool folder_open(TextFolder* folder, const char* codeset) {
    folder->single_byte = 0;
    folder->decode = NO_ICONV;
    // Without a codeset each byte is folded by text_upper_char alone. No descriptor is opened, and
    // folder_close has nothing to release.
    if (codeset == nullptr) {
        for (int b = 0; b < 256; ++b) {
            folder->table[b][0] = text_upper_char(static_cast<char>(b));
            folder->table[b][1] = '\0';
        }
        folder->single_byte = 1;
        return true;
    }
    folder->decode = iconv_open("WCHAR_T", codeset);
    if (folder->decode == NO_ICONV) return false;
    // A codeset that decodes every byte alone to one character is folded through the table.
    bool single = true;
    for (int b = 0; b < 256 && single; ++b) {
        char byte = static_cast<char>(b);
        int decoded = 0;
        wchar_t last = 0;
        decode_each(folder->decode, &byte, 1, [&](wchar_t c) {
            ++decoded;
            last = c;
        });
        // A byte that does not decode arrives as 0, which only byte 0 may yield. UTF-8 fails at
        // 0x80, which cannot stand alone; the rows filled until then go unused, as single_byte
        // ends up 0.
        if (decoded != 1 || (b != 0 && last == 0))
            single = false;
        else
            fold_wide(last, folder->table[b]);
    }
    folder->single_byte = single ? 1 : 0;
    return true;
}

void folder_close(TextFolder* folder) {
    if (folder->decode != NO_ICONV) iconv_close(folder->decode);
    // The reset makes a second close do nothing. folder_open must have run before the first, since
    // it is what sets decode.
    folder->decode = NO_ICONV;
}

size_t text_fold(TextFolder* folder, const char* text, size_t length, char* out, size_t size) {
    size_t used = 0;
    if (folder->single_byte) {
        // One byte may add several, as a table row holds a whole folded string, so the result can
        // be longer than the text.
        for (size_t i = 0; i < length; ++i)
            put_text(folder->table[static_cast<unsigned char>(text[i])], out, size, &used);
    } else if (all_ascii(text, length)) {
        for (size_t i = 0; i < length && used + 1 < size; ++i)
            out[used++] = text_upper_char(text[i]);
    } else {
        decode_each(folder->decode, text, length, [&](wchar_t c) {
            char folded[FOLD_CHAR_SIZE];
            // An undecodable byte becomes a space, as punctuation does in fold_wide.
            if (c == 0)
                std::snprintf(folded, sizeof folded, " ");
            else
                fold_wide(c, folded);
            put_text(folded, out, size, &used);
        });
    }
    // The result is cut to fit, and the return value is the length actually stored, without the
    // terminator.
    if (size > 0) out[used] = '\0';
    return used;
}

bool text_recode(const char* from, const char* to, const char* text, char* out, size_t size) {
    size_t length = std::strlen(text);
    // Equal names or pure ASCII need no conversion, so this path succeeds even when iconv does not
    // know the codesets.
    if (std::strcmp(from, to) == 0 || all_ascii(text, length)) {
        std::snprintf(out, size, "%s", text);
        return true;
    }
    iconv_t decode = cached("WCHAR_T", from);
    iconv_t encode = cached(to, "WCHAR_T");
    // Returns before out is touched, so the caller must not read it after false.
    if (decode == NO_ICONV || encode == NO_ICONV) return false;
    size_t used = 0;
    decode_each(decode, text, length, [&](wchar_t c) {
        char piece[FOLD_CHAR_SIZE + 1] = {};
        char* in = reinterpret_cast<char*>(&c);
        size_t in_left = sizeof c;
        char* put = piece;
        size_t out_left = FOLD_CHAR_SIZE;
        iconv(encode, nullptr, nullptr, nullptr, nullptr);
        // A character that cannot be decoded or encoded costs one "?" and the result is still
        // true: success does not mean that nothing was lost. From CP866 to UTF-8, byte 86 is
        // U+0416 and comes out as D0 96.
        if (c == 0 || iconv(encode, &in, &in_left, &put, &out_left) == static_cast<size_t>(-1))
            std::snprintf(piece, sizeof piece, "?");
        put_text(piece, out, size, &used);
    });
    if (size > 0) out[used] = '\0';
    return true;
}

const char* locale_codeset() {
    static char codeset[64];
    // The empty name takes the locale from the environment without changing the program's own.
    locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    // Copied because the string belongs to the locale freed below. Each call rewrites the same
    // static buffer; the fallback is glibc's name for plain ASCII.
    std::snprintf(codeset, sizeof codeset, "%s",
                  user != nullptr ? nl_langinfo_l(CODESET, user) : "ANSI_X3.4-1968");
    if (user != nullptr) freelocale(user);
    return codeset;
}
