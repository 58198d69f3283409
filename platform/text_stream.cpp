// The DOS text stream: one fixed buffer that holds either bytes read ahead from disk or bytes
// translated for writing, never both. In reading state the descriptor sits at base + fill and
// the caller's position is base + next; in writing state the descriptor sits at base and the
// position is base + fill. Every switch between the two states keeps those rules, which is what
// lets callers mix reads, writes and seeks freely and lets text_tell answer without a system call.
// A stream over a source has no descriptor: refills come from the source, and only seeks inside
// the buffer succeed.
#include "platform/text_stream.h"

#include "platform/host_file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned char CTRL_Z = 0x1A;
constexpr int PRINTF_LIMIT = 4096;

// A carriage return before a line feed or another carriage return is dropped; any other one
// (an old Mac list's) ends the line.
bool cr_is_dropped(unsigned char next) {
    return next == '\n' || next == '\r';
}

bool same(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

bool is_open(const TextStream* stream) {
    return stream->handle >= 0 || stream->source != nullptr;
}

// As host_read does for a file, a source is read until count bytes, its end or a failure, so
// that buffers, and with them peeks, hold the same bytes as for a file.
int32_t read_bytes(TextStream* stream, void* buffer, int32_t count) {
    if (stream->source == nullptr) return host_read(stream->handle, buffer, count);
    auto* bytes = static_cast<unsigned char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        int32_t got = stream->source->read(stream->source->context, bytes + done, count - done);
        if (got < 0) return -1;
        if (got == 0) break;
        done += got;
    }
    return done;
}

void reset(TextStream* stream) {
    stream->handle = -1;
    stream->source = nullptr;
    stream->can_read = 0;
    stream->can_write = 0;
    stream->at_end = 0;
    stream->failed = 0;
    stream->error = 0;
    stream->writing = 0;
    stream->base = 0;
    stream->fill = 0;
    stream->next = 0;
    stream->writeback_from = 0;
}

// Keeps the first failure's reason: later calls would overwrite errno.
void mark_failed(TextStream* stream, int error) {
    if (!stream->failed) stream->error = error;
    stream->failed = 1;
}

// Writes the pending bytes; the stream is left in reading state at the same position.
bool flush_pending(TextStream* stream) {
    if (!stream->writing) return true;
    // Positions are 32-bit on disk and in the records; a file past 2 GiB is a failed write.
    bool fits = stream->fill <= INT32_MAX - stream->base;
    bool ok = fits && host_write(stream->handle, stream->buffer, stream->fill) == stream->fill;
    if (!ok) mark_failed(stream, fits ? errno : EFBIG);
    if (fits) stream->base += stream->fill;
    if (ok) host_pace_writeback(stream->handle, &stream->writeback_from, stream->base);
    stream->fill = 0;
    stream->next = 0;
    stream->writing = 0;
    return ok;
}

// Drops the read-ahead so that the descriptor stands where the caller does.
bool begin_writing(TextStream* stream) {
    if (stream->writing) return true;
    int32_t position = stream->base + stream->next;
    if (stream->next != stream->fill && host_seek(stream->handle, position) != position) {
        mark_failed(stream, errno);
        return false;
    }
    stream->base = position;
    stream->fill = 0;
    stream->next = 0;
    stream->writing = 1;
    // Writing moves the stream past whatever Ctrl-Z or end of file it had stopped at.
    stream->at_end = 0;
    return true;
}

bool refill(TextStream* stream) {
    stream->base += stream->fill;
    stream->fill = 0;
    stream->next = 0;
    // Positions are 32-bit: the last buffer below 2 GiB is read short, and data beyond it
    // is a failure, never a silent end.
    int32_t room = INT32_MAX - stream->base;
    int32_t count = room < TEXT_BUFFER_SIZE ? room : TEXT_BUFFER_SIZE;
    if (count == 0) {
        unsigned char probe;
        int32_t beyond = read_bytes(stream, &probe, 1);
        if (beyond != 0) mark_failed(stream, beyond < 0 ? errno : EFBIG);
        stream->at_end = 1;
        return false;
    }
    int32_t got = read_bytes(stream, stream->buffer, count);
    if (got <= 0) {
        if (got < 0) mark_failed(stream, errno);
        stream->at_end = 1;
        return false;
    }
    stream->fill = got;
    return true;
}

} // namespace

