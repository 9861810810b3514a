// Text streams over a file or over the standard streams, on the C run time's buffered streams. A
// ReadStream finds the encoding of a text file from its byte-order mark (ANSI, UTF-8, UTF-16 in
// either byte order) and gives lines or the whole text as UTF-8; a WriteStream writes 8-bit text as
// the bytes it holds (UTF-8 as the rest of the system uses it), optionally after a byte-order mark.
#pragma once

#include <cstdio>

#include "qiv/gui/base/strings/ansichar.h"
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

// Text mode ("t") writes each line feed as CR LF and reads CR LF as a line feed (the platform's
// _wfopen does it); binary mode moves the bytes as they are.
enum ReadStreamMode : int {
  ReadStreamText = 0,          // "rtS", the encoding not examined (any value above 3 too)
  ReadStreamBinary = 1,        // "rbS", not examined
  ReadStreamDetect = 2,        // "rbS", the encoding from the byte-order mark
  ReadStreamDetectUTF8 = 3,    // "rbS", the mark, or UTF-8 when the whole file is valid UTF-8
};

class QIVGUI_API Stream {
 public:
  // Takes the file's path and opens it with the run time's mode text.
  Stream(const File& file, const AnsiStr& mode);
  // No path; the run time's stream 0, 1 or 2, and StreamOpenFailed for another value.
  explicit Stream(StdStream which);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // _wfopen on the extended-length form of the path with the mode text; an open file is closed
  // first. Without a path: StreamOpenFailed.
  bool Open(const AnsiStr& mode);
  // A standard stream is never closed: Close on one fails with StreamCloseFailed.
  bool Close();
  bool IsOpen() const { return file_ != nullptr; }
  unsigned GetState() const { return state_; }
  const AnsiStr& GetPath() const { return path_; }
  FILE* GetFile() const { return file_; }

 protected:
  explicit Stream(const File& file) : path_(file.GetName()) {}

  AnsiStr path_;
  FILE* file_ = nullptr;
  unsigned state_ = StreamGood;
};

class QIVGUI_API ReadStream : public Stream {
 public:
  ReadStream(const File& file, ReadStreamMode mode);
  // Only standard input; anything else leaves no file and StreamOpenFailed.
  explicit ReadStream(StdStream which);

  // Modes 2 and 3 examine the file first and skip its byte-order mark.
  bool Open(ReadStreamMode mode);
  bool Close();
  TextEncoding GetEncoding() const { return encoding_; }

  // One byte, for encodings 0 and 1 only; c is 0 on failure. A byte 0xFF is an ordinary byte.
  bool Read(char& c);
  // One character of the ANSI code page as its bytes (a lead byte with the byte after it), for
  // encodings 0 and 1 only; a NUL byte gives an empty character and true.
  bool Read(AnsiChar& c);
  // All the remaining text as UTF-8, line feeds included. NUL bytes (units) are dropped.
  bool Read(AnsiStr& text);
  // The next line as UTF-8 without its line feed and one CR before it. NUL bytes (units) are dropped
  // and never end a line or the reading; a last line without a line feed is a line.
  bool ReadLn(AnsiStr& line);

 private:
  bool Readable() const { return state_ == StreamGood && file_ != nullptr; }
  // One chunk of at most 1024 bytes (units) ending after a line feed: NULs dropped, as UTF-8. False
  // when the read gave nothing; feed tells whether the chunk ended with a line feed (not appended to
  // out when dropFeed).
  bool ReadChunk(AnsiStr& out, bool dropFeed, bool& feed);

  TextEncoding encoding_ = TextEncodingUnknown;
  char16_t carried_ = 0;  // a high surrogate that ended the last UTF-16 chunk
};

class QIVGUI_API WriteStream : public Stream {
 public:
  // Text modes open with "wtS" and "atS", binary ones with "wbS" and "abS".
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
  // The byte-order mark of encodings 3, 4 and 5 with one write; nothing (true) for the others.
  bool WriteBOM(TextEncoding encoding);
  bool Flush();

 private:
  bool Writable() const { return state_ == StreamGood && file_ != nullptr; }
  bool Check(bool written);
};

}  // namespace QivGuiBase
