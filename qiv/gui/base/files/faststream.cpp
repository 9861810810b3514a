/*
 * Walks through text in a mapped file and appends text to one, translating line ends on the way.
 * Each read takes the current position from file_, moves a local pointer up to DataEnd and stores
 * it back with SetInx, so different kinds of read can be mixed on one stream. The writing calls
 * end in PutBytes, which records a failed write in state_. Ready looks at that state before each
 * read or write, so after a failure the stream refuses until it is opened again.
 */
#include "qiv/gui/base/files/faststream.h"

#include <cstdarg>
#include <cstring>

#include "qiv/gui/base/strings/format.h"

namespace QivGuiBase {

// The result of Open is dropped here; a caller learns of a failure from GetState.
FastStream::FastStream(const File& file, FastStreamMode mode) : path_(file.GetName()) { Open(mode); }

FastStream::~FastStream() {
  if (path_.IsValid() && IsOpen()) Close();
  file_.Close();
}

bool FastStream::IsOpen() const {
  // With a view, the position decides. Without one, an open file still counts, because an empty
  // file has nothing to map and must read as ended, not as failed.
  if (file_.GetPtr() != nullptr) return file_.GetInx() != nullptr;
  return file_.IsOpen() && !file_.IsMemoryOnly();
}

const char* FastStream::DataEnd() const {
  return static_cast<const char*>(file_.GetPtr()) + file_.GetUsedSize();
}

bool FastStream::Open(FastStreamMode mode) {
  if (!path_.IsValid()) {
    state_ = FastStreamOpenFailed;
    return false;
  }
  if (IsOpen()) state_ = file_.Close() ? FastStreamGood : FastStreamCloseFailed;
  const File file(path_);
  // The results of these calls are not looked at: IsOpen judges below, since it also accepts a
  // file open without a view.
  switch (mode) {
    case FastStreamWrite: file_.Create(file); break;
    case FastStreamAppend: file_.Open(file, MemoryFile::ModeAppendMap); break;
    default: file_.Open(file, MemoryFile::ModeReadMap); break;
  }
  state_ = IsOpen() ? FastStreamGood : FastStreamOpenFailed;
  return state_ == FastStreamGood;
}

bool FastStream::Close() {
  if (!path_.IsValid()) {
    state_ = FastStreamCloseFailed;
    return false;
  }
  if (!IsOpen()) {
    // This also clears an earlier failure, but Ready goes on refusing because nothing is open.
    state_ = FastStreamGood;
    return true;
  }
  // The outcome of the close replaces the state, so ask GetState about a failed write before
  // closing.
  state_ = file_.Close() ? FastStreamGood : FastStreamCloseFailed;
  return state_ == FastStreamGood;
}

bool FastReadStream::Read(char& c) {
  c = 0;
  if (!Ready()) return false;
  const char* at = static_cast<const char*>(file_.GetInx());
  const char* end = DataEnd();
  // Only one CR is skipped: CR CR LF gives the second CR, then the LF.
  if (at < end && *at == '\r') ++at;
  if (at >= end) {
    // A CR as the last byte is used up here even though nothing is returned.
    file_.SetInx(const_cast<char*>(at));
    return false;
  }
  c = *at++;
  file_.SetInx(const_cast<char*>(at));
  return true;
}

bool FastReadStream::Read(AnsiChar& c) {
  c = AnsiChar();
  if (!Ready()) return false;
  const char* at = static_cast<const char*>(file_.GetInx());
  const char* end = DataEnd();
  if (at >= end) return false;
  // c stays empty but the result is true; only that result tells a NUL from the end of the data.
  if (*at == '\0') {
    ++at;
  } else if (*at == '\r' || *at == '\n') {
    if (*at == '\r' && at + 1 < end && at[1] == '\n') ++at;
    ++at;
    c = AnsiChar('\n');
  } else {
    // At most seven of the eight zeroed bytes are filled, so the text stays terminated. C3 A9 is
    // taken whole: A9 has the top bits 10 that mark a following byte.
    char sequence[8] = {};
    unsigned n = 0;
    sequence[n++] = *at++;
    while (at < end && n < 7 && (static_cast<unsigned char>(*at) & 0xC0) == 0x80) sequence[n++] = *at++;
    c = AnsiChar(static_cast<const char*>(sequence));
  }
  file_.SetInx(const_cast<char*>(at));
  return true;
}

bool FastReadStream::Read(AnsiStr& text) {
  text = AnsiStr();
  if (!Ready()) return false;
  const char* at = static_cast<const char*>(file_.GetInx());
  const char* end = DataEnd();
  const char* start = at;
  // Runs without CR are appended whole.
  while (at < end && *at != '\0') {
    const char* run = at;
    while (at < end && *at != '\r' && *at != '\0') ++at;
    if (at > run) text.Append(AnsiSubStr(run, static_cast<unsigned>(at - run)));
    if (at < end && *at == '\r') {
      text.Append('\n');
      ++at;
      if (at < end && *at == '\n') ++at;
    }
  }
  if (at < end) ++at;  // the NUL
  file_.SetInx(const_cast<char*>(at));
  // Compares positions, not text: a lone NUL gives true with an empty text.
  return at > start;
}

bool FastReadStream::ReadLn(AnsiStr& line) {
  line = AnsiStr();
  if (!Ready()) return false;
  const char* at = static_cast<const char*>(file_.GetInx());
  const char* end = DataEnd();
  if (at >= end) return false;
  const char* stop = at;
  while (stop < end && *stop != '\n' && *stop != '\r' && *stop != '\0') ++stop;
  if (stop > at) line = AnsiStr(at, static_cast<unsigned>(stop - at));
  // A last line without an end is returned as well, and "a\n" gives one line, not a second empty
  // one.
  if (stop < end) {
    if (*stop == '\r' && stop + 1 < end && stop[1] == '\n') ++stop;
    ++stop;
  }
  file_.SetInx(const_cast<char*>(stop));
  return true;
}

bool FastWriteStream::PutBytes(const void* data, unsigned long long size) {
  if (!Ready()) return false;
  if (size == 0) return true;
  if (!file_.Put(data, size)) {
    state_ = FastStreamWriteFailed;
    return false;
  }
  return true;
}

bool FastWriteStream::Put(char c) {
  if (!Ready()) return false;
  return c == '\0' || PutBytes(&c, 1);
}

bool FastWriteStream::Put(const char* text) {
  if (text == nullptr || !Ready()) return false;
  return PutBytes(text, strlen(text));
}

bool FastWriteStream::PutFmt(const char* format, ...) {
  if (format == nullptr || !Ready()) return false;
  va_list arguments;
  va_start(arguments, format);
  const AnsiStr text = FmtList(format, arguments);
  va_end(arguments);
  // An empty result has size 0, which PutBytes accepts without using the pointer.
  return PutBytes(text.GetStr(), text.GetLen());
}

bool FastWriteStream::Write(char c) {
  if (!Ready()) return false;
  if (c == '\0' || c == '\r') return true;
  if (c == '\n') return PutBytes("\r\n", 2);
  return PutBytes(&c, 1);
}

bool FastWriteStream::Write(const char* text) {
  if (text == nullptr || !Ready()) return false;
  // Runs between line ends go straight into the mapping.
  const char* at = text;
  // For "a\r\nb" this puts "a", drops the CR, puts CR LF for the LF and then "b", so text that
  // already has CR LF is not doubled. A failure part way leaves the earlier runs written.
  while (*at != '\0') {
    const char* run = at;
    while (*at != '\0' && *at != '\r' && *at != '\n') ++at;
    if (at > run && !PutBytes(run, static_cast<unsigned long long>(at - run))) return false;
    if (*at == '\r') {
      ++at;
    } else if (*at == '\n') {
      if (!PutBytes("\r\n", 2)) return false;
      ++at;
    }
  }
  return true;
}

bool FastWriteStream::WriteFmt(const char* format, ...) {
  if (format == nullptr || !Ready()) return false;
  va_list arguments;
  va_start(arguments, format);
  const AnsiStr text = FmtList(format, arguments);
  va_end(arguments);
  return Write(text.GetStr());
}

}  // namespace QivGuiBase
