// Archives made in memory for tests, so that they hold no binary fixtures; a failure of the
// writer fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/archive_pack.h"

inline std::string pack(Packing packing, const Members& members) {
    std::string error;
    std::string bytes = pack_members(packing, members, &error);
    EXPECT_EQ(error, "");
    return bytes;
}
