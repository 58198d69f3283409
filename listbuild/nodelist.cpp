// The nodelist flavour of the list interpreter: keyword lines move the address context, the
// zone and net lists filter lines, and every kept line is stored under the context's address
// with its operator's name, the whole line kept as its entry. Also the choice of flavour, the
// reading of list lines and the progress figure.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/text_util.h"
#include "listbuild/listbuild.h"
#include "platform/console.h"

namespace {

enum KeywordKind : int16_t {
    KEYWORD_ZONE,
    KEYWORD_HOST,
    KEYWORD_DOWN,
    KEYWORD_HUB,
    KEYWORD_PVT,
    KEYWORD_REGION,
    KEYWORD_POINT,
    KEYWORD_HOLD,
    KEYWORD_BOSS,
};

struct Keyword {
    const char* word;
    int16_t length;
    KeywordKind kind;
};

// No word is a prefix of another, so the order decides nothing; a longer word that begins
// with one of these ("Hubert") counts as it.
constexpr Keyword KEYWORDS[] = {
    {"Zone", 4, KEYWORD_ZONE},   {"Host", 4, KEYWORD_HOST}, {"Down", 4, KEYWORD_DOWN},
    {"Hub", 3, KEYWORD_HUB},     {"Pvt", 3, KEYWORD_PVT},   {"Region", 6, KEYWORD_REGION},
    {"Point", 5, KEYWORD_POINT}, {"Hold", 4, KEYWORD_HOLD}, {"Boss", 4, KEYWORD_BOSS},
};

const Keyword* keyword_match(const char* line) {
    for (const Keyword& keyword : KEYWORDS)
        if (text_equal_folded(line, keyword.word, static_cast<size_t>(keyword.length)))
            return &keyword;
    return nullptr;
}

// The number starts one character behind the keyword, normally after its comma.
int16_t keyword_number(const char* line, const Keyword* keyword) {
    if (std::strlen(line) <= static_cast<size_t>(keyword->length)) return 0;
    return decimal_value(line + keyword->length + 1);
}

// Skips one number as decimal_value reads it and the white space behind it; nullptr when it
// holds no digit.
const char* number_end(const char* p) {
    while (*p != '\0' && text_is_space(*p))
        ++p;
    if (*p == '+' || *p == '-') ++p;
    if (*p < '0' || *p > '9') return nullptr;
    while (*p >= '0' && *p <= '9')
        ++p;
    while (*p != '\0' && text_is_space(*p))
        ++p;
    return p;
}

// A Boss line names its node as zone:net/node up to the next comma, blanks allowed around
// each number. Anything else leaves the context as it was.
bool boss_read_address(const char* line, AddressContext* context) {
    if (std::strlen(line) < 5) return false;
    const char* zone = line + 5;
    const char* p = number_end(zone);
    if (p == nullptr || *p != ':') return false;
    const char* net = p + 1;
    p = number_end(net);
    if (p == nullptr || *p != '/') return false;
    const char* node = p + 1;
    p = number_end(node);
    if (p == nullptr || (*p != '\0' && *p != ',')) return false;
    context->zone = decimal_value(zone);
    context->net = decimal_value(net);
    context->node = decimal_value(node);
    context->point = 0;
    context->boss = 1;
    context->zone_line = 0;
    return true;
}

// Moves the context as the keyword says. Returns false for a line that is never stored.
bool keyword_apply(const Keyword* keyword, const char* line, AddressContext* context,
                   ListTally* tally) {
    if (keyword->kind == KEYWORD_BOSS) {
        if (!boss_read_address(line, context))
            tally_odd_line(tally, "a Boss line without a zone:net/node address", nullptr);
        return false;
    }
    int16_t number = keyword_number(line, keyword);
    switch (keyword->kind) {
    case KEYWORD_ZONE:
        // Net 1, not the zone number: databases built so far and their users rely on it.
        context->zone = number;
        context->net = 1;
        context->node = 0;
        context->point = 0;
        context->boss = 0;
        context->zone_line = 1;
        break;
    case KEYWORD_HOST:
    case KEYWORD_REGION:
        context->net = number;
        context->node = 0;
        context->point = 0;
        context->boss = 0;
        context->zone_line = 0;
        break;
    case KEYWORD_HUB:
        context->node = number;
        context->point = 0;
        context->boss = 0;
        break;
    case KEYWORD_DOWN:
    case KEYWORD_PVT:
    case KEYWORD_HOLD:
        // Under a Boss line these mark points of that boss.
        if (context->boss) {
            context->point = number;
        } else {
            context->node = number;
            context->point = 0;
        }
        break;
    case KEYWORD_POINT:
        context->point = number;
        break;
    case KEYWORD_BOSS:
        break;
    }
    return true;
}

// The count-th non-empty field of a comma-separated line and its end; nullptr when the line
// has fewer fields.
const char* field_find(const char* line, int count, const char** end) {
    const char* p = line;
    for (int seen = 0;;) {
        while (*p == ',')
            ++p;
        if (*p == '\0') return nullptr;
        const char* start = p;
        while (*p != '\0' && *p != ',')
            ++p;
        if (++seen == count) {
            *end = p;
            return start;
        }
    }
}

// field_find's field, ended in place.
char* field_at(char* line, int count) {
    const char* end = nullptr;
    const char* start = field_find(line, count, &end);
    if (start == nullptr) return nullptr;
    line[end - line] = '\0';
    return line + (start - line);
}

// The field from start up to the next comma, as a short text for a message.
void field_text(const char* start, char* text, size_t size) {
    size_t length = std::strcspn(start, ",");
    std::snprintf(text, size, "%.*s", static_cast<int>(length), start);
}

} // namespace

