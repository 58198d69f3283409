// The address forms sysops write, read from one argument: zone:net/node.point, whole or only
// its front (a zone, a net, a node), and net/node.point in the database's own zone, which the
// database's facts give. The numbers are plain decimal digits; a number past 16 bits is an
// error here, not wrapped, since nobody types 65537 to mean 1.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "addrfind/addrfind.h"
#include "common/text_util.h"

namespace {

// Numbers with the separators between them in turn, at most one more number than there are
// separators, then optionally @domain. Returns how many numbers went into values, 0 when the
// text is no such form.
int numbers_read(const char* text, const char* separators, int16_t* values) {
    const auto most = static_cast<int>(std::strlen(separators)) + 1;
    const char* p = text;
    for (int parts = 1;; ++parts) {
        uint16_t number;
        if (!text_read_u16(&p, &number)) return 0;
        // Kept in 16 bits as the keys keep them.
        values[parts - 1] = static_cast<int16_t>(number);
        // The domain names the network; the driver holds it against the database's.
        if (*p == '\0' || (*p == '@' && p[1] != '\0')) return parts;
        if (parts == most || *p++ != separators[parts - 1]) return 0;
    }
}

} // namespace

int fidonet_prefix_read(const char* text, int16_t address[4]) {
    return numbers_read(text, ":/.", address);
}

bool fidonet_address_read(const char* text, int16_t address[4]) {
    int parts = fidonet_prefix_read(text, address);
    for (int i = parts; i < 4; ++i)
        address[i] = 0;
    return parts >= 2;
}

bool own_zone_address_read(const char* text, int16_t address[4]) {
    address[0] = 0;
    address[3] = 0;
    return numbers_read(text, "/.", address + 1) >= 2;
}

const char* address_domain(const char* text) {
    const char* at = std::strchr(text, '@');
    return at != nullptr ? at + 1 : nullptr;
}

bool own_facts_readable(const NodeLookup* lookup, const OwnFacts* own) {
    if (own->read == FACTS_UNREADABLE) {
        errno = own->problem.error;
        addrfind_report(lookup, DATABASE_FACTS_NAME, nullptr, "\nUnable to read %s\n",
                        DATABASE_FACTS_NAME);
        return false;
    }
    if (own->read == FACTS_DAMAGED) {
        char reason[sizeof own->problem.what + 48];
        std::snprintf(reason, sizeof reason, "damaged (%s): rebuild the database",
                      own->problem.what);
        addrfind_report(lookup, DATABASE_FACTS_NAME, reason, "\n%s is %s\n", DATABASE_FACTS_NAME,
                        reason);
        return false;
    }
    return true;
}

bool own_zone_take(const NodeLookup* lookup, const OwnFacts* own, const char* typed,
                   int16_t address[4]) {
    if (!own_facts_readable(lookup, own)) return false;
    if (own->read == FACTS_MISSING || !own->facts.has_address) {
        // Named by the address typed, not by a file: there is none to name.
        std::fprintf(lookup->quiet ? lookup->err : lookup->out,
                     "%s%s: no zone, and the database does not know its own address (rebuild "
                     "it, or give zone:net/node)\n",
                     lookup->quiet ? "AddrFind: " : "\n", typed);
        return false;
    }
    address[0] = static_cast<int16_t>(own->facts.zone);
    return true;
}
