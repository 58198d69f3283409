// Buffered text streams with DOS translation over a file opened in binary.
//
// On disk a line ends with carriage return and line feed and a Ctrl-Z (0x1A) ends the data.
// Reading drops a carriage return before a line feed or another carriage return, reads any
// other one as a line end (given as a line feed), and stops at the Ctrl-Z until the next seek; writing
// turns each line feed into carriage return and line feed. Positions count bytes on disk.
// A stream may also read from a source that is not a file (an archive's member): the same
// translation then applies to the source's bytes, and positions count them.
#pragma once

#include <cstdint>

constexpr int TEXT_BUFFER_SIZE = 16384;

// Bytes from somewhere other than a file. read gives up to count bytes into buffer (0 only at
// the end), or -1 with errno set on a failure.
struct TextSource {
    int32_t (*read)(void* context, void* buffer, int32_t count);
    void* context;
    int32_t length; // the bytes it holds in all, or -1 when unknown
};

struct TextStream {
    int handle;               // host handle, -1 when closed or reading a source
    const TextSource* source; // the source read instead of a file, or null
    int16_t can_read;         // opened with a reading mode
    int16_t can_write;        // opened with an update or writing mode
    int16_t at_end;           // end of file or Ctrl-Z met; cleared by a seek
    int16_t failed;           // a transfer failed; sticky until close
    int error;                // the system's reason (an errno value) for the first failure
    int16_t writing;          // the buffer holds bytes not yet written
    int32_t base;             // on-disk offset of buffer[0]
    int32_t fill;             // bytes in the buffer (read ahead, or waiting to be written)
    int32_t next;             // next byte of the buffer to read
    int32_t writeback_from;   // the disk has been asked to write what was written below it
    unsigned char buffer[TEXT_BUFFER_SIZE];
};

// Modes as in C: "rt" (existing, read), "r+t" (existing, read and write), "w+t" (created or
// emptied, read and write). Returns false, with the stream closed, when the open fails.
bool text_open(TextStream* stream, const char* path, const char* mode);

// Opens a stream that reads the source, as mode "rt" reads a file; the source must outlive
// the stream. Seeks reach only what is still buffered; writing fails.
void text_open_source(TextStream* stream, const TextSource* source);

// Reads like fgets: at most limit - 1 characters, stopping after a line feed, which is kept.
// Returns line, or nullptr when nothing was left to read or the read failed.
char* text_read_line(TextStream* stream, char* line, int limit);

// Writes count bytes of text, each line feed as carriage return and line feed. Returns count,
// or -1 when the write failed.
int32_t text_write(TextStream* stream, const char* text, int32_t count);

// Formats like printf and writes the result as text_write does. Returns the characters
// formatted, or -1 on a failure (a result longer than 4095 characters fails too).
int text_printf(TextStream* stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Copies up to count of the raw bytes (before any translation) that the next read would
// take, without taking them; reads ahead once when nothing is buffered, so it works on a pipe.
// Returns the bytes copied (fewer near the end), or -1 on a failed read.
int32_t text_peek(TextStream* stream, void* bytes, int32_t count);

// The on-disk offset of the next byte to read or write. Costs no system call.
int32_t text_tell(const TextStream* stream);

// Positions the stream at offset bytes from the start, or at the end. Returns 0, or -1.
int text_seek(TextStream* stream, int32_t offset);
int text_seek_end(TextStream* stream);

// The length of the file in bytes, buffered writes included (a source's length, which may be
// -1); -1 on failure.
int32_t text_length(TextStream* stream);

// Writes what is buffered and closes (a source is left to its owner). Returns 0, or -1 when a
// write, a read or the close failed at any time since the open (error then says why).
int text_close(TextStream* stream);

// Opens a stream that reads and writes a handle the caller opened for both, as mode "w+t"
// opens an empty file. The stream then owns the handle: text_close closes it.
void text_open_handle(TextStream* stream, int handle);

// Writes what is buffered, leaving the stream open. Returns 0, or -1 when a write or a read
// failed at any time since the open (error then says why).
int text_flush(TextStream* stream);
