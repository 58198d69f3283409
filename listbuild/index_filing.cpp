// The compiler's two indexes: Nodes.NDX (operator and macro names, equal keys allowed) and
// Nodes.ADX (addresses, each once), created or opened together, fed one key at a time, and
// closed last. Every failure of the engine ends the run inside it.
#include <cstring>

#include "listbuild/listbuild.h"

namespace {

// A key longer than an entry holds is cut; the record line keeps the whole text. A key is
// refused only when present in an index without equal keys, or when the tree is full; the
// second must not go unnoticed.
void index_file_key(IndexEntry* entry, IndexDesc* desc, const char* key, int32_t record,
                    const char* name) {
    size_t length = std::strlen(key);
    if (length > static_cast<size_t>(MAX_KEY_LENGTH)) length = MAX_KEY_LENGTH;
    std::memcpy(entry->key, key, length);
    entry->key[length] = '\0';
    entry->record = record;
    if (index_insert(entry, desc) == 1) return;
    if (!desc->duplicates && index_find(entry, desc) == 1) return;
    listbuild_fail("\n%s is full: its tree would need more than eight levels\n", name);
}

} // namespace

void open_indexes(NodeDatabase* database, int16_t append) {
    if (append) {
        index_open(staging_path(DATABASE_NAME), &database->name_index, 1);
        index_open(staging_path(DATABASE_ADDRESS), &database->address_index, 0);
    } else {
        index_create(staging_path(DATABASE_NAME), &database->name_index, 1);
        index_create(staging_path(DATABASE_ADDRESS), &database->address_index, 0);
    }
}

void add_name_key(NodeDatabase* database, const char* key, int32_t record) {
    index_file_key(&database->name_entry, &database->name_index, key, record, "Nodes.NDX");
}

// An address already filed is refused by the index and dropped without a message: the first
// line with an address keeps it.
void add_address_key(NodeDatabase* database, const char* key, int32_t record) {
    index_file_key(&database->address_entry, &database->address_index, key, record, "Nodes.ADX");
}

void close_indexes(NodeDatabase* database) {
    index_close(&database->name_index);
    index_close(&database->address_index);
}
