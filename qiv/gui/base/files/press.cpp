/*
 * Turns a file into its compressed container or back, either in place or by handing the bytes to a
 * callback. The in-place forms open the source as a memory view, encode or decode into a temporary
 * neighbour, close both views and only then move the result over the source. The callback forms
 * use a temporary memory file and leave the source alone. Here Inflate writes the compressed
 * stream and Deflate reads it back. Error paths clean up under a LastErrorKeeper where the failing
 * step's code has to outlive the cleanup.
 */
#include "qiv/gui/base/files/press.h"

#include <cstring>

#include "plat/error.h"
#include "qiv/gui/base/files/compress.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/memoryfile.h"
#include "qiv/gui/base/files/unique.h"

namespace QivGuiBase {
namespace {

constexpr unsigned char kHeader[16] = {'Q', 'D', 'R', 'X', 0xAD, 0xAD, 0xAD, 0xAD, 'Q', 'D', 'R', 'X', 1, 0, 0, 0};
constexpr unsigned long long kSmallest = 256;

struct Parameters {
  unsigned method, windowBits, maxMatch;
};

// Picks the encoder's settings from the source length alone: 1,000 bytes give method 0 with
// windowBits 10, 20,000 give 0 with 11, 40,000 give 0 with 12, and 200,000 give 1 with 12.
// maxMatch is 32 throughout.
Parameters ChooseParameters(unsigned long long size) {
  return {size >= 65536 ? 1u : 0u, size < 16384 ? 10u : size < 32768 ? 11u : 12u, 32u};
}

// Made in the file's directory (created when missing), so that the final move stays on one volume.
bool MakeTemporary(const File& file, File& temporary) {
  const Directory directory = file.GetDirectory();
  if (!directory.IsValid()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  if (!directory.Create(true, false)) return false;
  AnsiStr result, base("press"), extension("tmp");
  if (!CreateUniqueEntry(result, true, Directory::GetSlashedPath(directory), base, extension, false, AnsiStr(),
                         nullptr, nullptr, nullptr))
    return false;
  temporary = File(result);
  return true;
}

void RemoveKeepingError(const File& file) {
  QivPlat::LastErrorKeeper keep;
  file.Remove(true);
}

// Encodes the source's view into target with the container's parameters.
bool EncodeView(MemoryFile& source, MemoryFile& target) {
  const unsigned long long size = source.GetUsedSize();
  // The length is passed on as a 32-bit value, so 4 GiB and more is refused before the cast below
  // could drop its high bits.
  if (size >= 0x100000000ull) {
    SetLastError(ERROR_FILE_TOO_LARGE);
    return false;
  }
  const Parameters p = ChooseParameters(size);
  BitAccessBuffer writer(target, false);
  return writer.IsValid() && Inflate(static_cast<const unsigned char*>(source.GetPtr()), static_cast<unsigned>(size),
                                     writer, p.method, p.windowBits, p.maxMatch);
}

bool DecodeView(MemoryFile& source, MemoryFile& target) {
  if (source.GetCapacity() < sizeof(kHeader)) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  // Moves the read position past the 16 header bytes, so that the reader starts at the stream's
  // length word.
  source.SetInx(static_cast<unsigned char*>(source.GetPtr()) + sizeof(kHeader));
  BitAccessBuffer reader(source, true);
  return reader.IsValid() && Deflate(reader, target);
}

// Puts the finished temporary file in the source's place with the source's modification time.
bool Replace(const File& file, const File& temporary, uint64_t modification, bool haveTime) {
  // The time is set before the move, so a failure here leaves the original in place. Without a
  // known time the move still goes ahead.
  if (haveTime && !temporary.SetTimeStamps(nullptr, &modification, nullptr)) return false;
  return temporary.Move(file, false);
}

bool IsContainer(MemoryFile& source) { return IsPressHeader(source.GetPtr(), source.GetUsedSize()); }

}  // namespace

bool IsPressHeader(const void* data, unsigned long long size) {
  // The order matters: null and short input are ruled out before memcmp reads 16 bytes. All 16
  // must match, the version word included.
  return data != nullptr && size >= sizeof(kHeader) && memcmp(data, kHeader, sizeof(kHeader)) == 0;
}

bool Compress(const File& file) {
  if (!file.IsValid()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  MemoryFile source;
  if (!source.Open(file)) return false;
  // 255 bytes are left alone, 256 are tried. The result is that of Close, so a failed close is
  // still reported.
  if (source.GetUsedSize() < kSmallest || IsContainer(source)) return source.Close();
  File temporary;
  if (!MakeTemporary(file, temporary)) {
    QivPlat::LastErrorKeeper keep;
    source.Close();
    return false;
  }
  MemoryFile target;
  // The header must go in first, as EncodeView continues behind it; the chain stops at the first
  // failing step.
  if (!target.Create(temporary) || !target.Put(kHeader, sizeof(kHeader)) || !EncodeView(source, target)) {
    QivPlat::LastErrorKeeper keep;
    target.Close();
    RemoveKeepingError(temporary);
    source.Close();
    return false;
  }
  // Measured while both views are still open. The target's size includes the 16 header bytes, and
  // an equal size counts as no gain.
  const bool smaller = target.GetUsedSize() < source.GetUsedSize();
  uint64_t modification = 0;
  const bool haveTime = file.GetTimeStamps(nullptr, &modification, nullptr);
  // Closed in two separate statements, so that a failure of the first does not skip the second;
  // both views are closed before the file is moved or removed.
  const bool sourceClosed = source.Close();
  const bool targetClosed = target.Close();
  if (!smaller) {
    RemoveKeepingError(temporary);
    return true;
  }
  if (!sourceClosed || !targetClosed || !Replace(file, temporary, modification, haveTime)) {
    RemoveKeepingError(temporary);
    return false;
  }
  return true;
}

// Follows the same steps as the in-place Compress but without a size comparison: whatever decodes
// completely replaces the container.
bool Expand(const File& file) {
  if (!file.IsValid()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  MemoryFile source;
  if (!source.Open(file)) return false;
  if (!IsContainer(source)) return source.Close();
  File temporary;
  if (!MakeTemporary(file, temporary)) {
    QivPlat::LastErrorKeeper keep;
    source.Close();
    return false;
  }
  MemoryFile target;
  if (!target.Create(temporary) || !DecodeView(source, target)) {
    QivPlat::LastErrorKeeper keep;
    target.Close();
    RemoveKeepingError(temporary);
    source.Close();
    return false;
  }
  uint64_t modification = 0;
  const bool haveTime = file.GetTimeStamps(nullptr, &modification, nullptr);
  const bool sourceClosed = source.Close();
  const bool targetClosed = target.Close();
  if (!sourceClosed || !targetClosed || !Replace(file, temporary, modification, haveTime)) {
    RemoveKeepingError(temporary);
    return false;
  }
  return true;
}

// Sizes are not compared here, so the caller receives the stream even when it is longer than the
// source.
bool Compress(const File& file, PressCallback callback, const void* context) {
  if (!file.IsValid() || callback == nullptr) {
    SetLastError(!file.IsValid() ? ERROR_INVALID_NAME : ERROR_INVALID_PARAMETER);
    return false;
  }
  MemoryFile source;
  if (!source.Open(file)) return false;
  if (source.GetUsedSize() < kSmallest || IsContainer(source)) {
    // Closing comes before SetLastError, so that the close cannot replace the code reported to the
    // caller.
    source.Close();
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  void* state = const_cast<void*>(context);
  unsigned size = sizeof(kHeader);
  // The header is delivered before encoding starts, so a caller may already hold these 16 bytes
  // when the function returns false.
  callback(reinterpret_cast<const char*>(kHeader), &size, state);
  MemoryFile encoded;
  bool ok = encoded.Open(File(), MemoryFile::ModeCreateTemporary, 0) && EncodeView(source, encoded);
  if (ok) {
    // size is set afresh, since the callback had a pointer to it and the first call used it for
    // the header's length.
    size = static_cast<unsigned>(encoded.GetUsedSize());
    callback(static_cast<const char*>(encoded.GetPtr()), &size, state);
  }
  encoded.Close();
  QivPlat::LastErrorKeeper keep;
  const bool closed = source.Close();
  return ok && closed;
}

bool Expand(const File& file, PressCallback callback, const void* context) {
  if (!file.IsValid() || callback == nullptr) {
    SetLastError(!file.IsValid() ? ERROR_INVALID_NAME : ERROR_INVALID_PARAMETER);
    return false;
  }
  MemoryFile source;
  if (!source.Open(file)) return false;
  if (!IsContainer(source)) {
    source.Close();
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  MemoryFile decoded;
  bool ok = decoded.Open(File(), MemoryFile::ModeCreateTemporary, 0) && DecodeView(source, decoded);
  if (ok) {
    unsigned size = static_cast<unsigned>(decoded.GetUsedSize());
    // The contents arrive in a single call, made only after the whole stream has decoded; a
    // damaged container therefore delivers nothing.
    callback(static_cast<const char*>(decoded.GetPtr()), &size, const_cast<void*>(context));
  }
  decoded.Close();
  const bool closed = source.Close();
  return ok && closed;
}

}  // namespace QivGuiBase
