// Text writers over a file or over standard output and standard error, on the C run time's buffered
// streams. The text is written as the bytes it holds (UTF-8 as the rest of the system uses it).
//
// WAITING: the readers, byte-order marks and encoding detection come with the streams issue.
#pragma once

#include <cstdio>

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/files/file.h"

namespace QivGuiBase {

enum StdStream : int { StdInput = 0, StdOutput = 1, StdError = 2 };

// Once a stream's state is not StreamGood its reads and writes refuse to work until an Open succeeds.
enum StreamState : unsigned {
  StreamGood = 0,
  StreamOpenFailed = 1,   // also: a standard stream that is missing or not allowed for the class
  StreamCloseFailed = 2,  // also: Close on a stream without a path
  StreamReadFailed = 3,
  StreamWriteFailed = 4,
};

// Text modes turn each line feed written into CR LF; binary modes write the bytes as they are.
enum WriteStreamMode : int {
  WriteStreamCreateText = 0,  // create or empty (any value above 3 too)
  WriteStreamAppendText = 1,  // append, creating the file when missing
  WriteStreamCreateBinary = 2,
  WriteStreamAppendBinary = 3,
};

class QIVGUI_API Stream {
 public:
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // A standard stream is never closed: Close on one fails with StreamCloseFailed.
  bool Close();
  bool IsOpen() const { return file_ != nullptr; }
  unsigned GetState() const { return state_; }
  const AnsiStr& GetPath() const { return path_; }
  FILE* GetFile() const { return file_; }

 protected:
  explicit Stream(const File& file) : path_(file.GetName()) {}
  explicit Stream(StdStream which);
  ~Stream();

  // Opens the path with the run time's mode text ("w", "a", "wb", "ab" ...).
  bool OpenPath(const char* mode, bool text);

  AnsiStr path_;
  FILE* file_ = nullptr;
  unsigned state_ = StreamGood;
  bool text_ = false;
};

class QIVGUI_API WriteStream : public Stream {
 public:
  WriteStream(const File& file, WriteStreamMode mode);
  // Only standard output and standard error; anything else leaves no file and StreamOpenFailed.
  explicit WriteStream(StdStream which);

  bool Open(WriteStreamMode mode);

  bool Write(char c);
  // A null text is refused (false, state unchanged); an empty one writes nothing.
  bool Write(const char* text);
  // Formats as the format engine does (its conventions, not the C library's: %ld takes 32 bits, so
  // there is no printf format attribute); a null format is refused.
  bool WriteFmt(const char* format, ...);
  bool Flush();

 private:
  bool Writable() const { return state_ == StreamGood && file_ != nullptr; }
  bool Check(bool written);
};

}  // namespace QivGuiBase
