#include "qiv/gui/base/files/stream.h"

#include <cstdarg>
#include <cstring>

#include "plat/error.h"
#include "plat/file.h"
#include "plat/fileops.h"
#include "plat/nls.h"
#include "qiv/gui/base/diagnostics/osreport_internal.h"
#include "qiv/gui/base/files/memoryfile.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {
namespace {

constexpr unsigned kChunk = 1024;

bool IsUTF16(TextEncoding encoding) {
  return encoding == TextEncodingUTF16BE || encoding == TextEncodingUTF16LE;
}

}  // namespace

TextEncoding File::DetectTextEncoding(bool probeUTF8) {
  HANDLE handle;
  {
    OsCallScope report(OsCallOpen, path_);
    handle = CreateFileWithRetry(MakeExtendedLengthPath(path_).GetStr(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) return TextEncodingUnknown;
  unsigned char mark[3] = {};
  DWORD read = 0;
  bool ok;
  {
    ContextOsCallScope report(OsCallRead);
    ok = ReadFile(handle, mark, 3, &read, nullptr) != FALSE;
  }
  TextEncoding result = TextEncodingUnknown;
  if (ok && read == 3) {
    if (mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) result = TextEncodingUTF8;
    else if (mark[0] == 0xFE && mark[1] == 0xFF) result = TextEncodingUTF16BE;
    else if (mark[0] == 0xFF && mark[1] == 0xFE) result = TextEncodingUTF16LE;
  } else if (ok) {
    SetLastError(ERROR_HANDLE_EOF);
  }
  if (result == TextEncodingUnknown) {
    result = TextEncodingAnsi;
    if (probeUTF8) {
      MemoryFile mapped;
      if (mapped.Open(*this) && mapped.IsValidUTF8()) result = TextEncodingUTF8Plain;
    }
  }
  {
    ContextOsCallScope report(OsCallClose, &path_);
    CloseHandle(handle);
  }
  return result;
}

Stream::Stream(const File& file, const AnsiStr& mode) : path_(file.GetName()) { Open(mode); }

Stream::Stream(StdStream which) {
  switch (which) {
    case StdInput: file_ = stdin; break;
    case StdOutput: file_ = stdout; break;
    case StdError: file_ = stderr; break;
    default: break;
  }
  if (file_ == nullptr) state_ = StreamOpenFailed;
}

Stream::~Stream() {
  if (path_.IsValid()) Close();
}

bool Stream::Open(const AnsiStr& mode) {
  if (!path_.IsValid()) {
    state_ = StreamOpenFailed;
    return false;
  }
  if (file_ != nullptr) Close();
  {
    OsCallScope report(OsCallOpen, path_);
    file_ = _wfopen(MakeExtendedLengthPath(path_), WideStr(mode));
  }
  state_ = file_ != nullptr ? StreamGood : StreamOpenFailed;
  return file_ != nullptr;
}

bool Stream::Close() {
  if (!path_.IsValid()) {
    state_ = StreamCloseFailed;
    return false;
  }
  if (file_ == nullptr) {
    state_ = StreamGood;
    return true;
  }
  int result;
  {
    OsCallScope report(OsCallClose, path_);
    result = fclose(file_);
  }
  file_ = nullptr;
  state_ = result == EOF ? StreamCloseFailed : StreamGood;
  return result != EOF;
}

ReadStream::ReadStream(const File& file, ReadStreamMode mode) : Stream(file) { Open(mode); }

ReadStream::ReadStream(StdStream which) : Stream(which) {
  if (which != StdInput) {
    file_ = nullptr;
    state_ = StreamOpenFailed;
  }
}

bool ReadStream::Open(ReadStreamMode mode) {
  AnsiStr text = mode == ReadStreamBinary || mode == ReadStreamDetect || mode == ReadStreamDetectUTF8 ? "rbS" : "rtS";
  if (mode == ReadStreamDetect || mode == ReadStreamDetectUTF8) {
    if (!path_.IsValid()) {
      state_ = StreamOpenFailed;
      return false;
    }
    encoding_ = File(path_).DetectTextEncoding(mode == ReadStreamDetectUTF8);
    if (IsUTF16(encoding_)) text += ",ccs=UNICODE";
  }
  carried_ = 0;
  if (!Stream::Open(text)) return false;
  if (encoding_ == TextEncodingUTF8) fseek(file_, 3, SEEK_SET);
  else if (IsUTF16(encoding_)) fseek(file_, 2, SEEK_SET);
  return true;
}

bool ReadStream::Close() {
  encoding_ = TextEncodingUnknown;
  carried_ = 0;
  return Stream::Close();
}

bool ReadStream::Read(char& c) {
  c = 0;
  if (!Readable() || (encoding_ != TextEncodingUnknown && encoding_ != TextEncodingAnsi)) return false;
  const int byte = fgetc(file_);
  if (byte == EOF) {
    if (ferror(file_)) state_ = StreamReadFailed;
    return false;
  }
  c = static_cast<char>(byte);
  return true;
}

bool ReadStream::Read(AnsiChar& c) {
  c = AnsiChar();
  if (!Readable() || (encoding_ != TextEncodingUnknown && encoding_ != TextEncodingAnsi)) return false;
  const int first = fgetc(file_);
  if (first == EOF) {
    if (ferror(file_)) state_ = StreamReadFailed;
    return false;
  }
  char bytes[3] = {static_cast<char>(first), 0, 0};
  if (IsDBCSLeadByte(static_cast<BYTE>(first))) {
    const int second = fgetc(file_);
    if (second != EOF) bytes[1] = static_cast<char>(second);
  }
  if (bytes[0] != 0) c = AnsiChar(static_cast<const char*>(bytes));
  return true;
}

bool ReadStream::ReadChunk(AnsiStr& out, bool dropFeed, bool& feed) {
  feed = false;
  if (!IsUTF16(encoding_)) {
    char chunk[kChunk];
    unsigned n = 0, kept = 0;
    bool high = false;
    while (n < kChunk) {
      const int byte = getc(file_);
      if (byte == EOF) break;
      ++n;
      if (byte == '\n') {
        feed = true;
        if (!dropFeed) chunk[kept++] = '\n';
        break;
      }
      if (byte == 0) continue;
      high |= byte >= 0x80;
      chunk[kept++] = static_cast<char>(byte);
    }
    if (n == 0) return false;
    if (kept == 0) return true;
    if (high && encoding_ == TextEncodingAnsi) out += AnsiStr(true, CP_UTF8, CP_ACP, chunk, kept);
    else out += AnsiSubStr(chunk, kept);
    return true;
  }
  char16_t chunk[kChunk + 1];
  unsigned n = 0, kept = 0;
  if (carried_ != 0) {
    chunk[kept++] = carried_;
    carried_ = 0;
  }
  while (n < kChunk) {
    const int first = getc(file_);
    if (first == EOF) break;
    const int second = getc(file_);
    if (second == EOF) break;  // half a unit at the end is dropped
    ++n;
    const char16_t unit = encoding_ == TextEncodingUTF16BE ? static_cast<char16_t>(first << 8 | second)
                                                           : static_cast<char16_t>(second << 8 | first);
    if (unit == u'\n') {
      feed = true;
      if (!dropFeed) chunk[kept++] = u'\n';
      break;
    }
    if (unit == 0) continue;
    chunk[kept++] = unit;
  }
  if (n == 0 && kept == 0) return false;
  // A surrogate pair split by the chunk's end is joined in the next chunk.
  if (!feed && n == kChunk && kept > 0 && chunk[kept - 1] >= 0xD800 && chunk[kept - 1] < 0xDC00)
    carried_ = chunk[--kept];
  if (kept > 0) out += AnsiStr(chunk, kept);
  return true;
}

bool ReadStream::ReadLn(AnsiStr& line) {
  line = AnsiStr();
  if (!Readable()) return false;
  bool feed = false;
  while (ReadChunk(line, true, feed) && !feed) {
  }
  if (feed) {
    const unsigned length = line.GetLen();
    if (length > 0 && line.GetStr()[length - 1] == '\r') line = AnsiStr(line.GetStr(), length - 1);
    return true;
  }
  if (line.IsValid()) return true;
  if (ferror(file_)) state_ = StreamReadFailed;
  return false;
}

bool ReadStream::Read(AnsiStr& text) {
  text = AnsiStr();
  if (!Readable()) return false;
  bool feed = false;
  while (ReadChunk(text, false, feed)) {
  }
  if (text.IsValid()) return true;
  if (ferror(file_)) state_ = StreamReadFailed;
  return false;
}

WriteStream::WriteStream(const File& file, WriteStreamMode mode) : Stream(file) { Open(mode); }

WriteStream::WriteStream(StdStream which) : Stream(which) {
  if (which == StdInput) {
    file_ = nullptr;
    state_ = StreamOpenFailed;
  }
}

bool WriteStream::Open(WriteStreamMode mode) {
  switch (mode) {
    case WriteStreamAppendText: return Stream::Open("atS");
    case WriteStreamCreateBinary: return Stream::Open("wbS");
    case WriteStreamAppendBinary: return Stream::Open("abS");
    default: return Stream::Open("wtS");
  }
}

bool WriteStream::Check(bool written) {
  if (!written || ferror(file_)) {
    state_ = StreamWriteFailed;
    return false;
  }
  return true;
}

bool WriteStream::Write(char c) {
  if (!Writable()) return false;
  return Check(fputc(c, file_) != EOF);
}

bool WriteStream::Write(const char* text) {
  if (text == nullptr || !Writable()) return false;
  if (*text == '\0') return true;
  return Check(fputs(text, file_) != EOF);
}

bool WriteStream::WriteFmt(const char* format, ...) {
  if (format == nullptr || !Writable()) return false;
  va_list arguments;
  va_start(arguments, format);
  AnsiStr text = FmtList(format, arguments);
  va_end(arguments);
  return Write(text.GetStr());
}

bool WriteStream::WriteBOM(TextEncoding encoding) {
  static const unsigned char kUTF8[] = {0xEF, 0xBB, 0xBF}, kBE[] = {0xFE, 0xFF}, kLE[] = {0xFF, 0xFE};
  const unsigned char* mark;
  size_t size;
  switch (encoding) {
    case TextEncodingUTF8: mark = kUTF8; size = 3; break;
    case TextEncodingUTF16BE: mark = kBE; size = 2; break;
    case TextEncodingUTF16LE: mark = kLE; size = 2; break;
    default: return true;
  }
  if (!Writable()) return false;
  return Check(fwrite(mark, 1, size, file_) == size);
}

bool WriteStream::Flush() {
  if (file_ == nullptr) return false;
  return Check(fflush(file_) == 0);
}

}  // namespace QivGuiBase
