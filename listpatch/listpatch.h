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

// What one application of a difference made, for the line that reports it.
struct PatchMade {
    const char* old_name; // the files taken, which may be the newest of a name given
    const char* difference_name;
    char target[4096]; // the new list, in place
    int16_t already;   // the old list is the one the difference makes: nothing done
    PatchCounts counts;
    uint16_t crc;
};

// The whole run; returns the exit status unless a failure ends the program first.
int listpatch_run(int argc, char** argv);

// Applies the difference to the old list (each the file named, or the newest of that name)
// and puts the checked new list at new_name, or by default beside the old list under its name
// with the new day number; prints nothing. Every failure ends the run, as listpatch_fail does.
void listpatch_make(const char* old_argument, const char* difference_argument, const char* new_name,
                    PatchMade* made);

// The first line of the difference, that of the list it applies to, into from, and the first
// line of the list it makes into made, each without its line end; size bytes each. False when
// it has no such lines or its commands do not tell the new first line without the old list.
// A failed read gives false too: nothing ends the run.
bool patch_heads(const PatchInput* difference, char* from, char* made, int size);

// Prints "ListPatch: file: reason" on standard error, removes the new list's temporary file
// and ends with status 1. A null reason is the system's, from errno at the call.
[[noreturn]] void listpatch_fail(const char* file, const char* reason);

// Writes to output the old list as the difference edits it: the difference's first line must
// be the old list's, then "An" adds the n lines that follow it, "Cn" copies and "Dn" drops n
// lines of the old list, from its first line on. Every line is written with its line feed; the
// end-of-file mark is the caller's. A difference that does not fit the old list ends the run,
// but for one whose result is the old list itself: false then, with nothing written.
bool patch_apply(const PatchInput* old_list, const PatchInput* difference, TextStream* output,
                 PatchCounts* counts);
