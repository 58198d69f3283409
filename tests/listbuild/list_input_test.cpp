// ListBuild's input side: a packed list compiles to the database (and the output) of its
// unpacked member, what cannot be unpacked is refused with the old database kept, a name that
// no file has means the newest list of that name, a byte-order mark is skipped, and -c refuses
// a list whose CRC is wrong, and a pipe.
#include "tests/listbuild/listbuild_harness.h"
#include "tests/support/archive_writer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <zlib.h>

#include <ctime>

namespace {

// A dated list as a network sends it: CR LF lines, the header's CRC (06024) over the lines
// after it, and a Ctrl-Z that ends the data.
const std::string HEADER =
    ";A Testnet Nodelist for Friday, January 3, 1997 -- Day number 003 : 06024\r\n";
const std::string BODY = "Zone,2,Europe,Here,Zed_Coord\r\n"
                         ",20,Zone_BBS,Here,Ann_Lee\r\n"
                         "Host,5020,Moscow,Here,Cy_Fox\r\n"
                         ",1,Node_BBS,Here,Di_Orr\r\n";
const std::string LIST = HEADER + BODY + "\x1a";

const char* const DATABASE_FILES[] = {"Nodes.Dat", "Nodes.ADX", "Nodes.NDX", "Nodes.ZDX"};

std::vector<std::string> database(const TempDir& dir) {
    std::vector<std::string> files;
    for (const char* name : DATABASE_FILES)
        files.push_back(dir.exists(name) ? dir.read(name) : "<missing>");
    return files;
}

RunResult build(const TempDir& dir, const std::string& list,
                const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {list, "2", "5020", "1"};
    args.insert(args.end(), options.begin(), options.end());
    return run_listbuild(dir, args);
}

// A database that a refused run must leave as it is.
void plant_database(const TempDir& dir) {
    dir.write("old.lst", ",7,Old_BBS,Here,Old_Sysop\r\n");
    ASSERT_EQ(build(dir, "old.lst").status, 0);
}

void set_modified(const TempDir& dir, const std::string& name, std::time_t when) {
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file(name).c_str(), times, 0), 0);
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void put_le(std::string* bytes, uint32_t value, int count) {
    for (int i = 0; i < count; ++i)
        bytes->push_back(static_cast<char>(value >> (8 * i)));
}

// A RAR 4 block: the low half of the CRC-32 of what follows it, then type, flags, size.
std::string rar_block(int type, uint32_t flags, const std::string& rest) {
    std::string block(1, static_cast<char>(type));
    put_le(&block, flags, 2);
    put_le(&block, static_cast<uint32_t>(rest.size() + 7), 2);
    block += rest;
    std::string head;
    put_le(&head, crc32(0, reinterpret_cast<const Bytef*>(block.data()), block.size()) & 0xffff, 2);
    return head + block;
}

// The archive library writes no RAR: a stored one, made as its format says, with the member's
// CRC-32 in its file header and an end-of-archive block after the data.
std::string stored_rar(const std::string& name, const std::string& data) {
    std::string main_header(6, '\0');
    std::string file_header;
    put_le(&file_header, static_cast<uint32_t>(data.size()), 4); // packed
    put_le(&file_header, static_cast<uint32_t>(data.size()), 4); // unpacked
    file_header.push_back('\0');                                 // made on DOS
    put_le(&file_header, crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()), 4);
    put_le(&file_header, 0x21000000, 4); // 1996-08-00, DOS time
    file_header += "\x14\x30";           // version 2.0, stored
    put_le(&file_header, static_cast<uint32_t>(name.size()), 2);
    put_le(&file_header, 0x20, 4); // archive attribute
    file_header += name;
    return std::string("Rar!\x1a\x07\x00", 7) + rar_block(0x73, 0, main_header) +
           rar_block(0x74, 0x8000, file_header) + data + rar_block(0x7b, 0x4000, "");
}

std::string flip_bit(std::string bytes, size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    return bytes;
}

