#include "platform/text_stream.h"

#include "platform_fixture.h"
#include "tests/support/run_program.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using TextStreamTest = ScratchDir;

struct ReadCase {
    const char* name;
    std::string disk;
    std::vector<std::string> lines;
    std::vector<int32_t> tells; // text_tell after each line
};

// Reads every line with a limit far above the lengths, checking each position on the way.
TEST_F(TextStreamTest, ReadingEndsLinesAtLineFeedsOrLoneCarriageReturnsAndStopsAtCtrlZ) {
    const ReadCase cases[] = {
        {"crlf", "ab\r\ncd\r\n", {"ab\n", "cd\n"}, {4, 8}},
        {"lone cr ends a line", "a\rb\n\r\rc", {"a\n", "b\n", "\n", "c"}, {2, 4, 6, 7}},
        {"cr cr lf is one line end", "a\r\r\nb\r", {"a\n", "b"}, {4, 6}},
        {"cr before ctrl-z", "a\r\x1a", {"a\n"}, {2}},
        {"ctrl-z mid line", "one\r\ntwo\x1a three\r\n", {"one\n", "two"}, {5, 8}},
        {"ctrl-z at line start", "x\r\n\x1a\r\ny\r\n", {"x\n"}, {3}},
        {"no final line feed", "first\r\nend", {"first\n", "end"}, {7, 10}},
        {"empty lines", "\r\n\n\r\n", {"\n", "\n", "\n"}, {2, 3, 5}},
        {"empty file", "", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put("in.txt", c.disk);
        TextStream stream;
        ASSERT_TRUE(text_open(&stream, path("in.txt").c_str(), "rt"));
        char line[128];
        for (size_t i = 0; i < c.lines.size(); ++i) {
            ASSERT_EQ(text_read_line(&stream, line, sizeof line), line);
            EXPECT_EQ(std::string(line), c.lines[i]);
            EXPECT_EQ(text_tell(&stream), c.tells[i]);
        }
        int32_t end = text_tell(&stream);
        EXPECT_EQ(text_read_line(&stream, line, sizeof line), nullptr);
        EXPECT_EQ(text_read_line(&stream, line, sizeof line), nullptr);
        EXPECT_EQ(text_tell(&stream), end) << "the end of the data is not consumed";
        EXPECT_EQ(text_close(&stream), 0);
    }
}

TEST_F(TextStreamTest, SeekClearsTheCtrlZStop) {
    put("in.txt", "one\r\ntwo\x1a three\r\n");
    TextStream stream;
    ASSERT_TRUE(text_open(&stream, path("in.txt").c_str(), "rt"));
    char line[64];
    while (text_read_line(&stream, line, sizeof line) != nullptr) {
    }
    ASSERT_EQ(text_tell(&stream), 8);
    // Offset 8 holds the Ctrl-Z, so 9 starts just behind it. The next read succeeds only if the
    // seek has dropped the end state left by the loop above.
    ASSERT_EQ(text_seek(&stream, 9), 0);
    ASSERT_NE(text_read_line(&stream, line, sizeof line), nullptr);
    EXPECT_STREQ(line, " three\n");
    ASSERT_EQ(text_seek(&stream, 0), 0);
    ASSERT_NE(text_read_line(&stream, line, sizeof line), nullptr);
    EXPECT_STREQ(line, "one\n");
    // A record address from a damaged index can point past the end: it reads nothing.
    ASSERT_EQ(text_seek(&stream, 100), 0);
    EXPECT_EQ(text_tell(&stream), 100);
    EXPECT_EQ(text_read_line(&stream, line, sizeof line), nullptr);
    text_close(&stream);
}

struct LimitCase {
    const char* name;
    std::string disk;
    // The limit counts the terminating zero, so a piece holds at most limit - 1 characters, its
    // line feed included.
    int limit;
    std::vector<std::string> pieces;
};

TEST_F(TextStreamTest, LineLimitBehavesLikeFgets) {
    const std::string x600(600, 'x'), x510(510, 'y'), x509(509, 'z');
    // With limit 511 a piece has room for 510 characters. 600 x's come as 510 and then 90 plus the
    // line feed; 510 y's fill a piece and leave the line feed alone in the next; 509 z's and their
    // line feed just fit.
    const LimitCase cases[] = {
        {"long line in pieces",
         x600 + "\r\nnext\r\n",
         511,
         {x600.substr(0, 510), x600.substr(510) + "\n", "next\n"}},
        {"line exactly at the limit", x510 + "\r\n", 511, {x510, "\n"}},
        {"line one below the limit", x509 + "\r\n", 511, {x509 + "\n"}},
        {"last line without line feed", "ab\r\ncdef", 3, {"ab", "\n", "cd", "ef"}},
        {"limit two", "ab\n", 2, {"a", "b", "\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put("in.txt", c.disk);
        TextStream stream;
        ASSERT_TRUE(text_open(&stream, path("in.txt").c_str(), "rt"));
        std::vector<char> line(c.limit + 8, '#');
        for (const auto& piece : c.pieces) {
            ASSERT_NE(text_read_line(&stream, line.data(), c.limit), nullptr);
            EXPECT_EQ(std::string(line.data()), piece);
            EXPECT_EQ(line[c.limit], '#') << "wrote past the limit";
        }
        EXPECT_EQ(text_read_line(&stream, line.data(), c.limit), nullptr);
        text_close(&stream);
    }
}

// The reading rules one byte at a time: drop CR before LF or CR, read any other CR as LF, keep
// LF and end the line there, stop for good at Ctrl-Z or the end of the file, and never store
// more than limit - 1 characters.
struct ModelReader {
    std::string disk;
    size_t next = 0;
    bool at_end = false;

    bool read_line(int limit, std::string* line) {
        line->clear();
        while (static_cast<int>(line->size()) < limit - 1 && !at_end) {
            if (next == disk.size() || disk[next] == '\x1a') {
                at_end = true;
                break;
            }
            const char c = disk[next++];
            if (c == '\r') {
                if (next == disk.size() || disk[next] == '\n' || disk[next] == '\r') continue;
                *line += '\n';
                break;
            }
            *line += c;
            if (c == '\n') break;
        }
        return !line->empty();
    }
};

// Random runs of CR, LF, text and a late Ctrl-Z, read with random limits across buffer
// boundaries: every line and every position must be the model's.
TEST_F(TextStreamTest, ReadingAgreesWithAByteAtATimeModel) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        ModelReader model;
        const size_t size = 2 * TEXT_BUFFER_SIZE + random() % TEXT_BUFFER_SIZE;
        while (model.disk.size() < size) {
            const unsigned pick = random() % 20;
            const size_t run = pick < 2 ? random() % 700 : 1 + random() % 3;
            const char c = pick < 12 ? 'a' + static_cast<char>(pick) : pick < 16 ? '\r' : '\n';
            model.disk.append(run, c);
        }
        if (seed % 2 == 0) model.disk[size - random() % 5000] = '\x1a';
        put("mixed.txt", model.disk);

        TextStream stream;
        ASSERT_TRUE(text_open(&stream, path("mixed.txt").c_str(), "rt"));
        std::vector<char> line(600);
        std::string expected;
        for (int read = 0;; ++read) {
            const int limit = 2 + static_cast<int>(random() % (read % 3 == 0 ? 590 : 12));
            const bool more = model.read_line(limit, &expected);
            const char* got = text_read_line(&stream, line.data(), limit);
            ASSERT_EQ(got != nullptr, more) << "read " << read;
            ASSERT_EQ(text_tell(&stream), static_cast<int32_t>(model.next)) << "read " << read;
            if (!more) break;
            ASSERT_EQ(std::string(got), expected) << "read " << read;
        }
        text_close(&stream);
    }
}

// Lines of many lengths put line ends, and CR LF pairs split across them, at every buffer
// boundary; each position must still be the on-disk offset of the next line.
TEST_F(TextStreamTest, PositionsCountDiskBytesAcrossBuffers) {
    std::mt19937 random(7);
    std::string disk;
    std::vector<std::string> lines;
    std::vector<int32_t> offsets;
    while (disk.size() < 5 * TEXT_BUFFER_SIZE) {
        offsets.push_back(static_cast<int32_t>(disk.size()));
        std::string text(random() % 126, static_cast<char>('a' + random() % 26));
        lines.push_back(text + "\n");
        disk += text + "\r\n";
    }
    put("big.txt", disk);

    TextStream stream;
    ASSERT_TRUE(text_open(&stream, path("big.txt").c_str(), "r+t"));
    char line[512];
    for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(text_tell(&stream), offsets[i]) << "line " << i;
        ASSERT_NE(text_read_line(&stream, line, sizeof line), nullptr);
        ASSERT_EQ(std::string(line), lines[i]) << "line " << i;
    }
    EXPECT_EQ(text_tell(&stream), static_cast<int32_t>(disk.size()));

    std::vector<size_t> order(lines.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // The shuffled order makes seeks jump both ways, so a read served from stale buffered data
    // would return the wrong line.
    std::shuffle(order.begin(), order.end(), random);
    for (size_t i : order) {
        ASSERT_EQ(text_seek(&stream, offsets[i]), 0);
        // The longest line is 125 characters plus line feed and terminator, which makes 127 the
        // smallest limit that returns each line in one piece.
        ASSERT_NE(text_read_line(&stream, line, 127), nullptr);
        ASSERT_EQ(std::string(line), lines[i]) << "line " << i;
    }
    EXPECT_EQ(text_close(&stream), 0);
}

TEST_F(TextStreamTest, WritingTurnsLineFeedsIntoCrLf) {
    TextStream stream;
    ASSERT_TRUE(text_open(&stream, path("out.txt").c_str(), "w+t"));
    // Return values count the characters passed in, tells count disk bytes: "node 5\n" is 7 and 8,
    // while "x\n\ny" is 4 but adds 6, giving 14.
    EXPECT_EQ(text_printf(&stream, "%s %d\n", "node", 5), 7);
    EXPECT_EQ(text_tell(&stream), 8);
    EXPECT_EQ(text_write(&stream, "x\n\ny", 4), 4);
    EXPECT_EQ(text_tell(&stream), 14);
    EXPECT_EQ(text_length(&stream), 14);
    // Enough line feeds to fill the buffer several times over, one at each boundary.
    std::string many(3 * TEXT_BUFFER_SIZE / 2 + 1, '\n');
    EXPECT_EQ(text_write(&stream, many.data(), static_cast<int32_t>(many.size())),
              static_cast<int32_t>(many.size()));
    EXPECT_EQ(text_tell(&stream), static_cast<int32_t>(14 + 2 * many.size()));
    EXPECT_EQ(text_close(&stream), 0);

    std::string expected = "node 5\r\nx\r\n\r\ny";
    for (size_t i = 0; i < many.size(); ++i)
        expected += "\r\n";
    EXPECT_EQ(get("out.txt"), expected);
}

TEST_F(TextStreamTest, UpdateAppendsAtTheEndAndReadsBack) {
    put("db.txt", "one\r\n");
    TextStream stream;
    ASSERT_TRUE(text_open(&stream, path("db.txt").c_str(), "r+t"));
    ASSERT_EQ(text_seek_end(&stream), 0);
    int32_t record = text_tell(&stream);
    EXPECT_EQ(record, 5);
    text_printf(&stream, "two\n");
    ASSERT_EQ(text_seek(&stream, record), 0);
    char line[32];
    ASSERT_NE(text_read_line(&stream, line, sizeof line), nullptr);
    EXPECT_STREQ(line, "two\n");
    ASSERT_EQ(text_seek(&stream, 0), 0);
    ASSERT_NE(text_read_line(&stream, line, sizeof line), nullptr);
    EXPECT_STREQ(line, "one\n");
    EXPECT_EQ(text_close(&stream), 0);
    EXPECT_EQ(get("db.txt"), "one\r\ntwo\r\n");
}

// No seek between the switches: pending writes must land before a read, and read-ahead must
// not decide where a write goes.
TEST_F(TextStreamTest, ReadsAndWritesMixWithoutSeeking) {
    put("db.txt", "aaaa\r\nbbbb\r\ncccc\r\n");
    TextStream stream;
    ASSERT_TRUE(text_open(&stream, path("db.txt").c_str(), "r+t"));
    char line[32];
    ASSERT_NE(text_read_line(&stream, line, sizeof line), nullptr);
    // The first line ends at offset 6, so BB replaces bytes 6 and 7 even if the stream has read
    // further ahead. The next read then starts at 8 and returns the rest of that line.
    EXPECT_EQ(text_write(&stream, "BB", 2), 2);
    EXPECT_EQ(text_tell(&stream), 8);
    ASSERT_NE(text_read_line(&stream, line, sizeof line), nullptr);
    EXPECT_STREQ(line, "bb\n");
    EXPECT_EQ(text_tell(&stream), 12);
    // Limit 3 takes just "cc" and stops at 14, in the middle of a line, so CC lands on 14 and 15
    // and the line end at 16 is left for the next read.
    ASSERT_NE(text_read_line(&stream, line, 3), nullptr);
    EXPECT_EQ(text_write(&stream, "CC", 2), 2);
    ASSERT_NE(text_read_line(&stream, line, sizeof line), nullptr);
    EXPECT_STREQ(line, "\n");
    EXPECT_EQ(text_read_line(&stream, line, sizeof line), nullptr);
    EXPECT_EQ(text_write(&stream, "dd\n", 3), 3) << "appends after reading to the end";
    EXPECT_EQ(text_close(&stream), 0);
    EXPECT_EQ(get("db.txt"), "aaaa\r\nBBbb\r\nccCC\r\ndd\r\n");
}

TEST_F(TextStreamTest, OpenModes) {
    TextStream stream;
    EXPECT_FALSE(text_open(&stream, path("missing").c_str(), "rt"));
    EXPECT_EQ(stream.handle, -1);
    EXPECT_FALSE(text_open(&stream, path("missing").c_str(), "r+t"));
    EXPECT_FALSE(text_open(&stream, dir_.path.c_str(), "rt")) << "a directory is no text file";
    put("f.txt", "keep\r\n");
    EXPECT_FALSE(text_open(&stream, path("f.txt").c_str(), "a+t"));

    ASSERT_TRUE(text_open(&stream, path("f.txt").c_str(), "rt"));
    EXPECT_EQ(text_write(&stream, "x", 1), -1) << "\"rt\" is read only";
    text_close(&stream);
    EXPECT_EQ(get("f.txt"), "keep\r\n");

    ASSERT_TRUE(text_open(&stream, path("f.txt").c_str(), "w+t"));
    EXPECT_EQ(text_length(&stream), 0);
    EXPECT_EQ(text_close(&stream), 0);
    EXPECT_EQ(get("f.txt"), "");
}

// As root the open is tried as nobody, since root writes through permission bits.
TEST_F(TextStreamTest, UpdateOfReadOnlyFileFails) {
    put("ro.txt", "data\r\n");
    std::filesystem::permissions(dir_.path, std::filesystem::perms(0755));
    std::filesystem::permissions(path("ro.txt"), std::filesystem::perms(0444));
    // The temporary folder may lie in a private one (TMPDIR in a 0700 home) that nobody
    // cannot enter: then the test cannot mean anything.
    constexpr int UNREACHABLE = 5;
    int status = run_in_child([&] {
        if (!child_drop_to_nobody()) return 3;
        if (access(path("ro.txt").c_str(), R_OK) != 0) return UNREACHABLE;
        TextStream stream;
        if (text_open(&stream, path("ro.txt").c_str(), "r+t")) return 1;
        if (!text_open(&stream, path("ro.txt").c_str(), "rt")) return 2;
        return text_close(&stream) == 0 ? 0 : 4;
    });
    if (status == UNREACHABLE) GTEST_SKIP() << "nobody cannot reach " << path("ro.txt");
    EXPECT_EQ(status, 0);
}

TEST_F(TextStreamTest, CloseReportsAFailedWrite) {
    TextStream stream;
    if (text_open(&stream, "/dev/full", "w+t")) {
        // /dev/full opens normally but refuses writes for lack of space. The short text only
        // reaches the buffer, so text_printf reports all 9 characters and the error first shows at
        // close.
        EXPECT_EQ(text_printf(&stream, "buffered\n"), 9);
        EXPECT_EQ(text_close(&stream), -1);
    }

    // A file-size limit fails the write part way.
    int status = run_in_child([&] {
        // 2000 lines of 11 bytes on disk make 22000, well past the limit. The loop ignores what
        // text_printf returns, so close must still report a failure that happened earlier.
        if (!child_limit_file_size(10000)) return 3;
        TextStream out;
        if (!text_open(&out, path("big.txt").c_str(), "w+t")) return 4;
        for (int i = 0; i < 2000; ++i)
            text_printf(&out, "line %04d\n", i);
        return text_close(&out) == -1 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_LE(get("big.txt").size(), 10000u);
}

// Record addresses are 32-bit: a line just below 2 GiB must read back, and data past it must
// show as a failed read, never as the end of the file. The files are sparse, so this costs
// almost no disk.
TEST_F(TextStreamTest, ReadsReachTheLastByteBelow2GiBAndFailBeyond) {
    const std::string line = "2,5020,1,0 Last Line\r\n";
    const int32_t at = INT32_MAX - static_cast<int32_t>(line.size());
    for (off_t extra : {0, 1}) {
        SCOPED_TRACE(extra);
        std::string file = path("big.dat");
        {
            std::FILE* out = std::fopen(file.c_str(), "wb");
            ASSERT_NE(out, nullptr);
            if (std::fseek(out, at, SEEK_SET) != 0) GTEST_SKIP() << "no 2 GiB files here";
            std::fwrite(line.data(), 1, line.size(), out);
            std::fclose(out);
            if (extra != 0 && truncate(file.c_str(), off_t{INT32_MAX} + extra) != 0)
                GTEST_SKIP() << "no files past 2 GiB here";
        }
        TextStream stream;
        ASSERT_TRUE(text_open(&stream, file.c_str(), "rt"));
        ASSERT_EQ(text_seek(&stream, at), 0);
        char buffer[64];
        ASSERT_NE(text_read_line(&stream, buffer, sizeof buffer), nullptr);
        EXPECT_STREQ(buffer, "2,5020,1,0 Last Line\n");
        EXPECT_EQ(text_read_line(&stream, buffer, sizeof buffer), nullptr);
        EXPECT_EQ(stream.failed != 0, extra != 0);
        text_close(&stream);
        std::remove(file.c_str());
    }
}

// The peek shows the raw bytes the next read takes, carriage returns and Ctrl-Z included.
TEST_F(TextStreamTest, PeekLeavesTheBytesToTheNextRead) {
    put("in.txt", "ab\r\ncd\x1a");
    TextStream stream;
    ASSERT_TRUE(text_open(&stream, path("in.txt").c_str(), "rt"));
    char head[16];
    ASSERT_EQ(text_peek(&stream, head, sizeof head), 7);
    EXPECT_EQ(std::string(head, 7), "ab\r\ncd\x1a");
    char line[16];
    ASSERT_NE(text_read_line(&stream, line, sizeof line), nullptr);
    EXPECT_STREQ(line, "ab\n");
    EXPECT_EQ(text_peek(&stream, head, 2), 2);
    EXPECT_EQ(std::string(head, 2), "cd");
    EXPECT_EQ(text_tell(&stream), 4);
    text_close(&stream);
}

// Bytes handed out in pieces of at most piece bytes; after fail_at bytes a read fails with EIO.
struct PieceSource {
    std::string bytes;
    size_t piece;
    size_t fail_at;
    size_t at = 0;
};

int32_t read_pieces(void* context, void* buffer, int32_t count) {
    auto* source = static_cast<PieceSource*>(context);
    if (source->at >= source->fail_at) {
        errno = EIO;
        return -1;
    }
    size_t n = std::min({static_cast<size_t>(count), source->piece,
                         source->bytes.size() - source->at, source->fail_at - source->at});
    std::memcpy(buffer, source->bytes.data() + source->at, n);
    source->at += n;
    return static_cast<int32_t>(n);
}

// Whatever pieces the source hands out, its stream reads the lines and positions of a file
// with the same bytes: CRs dropped, 510-character pieces, buffer boundaries, the Ctrl-Z stop.
TEST_F(TextStreamTest, ASourceReadsAsAFileOfTheSameBytes) {
    std::string bytes;
    for (int i = 0; bytes.size() < 2 * TEXT_BUFFER_SIZE + 100; ++i)
        bytes += "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 700), 'x') +
                 (i % 5 == 0 ? "\r\r\n" : "\r\n");
    bytes += "last\x1a after the end\r\n";
    put("in.txt", bytes);
    for (size_t piece : {size_t{1}, size_t{777}, size_t{TEXT_BUFFER_SIZE}}) {
        SCOPED_TRACE(piece);
        PieceSource pieces{bytes, piece, SIZE_MAX};
        TextSource source = {read_pieces, &pieces, static_cast<int32_t>(bytes.size())};
        TextStream from_source, from_file;
        text_open_source(&from_source, &source);
        ASSERT_TRUE(text_open(&from_file, path("in.txt").c_str(), "rt"));
        EXPECT_EQ(text_length(&from_source), static_cast<int32_t>(bytes.size()));
        char head[8], file_head[8];
        ASSERT_EQ(text_peek(&from_source, head, sizeof head), 8);
        ASSERT_EQ(text_peek(&from_file, file_head, sizeof file_head), 8);
        EXPECT_EQ(std::string(head, 8), std::string(file_head, 8));
        char line[511], file_line[511];
        for (;;) {
            char* got = text_read_line(&from_source, line, sizeof line);
            char* expected = text_read_line(&from_file, file_line, sizeof file_line);
            ASSERT_EQ(got == nullptr, expected == nullptr);
            ASSERT_EQ(text_tell(&from_source), text_tell(&from_file));
            if (got == nullptr) break;
            ASSERT_STREQ(line, file_line);
        }
        EXPECT_EQ(text_close(&from_source), 0);
        EXPECT_EQ(text_close(&from_file), 0);
    }
}

// A failed read is sticky with the source's reason (a read that fails part way gives nothing
// of that buffer, as for a file); a source cannot go back beyond what is buffered, nor be
// written.
TEST_F(TextStreamTest, ASourceFailsWhereItsReadsFail) {
    PieceSource pieces{std::string(3 * TEXT_BUFFER_SIZE, 'a'), TEXT_BUFFER_SIZE,
                       size_t{2 * TEXT_BUFFER_SIZE}};
    TextSource source = {read_pieces, &pieces, -1};
    TextStream stream;
    text_open_source(&stream, &source);
    EXPECT_EQ(text_length(&stream), -1);
    char line[600];
    ASSERT_NE(text_read_line(&stream, line, sizeof line), nullptr);
    EXPECT_EQ(text_seek(&stream, 3), 0);
    while (text_read_line(&stream, line, sizeof line) != nullptr) {
    }
    EXPECT_EQ(text_tell(&stream), 2 * TEXT_BUFFER_SIZE);
    EXPECT_EQ(text_seek(&stream, 0), -1);
    EXPECT_EQ(text_tell(&stream), 2 * TEXT_BUFFER_SIZE) << "a refused seek moves nothing";
    EXPECT_TRUE(stream.failed);
    EXPECT_EQ(stream.error, EIO);
    EXPECT_EQ(text_write(&stream, "x\n", 2), -1);
    EXPECT_EQ(text_close(&stream), -1);
}

} // namespace
