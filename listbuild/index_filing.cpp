// The compiler's indexes: Nodes.NDX (operator and macro names, equal keys allowed), Nodes.ADX
// (addresses, each once) and the side index Nodes.ZDX (real addresses that Nodes.ADX does not
// lead to: the records stored under a Zone line by z,z,n,p, and the first record of net 1 whose
// address such a record took in Nodes.ADX), created or opened together, fed one key at a time,
// and closed last. The keys go to the threads of index_threads.cpp while they run, and are
// filed here at once otherwise. Every failure of the engine ends the run: inside it, or, met
// in an index thread, where the reading thread reports it.
#include <cstdio>
#include <cstring>

#include "listbuild/listbuild.h"

namespace {

// Each thread's own: a worker's failure names the file it was at.
thread_local const char* file_in_use = "Nodes.NDX";

// A key longer than an entry holds is cut; the record line keeps the whole text. A key is
// refused only when present in an index without equal keys, or when the tree is full; the
// second must not go unnoticed. Returns whether the key was filed.
bool index_file_key(IndexEntry* entry, IndexDesc* desc, const char* key, int32_t record,
                    const char* name) {
    index_file_use(name);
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
    index_file_use(name);
    if (append)
        index_open(staging_path(kind), desc, duplicates);
    else
        index_create(staging_path(kind), desc, duplicates);
}

void zone_key_file(NodeDatabase* database, const char* key, int32_t record) {
    index_file_key(&database->zone_entry, &database->zone_index, key, record, "Nodes.ZDX");
}

} // namespace

void open_indexes(NodeDatabase* database, int16_t append) {
    index_engine_use(index_threads_engine(false));
    open_index("Nodes.NDX", DATABASE_NAME, &database->name_index, 1, append);
    index_engine_use(index_threads_engine(true));
    open_index("Nodes.ADX", DATABASE_ADDRESS, &database->address_index, 0, append);
    // A database from before the side index has none to add to: it starts empty.
    bool zone_exists = append && staging_has(DATABASE_ZONE);
    open_index("Nodes.ZDX", DATABASE_ZONE, &database->zone_index, 0, zone_exists);
    index_engine_use(0);
    index_threads_start(database);
}

void name_key_file(NodeDatabase* database, const char* key, int32_t record) {
    index_file_key(&database->name_entry, &database->name_index, key, record, "Nodes.NDX");
}

bool address_key_file(NodeDatabase* database, const char* key, int32_t record) {
    return index_file_key(&database->address_entry, &database->address_index, key, record,
                          "Nodes.ADX");
}

void node_address_file(NodeDatabase* database, const char* key, const char* real, bool zone_line,
                       int32_t record) {
    bool filed = address_key_file(database, key, record);
    if (zone_line)
        zone_key_file(database, real, record);
    else if (!filed && zone_line_holds(database, key, real))
        // Its real address is the one Nodes.ADX gave the zone's record: the side index files it.
        zone_key_file(database, key, record);
}

void add_name_key(NodeDatabase* database, const char* key, int32_t record) {
    if (index_threads_running())
        index_threads_name(key, record);
    else
        name_key_file(database, key, record);
}

// An address already filed is refused by the index and dropped without a message: the first
// line with an address keeps it.
void add_address_key(NodeDatabase* database, const char* key, int32_t record) {
    if (index_threads_running())
        index_threads_address(key, record);
    else
        address_key_file(database, key, record);
}

void add_node_address(NodeDatabase* database, const char* key, const char* real, bool zone_line,
                      int32_t record) {
    if (real == nullptr)
        add_address_key(database, key, record);
    else if (index_threads_running())
        index_threads_node_address(key, real, zone_line, record);
    else
        node_address_file(database, key, real, zone_line, record);
}

bool zone_line_holds(NodeDatabase* database, const char* key, const char* zone_key) {
    IndexEntry* held = &database->address_entry;
    IndexEntry* zone = &database->zone_entry;
    std::snprintf(held->key, sizeof held->key, "%s", key);
    std::snprintf(zone->key, sizeof zone->key, "%s", zone_key);
    index_file_use("Nodes.ADX");
    if (index_find(held, &database->address_index) != 1) return false;
    index_file_use("Nodes.ZDX");
    return index_find(zone, &database->zone_index) == 1 && zone->record == held->record;
}

void index_file_use(const char* name) {
    file_in_use = name;
}

const char* index_file_in_use() {
    return file_in_use;
}

void index_close_file(IndexDesc* desc, const char* name) {
    index_file_use(name);
    index_close(desc);
}

void close_indexes(NodeDatabase* database) {
    if (index_threads_running()) {
        index_threads_close();
        return;
    }
    index_close_file(&database->name_index, "Nodes.NDX");
    index_close_file(&database->address_index, "Nodes.ADX");
    index_close_file(&database->zone_index, "Nodes.ZDX");
}
