// The compressed-file container: a file replaced in place by its compressed form and restored again.
//
// Layout (little-endian): "QDRX", four bytes 0xAD, "QDRX", the version 1 (32-bit), then the compressed
// stream of compress.h, whose first word is the length of the source contents. A file is a container
// when it is at least 16 bytes long and begins with exactly these 16 bytes.
//
// The work is done in a temporary file "press<n>.tmp" beside the file, which replaces it by one move
// only when complete (keeping the source's modification time) and is removed after every failure,
// so no failure leaves a half-written file. The thread's last error holds the failing step's reason.
//
// The container has no checksum of its own: a damaged container is refused only when its stream no
// longer decodes to its stored length.
#pragma once

#include "qiv/gui/base/export.h"
#include "qiv/gui/base/files/file.h"

namespace QivGuiBase {

// Receives the result of the callback forms: data and *size bytes; state is the caller's context.
typedef void (*PressCallback)(const char* data, unsigned* size, void* state);

// True also when the file is left as it is: smaller than 256 bytes, already a container, or no
// smaller when compressed.
QIVGUI_API bool Compress(const File& file);
// True also when the file is no container (left as it is). A stream that does not decode to exactly
// its stored length is refused and the file stays as it was.
QIVGUI_API bool Expand(const File& file);
// The file stays as it is; the 16 header bytes and then the stream go to callback. False (and no
// call) for a file below 256 bytes or a container.
QIVGUI_API bool Compress(const File& file, PressCallback callback, const void* context);
// The expanded contents go to callback; false (and no call) for a file that is no container.
QIVGUI_API bool Expand(const File& file, PressCallback callback, const void* context);

// Whether the bytes begin with the container's header.
QIVGUI_API bool IsPressHeader(const void* data, unsigned long long size);

}  // namespace QivGuiBase
