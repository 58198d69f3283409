// The indexes built beside the reading: one thread files the keys of Nodes.NDX, another those
// of Nodes.ADX and Nodes.ZDX, each on an engine of its own, fed by the reading thread through a
// small ring of batches per thread, and each closes its files once the list is read. Every key
// reaches its index in the order of the one-thread build, so the files come out the same.
//
// Every key handed over has a number in the order the one-thread build files them, and a
// thread's failure is kept with the number of what it was doing; the reading thread reports the
// failure it would have met first, with the message it would have printed, once nothing earlier
// can still fail. So that the output stands where that build's would, the progress figures of
// the lines are held back until the keys before them are filed.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "listbuild/listbuild.h"
#include "platform/console.h"

namespace {

constexpr int BATCH_KEYS = 256;
constexpr int RING_BATCHES = 4;
// What the threads do once the keys are filed: the closes, in the order of the one-thread
// build, after everything the reading thread does.
constexpr int64_t CLOSE_ORDER = INT64_MAX - 8;
// Engines 1 and 2 are the threads'; the one-thread build keeps engine 0.
constexpr int NAME_ENGINE = 1;
constexpr int ADDRESS_ENGINE = 2;

enum KeyKind : int16_t { NAME_KEY, ADDRESS_KEY, NODE_ADDRESS_KEY };

// NODE_ADDRESS_KEY: a node's address with its real one for Nodes.ZDX, see add_node_address.
struct HandedKey {
    int64_t order;
    int32_t record;
    int16_t kind;
    int16_t zone_line;
    char key[MAX_KEY_LENGTH + 1];
    char real[MAX_KEY_LENGTH + 1];
};

struct KeyBatch {
    int32_t count;
    HandedKey keys[BATCH_KEYS];
};

// A failure kept for the reading thread: the engine's (code and offset) or a message of
// listbuild_fail, with the errno and the file in use when it came.
struct KeptFailure {
    int64_t order;
    int error;
    const char* file_in_use;
    int code; // -1 for a message
    int32_t number;
    const char* format;
    const char* argument;
    const char* file;
    const char* reason;
};

struct IndexWorker {
    int engine;
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;    // the worker's: a batch, the close or the stop
    std::condition_variable settled; // the reader's: a batch filed, the close done, a failure
    KeyBatch ring[RING_BATCHES];
    int64_t published; // batches handed over
    int64_t filed;     // of those, filed
    bool closing;
    bool closed;
    bool stopping;
    bool failed;
    KeptFailure failure;
    // The worker's own, outside the lock.
    int64_t at;
    std::jmp_buf escape;
};

// Progress text held back, with for each piece the number of keys handed over before it.
constexpr int HELD_BYTES = 64 * 1024;
constexpr int HELD_PIECES = 4096;
struct HeldPiece {
    int64_t after; // every key numbered below it is filed before the piece may show
    int32_t end;   // its last byte's offset in text, plus one
    int16_t whole; // its figure's whole percent
};
struct HeldOutput {
    char text[HELD_BYTES];
    HeldPiece pieces[HELD_PIECES];
    int32_t count;
    int32_t shown; // pieces already written
};

bool threads_chosen = false;
bool running = false;
NodeDatabase* building = nullptr;
// Allocated once and never freed: an exit while a worker waits must not destroy its lock.
IndexWorker* workers = nullptr;
HeldOutput* held = nullptr;
int64_t next_order = 0;
int last_flushed_whole = -1;
thread_local IndexWorker* this_worker = nullptr;

IndexWorker* name_worker() {
    return &workers[0];
}
IndexWorker* address_worker() {
    return &workers[1];
}

void file_handed_key(const HandedKey* key) {
    switch (key->kind) {
    case NAME_KEY:
        name_key_file(building, key->key, key->record);
        break;
    case ADDRESS_KEY:
        address_key_file(building, key->key, key->record);
        break;
    default:
        node_address_file(building, key->key, key->real, key->zone_line != 0, key->record);
        break;
    }
}

[[noreturn]] void worker_escape(IndexWorker* worker, const KeptFailure& failure) {
    worker->failure = failure;
    worker->failure.order = worker->at;
    worker->failure.file_in_use = index_file_in_use();
    std::longjmp(worker->escape, 1);
}

void worker_engine_failed(int code, int32_t number) {
    worker_escape(this_worker,
                  {0, errno, nullptr, code, number, nullptr, nullptr, nullptr, nullptr});
}

void worker_close(IndexWorker* worker) {
    if (worker == name_worker()) {
        worker->at = CLOSE_ORDER;
        index_close_file(&building->name_index, "Nodes.NDX");
    } else {
        worker->at = CLOSE_ORDER + 1;
        index_close_file(&building->address_index, "Nodes.ADX");
        worker->at = CLOSE_ORDER + 2;
        index_close_file(&building->zone_index, "Nodes.ZDX");
    }
}

// Nothing between the setjmp and a failure's longjmp has a destructor to skip: the lock is
// held only around the ring's counters.
void worker_run(IndexWorker* worker) {
    this_worker = worker;
    index_engine_use(worker->engine);
    index_fail_handler = worker_engine_failed;
    if (setjmp(worker->escape) != 0) {
        std::lock_guard<std::mutex> guard(worker->lock);
        worker->failed = true;
        worker->settled.notify_all();
        return;
    }
    for (;;) {
        KeyBatch* batch = nullptr;
        {
            std::unique_lock<std::mutex> guard(worker->lock);
            worker->wake.wait(guard, [worker] {
                return worker->stopping || worker->published > worker->filed || worker->closing;
            });
            if (worker->stopping) return;
            if (worker->published > worker->filed)
                batch = &worker->ring[worker->filed % RING_BATCHES];
        }
        if (batch == nullptr) {
            worker_close(worker);
            std::lock_guard<std::mutex> guard(worker->lock);
            worker->closed = true;
            worker->settled.notify_all();
            return;
        }
        for (int32_t i = 0; i < batch->count; ++i) {
            worker->at = batch->keys[i].order;
            file_handed_key(&batch->keys[i]);
        }
        std::lock_guard<std::mutex> guard(worker->lock);
        ++worker->filed;
        worker->settled.notify_all();
    }
}

KeyBatch* filling(IndexWorker* worker) {
    return &worker->ring[worker->published % RING_BATCHES];
}

// The number below which every key of the worker is filed, as far as its lock shows now.
int64_t filed_below(IndexWorker* worker) {
    std::lock_guard<std::mutex> guard(worker->lock);
    if (worker->filed < worker->published)
        return worker->ring[worker->filed % RING_BATCHES].keys[0].order;
    const KeyBatch* batch = filling(worker);
    return batch->count > 0 ? batch->keys[0].order : INT64_MAX;
}

void held_write(int32_t upto) {
    HeldOutput* out = held;
    if (upto <= out->shown) return;
    int32_t from = out->shown == 0 ? 0 : out->pieces[out->shown - 1].end;
    const HeldPiece& last = out->pieces[upto - 1];
    std::fwrite(out->text + from, 1, static_cast<size_t>(last.end - from), stdout);
    out->shown = upto;
    // As show_progress does: one flush per whole percent on a terminal.
    static const bool terminal = console_is_terminal();
    if (terminal && last.whole != last_flushed_whole) {
        last_flushed_whole = last.whole;
        std::fflush(stdout);
    }
    if (out->shown == out->count) out->count = out->shown = 0;
}

// Writes the held pieces whose keys before them are all filed, or numbered below limit.
void held_release(int64_t limit) {
    HeldOutput* out = held;
    int32_t upto = out->shown;
    while (upto < out->count && out->pieces[upto].after <= limit)
        ++upto;
    held_write(upto);
}

// Hands the batch being filled over; the next one to fill must be one the worker is done with.
// Returns whether the worker has failed.
bool publish_batch(IndexWorker* worker) {
    std::unique_lock<std::mutex> guard(worker->lock);
    ++worker->published;
    worker->wake.notify_one();
    worker->settled.wait(guard, [worker] {
        return worker->published - worker->filed < RING_BATCHES || worker->failed;
    });
    bool failed = worker->failed;
    guard.unlock();
    filling(worker)->count = 0;
    return failed;
}

void settle_before(int64_t limit);

void publish(IndexWorker* worker) {
    // A worker's failure comes before every key still to hand over.
    if (publish_batch(worker)) settle_before(INT64_MAX);
}

// Waits until the worker has filed every batch handed over, or failed.
bool wait_filed(IndexWorker* worker) {
    std::unique_lock<std::mutex> guard(worker->lock);
    worker->settled.wait(guard,
                         [worker] { return worker->filed == worker->published || worker->failed; });
    return worker->failed;
}

void stop_workers() {
    for (IndexWorker* worker : {name_worker(), address_worker()}) {
        {
            std::lock_guard<std::mutex> guard(worker->lock);
            worker->stopping = true;
            worker->wake.notify_one();
        }
        worker->thread.join();
    }
    running = false;
}

// The failure, of those the workers kept, that the one-thread build meets first, when it comes
// before limit; null otherwise.
const KeptFailure* first_failure(int64_t limit) {
    const KeptFailure* first = nullptr;
    for (IndexWorker* worker : {name_worker(), address_worker()})
        if (worker->failed && worker->failure.order < limit &&
            (first == nullptr || worker->failure.order < first->order))
            first = &worker->failure;
    return first;
}

[[noreturn]] void report_kept(const KeptFailure* failure) {
    held_release(failure->order);
    index_file_use(failure->file_in_use);
    errno = failure->error;
    if (failure->code >= 0) index_fail(failure->code, failure->number);
    listbuild_fail(failure->format, failure->argument, failure->file, failure->reason);
}

// Lets every worker file what it was handed and reports the first failure before limit; returns
// once none came.
void settle_before(int64_t limit) {
    for (IndexWorker* worker : {name_worker(), address_worker()}) {
        bool failed;
        {
            std::lock_guard<std::mutex> guard(worker->lock);
            failed = worker->failed;
        }
        if (!failed && filling(worker)->count > 0) publish_batch(worker);
    }
    for (IndexWorker* worker : {name_worker(), address_worker()})
        wait_filed(worker);
    const KeptFailure* failure = first_failure(limit);
    if (failure != nullptr) {
        stop_workers();
        report_kept(failure);
    }
}

// The filing cuts a key longer than an entry holds in the same place.
void key_copy(char* to, const char* key) {
    size_t length = strnlen(key, MAX_KEY_LENGTH);
    std::memcpy(to, key, length);
    to[length] = '\0';
}

void hand(IndexWorker* worker, int16_t kind, const char* key, const char* real, bool zone_line,
          int32_t record) {
    KeyBatch* batch = filling(worker);
    HandedKey* handed = &batch->keys[batch->count++];
    handed->order = next_order++;
    handed->record = record;
    handed->kind = kind;
    handed->zone_line = zone_line ? 1 : 0;
    key_copy(handed->key, key);
    if (real != nullptr) key_copy(handed->real, real);
    if (batch->count < BATCH_KEYS) return;
    publish(worker);
    held_release(std::min(filed_below(name_worker()), filed_below(address_worker())));
}

} // namespace

