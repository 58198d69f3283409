// The lists of one run: the first and those of -l and -p, in order, compiled into one new
// database that is put in place once. All of them are opened before the database's folder is
// entered, since their names are the user's, so a missing or unreadable list ends the run
// before anything is built. Each list after the first is compiled as a run with -a would add it:
// the files are closed and opened again for adding, so one run leaves byte for byte what a run
// per list leaves.
#include "listbuild/listbuild.h"

ListSource list_sources[MORE_LIST_SLOTS + 1];

int list_set_open(const CompilerSettings* settings, const char* first) {
    int count = settings->more_count + 1;
    for (int i = 0; i < count; ++i) {
        ListSource* source = &list_sources[i];
        const FurtherList* more = i > 0 ? &settings->more_lists[i - 1] : nullptr;
        source->points24 = more != nullptr ? more->points24 : settings->points24;
        list_input_open(source, more != nullptr ? more->name : first, settings);
        source->head_count = text_peek(&source->input, source->head, LIST_PEEK_SIZE);
    }
    return count;
}

void list_set_reopen(NodeDatabase* database) {
    database_close_data(database);
    close_indexes(database);
    if (!database_open_data(database, 1))
        listbuild_fail("\nUnable to open Nodes.Dat\n", "", "Nodes.Dat", nullptr);
    open_indexes(database, 1);
}
