// The character sets a list may be written in, and the two things the suite does with them:
// folding a text for matching (letter case and accents) and recoding a text for a terminal.
// Every table comes from the C library's iconv; the letter case from towupper under the C
// library's own UTF-8 locale, so that the user's locale changes neither.
//
// A folded text is UTF-8: ASCII letters upper-cased, a letter that iconv transliterates to
// ASCII letters as those (Ü as U, ß as SS), any other letter or digit upper-cased in UTF-8,
// and every other character a blank. Without a charset a text is folded byte by byte: a to z
// upper-cased, every other byte as it is, as the name keys always were.
#pragma once

#include <iconv.h>

#include <cstddef>

enum Charset : int {
    CHARSET_NONE,
    CHARSET_CP437,
    CHARSET_CP866,
    CHARSET_CP850,
    CHARSET_LATIN1,
    CHARSET_UTF8,
};

// The names the options and the files write: cp437, cp866, cp850, latin1, utf8, letter case
// ignored. False for any other name.
bool charset_from_name(const char* name, Charset* charset);
// The charset's name as written; "" for none.
const char* charset_name(Charset charset);
// The name iconv knows it by; null for none.
const char* charset_iconv_name(Charset charset);

// The most bytes one character folds to.
constexpr int FOLD_CHAR_SIZE = 8;

struct TextFolder {
    int single_byte;                         // table holds every byte's folding
    char table[256][FOLD_CHAR_SIZE];         // each NUL-terminated
    iconv_t decode;                          // to wide characters, else (iconv_t)-1
};

// Prepares folding of texts in the iconv codeset (null: byte by byte). False when iconv does
// not know it.
bool folder_open(TextFolder* folder, const char* codeset);
void folder_close(TextFolder* folder);
// Folds length bytes of text into out, at most size - 1 bytes and a terminator; returns the
// length written. Bytes the codeset cannot decode fold to a blank.
size_t text_fold(TextFolder* folder, const char* text, size_t length, char* out, size_t size);

// Recodes text from one iconv codeset to another into out (cut to size, terminated); a
// character the target cannot show becomes "?", a byte the source cannot decode too. False
// when iconv knows either codeset not.
bool text_recode(const char* from, const char* to, const char* text, char* out, size_t size);

// The codeset of the user's locale (LC_CTYPE from the environment), as nl_langinfo names it;
// the program's own locale is left as it was.
const char* locale_codeset();
