// The compiler's indexes: Nodes.NDX (operator and macro names, equal keys allowed), Nodes.ADX
// (addresses, each once) and the side index Nodes.ZDX (the records stored under a Zone line,
// by their real address z,z,n,p), created or opened together, fed one key at a time, and
// closed last. Every failure of the engine ends the run inside it.
#include <cstring>

#include "listbuild/listbuild.h"

namespace {

const char* file_in_use = "Nodes.NDX";

void begin_use(const char* name) {
    file_in_use = name;
}

// A key longer than an entry holds is cut; the record line keeps the whole text. A key is
// refused only when present in an index without equal keys, or when the tree is full; the
// second must not go unnoticed.
void index_file_key(IndexEntry* entry, IndexDesc* desc, const char* key, int32_t record,
                    const char* name) {
    begin_use(name);
    size_t length = std::strlen(key);
    if (length > static_cast<size_t>(MAX_KEY_LENGTH)) length = MAX_KEY_LENGTH;
    std::memcpy(entry->key, key, length);
    entry->key[length] = '\0';
    entry->record = record;
    if (index_insert(entry, desc) == 1) return;
    if (!desc->duplicates && index_find(entry, desc) == 1) return;
    listbuild_fail("\n%s is full: its tree would need more than eight levels\n", name, name,
                   "full: its tree would need more than eight levels");
}

void open_index(const char* name, DatabaseFileKind kind, IndexDesc* desc, int16_t duplicates,
                bool append) {
    begin_use(name);
    if (append)
        index_open(staging_path(kind), desc, duplicates);
    else
        index_create(staging_path(kind), desc, duplicates);
}

} // namespace

void open_indexes(NodeDatabase* database, int16_t append) {
    open_index("Nodes.NDX", DATABASE_NAME, &database->name_index, 1, append);
    open_index("Nodes.ADX", DATABASE_ADDRESS, &database->address_index, 0, append);
    // A database from before the side index has none to add to: it starts empty.
    bool zone_exists = append && staging_has(DATABASE_ZONE);
    open_index("Nodes.ZDX", DATABASE_ZONE, &database->zone_index, 0, zone_exists);
}

void add_name_key(NodeDatabase* database, const char* key, int32_t record) {
    index_file_key(&database->name_entry, &database->name_index, key, record, "Nodes.NDX");
}

// An address already filed is refused by the index and dropped without a message: the first
// line with an address keeps it.
void add_address_key(NodeDatabase* database, const char* key, int32_t record) {
    index_file_key(&database->address_entry, &database->address_index, key, record, "Nodes.ADX");
}

void add_zone_key(NodeDatabase* database, const char* key, int32_t record) {
    index_file_key(&database->zone_entry, &database->zone_index, key, record, "Nodes.ZDX");
}

const char* index_file_in_use() {
    return file_in_use;
}

void close_indexes(NodeDatabase* database) {
    begin_use("Nodes.NDX");
    index_close(&database->name_index);
    begin_use("Nodes.ADX");
    index_close(&database->address_index);
    begin_use("Nodes.ZDX");
    index_close(&database->zone_index);
}
