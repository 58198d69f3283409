// Nodes.Dat: opened afresh or for adding at its end, one line per stored record, and the
// record address of each line as its on-disk byte offset. A failed write ends the run before
// any key could point at a line that is not in the file.
#include <cstring>

#include "listbuild/listbuild.h"

namespace {
constexpr char DATA_FILE_NAME[] = "Nodes.Dat";
constexpr char WRITE_FAILED[] = "\nUnable to write Nodes.Dat\n";
} // namespace

bool database_open_data(NodeDatabase* database, int16_t append) {
    if (!append) return text_open(&database->data_file, DATA_FILE_NAME, "w+t");
    if (!text_open(&database->data_file, DATA_FILE_NAME, "r+t")) return false;
    if (text_seek_end(&database->data_file) != 0) {
        text_close(&database->data_file);
        return false;
    }
    return true;
}

int32_t write_record_line(NodeDatabase* database, const char* text) {
    int32_t address = text_tell(&database->data_file);
    int32_t length = static_cast<int32_t>(std::strlen(text));
    if (text_write(&database->data_file, text, length) != length ||
        text_write(&database->data_file, "\n", 1) != 1)
        listbuild_fail(WRITE_FAILED, "");
    return address;
}

// Buffered lines reach the disk only here, so a full disk may first show at the close.
void database_close_data(NodeDatabase* database) {
    if (text_close(&database->data_file) != 0) listbuild_fail(WRITE_FAILED, "");
}
