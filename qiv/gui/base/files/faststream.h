// Buffered text streams over a MemoryFile: a reader maps the whole file and walks through the view; a
// writer appends to a mapping that grows in steps of at least 512 KiB and is cut back to the written
// size on close. Reading takes LF, CR and CR LF as line ends (a NUL ends a line, or the text); Write
// writes every line end as CR LF, Put the bytes as they are.
#pragma once

#include "qiv/gui/base/export.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/files/memoryfile.h"
#include "qiv/gui/base/strings/ansichar.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiBase {

// Any other value reads.
enum FastStreamMode : int { FastStreamRead = 0, FastStreamWrite = 1, FastStreamAppend = 2 };

// Once the state is not 0, reads and writes refuse (false) until an Open succeeds.
enum FastStreamState : unsigned {
  FastStreamGood = 0,
  FastStreamOpenFailed = 1,
  FastStreamCloseFailed = 2,  // also: Close without a path
  FastStreamWriteFailed = 4,
};

class QIVGUI_API FastStream {
 public:
  FastStream(const File& file, FastStreamMode mode);
  ~FastStream();
  FastStream(const FastStream&) = delete;
  FastStream& operator=(const FastStream&) = delete;

  bool Open(FastStreamMode mode);
  // Cuts a written file back to its written size.
  bool Close();
  // Mapped with a position, or a file open with nothing mapped (empty, or just created).
  bool IsOpen() const;
  unsigned GetState() const { return state_; }
  const AnsiStr& GetPath() const { return path_; }

 protected:
  bool Ready() const { return state_ == FastStreamGood && IsOpen(); }
  const char* DataEnd() const;

  MemoryFile file_;
  AnsiStr path_;
  unsigned state_ = FastStreamGood;
};

class QIVGUI_API FastReadStream : public FastStream {
 public:
  explicit FastReadStream(const File& file) : FastStream(file, FastStreamRead) {}
  bool Open() { return FastStream::Open(FastStreamRead); }

  // The next byte; a CR is skipped and the byte after it given (so CR LF gives LF). c is 0 when
  // nothing is read.
  bool Read(char& c);
  // The next character: empty for NUL; a line feed for LF, CR or CR LF; else one UTF-8 sequence.
  bool Read(AnsiChar& c);
  // The rest of the data, each CR and CR LF as LF, up to a NUL (consumed) or the end.
  bool Read(AnsiStr& text);
  // The next line without its end (LF, CR, CR LF or NUL); false at the end of the data.
  bool ReadLn(AnsiStr& line);
};

class QIVGUI_API FastWriteStream : public FastStream {
 public:
  explicit FastWriteStream(const File& file) : FastStream(file, FastStreamWrite) {}
  FastWriteStream(const File& file, bool append) : FastStream(file, append ? FastStreamAppend : FastStreamWrite) {}
  bool Open() { return FastStream::Open(FastStreamWrite); }
  bool Open(bool append) { return FastStream::Open(append ? FastStreamAppend : FastStreamWrite); }

  // The byte as it is; a NUL is not written (true).
  bool Put(char c);
  // The bytes as they are; a null text is refused.
  bool Put(const char* text);
  // The size bytes as they are, zeros too.
  bool PutData(const void* data, unsigned long long size) { return PutBytes(data, size); }
  // Formats as the format engine does (its conventions, not the C library's), then as Put.
  bool PutFmt(const char* format, ...);
  // NUL and CR are not written; LF becomes CR LF.
  bool Write(char c);
  // Every CR dropped, every LF written as CR LF; a null text is refused.
  bool Write(const char* text);
  bool WriteFmt(const char* format, ...);

 private:
  bool PutBytes(const void* data, unsigned long long size);
};

}  // namespace QivGuiBase
