// The history files' texts (the layout is in common/history.h) and their reader: the head, the
// events of one address by a binary search over the file's bytes, those of one day by a scan.
#include "common/history.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// A file of ours: the reader never takes a line longer than a node's events can make.
constexpr size_t LINE_LIMIT = 1 << 20;

// Closes the file on every return of the path overloads below; the test for null covers an open
// that failed, which leaves file null.
struct ReadFile {
    std::FILE* file = nullptr;
    ~ReadFile() {
        if (file != nullptr) std::fclose(file);
    }
};

// The line at the reader's position, without its line feed; false at the end or past the limit.
bool read_line(std::FILE* file, std::string* line) {
    line->clear();
    int c;
    while ((c = std::getc(file)) != EOF && c != '\n') {
        line->push_back(static_cast<char>(c));
        if (line->size() > LINE_LIMIT) return false;
    }
    // A last line without its line feed still counts as a line, and an empty line in the middle is
    // returned as one; only an end of file with nothing read gives false.
    return c == '\n' || !line->empty();
}

HistoryRead read_head(std::FILE* file, HistoryHead* head) {
    std::string line;
    if (!read_line(file, &line) || line != HISTORY_MAGIC) return HISTORY_READ_DAMAGED;
    if (!read_line(file, &line) || line.compare(0, 4, "days") != 0) return HISTORY_READ_DAMAGED;
    head->days.clear();
    // Each day takes 11 bytes, a blank and YYYY-MM-DD, so two days make a line of 26 bytes, read
    // at 4 and 15. A trailing blank is refused, since no day follows it.
    for (size_t at = 4; at < line.size(); at += 11) {
        int32_t day = 0;
        if (line[at] != ' ' || !history_day_read(line.c_str() + at + 1, &day))
            return HISTORY_READ_DAMAGED;
        head->days.push_back(day);
    }
    if (head->days.empty()) return HISTORY_READ_DAMAGED;
    // The position behind the second line is where the first event line starts; history_find takes
    // it as the lower bound of its search.
    head->events_at = std::ftell(file);
    return std::ferror(file) ? HISTORY_READ_FAILED : HISTORY_READ_OK;
}

// The start of the first line at or after offset.
int64_t line_start_from(std::FILE* file, int64_t offset, int64_t floor) {
    // The floor must itself be the start of a line, as it is returned unchecked.
    if (offset <= floor) return floor;
    // Reading begins one byte early so that an offset already at a line's start is kept. With a
    // line feed at byte 99, offset 100 meets it at once and stays 100, while offset 97 passes
    // three bytes and also gives 100. Without a line feed up to the end the result is -1.
    std::fseek(file, static_cast<long>(offset - 1), SEEK_SET);
    int c;
    while ((c = std::getc(file)) != EOF && c != '\n')
        ++offset;
    return c == EOF ? -1 : offset;
}

} // namespace

// Number i starts at byte i * 6, five digits and then its separator, filled from the last digit
// backwards: 5020 becomes "05020". Five digits hold any uint16_t, and the zeros in front make text
// order equal number order, which the binary search in history_find needs.
void history_key_put(char* text, uint16_t zone, uint16_t net, uint16_t node, uint16_t point) {
    // Called for every node of a build: digits by hand, not through printf.
    const uint16_t numbers[4] = {zone, net, node, point};
    const char separators[] = ":/.";
    for (int i = 0; i < 4; ++i) {
        unsigned value = numbers[i];
        for (int j = 4; j >= 0; --j, value /= 10)
            text[i * 6 + j] = static_cast<char>('0' + value % 10);
        if (i < 3) text[i * 6 + 5] = separators[i];
    }
}

std::string history_key(uint16_t zone, uint16_t net, uint16_t node, uint16_t point) {
    char text[HISTORY_KEY_LENGTH];
    history_key_put(text, zone, net, node, point);
    return std::string(text, HISTORY_KEY_LENGTH);
}

// Checks from left to right and stops at the first byte that does not fit, so a terminated text
// shorter than a key is not read past its terminator. On false, some of numbers may already be
// set.
bool history_key_read(const char* key, uint16_t numbers[4]) {
    const char separators[] = ":/.";
    for (int i = 0; i < 4; ++i) {
        unsigned value = 0;
        for (int j = 0; j < 5; ++j) {
            char c = key[i * 6 + j];
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 65535 || (i < 3 && key[i * 6 + 5] != separators[i])) return false;
        numbers[i] = static_cast<uint16_t>(value);
    }
    return true;
}

bool history_key_numbers(const std::string& key, uint16_t numbers[4]) {
    // The size is tested first: it keeps the read within the string and refuses a key with more
    // text behind it.
    return key.size() == HISTORY_KEY_LENGTH && history_key_read(key.data(), numbers);
}

