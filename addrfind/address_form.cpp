// The address form sysops write, zone:net/node.point, read from one argument. The numbers are
// plain decimal digits; a number past 16 bits is an error here, not wrapped, since nobody
// types 65537 to mean 1.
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

bool fidonet_address_read(const char* text, int16_t address[4]) {
    const char* p = text;
    address[2] = 0;
    address[3] = 0;
    if (!read_number(&p, &address[0]) || *p++ != ':' || !read_number(&p, &address[1]))
        return false;
    if (*p == '/') {
        ++p;
        if (!read_number(&p, &address[2])) return false;
        if (*p == '.') {
            ++p;
            if (!read_number(&p, &address[3])) return false;
        }
    }
    // The domain names the network; one database holds one, so it is accepted and not used.
    if (*p == '@') return p[1] != '\0';
    return *p == '\0';
}
