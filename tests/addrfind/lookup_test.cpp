// Record addresses that lead to no readable line, which a database from ListBuild never
// holds: each must stop the query with a message instead of showing a stale buffer.
#include <gtest/gtest.h>

#include <cstring>

#include "addrfind/addrfind.h"
#include "tests/addrfind/database_fixture.h"

namespace {

const char* const DATA = "1,250,664,0 John Doe\r\n"; // 22 bytes on disk

class LookupDamaged : public ::testing::Test {
  protected:
    TempDir dir;
    std::filesystem::path old_dir = std::filesystem::current_path();

    void SetUp() override {
        write_database(dir.path, {{"JOHN DOE", 500}, {"JOHN DOE", 0}},
                       {{"1,250,664,0", 0}, {"1,250,664,1", -5}, {"1,250,664,2", 22}}, DATA);
        std::filesystem::current_path(dir.path);
    }
    void TearDown() override { std::filesystem::current_path(old_dir); }

    // Runs the program in this process; returns its output after the banner.
    std::pair<int, std::string> run(std::vector<std::string> args) {
        std::vector<char*> argv{const_cast<char*>("AddrFind")};
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        index_engine_reset();
        ::testing::internal::CaptureStdout();
        int status = addrfind_run(static_cast<int>(argv.size() - 1), argv.data());
        std::fflush(stdout);
        std::string out = ::testing::internal::GetCapturedStdout();
        size_t body = out.find(" @ ");
        body = body == std::string::npos ? 0 : out.find("\n\n", body) + 2;
        return {status, out.substr(body)};
    }
};

TEST_F(LookupDamaged, AddressRecordsBeyondTheData) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {{"1", "250", "664"}, 0, "\r1:250/664.0 is John Doe\n\n"},
        {{"1", "250", "664", "1"}, 1, "\nUnable to read Nodes.Dat at -5\n"},
        {{"1", "250", "664", "2"}, 1, "\nUnable to read Nodes.Dat at 22\n"},
    };
    for (const Case& c : cases) {
        auto [status, out] = run(c.args);
        EXPECT_EQ(status, c.status) << c.args.back();
        EXPECT_EQ(out, c.out) << c.args.back();
    }
}

TEST_F(LookupDamaged, NameWalkStopsAtAnUnreadableMatch) {
    auto [status, out] = run({"john_doe"});
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "\rJOHN DOE is 1,250,664,0\n\nUnable to read Nodes.Dat at 500\n");
}

} // namespace
