// CfgLift's operations: the conversion of an old image into a new one, which tests call
// directly, and the program's run over the files named on its command line.
#pragma once

#include "cfglift/config_layout.h"

// Converts one entry in place of new_entry: the texts up to their terminators, flags bits 0
// and 1 and the value. Every other byte of new_entry keeps what it held.
void config_convert_entry(const OldConfigEntry* old_entry, NewConfigEntry* new_entry);

// Builds the whole new image: the old bytes at their own offsets, zero beyond the old length,
// then every entry converted over them in increasing order.
void config_convert(const OldConfigImage* old_image, NewConfigImage* new_image);

// The program: returns its exit status.
int cfglift_run(int argc, char** argv);
