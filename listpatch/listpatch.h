// ListPatch, the weekly nodelist difference applier: its run over the command line and the
// application of a difference to the old list.
//
// Like the other programs it keeps its records static for the whole run and allocates nothing;
// every failure goes through listpatch_fail and ends the run.
#pragma once

#include <cstdint>

#include "common/packed_list.h"
#include "platform/text_stream.h"

// A list being read: its stream, its name for messages, and its archive (which says why a read
// failed) when it is unpacked.
struct PatchInput {
    TextStream* stream;
    const char* name;
    const PackedMember* member;
};

struct PatchCounts {
    int32_t copied;
    int32_t added;
    int32_t deleted;
};

// The whole run; returns the exit status unless a failure ends the program first.
int listpatch_run(int argc, char** argv);

// Prints "ListPatch: file: reason" on standard error, removes the new list's temporary file
// and ends with status 1. A null reason is the system's, from errno at the call.
[[noreturn]] void listpatch_fail(const char* file, const char* reason);

// Writes to output the old list as the difference edits it: the difference's first line must
// be the old list's, then "An" adds the n lines that follow it, "Cn" copies and "Dn" drops n
// lines of the old list, from its first line on. Every line is written with its line feed; the
// end-of-file mark is the caller's. A difference that does not fit the old list ends the run.
void patch_apply(const PatchInput* old_list, const PatchInput* difference, TextStream* output,
                 PatchCounts* counts);