// Long lines come in 510-character pieces, a lone CR goes, the Ctrl-Z ends the data: the
// member's lines, positions and progress figures are the plain file's, byte for byte.
TEST(PackedList, CompilesAsTheUnpackedMember) {
    const std::string list = HEADER + BODY + ",2,Long_BBS,Here," + std::string(600, 'N') +
                             "\r\n,3,Cr\rBBS,Here,Eve_Ash\r\n\x1aHost,1,Past_The_End\r\n";
    TempDir plain;
    plain.write("NODELIST.003", list);
    RunResult expected = build(plain, "NODELIST.003");
    ASSERT_EQ(expected.status, 0) << expected.out;
    ASSERT_NE(expected.out.find("% completed\r"), std::string::npos);
    // The count of odd lines names the file given.
    std::string expected_out = expected.out;
    for (size_t at; (at = expected_out.find("NODELIST.003")) != std::string::npos;)
        expected_out.replace(at, 12, "NODELIST.Z03");

    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"ZIP", pack(Packing::zip, {{"NODELIST.003", list}})},
        {"ZIP, the member named like the archive",
         pack(Packing::zip,
              {{"FILE_ID.DIZ", "the week's list"}, {"nl/nodelist.003", list}, {"x", ""}})},
        {"ZIP, the only member with a day number",
         pack(Packing::zip, {{"FILE_ID.DIZ", "the week's list"}, {"NETLIST.122", list}})},
        {"7z", pack(Packing::seven_zip, {{"NODELIST.003", list}})},
        {"tar.gz", pack(Packing::tar_gzip, {{"README", "read me"}, {"NODELIST.003", list}})},
        {"RAR, stored", stored_rar("NODELIST.003", list)},
        {"gzip", pack(Packing::gzip, {{"NODELIST.003", list}})},
        {"xz", pack(Packing::xz, {{"NODELIST.003", list}})},
        {"bzip2", pack(Packing::bzip2, {{"NODELIST.003", list}})},
        {"zstd", pack(Packing::zstd, {{"NODELIST.003", list}})},
        {"lzma", pack(Packing::lzma, {{"NODELIST.003", list}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("NODELIST.Z03", c.bytes);
        RunResult run = build(dir, "NODELIST.Z03");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, expected_out);
        EXPECT_EQ(database(dir), database(plain));
        // Under -q too: the member's size is then counted all the same.
        EXPECT_EQ(build(dir, "NODELIST.Z03", {"-q"}).out, "");
        EXPECT_EQ(database(dir), database(plain));
    }
}

