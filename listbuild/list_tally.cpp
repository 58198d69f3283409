// What a run met in its list, told to the user: each odd line as --check lists it, and for a
// run that would store no record, what the input looked like, so that a wrong file is named
// for what it is rather than passing for an empty list.
#include <cstdio>

#include "common/text_util.h"
#include "listbuild/listbuild.h"

namespace {

// A byte that no nodelist text holds: a control character other than tab, line ends, form
// feed and the Ctrl-Z that ends the data.
bool is_binary_byte(unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1A;
}

} // namespace

void tally_odd_line(ListTally* tally, const char* what, const char* text) {
    if (tally == nullptr) return;
    ++tally->odd_lines;
    if (tally->list_name == nullptr) return;
    std::printf("%s:%ld: %s", tally->list_name, static_cast<long>(tally->lines), what);
    if (text != nullptr) std::printf(": \"%s\"", text);
    std::putchar('\n');
}

void tally_describe_empty(const ListTally* tally, const unsigned char* head, int32_t count,
                          char* text, int size) {
    auto lines = static_cast<long>(tally->lines);
    for (int32_t i = 0; i < count; ++i) {
        if (!is_binary_byte(head[i])) continue;
        std::snprintf(text, static_cast<size_t>(size),
                      "holds binary bytes (0x%02X at byte %ld), not nodelist text", head[i],
                      static_cast<long>(i));
        return;
    }
    if (count == 0)
        std::snprintf(text, static_cast<size_t>(size), "is empty");
    else if (tally->lines == 0)
        std::snprintf(text, static_cast<size_t>(size), "holds no line");
    else if (tally->point_list)
        std::snprintf(text, static_cast<size_t>(size), "is a point list without a point line");
    else if (text_equal_folded(tally->first_word, "Karvel", 7))
        std::snprintf(text, static_cast<size_t>(size),
                      "begins with \"%s\" and was read as a nodelist: a point list begins with "
                      "Karvel, in that letter case",
                      tally->first_word);
    else if (tally->node_lines > 0)
        std::snprintf(text, static_cast<size_t>(size),
                      "has %ld node lines, none of them inside the zones and nets of -z and -n",
                      static_cast<long>(tally->node_lines));
    else
        std::snprintf(text, static_cast<size_t>(size), "has no node line in %ld line%s", lines,
                      lines == 1 ? "" : "s");
}
