// Nodes.Dat: opened afresh or for adding at its end, one line per stored record, and the
// record address of each line as its on-disk byte offset. A failed write ends the run before
// any key could point at a line that is not in the file.
#include <cstdint>
#include <cstring>

#include "listbuild/listbuild.h"

namespace {
constexpr char WRITE_FAILED[] = "\nUnable to write Nodes.Dat\n";
} // namespace

bool database_open_data(NodeDatabase* database, int16_t append) {
    const char* path = staging_path(DATABASE_DATA);
    if (!append) return text_open(&database->data_file, path, "w+t");
    if (!text_open(&database->data_file, path, "r+t")) return false;
    if (text_seek_end(&database->data_file) != 0) {
        text_close(&database->data_file);
        return false;
    }
    return true;
}

int32_t write_record_line(NodeDatabase* database, const char* text) {
    int32_t address = text_tell(&database->data_file);
    int32_t length = static_cast<int32_t>(std::strlen(text));
    // Record addresses are 32-bit: a line that would end past them could never be read back.
    if (address > INT32_MAX - (length + 2))
        listbuild_fail("\nNodes.Dat would pass the 2 GiB that record addresses reach\n", "",
                       "Nodes.Dat", "would pass the 2 GiB that record addresses reach");
    if (text_write(&database->data_file, text, length) != length ||
        text_write(&database->data_file, "\n", 1) != 1)
        listbuild_fail(WRITE_FAILED, "", "Nodes.Dat", std::strerror(database->data_file.error));
    return address;
}

// Buffered lines reach the disk only here, so a full disk may first show at the close.
void database_close_data(NodeDatabase* database) {
    if (text_close(&database->data_file) != 0)
        listbuild_fail(WRITE_FAILED, "", "Nodes.Dat", std::strerror(database->data_file.error));
}