TEST(PackedList, WhatCannotBeUnpackedIsRefusedAndTheOldDatabaseKept) {
    // Found only once the member is read to its end, past the Ctrl-Z and the compile.
    std::string damaged =
        pack(Packing::zip_stored, {{"list.003", LIST + std::string(40000, '\x1a')}});
    damaged[damaged.find("Ann_Lee")] = 'B';
    const std::string gzip = pack(Packing::gzip, {{"list.003", LIST}});
    const std::string tar_gzip = pack(Packing::tar_gzip, {{"list.003", LIST}});
    const std::string rar = stored_rar("list.003", LIST);
    auto cut = [](const std::string& bytes) { return bytes.substr(0, bytes.size() / 2); };
    // Past LISTBUILD_UNPACK_LIMIT: declared larger, refused before it is unpacked; declaring
    // nothing, once more than that came out; an lzma stream by its dictionary.
    std::string big = HEADER + BODY;
    while (big.size() <= (1 << 20))
        big += ";S a comment line that fills the list past the limit\r\n";
    const std::string over = " unpacks to more than the unpacking limit of 1 MiB\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;         // the end of standard output, or its start after "list.zip "
        const char* limit = nullptr; // LISTBUILD_UNPACK_LIMIT, which a larger one lifts
    };
    const Case cases[] = {
        {"ARC", std::string("\x1a\x08NODELIST.003\0", 15),
         "\nlist.zip is an ARC archive: unpack the list from it first\n"},
        {"ARJ", "\x60\xea\x29\x00",
         "\nlist.zip is an ARJ archive: unpack the list from it first\n"},
        {"a ZIP inside", pack(Packing::zip, {{"list.003", pack(Packing::zip, {{"a", LIST}})}}),
         "\nlist.zip is a ZIP archive: unpack the list from it first\n"},
        {"no list among files", pack(Packing::zip, {{"a.txt", LIST}, {"b.txt", LIST}}),
         "\nlist.zip holds 2 files and none of them is the list (list.nnn, or the only NAME.nnn): "
         "a.txt, b.txt\n"},
        {"no file", pack(Packing::zip, {}), "\nlist.zip holds no file\n"},
        {"damaged", damaged, "\nlist.zip cannot be unpacked: ZIP bad CRC: "},
        {"truncated", pack(Packing::gzip, {{"list", LIST}}).substr(0, 30),
         "\nlist.zip cannot be unpacked: "},
        {"two day numbers, neither the archive's name",
         pack(Packing::zip, {{"a.001", LIST}, {"nl/b.002", LIST}, {"c.txt", LIST}}),
         "\nlist.zip holds 3 files and none of them is the list (list.nnn, or the only NAME.nnn): "
         "a.001, nl/b.002, c.txt\n"},
        {"xz, truncated", cut(pack(Packing::xz, {{"list", LIST}})),
         "\nlist.zip cannot be unpacked: "},
        {"bzip2, truncated", cut(pack(Packing::bzip2, {{"list", LIST}})),
         "\nlist.zip cannot be unpacked: "},
        {"zstd, truncated", cut(pack(Packing::zstd, {{"list", LIST}})),
         "\nlist.zip cannot be unpacked: "},
        {"lzma, truncated", cut(pack(Packing::lzma, {{"list", LIST}})),
         "\nlist.zip cannot be unpacked: "},
        // The library reads past a gzip trailer and a stored RAR member's CRC without a look.
        {"gzip, a bit of the body", flip_bit(gzip, gzip.size() / 2),
         "\nlist.zip cannot be unpacked: "},
        {"gzip, a bit of the trailer's CRC", flip_bit(gzip, gzip.size() - 6),
         "\nlist.zip cannot be unpacked: gzip: incorrect data check\n"},
        {"gzip, a bit of the trailer's size", flip_bit(gzip, gzip.size() - 2),
         "\nlist.zip cannot be unpacked: gzip: incorrect length check\n"},
        {"tar.gz, a bit of the body", flip_bit(tar_gzip, tar_gzip.size() / 2),
         "\nlist.zip cannot be unpacked: "},
        {"tar.gz, a bit of the trailer", flip_bit(tar_gzip, tar_gzip.size() - 7),
         "\nlist.zip cannot be unpacked: gzip: incorrect data check\n"},
        {"RAR, a bit of the member", flip_bit(rar, rar.find("Ann_Lee")),
         "\nlist.zip cannot be unpacked: RAR bad CRC\n"},
        {"RAR, a bit of the end block", flip_bit(rar, rar.size() - 5),
         "\nlist.zip cannot be unpacked: "},
        {"7z, a size declared", pack(Packing::seven_zip, {{"list.003", big}}),
         "\nlist.zip cannot be unpacked: list.003" + over, "1"},
        {"ZIP, another member declared larger",
         pack(Packing::zip, {{"FILE_ID.DIZ", big}, {"list.003", LIST}}),
         "\nlist.zip cannot be unpacked: FILE_ID.DIZ" + over, "1"},
        {"gzip, no size declared", pack(Packing::gzip, {{"list.003", big}}),
         "\nlist.zip cannot be unpacked: it" + over, "1"},
        {"bzip2, no size declared", pack(Packing::bzip2, {{"list.003", big}}),
         "\nlist.zip cannot be unpacked: data" + over, "1"},
        {"lzma, its dictionary", pack(Packing::lzma, {{"list.003", LIST}}),
         "\nlist.zip cannot be unpacked: its dictionary of 8 MiB passes the unpacking limit of 1 "
         "MiB\n",
         "1"},
        {"xz, its dictionary", pack(Packing::xz, {{"list.003", LIST}}),
         "\nlist.zip cannot be unpacked: its dictionary of 8 MiB passes the unpacking limit of 1 "
         "MiB\n",
         "1"},
    };
    auto limit = [](const char* mib) -> ChildHook {
        if (mib == nullptr) return {};
        return [mib] { return setenv("LISTBUILD_UNPACK_LIMIT", mib, 1) == 0; };
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        plant_database(dir);
        std::vector<std::string> before = database(dir);
        dir.write("list.zip", c.bytes);
        RunResult run = run_listbuild(dir, {"list.zip", "2", "5020", "1"}, limit(c.limit));
        EXPECT_EQ(run.status, 1);
        bool prefix = c.message.back() == ' ';
        EXPECT_TRUE(prefix ? run.out.find(c.message) != std::string::npos
                           : ends_with(run.out, c.message))
            << run.out;
        EXPECT_EQ(database(dir), before);
        EXPECT_FALSE(dir.exists("Nodes.Tmp"));
        if (c.limit == nullptr) continue;
        // Quiet or not, and compiled under a larger limit.
        EXPECT_EQ(run_listbuild(dir, {"list.zip", "2", "5020", "1", "-q"}, limit(c.limit)).status,
                  1);
        EXPECT_EQ(database(dir), before);
        EXPECT_EQ(run_listbuild(dir, {"list.zip", "2", "5020", "1", "-q"}, limit("9")).status, 0);
        EXPECT_NE(database(dir), before);
    }
}

