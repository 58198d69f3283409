// The address form sysops write, zone:net/node.point, read from one argument, whole or only
// its front (a zone, a net, a node). The numbers are plain decimal digits; a number past 16
// bits is an error here, not wrapped, since nobody types 65537 to mean 1.
#include "addrfind/addrfind.h"

namespace {

// Reads the digits at *p into value; false when there are none or the number passes 65535.
bool read_number(const char** p, int16_t* value) {
    const char* start = *p;
    int32_t number = 0;
    while (**p >= '0' && **p <= '9') {
        number = number * 10 + (**p - '0');
        if (number > 65535) return false;
        ++*p;
    }
    if (*p == start) return false;
    *value = static_cast<int16_t>(static_cast<uint16_t>(number));
    return true;
}

} // namespace

int fidonet_prefix_read(const char* text, int16_t address[4]) {
    constexpr char SEPARATORS[] = ":/.";
    const char* p = text;
    for (int parts = 1;; ++parts) {
        if (!read_number(&p, &address[parts - 1])) return 0;
        // The domain names the network; one database holds one, so it is accepted and not used.
        if (*p == '\0' || (*p == '@' && p[1] != '\0')) return parts;
        if (parts == 4 || *p++ != SEPARATORS[parts - 1]) return 0;
    }
}

bool fidonet_address_read(const char* text, int16_t address[4]) {
    int parts = fidonet_prefix_read(text, address);
    for (int i = parts; i < 4; ++i)
        address[i] = 0;
    return parts >= 2;
}
