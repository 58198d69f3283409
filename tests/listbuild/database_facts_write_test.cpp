// Nodes.Inf as ListBuild leaves it: the address of its command line on a fresh build, replaced
// with the other files by the next one, kept by -a, and given by -a to a database that has none.
#include "tests/listbuild/listbuild_harness.h"

namespace {

const std::string NODELIST = "Host,5020,Moscow,Here,Cy_Fox\n,1,Node_BBS,Here,Di_Orr\n";
const std::string POINTS = "Karvel point list\n2,5020,1,7 Ed_Fry\n";

Captured build(const TempDir& dir, const char* list, std::vector<std::string> address,
               bool append = false) {
    address.insert(address.begin(), list);
    if (append) address.push_back("-a");
    return run_captured(dir, address);
}

TEST(DatabaseFactsWrite, AFreshBuildStoresItsOwnAddress) {
    struct Case {
        std::vector<std::string> address;
        const char* bytes;
    };
    const Case cases[] = {
        {{"2", "5020", "1"}, "address 2:5020/1\n"},
        // Kept in 16 bits, as the keys keep them, and shown unsigned.
        {{"40000", "65535", "0"}, "address 40000:65535/0\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("list.txt", NODELIST);
        ASSERT_EQ(build(dir, "list.txt", c.address).status, 0);
        EXPECT_EQ(dir.read("Nodes.Inf"), c.bytes);
    }
}

TEST(DatabaseFactsWrite, ARebuildReplacesTheFactsAndAdditionsKeepThem) {
    TempDir dir;
    dir.write("list.txt", NODELIST);
    dir.write("points.txt", POINTS);
    ASSERT_EQ(build(dir, "list.txt", {"2", "5020", "1"}).status, 0);
    ASSERT_EQ(build(dir, "list.txt", {"1", "250", "664"}).status, 0);
    EXPECT_EQ(dir.read("Nodes.Inf"), "address 1:250/664\n");

    // The database added to stays the one it was built as, its facts byte for byte.
    const std::string edited = "address 1:250/664\r\nlist nodelist.123\r\n";
    dir.write("Nodes.Inf", edited);
    ASSERT_EQ(build(dir, "points.txt", {"2", "5020", "1"}, true).status, 0);
    EXPECT_EQ(dir.read("Nodes.Inf"), edited);

    // A database from before the facts gets those of the run that adds to it.
    std::filesystem::remove(dir.path / "Nodes.Inf");
    ASSERT_EQ(build(dir, "points.txt", {"2", "5020", "1"}, true).status, 0);
    EXPECT_EQ(dir.read("Nodes.Inf"), "address 2:5020/1\n");

    // A refused run leaves them with the rest of the old database.
    dir.write("empty.txt", ";A nothing\n");
    Captured refused = build(dir, "empty.txt", {"3", "1", "1"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(dir.read("Nodes.Inf"), "address 2:5020/1\n");
    EXPECT_FALSE(dir.exists("Nodes.Tmp"));
}

} // namespace
