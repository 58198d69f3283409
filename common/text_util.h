// Text helpers shared by every program of the suite: trims, numbers and name conversions.
//
// White space here is exactly blank, tab, line feed, vertical tab, form feed and carriage
// return; bytes 0x80 to 0xFF never are, whatever the host's locale says.
#pragma once

#include <cstddef>
#include <cstdint>

bool text_is_space(char c);

// Ends the text after its last character that is not white space. A null text is left alone.
char* trim_trailing(char* text);

// Moves the text after its leading white space to the start. A null text is left alone.
char* trim_leading(char* text);

// The signed 16-bit value of the decimal number at the start of the text: leading white
// space, one optional sign, digits; the value is formed in 32 bits with wrap-around and its
// low 16 bits are kept. A text without digits gives 0.
int16_t decimal_value(const char* text);

// Writes the value's digits as printf's %d does, with no terminator; returns the end.
char* text_put_decimal(char* out, long long value);

// Reads the decimal digits at *p, moving *p behind them. False when there are none or the
// number passes 65535: in an address, 65537 is a mistake, never a way to write 1.
bool text_read_u16(const char** p, uint16_t* value);

// The letter upper-cased when it is one of a to z; any other byte as it is.
inline char text_upper_char(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether the first length characters of a and b agree, letters a to z in either case. A
// shorter text fails at its terminator unless the other ends there as well.
inline bool text_equal_folded(const char* a, const char* b, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (text_upper_char(a[i]) != text_upper_char(b[i])) return false;
    return true;
}

// Upper-cases the letters a to z in place; nothing else changes.
char* text_upper_ascii(char* text);

// Turns every underscore into a blank in place: lists and command lines spell a name's blanks
// that way.
char* text_blank_underscores(char* text);

// Folds the blanks of a typed name as a list's names have them: none in front, one between
// words, and none behind unless keep_trailing (a prefix that ends at a word's end). Returns
// whether the text changed.
bool text_fold_blanks(char* text, bool keep_trailing);

// Whether a command-line word is an option: a dash and more, "-" alone and a negative number
// ("-1") being arguments, as they always were.
bool text_is_option(const char* word);

// The name as a message shows it: inside folder ("DB/Nodes.ADX"), or alone when folder is null
// or empty or the name is absolute. The text is cut to size.
const char* text_in_folder(char* buffer, size_t size, const char* folder, const char* name);
