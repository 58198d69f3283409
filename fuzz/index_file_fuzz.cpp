// Fuzz target: an index file made of the input bytes is opened, walked both ways, searched,
// given one insertion and removals of a stored key, the probe and the first key, and closed.
// Whatever the file holds, the engine must return or end in index_fail, never touch memory outside
// its records. The failure handler leaves by longjmp, which skips no destructors: the engine's
// frames are plain C-like code.
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_workdir.h"
#include "index/index_int.h"
#include "platform/host_file.h"

namespace {

std::jmp_buf failed;

[[noreturn]] void leave_failed(int, int32_t) {
    std::longjmp(failed, 1);
}

const char* scratch_path() {
    return fuzz_scratch_file("index_file_fuzz");
}

void set_key(IndexEntry* e, const char* key) {
    std::memset(e, 0, sizeof *e);
    std::strcpy(e->key, key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        // The engine's messages go to standard output; thousands of them are only noise here.
        return std::freopen("/dev/null", "w", stdout) != nullptr;
    }();
    (void)ready;
    std::FILE* f = std::fopen(scratch_path(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    index_engine_reset();
    index_fail_handler = leave_failed;
    static IndexDesc desc;
    std::memset(&desc, 0, sizeof desc);
    if (setjmp(failed) == 0) {
        // The root's address field means nothing to the engine: its first byte picks the kind.
        index_open(scratch_path(), &desc, size > 0 ? (data[0] & 1) : 0);
        IndexEntry e;
        set_key(&e, "");
        int steps = 0;
        for (int16_t r = index_first(&e, &desc); r == 1 && steps < 5000; r = index_next(&e, &desc))
            steps++;
        steps = 0;
        for (int16_t r = index_last(&e, &desc); r == 1 && steps < 5000; r = index_prev(&e, &desc))
            steps++;
        IndexEntry probe = e;
        IndexEntry stored = e;
        index_find(&probe, &desc);
        index_next(&probe, &desc);
        set_key(&probe, "M");
        index_locate(&probe, &desc);
        index_prev(&probe, &desc);
        set_key(&probe, "FUZZ");
        probe.record = 1;
        index_insert(&probe, &desc);
        index_next(&probe, &desc);
        // Removal reaches the successor walk, joins, borrows and the free list.
        index_remove(&stored, &desc);
        index_remove(&probe, &desc);
        if (index_first(&e, &desc) == 1) index_remove(&e, &desc);
        index_close(&desc);
        desc.handle = 0;
    }
    index_fail_handler = nullptr;
    if (desc.handle > 0) host_close(desc.handle);
    return 0;
}