bool text_open(TextStream* stream, const char* path, const char* mode) {
    reset(stream);
    if (same(mode, "rt")) {
        stream->handle = host_open_read(path);
        stream->can_read = 1;
    } else if (same(mode, "r+t")) {
        stream->handle = host_open(path);
        stream->can_read = 1;
        stream->can_write = 1;
    } else if (same(mode, "w+t")) {
        stream->handle = host_create(path);
        stream->can_read = 1;
        stream->can_write = 1;
    }
    if (stream->handle < 0) {
        stream->handle = -1;
        stream->can_read = 0;
        stream->can_write = 0;
        return false;
    }
    return true;
}

void text_open_source(TextStream* stream, const TextSource* source) {
    reset(stream);
    stream->source = source;
    stream->can_read = 1;
}

char* text_read_line(TextStream* stream, char* line, int limit) {
    if (!is_open(stream) || !stream->can_read || limit < 1) return nullptr;
    if (!flush_pending(stream)) return nullptr;
    int count = 0;
    // A carriage return that closed the buffer: the byte after it decides what it was.
    bool cr_pending = false;
    while (count < limit - 1 && !stream->at_end) {
        if (stream->next >= stream->fill && !refill(stream)) break;
        if (cr_pending) {
            cr_pending = false;
            if (!cr_is_dropped(stream->buffer[stream->next])) {
                line[count++] = '\n';
                break;
            }
        }
        // The bytes up to the line feed, or up to a Ctrl-Z before it, are copied in pieces
        // between carriage returns until the line is full.
        const unsigned char* p = stream->buffer + stream->next;
        const unsigned char* end = stream->buffer + stream->fill;
        const auto* feed = static_cast<const unsigned char*>(std::memchr(p, '\n', end - p));
        if (feed != nullptr) end = feed + 1;
        const auto* stop = static_cast<const unsigned char*>(std::memchr(p, CTRL_Z, end - p));
        if (stop != nullptr) end = stop;
        const unsigned char* filled = stream->buffer + stream->fill;
        const int room = limit - 1;
        bool cr_ended = false;
        while (p < end && count < room && !cr_ended) {
            const auto* cr = static_cast<const unsigned char*>(std::memchr(p, '\r', end - p));
            const int32_t piece = static_cast<int32_t>((cr != nullptr ? cr : end) - p);
            const int32_t taken = piece < room - count ? piece : room - count;
            std::memcpy(line + count, p, static_cast<size_t>(taken));
            count += taken;
            p += taken;
            if (p != cr || count == room) continue;
            ++p;
            if (p == filled) {
                cr_pending = true;
            } else if (!cr_is_dropped(*p)) {
                line[count++] = '\n';
                cr_ended = true;
            }
        }
        stream->next = static_cast<int32_t>(p - stream->buffer);
        if (cr_ended) break;
        if (stop != nullptr && p == stop && count < room) stream->at_end = 1;
        if (feed != nullptr && stop == nullptr && p == end) break;
    }
    line[count] = '\0';
    return count > 0 || limit == 1 ? line : nullptr;
}

