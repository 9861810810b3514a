#include "qiv/gui/base/files/stream.h"

#include <cstdarg>
#include <cstring>

#include "plat/fileops.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/diagnostics/osreport_internal.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {
namespace {

// The platform's wide fopen maps the Windows path the file holds.
FILE* OpenMappedFile(const AnsiStr& path, const char* mode) {
  return _wfopen(MakeExtendedLengthPath(path), WideStr(mode));
}


}  // namespace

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

bool Stream::OpenPath(const char* mode, bool text) {
  if (!path_.IsValid()) {
    state_ = StreamOpenFailed;
    return false;
  }
  if (file_ != nullptr) Close();
  ReportOsCall(OsCallOpen, true, path_);
  file_ = OpenMappedFile(path_, mode);
  ReportOsCall(OsCallOpen, false, path_);
  text_ = text;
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
  ReportOsCall(OsCallClose, true, path_);
  const int result = fclose(file_);
  ReportOsCall(OsCallClose, false, path_);
  file_ = nullptr;
  state_ = result == EOF ? StreamCloseFailed : StreamGood;
  return result != EOF;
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
    case WriteStreamAppendText: return OpenPath("a", true);
    case WriteStreamCreateBinary: return OpenPath("wb", false);
    case WriteStreamAppendBinary: return OpenPath("ab", false);
    default: return OpenPath("w", true);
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
  if (c == '\n' && text_ && fputc('\r', file_) == EOF) return Check(false);
  return Check(fputc(c, file_) != EOF);
}

bool WriteStream::Write(const char* text) {
  if (text == nullptr || !Writable()) return false;
  if (!text_) return Check(fputs(text, file_) != EOF);
  // Text mode: every line feed reaches the file as CR LF.
  for (const char* rest = text; *rest != '\0';) {
    const char* feed = strchr(rest, '\n');
    const size_t run = feed != nullptr ? static_cast<size_t>(feed - rest) : strlen(rest);
    if (run > 0 && fwrite(rest, 1, run, file_) != run) return Check(false);
    if (feed == nullptr) break;
    if (fwrite("\r\n", 1, 2, file_) != 2) return Check(false);
    rest = feed + 1;
  }
  return Check(true);
}

bool WriteStream::WriteFmt(const char* format, ...) {
  if (format == nullptr || !Writable()) return false;
  va_list arguments;
  va_start(arguments, format);
  AnsiStr text = FmtList(format, arguments);
  va_end(arguments);
  return Write(text.GetStr());
}

bool WriteStream::Flush() {
  if (file_ == nullptr) return false;
  return Check(fflush(file_) == 0);
}

}  // namespace QivGuiBase
