// The point-list flavour: after the "Karvel" header every line is stored as written, but for
// its underscores, and keyed by the text on either side of its first blank.
#include <cstring>

#include "common/text_util.h"
#include "listbuild/listbuild.h"

void compile_point_list(TextStream* input, NodeDatabase* database, char* line, ListTally* tally) {
    while (read_list_line(input, line, tally)) {
        if (line[0] == ';' || line[0] == '\0') continue;
        ++tally->node_lines;
        if (database == nullptr) continue;
        text_blank_underscores(line);
        int32_t address = write_record_line(database, line);
        ++tally->records;
        char* blank = std::strchr(line, ' ');
        if (blank != nullptr) *blank = '\0';
        if (line[0] == '!') {
            // A macro: its expansion is filed as the address, its name with the "!" as the name.
            if (blank != nullptr) add_address_key(database, blank + 1, address);
            add_name_key(database, text_upper_ascii(line), address);
        } else {
            if (blank != nullptr) add_name_key(database, text_upper_ascii(blank + 1), address);
            add_address_key(database, line, address);
        }
    }
}