bool is_whole_number(const char* field) {
    const char* p = field;
    while (*p == ' ')
        ++p;
    const char* digits = p;
    while (*p >= '0' && *p <= '9')
        ++p;
    if (p == digits) return false;
    while (*p == ' ')
        ++p;
    return *p == ',' || *p == '\0';
}

// The doubts a node line can raise before it is stored, each counted as one odd line: a first
// word that only begins with a keyword, a node number that is none, a line that names no
// operator. A trailing comma is not one: real lists end many flagless lines with it.
void nodelist_check_line(const char* line, int keyword_length, ListTally* tally) {
    if (tally == nullptr) return;
    char text[64];
    const char* comma = std::strchr(line, ',');
    if (keyword_length > 0 && comma != line + keyword_length) {
        field_text(line, text, sizeof text);
        tally_odd_line(tally, "a first word that only begins with a keyword", text);
    } else if (comma == nullptr || !is_whole_number(comma + 1)) {
        field_text(comma != nullptr ? comma + 1 : "", text, sizeof text);
        tally_odd_line(tally, "a node number that is not a number", text);
    }
    const char* end = nullptr;
    if (field_find(line, keyword_length == 0 ? 4 : 5, &end) == nullptr)
        tally_odd_line(tally, "no operator name", nullptr);
}

void nodelist_store(char* line, const AddressContext* context, bool plain, NodeDatabase* database) {
    // The whole line goes first: taking the name out ends it at the name's comma.
    entry_store(database, line);
    char* name = field_at(line, plain ? 4 : 5);
    if (name != nullptr) text_blank_underscores(name);
    char record[RECORD_LINE_SIZE];
    int blank = record_line_format(record, context, name != nullptr ? name : "(null)");
    int32_t address = write_record_line(database, record);
    if (name != nullptr) add_name_key(database, text_upper_ascii(name), address);
    record[blank] = '\0';
    bool filed = add_address_key(database, record, address);
    // A record of net 1 refused there may have lost its address to the zone's own part.
    bool displaced = !filed && !context->zone_line && context->net == 1 && context->zone != 1;
    if (!context->zone_line && !displaced) return;
    // The zone's own nodes stand at net 1 in Nodes.ADX; the side index has them where the
    // network has them, z:z/n.
    char real[RECORD_LINE_SIZE];
    std::snprintf(real, sizeof real, "%d,%d,%d,%d", context->zone, context->zone, context->node,
                  context->point);
    if (context->zone_line)
        add_zone_key(database, real, address);
    else if (zone_line_holds(database, record, real))
        // Its real address is the one Nodes.ADX gave the zone's record: the side index files it.
        add_zone_key(database, record, address);
}

namespace {

void nodelist_line(char* line, const CompilerSettings* settings, AddressContext* context,
                   NodeDatabase* database, ListTally* tally) {
    // The rest of a line too long to read at once is compiled as it always was, but the line
    // is counted odd once.
    bool rest = tally->continuation != 0;
    if (tally->cut && !rest)
        tally_odd_line(tally, "longer than the 510 characters read as one line", nullptr);
    if (line[0] == ';' || line[0] == '\0') return;
    ListTally* doubts = rest ? nullptr : tally;
    bool plain = line[0] == ',';
    const Keyword* keyword = nullptr;
    if (!plain) {
        keyword = keyword_match(line);
        // An unknown first word: storing it under the previous node would record its
        // location as a name.
        if (keyword == nullptr) return;
        if (keyword->kind == KEYWORD_HOST && points24_host_line(line)) tally->points24_host = 1;
        if (!keyword_apply(keyword, line, context, doubts)) return;
    }
    nodelist_check_line(line, keyword != nullptr ? keyword->length : 0, doubts);
    ++tally->node_lines;
    if (!passes_filter(context, settings)) return;
    if (plain) {
        int16_t number = decimal_value(line + 1);
        if (context->boss) {
            context->point = number;
        } else {
            context->node = number;
            context->point = 0;
        }
    }
    history_note(context, line);
    if (database == nullptr) return;
    nodelist_store(line, context, plain, database);
    ++tally->records;
}

} // namespace

