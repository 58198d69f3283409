// A piece of work run in a child process of its own, so that whatever it changes (the current
// folder, the engine's globals, an exit on a failure) ends with it: its standard error comes
// back to the caller as text, its exit as a status.
#pragma once

#include <cstdint>

// What the child left behind.
struct ChildOutcome {
    int status;          // its exit status, or 128 + the signal that ended it
    int32_t error_count; // bytes of its standard error kept in the caller's buffer
    int16_t cut;         // it wrote more than the buffer holds; the rest was read and dropped
};

// Runs body(context) in a child whose exit status is body's return (or that of an exit inside
// it), its standard error gathered into errors (size bytes at most, not terminated). Standard
// output is flushed first so that nothing buffered is written twice. Returns 0 with outcome
// filled, or -1 when no child could be started or waited for (errno says why).
int child_run(int (*body)(void* context), void* context, char* errors, int32_t size,
              ChildOutcome* outcome);
