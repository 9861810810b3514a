// The C run time's streams on Windows paths: _wfopen with the Windows mode texts, and fgetws over
// 16-bit units.
//
// glibc's fopen reads the mode its own way (",ccs=" selects a glibc conversion, "t" and "S" are
// unknown to it), so the mode is parsed here and the stream made over a descriptor of our own. Text
// mode is a cookie stream that writes each LF as CR LF and reads each CR LF as LF, as the Windows run
// time does; binary mode is a plain stream.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "kernel/pathmap.h"
#include "kernel/text.h"
#include "plat/error.h"
#include "plat/fileops.h"

namespace QivPlat {
namespace {

struct ModeText {
  char kind = 0;        // 'r', 'w' or 'a'
  bool update = false;  // '+'
  bool text = true;     // the run time's default translation is text
  bool sequential = false;
};

// "r", "w" or "a", then any of "+", "t", "b", "S", "R", "T", "D", "N", "c", "n", then optionally
// ",ccs=UNICODE", ",ccs=UTF-8" or ",ccs=UTF-16LE". The encoding is the caller's business: the units
// are read and written as they are (see fgetws).
bool ParseMode(const std::string& mode, ModeText& out) {
  size_t i = 0;
  if (mode.empty() || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) return false;
  out.kind = mode[i++];
  bool sawT = false, sawB = false;
  for (; i < mode.size() && mode[i] != ','; ++i) {
    switch (mode[i]) {
      case '+':
        if (out.update) return false;
        out.update = true;
        break;
      case 't': sawT = true; break;
      case 'b': sawB = true; break;
      case 'S': out.sequential = true; break;
      case 'R': case 'T': case 'D': case 'N': case 'c': case 'n': case ' ': break;
      default: return false;
    }
  }
  if (sawT && sawB) return false;
  out.text = !sawB;
  if (i < mode.size()) {
    std::string rest = mode.substr(i + 1);
    while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    if (rest != "ccs=UNICODE" && rest != "ccs=UTF-8" && rest != "ccs=UTF-16LE") return false;
  }
  return true;
}

// A text-mode stream over a descriptor. Reads keep one byte back when a CR ends what the descriptor
// gave, so that a CR LF split between two reads is still one LF.
struct TextCookie {
  int fd;
  int held = -1;  // a byte read ahead, or -1
  std::string buffer;
};

ssize_t ReadSome(int fd, char* into, size_t size) {
  ssize_t n;
  do n = read(fd, into, size);
  while (n < 0 && errno == EINTR);
  return n;
}

ssize_t TextRead(void* cookie, char* out, size_t size) {
  auto* c = static_cast<TextCookie*>(cookie);
  if (size == 0) return 0;
  c->buffer.resize(size);
  char* raw = c->buffer.data();
  size_t have = 0;
  if (c->held >= 0) {
    raw[have++] = static_cast<char>(c->held);
    c->held = -1;
  }
  if (have < size) {
    const ssize_t n = ReadSome(c->fd, raw + have, size - have);
    if (n < 0 && have == 0) return -1;
    if (n > 0) have += static_cast<size_t>(n);
  }
  size_t written = 0;
  for (size_t i = 0; i < have; ++i) {
    if (raw[i] != '\r') {
      out[written++] = raw[i];
      continue;
    }
    if (i + 1 < have) {
      if (raw[i + 1] == '\n') ++i;
      out[written++] = raw[i];
      continue;
    }
    // A CR at the end of what came: look at the next byte.
    char next;
    const ssize_t n = ReadSome(c->fd, &next, 1);
    if (n == 1 && next == '\n') {
      out[written++] = '\n';
    } else {
      out[written++] = '\r';
      if (n == 1) c->held = static_cast<unsigned char>(next);
    }
  }
  return static_cast<ssize_t>(written);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

ssize_t TextWrite(void* cookie, const char* data, size_t size) {
  auto* c = static_cast<TextCookie*>(cookie);
  c->buffer.clear();
  c->buffer.reserve(size + size / 8 + 2);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') c->buffer.push_back('\r');
    c->buffer.push_back(data[i]);
  }
  if (!WriteAll(c->fd, c->buffer.data(), c->buffer.size())) return -1;
  return static_cast<ssize_t>(size);
}

int TextSeek(void* cookie, off64_t* position, int whence) {
  auto* c = static_cast<TextCookie*>(cookie);
  const off64_t at = lseek64(c->fd, *position, whence);
  if (at < 0) return -1;
  c->held = -1;
  *position = at;
  return 0;
}

int TextClose(void* cookie) {
  auto* c = static_cast<TextCookie*>(cookie);
  const int rc = close(c->fd);
  delete c;
  return rc;
}

}  // namespace
}  // namespace QivPlat

using namespace QivPlat;

namespace {
thread_local unsigned long t_doserrno = 0;
}  // namespace

unsigned long* __doserrno() { return &t_doserrno; }

FILE* _wfopen(LPCWSTR path, LPCWSTR mode) {
  ModeText parsed;
  if (path == nullptr || mode == nullptr || !ParseMode(Utf16ToUtf8(mode), parsed)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    t_doserrno = ERROR_INVALID_PARAMETER;
    errno = EINVAL;
    return nullptr;
  }
  std::string host;
  if (!ToHostPath(path, host)) {
    t_doserrno = GetLastError() != 0 ? GetLastError() : ERROR_PATH_NOT_FOUND;
    errno = ENOENT;
    return nullptr;
  }
  int flags = O_CLOEXEC;
  switch (parsed.kind) {
    case 'r': flags |= parsed.update ? O_RDWR : O_RDONLY; break;
    case 'w': flags |= (parsed.update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    default: flags |= (parsed.update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
  }
  int fd;
  do fd = open(host.c_str(), flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    SetPathError(err, host);
    t_doserrno = GetLastError();
    errno = err;
    return nullptr;
  }
  if (parsed.sequential) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::string glibcMode(1, parsed.kind);
  if (parsed.update) glibcMode += '+';
  FILE* file = nullptr;
  if (!parsed.text) {
    file = fdopen(fd, glibcMode.c_str());
  } else {
    auto* cookie = new (std::nothrow) TextCookie{fd, -1, {}};
    if (cookie != nullptr) {
      file = fopencookie(cookie, glibcMode.c_str(), cookie_io_functions_t{TextRead, TextWrite, TextSeek, TextClose});
      if (file == nullptr) delete cookie;
    } else {
      errno = ENOMEM;
    }
  }
  if (file == nullptr) {
    const int err = errno;
    close(fd);
    t_doserrno = SetLastErrorFromErrno(err);
    errno = err;
  }
  return file;
}

char16_t* fgetws(char16_t* buffer, int count, FILE* stream) {
  if (buffer == nullptr || stream == nullptr || count <= 0) {
    errno = EINVAL;
    return nullptr;
  }
  int stored = 0;
  while (stored < count - 1) {
    const int low = fgetc(stream);
    if (low == EOF) break;
    const int high = fgetc(stream);
    if (high == EOF) break;  // half a unit at the end is dropped
    const char16_t unit = static_cast<char16_t>(low | (high << 8));
    buffer[stored++] = unit;
    if (unit == u'\n') break;
  }
  buffer[stored] = 0;
  return stored > 0 ? buffer : nullptr;
}
