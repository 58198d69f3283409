// Nodes.Inf, the database's own facts, written beside the other new files in the staging
// folder, so that it is put in place with them or not at all.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/database_facts.h"
#include "listbuild/listbuild.h"
#include "platform/host_file.h"

namespace {

void write_facts_text(const char* text, int32_t length) {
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

// The domain of the run, checked by the options (and by whoever sets it otherwise).
void run_domain(const CompilerSettings* settings, char* domain) {
    if (!domain_name_fold(settings->domain, domain)) {
        static char reason[64];
        std::snprintf(reason, sizeof reason, "%.16s is not a domain name", settings->domain);
        listbuild_fail("\n%s\n", reason, DATABASE_FACTS_NAME, reason);
    }
}

// The facts of the database added to, as the staging folder copied them, read with text kept
// for adding to it. Returns false when it has none; refuses one of another domain.
bool kept_facts(const CompilerSettings* settings, DatabaseFacts* facts, char* text,
                int32_t* length) {
    if (!staging_has(DATABASE_FACTS)) return false;
    int handle = host_open_read(staging_path(DATABASE_FACTS));
    *length = handle < 0 ? -1 : host_read(handle, text, DATABASE_FACTS_LIMIT + 1);
    int error = errno;
    if (handle >= 0) host_close(handle);
    errno = error;
    if (*length < 0)
        listbuild_fail("\nUnable to read %s\n", DATABASE_FACTS_NAME, DATABASE_FACTS_NAME, nullptr);
    static char parsed[DATABASE_FACTS_LIMIT + 1];
    std::memcpy(parsed, text, static_cast<size_t>(*length));
    FactsProblem problem{};
    static char reason[sizeof problem.what + 48];
    if (*length > DATABASE_FACTS_LIMIT) {
        std::snprintf(problem.what, sizeof problem.what, "longer than %ld bytes",
                      static_cast<long>(DATABASE_FACTS_LIMIT));
    } else if (database_facts_parse(parsed, *length, facts, &problem) == FACTS_READ) {
        char domain[DOMAIN_NAME_SIZE] = "";
        if (settings->domain != nullptr) run_domain(settings, domain);
        // A list of another network added here would answer for this one's addresses.
        if (domain[0] != '\0' && facts->domain[0] != '\0' && std::strcmp(facts->domain, domain) != 0)
            std::snprintf(reason, sizeof reason, "this database is %s's, not %s's", facts->domain,
                          domain);
        // Names in two charsets could not all be read as one.
        else if (settings->charset != CHARSET_NONE && facts->charset != CHARSET_NONE &&
                 facts->charset != settings->charset)
            std::snprintf(reason, sizeof reason, "this database's names are %s, not %s",
                          charset_name(facts->charset), charset_name(settings->charset));
        else
            return true;
        listbuild_fail("\nNodes.Inf: %s\n", reason, DATABASE_FACTS_NAME, reason);
    }
    std::snprintf(reason, sizeof reason, "damaged (%s): rebuild the database", problem.what);
    listbuild_fail("\nNodes.Inf is %s\n", reason, DATABASE_FACTS_NAME, reason);
}

// The first list of the run, by its own name and its header as its first bytes give it.
void compiled_list(FactsCompiled* compiled) {
    const ListSource& first = list_sources[0];
    const char* name = first.name != nullptr ? first.name : "-";
    const char* slash = std::strrchr(name, '/');
    std::snprintf(compiled->name, sizeof compiled->name, "%s", slash != nullptr ? slash + 1 : name);
    char line[HEADER_LINE_SIZE];
    size_t length = 0;
    while (length + 1 < sizeof line && length < static_cast<size_t>(first.head_count) &&
           first.head[length] != '\n')
        ++length;
    std::memcpy(line, first.head, length);
    line[length] = '\0';
    compiled->has_header = nodelist_header_read(line, &compiled->header) ? 1 : 0;
    compiled->known = 1;
}

} // namespace

void database_facts_check(const CompilerSettings* settings) {
    if (!settings->append || (settings->domain == nullptr && settings->charset == CHARSET_NONE))
        return;
    static char text[DATABASE_FACTS_LIMIT + 1];
    DatabaseFacts facts{};
    int32_t length = 0;
    kept_facts(settings, &facts, text, &length);
}

void database_facts_write(const CompilerSettings* settings) {
    static char text[DATABASE_FACTS_LIMIT + 1];
    // Adding to a database leaves it the one it was built as, with its owner's address.
    if (settings->append && settings->domain == nullptr && settings->charset == CHARSET_NONE &&
        staging_has(DATABASE_FACTS))
        return;
    DatabaseFacts facts{};
    int32_t length = 0;
    if (settings->append && kept_facts(settings, &facts, text, &length)) {
        // Its other lines stay as they were, keys of later versions too; only what it lacks
        // is added.
        int32_t used = length;
        auto add = [&](const char* key, const char* value) {
            int line = std::snprintf(text + used, sizeof text - static_cast<size_t>(used), "%s %s\n",
                                     key, value);
            used = line < 0 || used + line > DATABASE_FACTS_LIMIT ? DATABASE_FACTS_LIMIT + 1
                                                                  : used + line;
        };
        char domain[DOMAIN_NAME_SIZE];
        if (settings->domain != nullptr && facts.domain[0] == '\0') {
            run_domain(settings, domain);
            add("domain", domain);
        }
        if (settings->charset != CHARSET_NONE && facts.charset == CHARSET_NONE)
            add("charset", charset_name(settings->charset));
        if (used != length) write_facts_text(text, used > DATABASE_FACTS_LIMIT ? -1 : used);
        return;
    }
    facts.has_address = 1;
    facts.zone = static_cast<uint16_t>(settings->own_zone);
    facts.net = static_cast<uint16_t>(settings->own_net);
    facts.node = static_cast<uint16_t>(settings->own_node);
    if (settings->domain != nullptr) run_domain(settings, facts.domain);
    facts.charset = settings->charset;
    if (settings->source != nullptr) facts.source = *settings->source;
    // A run that adds to a database from before the facts did not build it from its list.
    if (!settings->append) compiled_list(&facts.compiled);
    write_facts_text(text, database_facts_text(&facts, text, DATABASE_FACTS_LIMIT));
}