// The dynamic loader's own account of the files it maps, from its debug output.
bool loaded(const Captured& run, const std::string& library) {
    return run.err.find("file=" + library) != std::string::npos;
}

// The archive library and zlib are mapped only once a packed list is met: a plain list's run
// never loads them.
TEST(ArchiveLibrary, IsLoadedForAPackedListOnly) {
    TempDir dir;
    dir.write("plain.003", LIST);
    dir.write("list.gz", pack(Packing::gzip, {{"list.003", LIST}}));
    Captured plain = run_captured(dir, {"plain.003", "2", "5020", "1", "-q"}, "LD_DEBUG", "files");
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_NE(plain.err.find("file="), std::string::npos) << "the loader printed nothing";
    EXPECT_FALSE(loaded(plain, "libarchive")) << plain.err;
    EXPECT_FALSE(loaded(plain, "libz")) << plain.err;
    Captured packed = run_captured(dir, {"list.gz", "2", "5020", "1", "-q"}, "LD_DEBUG", "files");
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_TRUE(loaded(packed, "libarchive")) << packed.err;
}

// Without the library a packed list is refused with its name, whether an archive or a
// compressed file, and the old database stays; a plain list compiles as before.
TEST(ArchiveLibrary, AbsentRefusesPackedListsOnly) {
    const char* const absent = "libnodetools-absent.so.0";
    const std::string message = "\nlist.zip cannot be unpacked: " + std::string(absent) +
                                " cannot be loaded: " + absent + ": cannot open shared object file";
    const std::pair<const char*, std::string> packed[] = {
        {"ZIP", pack(Packing::zip, {{"list.003", LIST}})},
        {"gzip", pack(Packing::gzip, {{"list.003", LIST}})},
        {"xz", pack(Packing::xz, {{"list.003", LIST}})},
    };
    for (const auto& [form, bytes] : packed) {
        SCOPED_TRACE(form);
        TempDir dir;
        plant_database(dir);
        std::vector<std::string> before = database(dir);
        dir.write("list.zip", bytes);
        Captured run =
            run_captured(dir, {"list.zip", "2", "5020", "1"}, "NODETOOLS_ARCHIVE_LIBRARY", absent);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.out.find(message), std::string::npos) << run.out;
        EXPECT_EQ(database(dir), before);
    }
    TempDir with, without;
    with.write("list.003", LIST);
    without.write("list.003", LIST);
    ASSERT_EQ(build(with, "list.003").status, 0);
    Captured run =
        run_captured(without, {"list.003", "2", "5020", "1"}, "NODETOOLS_ARCHIVE_LIBRARY", absent);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(database(without), database(with));
}

std::string list_of_week(const std::string& header, const std::string& sysop) {
    return header + "Zone,2,Europe,Here,Zed_Coord\r\nHost,5020,Moscow,Here," + sysop + "\r\n";
}