// Turns "00002:05020/00001.00000" into "2:5020/1"; a text that is no key comes back unchanged.
std::string history_key_address(const std::string& key) {
    uint16_t n[4];
    if (!history_key_numbers(key, n)) return key;
    char text[32];
    if (n[3] != 0)
        std::snprintf(text, sizeof text, "%u:%u/%u.%u", n[0], n[1], n[2], n[3]);
    else
        std::snprintf(text, sizeof text, "%u:%u/%u", n[0], n[1], n[2]);
    return text;
}

// The civil calendar's days, after Howard Hinnant's algorithms.
int32_t history_days_from_civil(int year, int month, int day) {
    // The year is counted from March, so that a leap day falls at its end and the month lengths
    // follow one formula. 2025-01-03 thus belongs to year 2024: era 5, yoe 24, doy 308, doe 9074,
    // and the result is 20091.
    year -= month <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down; yoe then
    // stays within 0 to 399.
    int era = (year >= 0 ? year : year - 399) / 400;
    int yoe = year - era * 400;
    int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    return era * 146097 + doe - 719468;
}

std::string history_day_text(int32_t days) {
    int z = days + 719468;
    int era = (z >= 0 ? z : z - 146096) / 146097;
    int doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters only on an era's last
    // day, 146096: there 145999 / 365 gives 399, where 146000 would give 400, a year too many.
    int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Undoes the March-based month formula: day 20091 has doy 308, so mp is 10, the day 3 and the
    // month 1, and the year 2024 goes up to 2025.
    int mp = (5 * doy + 2) / 153;
    int day = doy - (153 * mp + 2) / 5 + 1;
    int month = mp < 10 ? mp + 3 : mp - 9;
    int year = yoe + era * 400 + (month <= 2);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

bool history_day_read(const char* text, int32_t* day) {
    int values[3] = {0, 0, 0};
    const int widths[3] = {4, 2, 2};
    const char* p = text;
    for (int i = 0; i < 3; ++i) {
        if (i > 0 && *p++ != '-') return false;
        for (int j = 0; j < widths[i]; ++j, ++p) {
            if (*p < '0' || *p > '9') return false;
            values[i] = values[i] * 10 + (*p - '0');
        }
    }
    // More text may follow behind a blank or a tab, which lets read_head read a day from the
    // middle of its line.
    if (*p != '\0' && *p != ' ' && *p != '\t') return false;
    if (values[1] < 1 || values[1] > 12 || values[2] < 1 || values[2] > 31) return false;
    *day = history_days_from_civil(values[0], values[1], values[2]);
    // The day is written back and compared, which refuses dates the calendar lacks: 2025-02-30
    // would come back as 2025-03-02. By then *day has been set even though the result is false.
    return history_day_text(*day).compare(0, 10, text, 10) == 0;
}

const char* history_event_name(HistoryEventKind kind) {
    switch (kind) {
    case HISTORY_ADDED: return "added";
    case HISTORY_REMOVED: return "removed";
    case HISTORY_CHANGED: return "changed";
    }
    return "changed";
}

void history_escape_append(std::string* out, const char* text, size_t length) {
    // Most values hold neither.
    if (std::memchr(text, '\\', length) == nullptr && std::memchr(text, '\t', length) == nullptr) {
        out->append(text, length);
        return;
    }
    // The backslash has to be doubled too, or a value holding a backslash and a "t" would be read
    // back as a tab.
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\\')
            out->append("\\\\");
        else if (text[i] == '\t')
            out->append("\\t");
        else
            out->push_back(text[i]);
    }
}

std::string history_unescape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash before any character but "t" gives that character, which covers the doubled
        // one; a lone backslash at the end is kept.
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
            out.push_back(text[i] == 't' ? '\t' : text[i]);
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string history_event_line(const HistoryEvent& event) {
    std::string line = event.key;
    line += '\t';
    line += history_day_text(event.day);
    line += '\t';
    line += history_event_name(event.kind);
    for (const HistoryChange& change : event.changes) {
        line += '\t';
        line += change.field;
        // Old value first, then new. The tab is written for an empty value as well, so that each
        // change keeps its three parts and history_event_parse can count them.
        for (const std::string* value : {&change.old_value, &change.new_value}) {
            line += '\t';
            history_escape_append(&line, value->data(), value->size());
        }
    }
    line += '\n';
    return line;
}

bool history_event_parse(const std::string& line, HistoryEvent* event) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        size_t tab = line.find('\t', from);
        // Splitting comes before unescaping: a tab within a value is still escaped here, so each
        // raw tab is a separator. Two tabs in a row give an empty part.
        parts.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
        if (tab == std::string::npos) break;
        from = tab + 1;
    }
    uint16_t numbers[4];
    // Address, day and event, then whole triples: a line has 3, 6, 9 or more parts. The event may
    // be partly filled when the result is false.
    if (parts.size() < 3 || (parts.size() - 3) % 3 != 0 || !history_key_numbers(parts[0], numbers) ||
        !history_day_read(parts[1].c_str(), &event->day))
        return false;
    event->key = parts[0];
    if (parts[2] == "added")
        event->kind = HISTORY_ADDED;
    else if (parts[2] == "removed")
        event->kind = HISTORY_REMOVED;
    else if (parts[2] == "changed")
        event->kind = HISTORY_CHANGED;
    else
        return false;
    event->changes.clear();
    for (size_t i = 3; i < parts.size(); i += 3)
        event->changes.push_back(
            {parts[i], history_unescape(parts[i + 1]), history_unescape(parts[i + 2])});
    return true;
}