void index_threads_choose(int32_t cache_blocks) {
    const char* wanted = std::getenv("LISTBUILD_THREADS");
    threads_chosen = !(wanted != nullptr && std::strcmp(wanted, "1") == 0) &&
                     std::thread::hardware_concurrency() != 1;
    if (!threads_chosen) {
        index_cache_limit(cache_blocks);
        return;
    }
    if (workers == nullptr) {
        workers = new IndexWorker[2];
        held = new HeldOutput;
    }
    // The two engines share the cache that one would have. Names come in no order and touch
    // the whole of Nodes.NDX, while a list's addresses mostly grow, so that Nodes.ADX works on
    // few blocks at a time: the names get three quarters.
    const int32_t address_blocks = std::max(1, cache_blocks / 4);
    index_engine_use(NAME_ENGINE);
    index_cache_limit(std::max(1, cache_blocks - address_blocks));
    index_engine_use(ADDRESS_ENGINE);
    index_cache_limit(address_blocks);
    index_engine_use(0);
}

int index_threads_engine(bool address) {
    if (!threads_chosen) return 0;
    return address ? ADDRESS_ENGINE : NAME_ENGINE;
}

void index_threads_start(NodeDatabase* database) {
    if (!threads_chosen) return;
    building = database;
    int engine = NAME_ENGINE;
    for (IndexWorker* worker : {name_worker(), address_worker()}) {
        worker->engine = engine++;
        worker->published = worker->filed = 0;
        worker->closing = worker->closed = worker->stopping = worker->failed = false;
        worker->ring[0].count = 0;
        // The one place that can throw: a system out of threads.
        try {
            worker->thread = std::thread(worker_run, worker);
        } catch (const std::system_error& error) {
            if (worker == address_worker()) {
                IndexWorker* first = name_worker();
                {
                    std::lock_guard<std::mutex> guard(first->lock);
                    first->stopping = true;
                    first->wake.notify_one();
                }
                first->thread.join();
            }
            errno = error.code().value();
            listbuild_fail("\nUnable to start the index threads\n", "", "Nodes.NDX", nullptr);
        }
    }
    running = true;
}