int32_t text_write(TextStream* stream, const char* text, int32_t count) {
    if (stream->handle < 0 || !stream->can_write || count < 0) {
        mark_failed(stream, EBADF);
        return -1;
    }
    if (!begin_writing(stream)) return -1;
    bool ok = true;
    for (int32_t i = 0; i < count;) {
        // Room for a whole CR LF, so that a line end never straddles two transfers.
        if (stream->fill > TEXT_BUFFER_SIZE - 2) {
            ok = flush_pending(stream) && ok;
            stream->writing = 1;
        }
        if (text[i] == '\n') {
            stream->buffer[stream->fill++] = '\r';
            stream->buffer[stream->fill++] = '\n';
            ++i;
            continue;
        }
        // The text up to the next line feed in one copy, cut where writing it byte by byte
        // would have flushed, so that the transfers stay the same.
        const char* feed =
            static_cast<const char*>(std::memchr(text + i, '\n', static_cast<size_t>(count - i)));
        int32_t run = (feed != nullptr ? static_cast<int32_t>(feed - text) : count) - i;
        int32_t room = TEXT_BUFFER_SIZE - 1 - stream->fill;
        if (run > room) run = room;
        std::memcpy(stream->buffer + stream->fill, text + i, static_cast<size_t>(run));
        stream->fill += run;
        i += run;
    }
    return ok ? count : -1;
}

int text_printf(TextStream* stream, const char* format, ...) {
    char text[PRINTF_LIMIT];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length < 0 || length >= PRINTF_LIMIT) {
        mark_failed(stream, EOVERFLOW);
        return -1;
    }
    return text_write(stream, text, length) == length ? length : -1;
}

int32_t text_peek(TextStream* stream, void* bytes, int32_t count) {
    if (!is_open(stream) || !stream->can_read || count < 0) return -1;
    if (!flush_pending(stream)) return -1;
    if (stream->next >= stream->fill && !stream->at_end) refill(stream);
    if (stream->failed) return -1;
    int32_t available = stream->fill - stream->next;
    if (count > available) count = available;
    std::memcpy(bytes, stream->buffer + stream->next, static_cast<size_t>(count));
    return count;
}

int32_t text_tell(const TextStream* stream) {
    return stream->base + (stream->writing ? stream->fill : stream->next);
}

int text_seek(TextStream* stream, int32_t offset) {
    if (!is_open(stream) || offset < 0) return -1;
    if (!flush_pending(stream)) return -1;
    // A seek inside the read-ahead (the usual case for record lookups) needs no system call.
    bool buffered = offset >= stream->base && offset - stream->base <= stream->fill;
    // A source cannot go back: the stream stays where it was, Ctrl-Z stop included.
    if (!buffered && stream->source != nullptr) return -1;
    stream->at_end = 0;
    if (buffered) {
        stream->next = offset - stream->base;
        return 0;
    }
    stream->base = offset;
    stream->fill = 0;
    stream->next = 0;
    // What lies below a jump forward was not written by this stream (a file opened to add to).
    if (offset > stream->writeback_from) stream->writeback_from = offset;
    if (host_seek(stream->handle, offset) == offset) return 0;
    stream->at_end = 1;
    return -1;
}

int text_seek_end(TextStream* stream) {
    if (stream->handle < 0 || !flush_pending(stream)) return -1;
    int32_t length = host_length(stream->handle);
    return length < 0 ? -1 : text_seek(stream, length);
}

int32_t text_length(TextStream* stream) {
    if (stream->source != nullptr) return stream->source->length;
    if (stream->handle < 0) return -1;
    int32_t length = host_length(stream->handle);
    if (length < 0) return -1;
    int32_t buffered_end = stream->writing ? stream->base + stream->fill : 0;
    return buffered_end > length ? buffered_end : length;
}

int text_close(TextStream* stream) {
    if (!is_open(stream)) return -1;
    flush_pending(stream);
    if (stream->handle >= 0 && host_close(stream->handle) != 0) mark_failed(stream, errno);
    int result = stream->failed ? -1 : 0;
    stream->handle = -1;
    stream->source = nullptr;
    stream->can_read = 0;
    stream->can_write = 0;
    return result;
}

void text_open_handle(TextStream* stream, int handle) {
    reset(stream);
    stream->handle = handle;
    stream->can_read = 1;
    stream->can_write = 1;
}

int text_flush(TextStream* stream) {
    if (!is_open(stream)) return -1;
    flush_pending(stream);
    return stream->failed ? -1 : 0;
}