int record_line_format(char* record, const AddressContext* context, const char* name) {
    char* p = record;
    const int16_t leading[] = {context->zone, context->net, context->node};
    for (int16_t number : leading) {
        p = text_put_decimal(p, number);
        *p++ = ',';
    }
    p = text_put_decimal(p, context->point);
    int blank = static_cast<int>(p - record);
    *p++ = ' ';
    size_t room = static_cast<size_t>(RECORD_LINE_SIZE - 1 - (p - record));
    size_t length = std::strlen(name);
    if (length > room) length = room;
    std::memcpy(p, name, length);
    p[length] = '\0';
    return blank;
}

int progress_format(char* text, float figure) {
    // A float times 100 is exact in a double, and rounding it to the nearest integer, ties to
    // even, is what printf does to the exact value of the figure.
    double hundredths = std::nearbyint(static_cast<double>(figure) * 100.0);
    char* p = text;
    if (std::signbit(figure)) {
        *p++ = '-';
        hundredths = -hundredths;
    }
    auto whole = static_cast<long long>(hundredths);
    p = text_put_decimal(p, whole / 100);
    *p++ = '.';
    *p++ = static_cast<char>('0' + whole % 100 / 10);
    *p++ = static_cast<char>('0' + whole % 10);
    static constexpr char TAIL[] = "% completed\r";
    std::memcpy(p, TAIL, sizeof TAIL);
    return static_cast<int>(p - text) + static_cast<int>(sizeof TAIL) - 1;
}

bool read_list_line(TextStream* input, char* line, ListTally* tally) {
    if (text_read_line(input, line, LINE_READ_LIMIT) == nullptr) return false;
    size_t length = std::strlen(line);
    tally->continuation = tally->cut;
    tally->cut = length == LINE_READ_LIMIT - 1 && line[length - 1] != '\n';
    if (!tally->continuation) ++tally->lines;
    trim_leading(trim_trailing(line));
    return true;
}

bool passes_filter(const AddressContext* context, const CompilerSettings* settings) {
    for (int16_t zone : settings->excluded_zones)
        if (zone == context->zone) return false;
    int16_t sum = 0;
    for (int16_t net : settings->included_nets) {
        if (net == context->net) return true;
        sum = static_cast<int16_t>(sum + net);
    }
    return sum == 0;
}

void show_progress(const TextStream* input, int32_t input_length) {
    // A pipe has no length: no figure rather than a division by zero.
    if (input_length <= 0) return;
    double position = static_cast<double>(text_tell(input));
    float figure = static_cast<float>(position / static_cast<double>(input_length) * 100.0);
    char text[PROGRESS_TEXT_SIZE];
    std::fwrite(text, 1, static_cast<size_t>(progress_format(text, figure)), stdout);
    // A figure ends in a carriage return, so a terminal would see them only in bursts; one
    // flush per whole percent keeps it moving without a system call per line.
    static const bool terminal = console_is_terminal();
    static int last_whole = -1;
    int whole = static_cast<int>(figure);
    if (terminal && whole != last_whole) {
        last_whole = whole;
        std::fflush(stdout);
    }
}

void compile_nodelist(TextStream* input, int32_t input_length, const CompilerSettings* settings,
                      AddressContext* context, NodeDatabase* database, char* line,
                      ListTally* tally) {
    do {
        nodelist_line(line, settings, context, database, tally);
        show_progress(input, input_length);
    } while (read_list_line(input, line, tally));
}

void compile_list(TextStream* input, int32_t input_length, const CompilerSettings* settings,
                  NodeDatabase* database, ListTally* tally, bool points24) {
    AddressContext context = {settings->own_zone, settings->own_net, settings->own_node, -1, 0, 0};
    char line[LINE_BUFFER_SIZE];
    if (!read_list_line(input, line, tally)) return;
    std::snprintf(tally->first_word, sizeof tally->first_word, "%.*s",
                  static_cast<int>(std::strcspn(line, ", ")), line);
    tally->point_list = !points24 && std::strncmp(line, "Karvel", 6) == 0;
    if (points24)
        compile_points24(input, input_length, settings, &context, database, line, tally);
    else if (tally->point_list)
        compile_point_list(input, database, line, tally);
    else
        compile_nodelist(input, input_length, settings, &context, database, line, tally);
}
