// File operations of the engine's file layer that consult the read-stream
// layer: they sit above it, so that the file layer below depends on
// nothing of the engine's.
#pragma once

#include <cstdio>

namespace hq4 {

struct xstream;

// 1 when path still names the file that stream has open (device, inode,
// modification time and size all equal those of the stream's status), else
// 0.
int os_same_file(const char* path, xstream* stream);

// Copies from to a new file to (HQ4_ABORT_STILL_OPEN when to is open as a
// read stream) and returns the output still open, positioned after the
// copied bytes; the caller appends to it or closes it. Null when from
// cannot be opened, to cannot be created, or a read or write fails.
FILE* os_copy_file(const char* from, const char* to);

}  // namespace hq4
