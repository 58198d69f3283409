// Nodes.Dat: opened afresh or for adding at its end, one line per stored record, and the
// record address of each line as its on-disk byte offset; the side files of the entries open
// and close with it. A failed write ends the run before any key could point at a line that is
// not in the file.
#include <cstdint>
#include <cstring>

#include "listbuild/listbuild.h"
#include "platform/host_file.h"

bool database_open_data(NodeDatabase* database, int16_t append) {
    const char* path = staging_path(DATABASE_DATA);
    if (!append) {
        if (!text_open(&database->data_file, path, "w+t")) return false;
    } else {
        if (!text_open(&database->data_file, path, "r+t")) return false;
        if (text_seek_end(&database->data_file) != 0) {
            text_close(&database->data_file);
            return false;
        }
    }
    entry_files_open(database, append);
    return true;
}

int32_t database_write_line(TextStream* stream, const char* text, const char* name) {
    int32_t address = text_tell(stream);
    int32_t length = static_cast<int32_t>(std::strlen(text));
    // Offsets are 32-bit: a line that would end past them could never be read back.
    if (address > INT32_MAX - (length + 2))
        listbuild_fail("\n%s would pass the 2 GiB that record addresses reach\n", name, name,
                       "would pass the 2 GiB that record addresses reach");
    if (text_write(stream, text, length) != length || text_write(stream, "\n", 1) != 1)
        listbuild_fail("\nUnable to write %s\n", name, name, std::strerror(stream->error));
    return address;
}

int32_t write_record_line(NodeDatabase* database, const char* text) {
    return database_write_line(&database->data_file, text, "Nodes.Dat");
}

int32_t database_count_records(const char* path) {
    int handle = host_open_read(path);
    if (handle < 0) return -1;
    static unsigned char block[TEXT_BUFFER_SIZE];
    int32_t records = 0, got = 0;
    while ((got = host_read(handle, block, sizeof block)) > 0)
        for (const unsigned char* p = block;
             (p = static_cast<const unsigned char*>(std::memchr(p, '\n', block + got - p))) !=
             nullptr;
             ++p)
            ++records;
    host_close(handle);
    return got < 0 ? -1 : records;
}

// Buffered lines reach the disk only here, so a full disk may first show at the close.
void database_close_text(TextStream* stream, const char* name) {
    if (text_close(stream) != 0)
        listbuild_fail("\nUnable to write %s\n", name, name, std::strerror(stream->error));
}

void database_close_data(NodeDatabase* database) {
    database_close_text(&database->data_file, "Nodes.Dat");
    entry_files_close(database);
}