// Files of one name in the list's folder: the header's date decides where there is one, else
// the modification time; other names are no candidates whatever their time.
TEST(NewestList, IsTakenWhenNoFileHasTheName) {
    struct File {
        const char* name;
        std::string bytes;
        std::time_t modified;
    };
    const std::string dec27 = ";A Net for Friday, December 27, 1996 -- Day number 362 : 00000\r\n";
    const std::string jan03 = ";A Net for Friday, January 3, 1997 -- Day number 003 : 00000\r\n";
    struct Case {
        const char* name;
        std::vector<File> files;
        const char* argument;
        const char* taken; // as the line after the banner names it
        const char* sysop; // whose line the database then holds
    };
    const Case cases[] = {
        {"header dates, the newest packed",
         {{"NODELIST.362", list_of_week(dec27, "Week_362"), 946684800},
          {"NODELIST.Z03", pack(Packing::zip, {{"NODELIST.003", list_of_week(jan03, "Week_003")}}),
           631152000},
          {"NODELIST.100", list_of_week("", "Undated"), 820454400}},
         "NODELIST",
         "NODELIST.Z03",
         "Week 003"},
        {"modification times, letter case aside",
         {{"nodelist.900", list_of_week("", "Older"), 946684800},
          {"NodeList.a10", list_of_week("", "Newer"), 978307200},
          {"nodelist.txt", list_of_week("", "Not_A_Week"), 1609459200},
          {"nodelist.1000", list_of_week("", "Not_A_Week"), 1609459200},
          {"nodelist.Z9", list_of_week("", "Not_A_Week"), 1609459200},
          {"nodelists.100", list_of_week("", "Not_A_Week"), 1609459200}},
         "NODELIST",
         "NodeList.a10",
         "Newer"},
        {"a readable header before a newer file time",
         {{"NODELIST.X05", pack(Packing::xz, {{"x", list_of_week("", "Headless")}}), 1609459200},
          {"NODELIST.Z96", pack(Packing::zip, {{"NODELIST.362", list_of_week(dec27, "Week_362")}}),
           820454400},
          {"NODELIST.007", list_of_week("", "Plain_Headless"), 1577836800}},
         "NODELIST",
         "NODELIST.Z96",
         "Week 362"},
        {"in the argument's folder",
         {{"in/nodelist.005", list_of_week("", "In_Folder"), 946684800},
          {"nodelist.006", list_of_week("", "Elsewhere"), 978307200}},
         "in/nodelist",
         "in/nodelist.005",
         "In Folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::filesystem::create_directory(dir.file("in"));
        for (const File& file : c.files) {
            dir.write(file.name, file.bytes);
            set_modified(dir, file.name, file.modified);
        }
        RunResult run = build(dir, c.argument);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("\n\nNewest list: " + std::string(c.taken) + "\n\n"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(dir.read("Nodes.Dat").find("2,5020,0,0 " + std::string(c.sysop) + "\r\n"),
                  std::string::npos);
        EXPECT_EQ(build(dir, c.argument, {"-q"}).out, "");
    }
}

TEST(NewestList, NoCandidateIsTodaysUnableToOpen) {
    TempDir dir;
    dir.write("nodelist.txt", LIST);
    RunResult run = build(dir, "nodelist");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(ends_with(run.out, "\n\nUnable to open NODELIST\n")) << run.out;
    EXPECT_FALSE(dir.exists("Nodes.Dat"));
}

// -c compares the header's CRC with the bytes after the header line up to the Ctrl-Z, of the
// member for a packed list; a refusal changes nothing, and without -c nothing is checked.
TEST(CrcCheck, RefusesAListWhoseCrcDoesNotMatch) {
    std::string lf_only = LIST;
    for (size_t at; (at = lf_only.find('\r')) != std::string::npos;)
        lf_only.erase(at, 1);
    std::string wrong_header = LIST;
    wrong_header.replace(wrong_header.find("06024"), 5, "06025");
    std::string changed_body = LIST;
    changed_body.replace(changed_body.find("Ann_Lee"), 7, "Ann_Lea");
    const std::string mismatch = " fails its CRC check: the header says ";
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> options;
        int status;
        std::string message; // the end of standard output when refused
    };
    const Case cases[] = {
        {"matching", LIST, {"-c"}, 0, ""},
        {"matching, data after the Ctrl-Z", LIST + "noise\r\n", {"-Check"}, 0, ""},
        {"matching, packed", pack(Packing::zip, {{"list.003", LIST}}), {"-c"}, 0, ""},
        {"header CRC wrong",
         wrong_header,
         {"-c"},
         1,
         "\nlist.003" + mismatch + "06025, the list gives 06024\n"},
        {"a changed line",
         changed_body,
         {"-c"},
         1,
         "\nlist.003" + mismatch + "06024, the list gives 27282\n"},
        {"LF line ends",
         lf_only,
         {"-c"},
         1,
         "\nlist.003" + mismatch + "06024, the list gives 39828\n"},
        {"packed, wrong",
         pack(Packing::gzip, {{"list.003", wrong_header}}),
         {"-c"},
         1,
         "\nlist.003" + mismatch + "06025, the list gives 06024\n"},
        {"no header",
         BODY,
         {"-c"},
         1,
         "\nlist.003 has no nodelist header line to check its CRC against\n"},
        {"no header, quiet", BODY, {"-c", "-q"}, 1, ""},
        {"wrong, without -c", wrong_header, {}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        plant_database(dir);
        std::vector<std::string> before = database(dir);
        dir.write("list.003", c.bytes);
        RunResult run = build(dir, "list.003", c.options);
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_TRUE(ends_with(run.out, c.message)) << run.out;
        EXPECT_EQ(database(dir) == before, c.status == 1);
        EXPECT_FALSE(dir.exists("Nodes.Tmp"));
    }
}

// A UTF-8 byte-order mark before the first line is skipped: -c still finds the header, and a
// first Zone line is still stored; under -q a warning says so.
TEST(ByteOrderMark, IsSkippedBeforeTheHeaderOrAFirstZoneLine) {
    const std::string mark = "\xEF\xBB\xBF";
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {LIST, {"-c"}}, {BODY, {}}, {BODY, {"-q"}}};
    for (const auto& [list, options] : cases) {
        SCOPED_TRACE(list.substr(0, 10) + (options.empty() ? "" : " " + options[0]));
        TempDir plain, marked;
        plain.write("list.003", list);
        marked.write("list.003", mark + list);
        ASSERT_EQ(build(plain, "list.003", options).status, 0);
        std::vector<std::string> args = {"list.003", "2", "5020", "1"};
        args.insert(args.end(), options.begin(), options.end());
        Captured run = run_captured(marked, args);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(database(marked), database(plain));
        bool quiet = !options.empty() && options[0] == "-q";
        EXPECT_EQ(run.err, quiet ? "ListBuild: list.003: warning: a UTF-8 byte-order mark before "
                                   "the first line, skipped\n"
                                 : "");
        if (!quiet) {
            EXPECT_NE(run.out.find("Skipped a UTF-8 byte-order mark before the first line of "
                                   "list.003\n"),
                      std::string::npos);
        }
    }
}

// A pipe can be read only once, so -c cannot check it; without -c it compiles.
TEST(CrcCheck, RefusesAPipe) {
    for (bool check : {true, false}) {
        SCOPED_TRACE(check);
        TempDir dir;
        plant_database(dir);
        std::vector<std::string> before = database(dir);
        std::vector<std::string> args = {"/dev/stdin", "2", "5020", "1"};
        if (check) args.push_back("-c");
        RunResult run = run_listbuild(dir, args, [] {
            int ends[2];
            if (pipe(ends) != 0) return false;
            bool written =
                write(ends[1], LIST.data(), LIST.size()) == static_cast<ssize_t>(LIST.size());
            return written && close(ends[1]) == 0 && dup2(ends[0], 0) == 0;
        });
        EXPECT_EQ(run.status, check ? 1 : 0) << run.out;
        if (check) {
            EXPECT_TRUE(ends_with(run.out, "\n/dev/stdin is a pipe, not a file: -c cannot check "
                                           "it, as it can be read only once\n"))
                << run.out;
        }
        EXPECT_EQ(database(dir) == before, check);
    }
}

} // namespace
