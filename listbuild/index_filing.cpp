// The compiler's indexes: Nodes.NDX (operator and macro names, equal keys allowed), Nodes.ADX
// (addresses, each once) and the side index Nodes.ZDX (real addresses that Nodes.ADX does not
// lead to: the records stored under a Zone line by z,z,n,p, and the first record of net 1 whose
// address such a record took in Nodes.ADX), created or opened together, fed one key at a time,
// and closed last. Every failure of the engine ends the run inside it.
#include <cstdio>
#include <cstring>

#include "listbuild/listbuild.h"

namespace {

const char* file_in_use = "Nodes.NDX";

void begin_use(const char* name) {
    file_in_use = name;
}

// A key longer than an entry holds is cut; the record line keeps the whole text. A key is
// refused only when present in an index without equal keys, or when the tree is full; the
// second must not go unnoticed. Returns whether the key was filed.
bool index_file_key(IndexEntry* entry, IndexDesc* desc, const char* key, int32_t record,
                    const char* name) {
    begin_use(name);
    size_t length = std::strlen(key);
    if (length > static_cast<size_t>(MAX_KEY_LENGTH)) length = MAX_KEY_LENGTH;
    std::memcpy(entry->key, key, length);
    entry->key[length] = '\0';
    entry->record = record;
    if (index_insert(entry, desc) == 1) return true;
    if (!desc->duplicates && index_find(entry, desc) == 1) return false;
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
bool add_address_key(NodeDatabase* database, const char* key, int32_t record) {
    return index_file_key(&database->address_entry, &database->address_index, key, record,
                          "Nodes.ADX");
}

void add_zone_key(NodeDatabase* database, const char* key, int32_t record) {
    index_file_key(&database->zone_entry, &database->zone_index, key, record, "Nodes.ZDX");
}

bool zone_line_holds(NodeDatabase* database, const char* key, const char* zone_key) {
    IndexEntry* held = &database->address_entry;
    IndexEntry* zone = &database->zone_entry;
    std::snprintf(held->key, sizeof held->key, "%s", key);
    std::snprintf(zone->key, sizeof zone->key, "%s", zone_key);
    begin_use("Nodes.ADX");
    if (index_find(held, &database->address_index) != 1) return false;
    begin_use("Nodes.ZDX");
    return index_find(zone, &database->zone_index) == 1 && zone->record == held->record;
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
