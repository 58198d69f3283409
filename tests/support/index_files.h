// Shared helpers for engine tests: a fresh folder and a reset engine for every test, entries
// built from keys, and a file's raw bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "index/index.h"

class IndexFileTest : public ::testing::Test {
  protected:
    // Resets the engine (split_limit included) before and after, so a test may shrink it.
    void SetUp() override;
    void TearDown() override;
    std::string path(const std::string& name) const;

    std::filesystem::path dir;
};

IndexEntry entry_of(const std::string& key, int32_t record);
std::vector<unsigned char> file_bytes(const std::string& path);
