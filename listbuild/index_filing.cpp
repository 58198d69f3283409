// The compiler's two indexes: Nodes.NDX (operator and macro names, equal keys allowed) and
// Nodes.ADX (addresses, each once), created or opened together, fed one key at a time, and
// closed last. Every failure ends the run inside the index engine.
#include <cstring>

#include "listbuild/listbuild.h"

namespace {

constexpr char NAME_INDEX_NAME[] = "Nodes.NDX";
constexpr char ADDRESS_INDEX_NAME[] = "Nodes.ADX";

// A key longer than an entry holds is cut; the record line keeps the whole text.
void index_file_key(IndexEntry* entry, IndexDesc* desc, const char* key, int32_t record) {
    size_t length = std::strlen(key);
    if (length > static_cast<size_t>(MAX_KEY_LENGTH)) length = MAX_KEY_LENGTH;
    std::memcpy(entry->key, key, length);
    entry->key[length] = '\0';
    entry->record = record;
    index_insert(entry, desc);
}

} // namespace

void open_indexes(NodeDatabase* database, int16_t append) {
    if (append) {
        index_open(NAME_INDEX_NAME, &database->name_index, 1);
        index_open(ADDRESS_INDEX_NAME, &database->address_index, 0);
    } else {
        index_create(NAME_INDEX_NAME, &database->name_index, 1);
        index_create(ADDRESS_INDEX_NAME, &database->address_index, 0);
    }
}

void add_name_key(NodeDatabase* database, const char* key, int32_t record) {
    index_file_key(&database->name_entry, &database->name_index, key, record);
}

// An address already filed is refused by the index and dropped without a message: the first
// line with an address keeps it.
void add_address_key(NodeDatabase* database, const char* key, int32_t record) {
    index_file_key(&database->address_entry, &database->address_index, key, record);
}

void close_indexes(NodeDatabase* database) {
    index_close(&database->name_index);
    index_close(&database->address_index);
}
