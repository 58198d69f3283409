// The entries of the stored nodelist lines: each line as read goes to the end of Nodes.Ent, and
// the pair of its record address and its offset there to the end of Nodes.Map (the layout is
// in common/node_entries.h). With -a a database from before the entries has none to add to,
// and both files start afresh, so that a pair never leads into the wrong file.
#include <cerrno>

#include "listbuild/listbuild.h"
#include "platform/host_file.h"

namespace {

static_assert(ENTRY_TEXT_LIMIT == LINE_READ_LIMIT - 1, "an entry is one piece as read");

[[noreturn]] void map_failed(const char* what) {
    listbuild_fail(what, ENTRY_MAP_NAME, ENTRY_MAP_NAME, nullptr);
}

void map_flush(EntryMap* map) {
    int32_t bytes = map->fill * static_cast<int32_t>(sizeof(EntryPair));
    map->fill = 0;
    if (bytes == 0) return;
    int32_t written = host_write(map->handle, map->buffer, bytes);
    if (written != bytes) {
        // A write that stops short without an error is a full disk too.
        if (written >= 0) errno = ENOSPC;
        map_failed("\nUnable to write %s\n");
    }
    map->end += bytes;
    host_pace_writeback(map->handle, &map->writeback_from, map->end);
}

} // namespace

void entry_files_open(NodeDatabase* database, int16_t append) {
    const char* text_path = staging_path(DATABASE_ENTRIES);
    const char* map_path = staging_path(DATABASE_ENTRY_MAP);
    bool add = append && staging_has(DATABASE_ENTRIES) && staging_has(DATABASE_ENTRY_MAP);
    EntryMap* map = &database->entry_map;
    map->fill = 0;
    if (!add) {
        if (!text_open(&database->entry_text, text_path, "w+t"))
            listbuild_fail("\nUnable to create %s\n", ENTRY_TEXT_NAME, ENTRY_TEXT_NAME, nullptr);
        map->handle = host_create(map_path);
        if (map->handle < 0) map_failed("\nUnable to create %s\n");
        map->end = map->writeback_from = 0;
        return;
    }
    if (!text_open(&database->entry_text, text_path, "r+t") ||
        text_seek_end(&database->entry_text) != 0)
        listbuild_fail("\nUnable to open %s\n", ENTRY_TEXT_NAME, ENTRY_TEXT_NAME, nullptr);
    map->handle = host_open(map_path);
    int32_t length = map->handle < 0 ? -1 : host_length(map->handle);
    if (length < 0 || host_seek(map->handle, length) != length) map_failed("\nUnable to open %s\n");
    map->end = map->writeback_from = length;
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

void entry_files_close(NodeDatabase* database) {
    database_close_text(&database->entry_text, ENTRY_TEXT_NAME);
    EntryMap* map = &database->entry_map;
    map_flush(map);
    int handle = map->handle;
    map->handle = -1;
    if (host_close(handle) != 0) map_failed("\nUnable to write %s\n");
}