bool index_threads_running() {
    return running;
}

void index_threads_name(const char* key, int32_t record) {
    hand(name_worker(), NAME_KEY, key, nullptr, false, record);
}

void index_threads_address(const char* key, int32_t record) {
    hand(address_worker(), ADDRESS_KEY, key, nullptr, false, record);
}

void index_threads_node_address(const char* key, const char* real, bool zone_line, int32_t record) {
    hand(address_worker(), NODE_ADDRESS_KEY, key, real, zone_line, record);
}

bool index_threads_hold(const char* text, int length, int whole) {
    if (!running) return false;
    HeldOutput* out = held;
    int32_t start = out->count == 0 ? 0 : out->pieces[out->count - 1].end;
    if (out->count == HELD_PIECES || start + length > HELD_BYTES) {
        settle_before(next_order);
        held_release(INT64_MAX);
        start = 0;
    }
    HeldPiece* last = out->count > out->shown ? &out->pieces[out->count - 1] : nullptr;
    if (last == nullptr || last->after != next_order) last = &out->pieces[out->count++];
    std::memcpy(out->text + start, text, static_cast<size_t>(length));
    last->after = next_order;
    last->end = start + length;
    last->whole = static_cast<int16_t>(whole);
    return true;
}

void index_threads_list_read() {
    if (!running) return;
    settle_before(next_order);
    held_release(INT64_MAX);
    for (IndexWorker* worker : {name_worker(), address_worker()}) {
        std::lock_guard<std::mutex> guard(worker->lock);
        worker->closing = true;
        worker->wake.notify_one();
    }
}

void index_threads_close() {
    for (IndexWorker* worker : {name_worker(), address_worker()}) {
        std::unique_lock<std::mutex> guard(worker->lock);
        worker->settled.wait(guard, [worker] { return worker->closed || worker->failed; });
    }
    const KeptFailure* failure = first_failure(INT64_MAX);
    stop_workers();
    if (failure != nullptr) report_kept(failure);
}

void index_threads_fail(const char* format, const char* argument, const char* file,
                        const char* reason, int error) {
    if (this_worker != nullptr)
        worker_escape(this_worker, {0, error, nullptr, -1, 0, format, argument, file, reason});
    if (!running) return;
    settle_before(next_order);
    stop_workers();
    held_release(INT64_MAX);
    errno = error;
}
