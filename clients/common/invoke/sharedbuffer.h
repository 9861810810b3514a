// Shared buffer files: a request or an answer too large for a WM_COPYDATA text travels in a file that
// both processes map. The sender makes the file ("fsb-<pid>-<object>.args" in the temporary folder's
// "fsb"), writes its request and sends "!" and the path; the receiver maps the same file, reads the
// request and writes its answer from the start; the sender maps it again and reads the answer. The
// file holds one zero-terminated 8-bit text at its start and is at least 32768 bytes long once the
// sender has prepared it. Only the sender creates and removes it.
//
// A receiver takes the path from another process, so it opens nothing but an existing regular file
// named like a buffer directly in this user's own "fsb" folder, without following links; any other
// path fails with E_UNEXPECTED before a file is touched.
//
// A round trip costs milliseconds, not microseconds: the receiver maps the file anew for every
// request (bench/sharedbuffer_bench.cpp).
#pragma once

#include "clients/common/export.h"
#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

using QivGuiBase::AnsiStr;

constexpr unsigned kSharedBufferSize = 32768;

class CXCOMMON_API ZorelSharedBuffer {
 public:
  // The sender's buffer: it creates its file on first need and removes it at the end.
  ZorelSharedBuffer();
  // A receiver's buffer on the sender's file; never creates or removes it.
  explicit ZorelSharedBuffer(const AnsiStr& path);
  ~ZorelSharedBuffer();
  ZorelSharedBuffer(const ZorelSharedBuffer&) = delete;
  ZorelSharedBuffer& operator=(const ZorelSharedBuffer&) = delete;

  // Every operation answers 0 or the failure, traced.
  HRESULT InitDirectory();
  HRESULT InitFile();
  HRESULT InitBuffer();
  HRESULT Reset();
  HRESULT Write(const AnsiStr& text);
  HRESULT Read(AnsiStr& text);
  HRESULT Refresh();
  HRESULT Close();
  HRESULT RemoveFile();

  bool IsOwner() const { return owner_; }
  const AnsiStr& GetPath() const { return path_; }
  // The size of the current mapping (0 when nothing is mapped).
  unsigned long long GetMappedSize() const { return mapping_.GetCapacity(); }
  // The cursor's offset from the start of the mapping.
  unsigned long long GetPosition() const;

  // "fsb-%llX-%llX.args" of a process id and an object address.
  static AnsiStr MakeFileName(unsigned long long processId, unsigned long long object);
  // Whether the name has that form (upper-case digits, 1 to 16 of them, no leading zero).
  static bool IsBufferFileName(const AnsiStr& name);

 private:
  HRESULT Fail(const char* operation, const char* verb);
  HRESULT OpenReceiverFile();

  QivGuiBase::Directory folder_;
  AnsiStr path_;
  QivGuiBase::MemoryFile mapping_;
  bool owner_;
};

// A receiver's answer: InitBuffer, Reset and Write; the first failure.
CXCOMMON_API HRESULT WriteSharedBufferArgument(ZorelSharedBuffer& buffer, const AnsiStr& text);
// The zero-terminated text at the mapping's cursor, which moves past its terminator; false (cursor
// unchanged, the last error set) when no terminator lies before the end of the mapping.
CXCOMMON_API bool ReadSharedBufferText(QivGuiBase::MemoryFile& mapping, AnsiStr& text);
// A receiver's reading step: E_UNEXPECTED when the message text does not begin with "!" or the buffer
// is not a receiver's buffer on the path that follows it; else Refresh and Read, their failure or 0.
// A receiver makes the buffer on the message text after its "!" (the text as it came otherwise).
CXCOMMON_API HRESULT ResolveSharedBufferArgument(AnsiStr& text, ZorelSharedBuffer& buffer, const AnsiStr& message);
// The path a receiver's buffer is made on for a message text: the text after its "!", else the text.
CXCOMMON_API AnsiStr SharedBufferPathOf(const AnsiStr& message);

}  // namespace CX
