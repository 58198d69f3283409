// What ListBuild will not compile: a packed list, known by its first bytes, and a nodelist
// difference, known by its header comment and the edit command after it. Either is refused by
// name before the old database is touched; lists that only begin like them compile as usual.
#include "tests/listbuild/listbuild_harness.h"

namespace {

const std::string OLD_LIST = ",664,Sys,Loc,John_Doe\n,665,Sys,Loc,Jane_Roe\n";

std::string bytes(const char* text, size_t length) {
    return std::string(text, length);
}

// ARC and ARJ, which the archive library cannot read, and differences are refused by name;
// the other formats are read, so made-up headers of theirs are refused as archives that hold
// no list. Either way nothing changes.
TEST(ListKind, ArchivesAndDifferencesAreRefusedByName) {
    struct Case {
        const char* what; // the format named in the refusal, "difference", or "" for damaged
        std::string list;
    };
    // Made-up headers: the signature and a few bytes of what follows it.
    const Case cases[] = {
        {"", bytes("PK\x03\x04\x14\x00\x00\x00\x08\x00NODELIST.154", 22)},
        {"", bytes("PK\x05\x06\x00\x00\x00\x00", 8)},
        {"", bytes("Rar!\x1a\x07\x00\xcf\x90\x73", 10)},
        {"", bytes("7z\xbc\xaf\x27\x1c\x00\x04", 8)},
        {"", bytes("\x1f\x8b\x08\x08\x00\x00\x00\x00", 8)},
        {"", bytes("\x2c\x5e-lh5-\x10\x27\x00\x00", 11)},
        {"ARJ", bytes("\x60\xea\x2a\x00\x1e\x06", 6)},
        {"ARC", bytes("\x1a\x08NODELIST.154\x00", 15)},
        {"difference",
         ";A Friday, January 3, 2025 -- Day number 003 : 12345\r\nD20\r\nA 3\r\n"
         "Zone,2,Zone_Two,Loc,Zed_Ward\r\n,1,Sys,Loc,Ann_Lee\r\n,2,Sys,Loc,Bo_Dee\r\n"},
        {"difference", ";A Friday\n;S a second comment\nC 12\nD 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_EQ(compile(dir, OLD_LIST).status, 0);
        dir.write("week.154", c.list);
        const std::map<std::string, std::string> before = dir.files();
        RunResult run = run_listbuild(dir, {"week.154", "1", "250", "664"});
        EXPECT_EQ(run.status, 1);
        const std::string what = c.what;
        if (what.empty()) {
            // Cannot be unpacked, holds no file, or unpacks to bytes that are no list.
            EXPECT_NE(run.out.find("\nweek.154 "), std::string::npos) << run.out;
        } else {
            const std::string message =
                what == "difference"
                    ? "\nweek.154 is a nodelist difference: apply it to the old nodelist first\n"
                    : "\nweek.154 is an " + what + " archive: unpack the list from it first\n";
            EXPECT_TRUE(run.out.ends_with(message)) << run.out;
        }
        EXPECT_FALSE(dir.exists("Nodes.Tmp"));
        EXPECT_TRUE(dir.files() == before) << "the old database changed";
    }
}

// A header comment followed by a node or keyword line, one whose word begins with an edit
// command's letter, or a lone Ctrl-Z: real lists, compiled.
TEST(ListKind, ListsThatOnlyLookLikeThemCompile) {
    struct Case {
        const char* what;
        std::string list;
        std::vector<StoredRow> rows; // the inputs are in list
    };
    const Case cases[] = {
        {"a node line after the comment",
         ";A Friday, January 3, 2025 -- Day number 003 : 12345\n,1,Sys,Loc,Ann_Lee,1-555,9600\n",
         {{"", "1,250,1,0 Ann Lee", "ANN LEE", "1,250,1,0"}}},
        {"a Zone line after the comment",
         ";A Friday\r\nZone,2,Zone_Two,Loc,Zed_Ward,1-555,9600\r\n",
         {{"", "2,1,0,0 Zed Ward", "ZED WARD", "2,1,0,0"}}},
        {"a Down line after the comment",
         ";A Friday\nDown,5,Gone,Loc,Ed_Fry\nA 3 is not a command\n",
         {{"", "1,250,5,0 Ed Fry", "ED FRY", "1,250,5,0"}}},
        {"a lone Ctrl-Z", "\x1a", {}},
        {"a Ctrl-Z and a line end", "\x1a\r\n", {}},
        {"a Ctrl-Z and a short name", std::string("\x1a\x08NODELIST.154 and more text"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        RunResult run = compile(dir, c.list, {"--allow-empty"});
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_TRUE(run.out.ends_with("Finished\n")) << run.out;
        expect_database(dir, c.rows);
    }
}

} // namespace