HistoryRead history_open(const char* path, std::FILE** file) {
    *file = std::fopen(path, "rb");
    // On success the caller owns the file and must close it.
    if (*file == nullptr) return errno == ENOENT ? HISTORY_READ_ABSENT : HISTORY_READ_FAILED;
    return HISTORY_READ_OK;
}

HistoryRead history_head_read(std::FILE* file, HistoryHead* head) {
    // Going back to the start lets several reads share one open file, wherever the last one
    // stopped.
    if (std::fseek(file, 0, SEEK_SET) != 0) return HISTORY_READ_FAILED;
    return read_head(file, head);
}

HistoryRead history_find(std::FILE* file, const std::string& key,
                         std::vector<HistoryEvent>* events) {
    HistoryHead head;
    HistoryRead result = history_head_read(file, &head);
    if (result != HISTORY_READ_OK) return result;
    if (std::fseek(file, 0, SEEK_END) != 0) return HISTORY_READ_FAILED;
    // Every line before low sorts before the key; every line that starts at or after high sorts
    // at or after it.
    int64_t low = head.events_at, high = std::ftell(file);
    std::string line;
    while (low < high) {
        int64_t start = line_start_from(file, low + (high - low) / 2, low);
        // No line starts between the middle and high, so high drops to the middle. With low 100,
        // high 140 and a line running from 110 to 140, the middle 120 gives start 140 and high
        // becomes 120. Once the middle equals low, start is low itself, so the loop always ends.
        if (start < 0 || start >= high) {
            high = low + (high - low) / 2;
            continue;
        }
        std::fseek(file, static_cast<long>(start), SEEK_SET);
        if (!read_line(file, &line)) return HISTORY_READ_DAMAGED;
        // Comparing only the key's length is enough, as the address leads the line in fixed width.
        // Equal lines move high down, so low ends at the address's first event, not just any of
        // them.
        if (line.compare(0, key.size(), key) < 0)
            low = std::ftell(file);
        else
            high = start;
    }
    std::fseek(file, static_cast<long>(low), SEEK_SET);
    // The lines of one address stand together, so the first other address ends the loop. An
    // address without events gives HISTORY_READ_OK and adds nothing; events is not cleared first.
    while (read_line(file, &line) && line.compare(0, key.size() + 1, key + '\t') == 0) {
        HistoryEvent event;
        if (!history_event_parse(line, &event)) return HISTORY_READ_DAMAGED;
        events->push_back(event);
    }
    return std::ferror(file) ? HISTORY_READ_FAILED : HISTORY_READ_OK;
}

HistoryRead history_day_events(std::FILE* file, int32_t day, std::vector<HistoryEvent>* events) {
    HistoryHead head;
    HistoryRead result = history_head_read(file, &head);
    if (result != HISTORY_READ_OK) return result;
    std::string line, wanted = history_day_text(day);
    // The lines are sorted by address, not by day, so the whole file has to be read.
    while (read_line(file, &line)) {
        // Shorter than an address and a day: no line ListBuild writes.
        if (line.size() < HISTORY_KEY_LENGTH + 11) return HISTORY_READ_DAMAGED;
        // The day stands right behind the key and its tab, at byte 24; comparing it as text spares
        // parsing the lines of other days.
        if (line.compare(HISTORY_KEY_LENGTH + 1, 10, wanted) != 0) continue;
        HistoryEvent event;
        if (!history_event_parse(line, &event)) return HISTORY_READ_DAMAGED;
        events->push_back(event);
    }
    return std::ferror(file) ? HISTORY_READ_FAILED : HISTORY_READ_OK;
}

HistoryRead history_head_read(const char* path, HistoryHead* head) {
    ReadFile reader;
    HistoryRead result = history_open(path, &reader.file);
    return result != HISTORY_READ_OK ? result : history_head_read(reader.file, head);
}

HistoryRead history_find(const char* path, const std::string& key,
                         std::vector<HistoryEvent>* events) {
    ReadFile reader;
    HistoryRead result = history_open(path, &reader.file);
    return result != HISTORY_READ_OK ? result : history_find(reader.file, key, events);
}

HistoryRead history_day_events(const char* path, int32_t day, std::vector<HistoryEvent>* events) {
    ReadFile reader;
    HistoryRead result = history_open(path, &reader.file);
    return result != HISTORY_READ_OK ? result : history_day_events(reader.file, day, events);
}
