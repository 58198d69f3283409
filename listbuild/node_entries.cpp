// The entries of the stored nodelist lines: each line as read goes to the end of Nodes.Ent, and
// the pair of its record address and its offset there to the end of Nodes.Map, whose header is
// written last, once Nodes.Dat and Nodes.Ent are complete (the layout is in
// common/node_entries.h). With -a side files that the old header does not tie to the old
// Nodes.Dat (a database from before the entries or the header, a file lost or taken from
// another database) are not added to: both start afresh, since the new header would pass the
// old pairs off as this database's.
#include <cerrno>

#include "listbuild/listbuild.h"
#include "platform/host_file.h"

namespace {

static_assert(ENTRY_TEXT_LIMIT == LINE_READ_LIMIT - 1, "an entry is one piece as read");

constexpr int32_t PAIR_SIZE = static_cast<int32_t>(sizeof(EntryPair));

[[noreturn]] void map_failed(const char* what) {
    listbuild_fail(what, ENTRY_MAP_NAME, ENTRY_MAP_NAME, nullptr);
}

void map_write(EntryMap* map, int32_t offset, const void* bytes, int32_t count) {
    int32_t written = host_write_at(map->handle, offset, bytes, count);
    if (written != count) {
        // A write that stops short without an error is a full disk too.
        if (written >= 0) errno = ENOSPC;
        map_failed("\nUnable to write %s\n");
    }
}

void map_flush(EntryMap* map) {
    int32_t bytes = map->fill * PAIR_SIZE;
    map->fill = 0;
    if (bytes == 0) return;
    map_write(map, map->end, map->buffer, bytes);
    map->end += bytes;
    host_pace_writeback(map->handle, &map->writeback_from, map->end);
}

// Whether the old side files, open for adding, are tied by the map's header to the old
// Nodes.Dat, also open, and to each other.
bool old_entries_fit(NodeDatabase* database, int32_t map_length) {
    unsigned char head[ENTRY_MAP_HEADER_SIZE];
    int32_t count = map_length < ENTRY_MAP_HEADER_SIZE ? map_length : ENTRY_MAP_HEADER_SIZE;
    if (host_read_at(database->entry_map.handle, 0, head, count) != count)
        map_failed("\nUnable to open %s\n");
    EntryDataIdentity data;
    if (!entry_data_identity(database->data_file.handle, &data))
        listbuild_fail("\nUnable to open %s\n", "Nodes.Dat", "Nodes.Dat", nullptr);
    int32_t entry_length = text_length(&database->entry_text);
    if (entry_length < 0)
        listbuild_fail("\nUnable to open %s\n", ENTRY_TEXT_NAME, ENTRY_TEXT_NAME, nullptr);
    int32_t damaged_at = 0;
    return entry_map_fit(head, count, map_length, &data, entry_length, &damaged_at) ==
           ENTRY_MAP_FITS;
}

// Opens the old side files for adding at their ends; false, with both closed, where they do
// not fit the old database.
bool entry_files_reopen(NodeDatabase* database, const char* text_path, const char* map_path) {
    if (!text_open(&database->entry_text, text_path, "r+t") ||
        text_seek_end(&database->entry_text) != 0)
        listbuild_fail("\nUnable to open %s\n", ENTRY_TEXT_NAME, ENTRY_TEXT_NAME, nullptr);
    EntryMap* map = &database->entry_map;
    map->handle = host_open(map_path);
    int32_t length = map->handle < 0 ? -1 : host_length(map->handle);
    if (length < 0) map_failed("\nUnable to open %s\n");
    if (!old_entries_fit(database, length)) {
        // Nothing was written: what the closes report loses nothing.
        text_close(&database->entry_text);
        host_close(map->handle);
        map->handle = -1;
        return false;
    }
    map->end = map->writeback_from = length;
    return true;
}

} // namespace

void entry_files_open(NodeDatabase* database, int16_t append) {
    const char* text_path = staging_path(DATABASE_ENTRIES);
    const char* map_path = staging_path(DATABASE_ENTRY_MAP);
    EntryMap* map = &database->entry_map;
    map->fill = 0;
    if (append && staging_has(DATABASE_ENTRIES) && staging_has(DATABASE_ENTRY_MAP) &&
        entry_files_reopen(database, text_path, map_path))
        return;
    if (!text_open(&database->entry_text, text_path, "w+t"))
        listbuild_fail("\nUnable to create %s\n", ENTRY_TEXT_NAME, ENTRY_TEXT_NAME, nullptr);
    map->handle = host_create(map_path);
    if (map->handle < 0) map_failed("\nUnable to create %s\n");
    // The header's place, until the close knows what it says.
    const EntryMapHeader blank = {};
    map_write(map, 0, &blank, ENTRY_MAP_HEADER_SIZE);
    map->end = ENTRY_MAP_HEADER_SIZE;
    map->writeback_from = 0;
}

void entry_store(NodeDatabase* database, const char* line) {
    // The record address is where Nodes.Dat stands: write_record_line writes there next.
    int32_t record = text_tell(&database->data_file);
    int32_t entry = database_write_line(&database->entry_text, line, ENTRY_TEXT_NAME);
    EntryMap* map = &database->entry_map;
    if (map->fill == ENTRY_MAP_BUFFER_PAIRS) map_flush(map);
    EntryPair* pair = &map->buffer[map->fill++];
    entry_store_le32(pair->record, record);
    entry_store_le32(pair->entry, entry);
}

// Nodes.Dat is closed by now: its identity is read back from the file as it will be put in
// place.
void entry_files_close(NodeDatabase* database) {
    int32_t entry_length = text_length(&database->entry_text);
    database_close_text(&database->entry_text, ENTRY_TEXT_NAME);
    if (entry_length < 0)
        listbuild_fail("\nUnable to write %s\n", ENTRY_TEXT_NAME, ENTRY_TEXT_NAME, nullptr);
    EntryMap* map = &database->entry_map;
    map_flush(map);
    int data_handle = host_open_read(staging_path(DATABASE_DATA));
    EntryDataIdentity data;
    bool known = data_handle >= 0 && entry_data_identity(data_handle, &data);
    int error = errno;
    if (data_handle >= 0) host_close(data_handle);
    errno = error;
    if (!known) listbuild_fail("\nUnable to read %s\n", "Nodes.Dat", "Nodes.Dat", nullptr);
    EntryMapHeader header;
    entry_map_header_make(&header, &data, entry_length,
                          (map->end - ENTRY_MAP_HEADER_SIZE) / PAIR_SIZE);
    map_write(map, 0, &header, ENTRY_MAP_HEADER_SIZE);
    int handle = map->handle;
    map->handle = -1;
    if (host_close(handle) != 0) map_failed("\nUnable to write %s\n");
}
