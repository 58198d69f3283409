// A list to read, wherever it is: a plain file or an archive's member opened as a text stream,
// its raw bytes checked against its nodelist header, and the newest list of a name in its
// folder for a run that names no existing file.
#pragma once

#include "common/nodelist_header.h"
#include "common/packed_list.h"
#include "platform/text_stream.h"

// Room for the longest path the host takes.
constexpr int LIST_PATH_SIZE = 4096;

enum ListOpenResult : int {
    LIST_OPENED,        // the stream reads the list (member->archive is set while it unpacks)
    LIST_OPEN_FAILED,   // errno says why
    LIST_READ_FAILED,   // the stream's error says why
    LIST_UNPACK_FAILED, // member->reason says why
};

// Opens path as text: an archive of a form the library reads at its list member (as
// packed_open chooses it), anything else as it is; member->format names the packed form found,
// which a caller refuses when it is not readable. On a failure the stream is closed.
int list_open(TextStream* stream, PackedMember* member, const char* path, bool count_size);
// Closes the list. False when the rest of an archive's member, read for the archive's own check,
// fails it (member->reason says why).
bool list_close(TextStream* stream, PackedMember* member);

// Opens the list as list_open does; when no file has the argument's name, the newest list of
// that name (see list_newest) instead, whose path found then holds. Sets *name to the path
// opened (or tried, on a failure), which is the argument unless the newest list was taken.
int list_open_newest(TextStream* stream, PackedMember* member, const char* argument, char* found,
                     const char** name, bool count_size);

// Feeds the raw bytes of the list at path (of its member, for an archive) to a fresh check,
// through an open of its own. Returns as list_open, with errno for LIST_READ_FAILED.
int list_check(const char* path, PackedMember* member, NodelistCheck* check);

// The newest file in the argument's folder that is named NAME.nnn or NAME.Xnn (X a letter, n a
// digit), NAME being the argument's last component, letter case aside: a file whose nodelist
// header can be read before any whose header cannot, then by the header's date, else by the
// modification time. Only each candidate's first line is read. Writes its path to found and
// returns true; false when there is none.
bool list_newest(const char* argument, char* found, int size);

// Calls visit with the path of every file in the argument's folder named as list_newest's
// candidates are, in no set order, until it returns false. Returns 0, or -1 when the folder
// cannot be read or the argument ends in a slash.
int list_each_dated(const char* argument, bool (*visit)(void* context, const char* path),
                    void* context);
