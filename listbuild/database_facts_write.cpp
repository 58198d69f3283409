// Nodes.Inf, the database's own facts, written beside the other new files in the staging
// folder, so that it is put in place with them or not at all.
#include <cerrno>
#include <cstdio>

#include "common/database_facts.h"
#include "listbuild/listbuild.h"
#include "platform/host_file.h"

void database_facts_write(const CompilerSettings* settings) {
    // Adding to a database leaves it the one it was built as, with its owner's address.
    if (settings->append && staging_has(DATABASE_FACTS)) return;
    DatabaseFacts facts{};
    facts.has_address = 1;
    facts.zone = static_cast<uint16_t>(settings->own_zone);
    facts.net = static_cast<uint16_t>(settings->own_net);
    facts.node = static_cast<uint16_t>(settings->own_node);
    if (settings->domain != nullptr)
        std::snprintf(facts.domain, sizeof facts.domain, "%s", settings->domain);
    if (settings->source != nullptr) facts.source = *settings->source;
    char text[DATABASE_FACTS_LIMIT];
    int32_t length = database_facts_text(&facts, text, sizeof text);
    int handle = host_create(staging_path(DATABASE_FACTS));
    bool written = handle >= 0 && length >= 0 && host_write(handle, text, length) == length;
    int error = errno;
    if (handle >= 0 && host_close(handle) != 0 && written) {
        written = false;
        error = errno;
    }
    errno = error;
    if (!written)
        listbuild_fail("\nUnable to write %s\n", DATABASE_FACTS_NAME, DATABASE_FACTS_NAME, nullptr);
}
