// The session's clipboard. See plat/clipboard.h.
//
// Each format is one file named by its number in the clipboard directory, replaced atomically (write
// then rename), so a reader never sees half a block. Opening takes an exclusive flock on the
// directory's lock file, which the kernel drops when the holder dies.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "kernel/location.h"
#include "plat/clipboard.h"
#include "plat/error.h"
#include "plat/gdi.h"
#include "plat/nls.h"
#include "plat/screen.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "windows/session_internal.h"

namespace QivPlat {
namespace {

// ReadFormat checks a file against this bound, 67,108,864 bytes, before it sizes its buffer.
constexpr size_t kMaxData = size_t(64) << 20;

// This process's side of the clipboard. The mutex guards the other fields between threads; the
// flock on fd keeps others out for as long as it is held. fd >= 0 is the one test for "open", and
// thread and owner mean something only then.
struct Clip {
  std::mutex lock;
  int fd = -1;  // the lock file, held while open
  DWORD thread = 0;
  HWND owner = nullptr;
  // A handle returned by GetClipboardData is also listed here, so callers may use it only until
  // CloseClipboard.
  std::vector<HGLOBAL> blocks;  // handed out or taken in, freed at close
  std::vector<HGDIOBJ> bitmaps;  // likewise
  std::vector<HENHMETAFILE> metafiles;  // likewise
  bool changed = false;  // emptied or written since it was opened
};

// Created on first use and never deleted, so no destructor runs at exit while another thread may
// still use it.
Clip& C() {
  static Clip* clip = new Clip;
  return *clip;
}

bool Directory(std::string& dir) { return RuntimeSubdirectory("clipboard", dir); }

// CF_UNICODETEXT, which is 13, becomes "<dir>/13". Format files thus begin with a digit and never
// meet the dot names kept for the lock, the sequence and the listeners.
std::string FormatPath(const std::string& dir, UINT format) { return dir + "/" + std::to_string(format); }

// The caller holds C().lock. Another thread of the same process does not count as the opener.
bool OpenByThisThreadLocked() { return C().fd >= 0 && C().thread == GetCurrentThreadId(); }

// Needs no lock: a rename during the read leaves this descriptor on the old, complete file. An
// empty file is a success with no bytes; false means that there is no usable file.
bool ReadFormat(UINT format, std::vector<BYTE>& data) {
  std::string dir;
  if (!Directory(dir)) return false;
  const int fd = open(FormatPath(dir, format).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  // Only regular files are read, and the size is tested before the resize so that it cannot ask
  // for more than kMaxData.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > kMaxData) {
    close(fd);
    return false;
  }
  data.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  // If the file ended earlier than fstat said, only the bytes really read are kept.
  data.resize(got);
  return true;
}

// Called with the clipboard open, so two writers never share the fixed ".new" name. On failure the
// earlier block of the format stays as it was.
bool WriteFormat(UINT format, const BYTE* bytes, size_t size) {
  std::string dir;
  if (!Directory(dir)) return false;
  const std::string path = FormatPath(dir, format);
  const std::string temp = path + ".new";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  size_t put = 0;
  while (put < size) {
    const ssize_t n = write(fd, bytes + put, size - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += static_cast<size_t>(n);
  }
  // close runs here only when everything was written; the next line covers the other case, so the
  // descriptor is closed exactly once. An error from close counts as a failed write.
  const bool ok = put == size && close(fd) == 0;
  if (put != size) close(fd);
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

// The session's sequence number: one more for every change, kept in ".sequence" (EmptyClipboard
// leaves dot names alone) and written only while the clipboard is open, so under its lock.
DWORD ReadSequence() {
  std::string dir;
  if (!Directory(dir)) return 0;
  const int fd = open((dir + "/.sequence").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  // Room for 15 digits and a terminating zero; a DWORD has at most 10 digits.
  char text[16] = {};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  return static_cast<DWORD>(strtoul(text, nullptr, 10));
}

// The caller holds C().lock and has the clipboard open. The flag is set first, so CloseClipboard
// notifies listeners even when the number cannot be stored.
void NoteChangeLocked() {
  C().changed = true;
  std::string dir;
  if (!Directory(dir)) return;
  // DWORD arithmetic: after 4294967295 comes 0.
  const std::string text = std::to_string(static_cast<DWORD>(ReadSequence() + 1));
  const std::string temporary = dir + "/.sequence.new";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (close(fd) != 0 || !written || rename(temporary.c_str(), (dir + "/.sequence").c_str()) != 0)
    unlink(temporary.c_str());
}

// The session's clipboard format listeners: one file per window in ".listeners", named by the window
// and holding its process, so that a later window with the same number is not taken for it.
bool ListenerDirectory(std::string& path) {
  std::string dir;
  if (!Directory(dir)) return false;
  path = dir + "/.listeners";
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // lstat does not follow links, so a symbolic link of this name is refused although mkdir
  // reported EEXIST.
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The process that owns the window, or 0 if there is none.
DWORD WindowProcess(HWND window) {
  DWORD process = 0;
  return GetWindowThreadProcessId(window, &process) != 0 ? process : 0;
}

// Posts WM_CLIPBOARDUPDATE to every listener; entries of windows that are gone are dropped.
void NotifyListeners() {
  std::string dir;
  if (!ListenerDirectory(dir)) return;
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  // The names are collected first because the loop below unlinks entries, which should not happen
  // while the directory is being walked.
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') names.emplace_back(e->d_name);
  closedir(d);
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    char* end = nullptr;
    const unsigned long long number = strtoull(name.c_str(), &end, 10);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    char text[16] = {};
    ssize_t n = -1;
    if (fd >= 0) {
      n = read(fd, text, sizeof text - 1);
      close(fd);
    }
    const HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(number));
    // The name must be a number to its end and the file must hold the process that owns the window
    // now. A file "131074" holding "4242" is served only while window 131074 exists and belongs to
    // process 4242.
    const bool valid = end != nullptr && *end == 0 && n > 0 && IsWindow(window) &&
                       WindowProcess(window) == static_cast<DWORD>(strtoul(text, nullptr, 10));
    // An entry whose message cannot be posted is dropped too.
    if (!valid || !PostMessageW(window, WM_CLIPBOARDUPDATE, 0, 0)) unlink(path.c_str());
  }
}

// Looks only for the file, without reading it, so it works whether or not the clipboard is open.
bool Present(UINT format) {
  std::string dir;
  if (!Directory(dir)) return false;
  struct stat st {};
  return stat(FormatPath(dir, format).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The text up to its terminator (or the block's end).
template <class Char>
size_t TextUnits(const std::vector<BYTE>& data) {
  // An incomplete last unit is left out: 5 bytes hold 2 char16_t units. The count also bounds the
  // scan when the text has no terminator.
  const size_t units = data.size() / sizeof(Char);
  const auto* text = reinterpret_cast<const Char*>(data.data());
  size_t n = 0;
  while (n < units && text[n]) ++n;
  return n;
}

// Makes one of the two text formats from the other when only that one is stored. The result goes
// to the caller and is not written back, so each request converts again.
bool Synthesise(UINT format, std::vector<BYTE>& data) {
  std::vector<BYTE> source;
  if (format == CF_UNICODETEXT && ReadFormat(CF_TEXT, source)) {
    const int units = static_cast<int>(TextUnits<char>(source));
    // Empty text skips the conversion, which treats a length of 0 as an error; the result is then
    // just a terminator.
    const int n = units ? MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<LPCSTR>(source.data()), units, nullptr, 0) : 0;
    if (units && n <= 0) return false;
    // Given an explicit length, the conversion writes no terminator, so one extra zeroed unit
    // supplies it. "Hi" gives n = 2 and a block of 6 bytes.
    data.assign((static_cast<size_t>(n) + 1) * sizeof(char16_t), 0);
    if (n) MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<LPCSTR>(source.data()), units,
                               reinterpret_cast<LPWSTR>(data.data()), n);
    return true;
  }
  if (format == CF_TEXT && ReadFormat(CF_UNICODETEXT, source)) {
    std::vector<BYTE> aligned(source);
    const int units = static_cast<int>(TextUnits<char16_t>(aligned));
    const auto* wide = reinterpret_cast<LPCWSTR>(aligned.data());
    const int n = units ? WideCharToMultiByte(CP_ACP, 0, wide, units, nullptr, 0, nullptr, nullptr) : 0;
    if (units && n <= 0) return false;
    // As above, with one zero byte as the terminator.
    data.assign(static_cast<size_t>(n) + 1, 0);
    if (n) WideCharToMultiByte(CP_ACP, 0, wide, units, reinterpret_cast<LPSTR>(data.data()), n, nullptr, nullptr);
    return true;
  }
  return false;
}

// A bitmap as the clipboard keeps it: its 40-byte header for 32-bit bottom-up rows, then the rows.
bool BitmapBytes(HBITMAP bitmap, std::vector<BYTE>& data) {
  BITMAP info{};
  if (GetObjectW(bitmap, sizeof(info), &info) == 0 || info.bmWidth <= 0 || info.bmHeight <= 0) return false;
  // Rows of 32-bit pixels need no padding: a 3 by 2 bitmap takes 3 * 4 * 2 = 24 bytes.
  const size_t rows = static_cast<size_t>(info.bmWidth) * 4u * static_cast<size_t>(info.bmHeight);
  if (rows > kMaxData) return false;
  BITMAPINFOHEADER header{};
  header.biSize = sizeof(header);
  header.biWidth = info.bmWidth;
  header.biHeight = info.bmHeight;
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  data.assign(sizeof(header) + rows, 0);
  HDC screen = CreateCompatibleDC(nullptr);
  // At 32 bits with BI_RGB there is no colour table, so the bare header can stand in for a
  // BITMAPINFO. The result is the number of rows copied, and fewer than all is a failure.
  const int got = GetDIBits(screen, bitmap, 0, static_cast<UINT>(info.bmHeight), data.data() + sizeof(header),
                            reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS);
  DeleteDC(screen);
  if (got != info.bmHeight) return false;
  // Copied after the call, so that anything GetDIBits stores in the header is kept with the rows.
  std::memcpy(data.data(), &header, sizeof(header));
  return true;
}

// The reverse of BitmapBytes. The bytes come from a file that another process may have written, so
// only the exact layout written there is accepted.
HBITMAP BitmapOf(const std::vector<BYTE>& data) {
  BITMAPINFOHEADER header{};
  if (data.size() < sizeof(header)) return nullptr;
  std::memcpy(&header, data.data(), sizeof(header));
  // The size test above keeps the subtraction from wrapping, and the limits on the sides keep the
  // product within 64 bits. A 3 by 2 bitmap needs at least 40 + 24 bytes.
  if (header.biSize != sizeof(header) || header.biBitCount != 32 || header.biWidth <= 0 || header.biHeight <= 0 ||
      header.biWidth > 65536 || header.biHeight > 65536 ||
      data.size() - sizeof(header) < static_cast<size_t>(header.biWidth) * 4u * static_cast<size_t>(header.biHeight))
    return nullptr;
  HBITMAP bitmap = CreateCompatibleBitmap(nullptr, header.biWidth, header.biHeight);
  if (!bitmap) return nullptr;
  HDC screen = CreateCompatibleDC(nullptr);
  const int put = SetDIBits(screen, bitmap, 0, static_cast<UINT>(header.biHeight), data.data() + sizeof(header),
                            reinterpret_cast<const BITMAPINFO*>(&header), DIB_RGB_COLORS);
  DeleteDC(screen);
  if (put != header.biHeight) {
    DeleteObject(bitmap);
    return nullptr;
  }
  return bitmap;
}

bool MetafileBytes(HENHMETAFILE metafile, std::vector<BYTE>& data) {
  // Without a buffer the call returns the size needed; the second call must then copy exactly that
  // many bytes.
  const UINT size = GetEnhMetaFileBits(metafile, 0, nullptr);
  if (size == 0 || size > kMaxData) return false;
  data.resize(size);
  return GetEnhMetaFileBits(metafile, size, data.data()) == size;
}

}  // namespace
}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

BOOL WINAPI OpenClipboard(HWND owner) {
  std::lock_guard<std::mutex> hold(C().lock);
  if (C().fd >= 0) {
    // Opening again on the same thread only replaces the owner. Nothing is counted, so a single
    // CloseClipboard ends it.
    if (OpenByThisThreadLocked()) {
      C().owner = owner;
      return TRUE;
    }
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::string dir;
  if (!Directory(dir)) return FALSE;
  // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and holding the
  // lock beyond CloseClipboard.
  const int fd = open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // LOCK_NB makes the call fail at once instead of waiting for the holder; callers that want the
  // clipboard must try again.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  C().fd = fd;
  C().thread = GetCurrentThreadId();
  C().owner = owner;
  return TRUE;
}

// Takes the state out under the mutex, then frees the handles and notifies without it, so neither
// step runs with the mutex held.
BOOL WINAPI CloseClipboard() {
  bool changed = false;
  std::vector<HGLOBAL> blocks;
  std::vector<HGDIOBJ> bitmaps;
  std::vector<HENHMETAFILE> metafiles;
  {
    std::lock_guard<std::mutex> hold(C().lock);
    if (!OpenByThisThreadLocked()) {
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return FALSE;
    }
    flock(C().fd, LOCK_UN);
    close(C().fd);
    C().fd = -1;
    C().thread = 0;
    C().owner = nullptr;
    changed = C().changed;
    C().changed = false;
    // Swapping leaves the shared lists empty for the next opening.
    blocks.swap(C().blocks);
    bitmaps.swap(C().bitmaps);
    metafiles.swap(C().metafiles);
  }
  for (HGLOBAL b : blocks) GlobalFree(b);
  for (HGDIOBJ b : bitmaps) DeleteObject(b);
  for (HENHMETAFILE m : metafiles) DeleteEnhMetaFile(m);
  // Sent after the flock is released, so a listener can open the clipboard on receiving the
  // message. Several changes in one opening give each listener one message.
  if (changed) NotifyListeners();
  return TRUE;
}

BOOL WINAPI EmptyClipboard() {
  std::lock_guard<std::mutex> hold(C().lock);
  if (!OpenByThisThreadLocked()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  std::string dir;
  if (!Directory(dir)) return FALSE;
  DIR* d = opendir(dir.c_str());
  if (!d) {
    NoteChangeLocked();
    return TRUE;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    // Dot names must survive. Were ".lock" removed, another process could create and lock a new
    // file while this one still holds the old.
    if (e->d_name[0] == '.') continue;
    names.emplace_back(e->d_name);
  }
  closedir(d);
  for (const std::string& n : names) unlink((dir + "/" + n).c_str());
  NoteChangeLocked();
  return TRUE;
}

// Copies the contents to the format's file at once. On success the handle belongs to the clipboard
// and is freed at close; on failure it stays with the caller. A null handle is refused.
HANDLE WINAPI SetClipboardData(UINT format, HANDLE memory) {
  std::lock_guard<std::mutex> hold(C().lock);
  if (!OpenByThisThreadLocked()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  if (!memory || format == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (format == CF_BITMAP || format == CF_ENHMETAFILE) {
    std::vector<BYTE> data;
    const bool bitmap = format == CF_BITMAP;
    // These two formats are GDI handles, not global memory, and are stored as bytes that another
    // process can turn into handles of its own.
    if (!(bitmap ? BitmapBytes(static_cast<HBITMAP>(memory), data)
                 : MetafileBytes(static_cast<HENHMETAFILE>(memory), data))) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    if (!WriteFormat(format, data.data(), data.size())) return nullptr;
    NoteChangeLocked();
    if (bitmap) C().bitmaps.push_back(memory);
    else C().metafiles.push_back(static_cast<HENHMETAFILE>(memory));
    return memory;
  }
  const SIZE_T size = GlobalSize(memory);
  const void* bytes = GlobalLock(memory);
  // An oversized block has been locked by now and must be unlocked before returning; one that
  // could not be locked must not be.
  if (!bytes || size > kMaxData) {
    if (bytes) GlobalUnlock(memory);
    SetLastError(bytes ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const bool ok = WriteFormat(format, static_cast<const BYTE*>(bytes), size);
  GlobalUnlock(memory);
  if (!ok) return nullptr;
  NoteChangeLocked();
  C().blocks.push_back(memory);
  return memory;
}

// The mutex is not held during the file work. The clipboard stays open meanwhile, since
// CloseClipboard accepts only the thread that opened it, which is the one running here.
HANDLE WINAPI GetClipboardData(UINT format) {
  {
    std::lock_guard<std::mutex> hold(C().lock);
    if (!OpenByThisThreadLocked()) {
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return nullptr;
    }
  }
  std::vector<BYTE> data;
  // A stored block goes before a converted one.
  if (!ReadFormat(format, data) && !Synthesise(format, data)) {
    SetLastError(ERROR_NOT_FOUND);
    return nullptr;
  }
  if (format == CF_BITMAP) {
    HBITMAP bitmap = BitmapOf(data);
    if (!bitmap) {
      SetLastError(ERROR_INVALID_DATA);
      return nullptr;
    }
    std::lock_guard<std::mutex> hold(C().lock);
    C().bitmaps.push_back(bitmap);
    return bitmap;
  }
  if (format == CF_ENHMETAFILE) {
    HENHMETAFILE metafile =
        data.size() <= UINT32_MAX ? SetEnhMetaFileBits(static_cast<UINT>(data.size()), data.data()) : nullptr;
    if (!metafile) {
      SetLastError(ERROR_INVALID_DATA);
      return nullptr;
    }
    std::lock_guard<std::mutex> hold(C().lock);
    C().metafiles.push_back(metafile);
    return metafile;
  }
  // The block is moveable, so the caller has to GlobalLock the handle to reach the bytes.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, data.size());
  if (!block) return nullptr;
  if (void* p = GlobalLock(block)) {
    if (!data.empty()) std::memcpy(p, data.data(), data.size());
    GlobalUnlock(block);
  }
  std::lock_guard<std::mutex> hold(C().lock);
  C().blocks.push_back(block);
  return block;
}

// Does not need the clipboard open. The two text cases mirror Synthesise; a conversion added there
// needs its case here as well.
BOOL WINAPI IsClipboardFormatAvailable(UINT format) {
  if (Present(format)) return TRUE;
  if (format == CF_TEXT) return Present(CF_UNICODETEXT) ? TRUE : FALSE;
  if (format == CF_UNICODETEXT) return Present(CF_TEXT) ? TRUE : FALSE;
  return FALSE;
}

int WINAPI CountClipboardFormats() {
  std::string dir;
  if (!Directory(dir)) return 0;
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  int n = 0;
  // The clipboard need not be open here, so a ".new" file of a write in progress may be present
  // and is skipped. Only stored formats count: CF_UNICODETEXT alone gives 1.
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.' && !std::strstr(e->d_name, ".new")) ++n;
  closedir(d);
  return n;
}

// Null also when this process opened the clipboard without an owner window.
HWND WINAPI GetOpenClipboardWindow() {
  std::lock_guard<std::mutex> hold(C().lock);
  return C().fd >= 0 ? C().owner : nullptr;
}

// A directory has no useful order, so each call looks for the smallest number above the given one.
// With files 1, 13 and 49161, starting from 0 gives 1, 13, 49161 and then 0.
UINT WINAPI EnumClipboardFormats(UINT format) {
  {
    std::lock_guard<std::mutex> hold(C().lock);
    if (!OpenByThisThreadLocked()) {
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return 0;
    }
  }
  std::string dir;
  if (!Directory(dir)) return 0;
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  UINT next = 0;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(e->d_name, &end, 10);
    // The first-digit test is needed because strtoul also accepts leading blanks and signs. The
    // test of *end drops names such as "13.new".
    if (e->d_name[0] < '1' || e->d_name[0] > '9' || *end != 0 || n > 0xFFFFu) continue;
    if (n > format && (next == 0 || n < next)) next = static_cast<UINT>(n);
  }
  closedir(d);
  // Lets the caller tell the end of the list from a failure, as both return 0.
  SetLastError(ERROR_SUCCESS);
  return next;
}

UINT WINAPI RegisterClipboardFormatW(LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Formats share their numbers with registered window messages, so the same name gives the same
  // number for both.
  return RegisterWindowMessageW(name);
}

UINT WINAPI RegisterClipboardFormatA(LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int n = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
  // With length -1 the count includes the terminator, so names of up to 255 UTF-16 units pass.
  if (n <= 0 || n > 256) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string wide(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, name, -1, reinterpret_cast<LPWSTR>(wide.data()), n);
  return RegisterWindowMessageW(reinterpret_cast<LPCWSTR>(wide.c_str()));
}

int WINAPI GetClipboardFormatNameW(UINT format, LPWSTR name, int size) {
  std::u16string text;
  if (!name || size <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Only registered formats, numbered 0xC000 to 0xFFFF, have names; the predefined ones are
  // refused.
  if (format < 0xC000 || format > 0xFFFF || !SessionAtomName(static_cast<ATOM>(format), text)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // size includes the terminator: with size 4, "Rich Text" is cut to "Ric" and 3 is returned.
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(name, text.data(), n * sizeof(char16_t));
  name[n] = 0;
  return static_cast<int>(n);
}

// Needs no opening: the number is replaced by rename, so a reader finds the old or the new one
// whole.
DWORD WINAPI GetClipboardSequenceNumber() { return ReadSequence(); }

BOOL WINAPI AddClipboardFormatListener(HWND window) {
  const DWORD process = IsWindow(window) ? WindowProcess(window) : 0;
  // Process 0, for something that is not a window, never equals the current process, so this one
  // test refuses both invalid windows and those of other processes.
  if (process != GetCurrentProcessId()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  std::string dir;
  if (!ListenerDirectory(dir)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // The decimal name is what NotifyListeners turns back into the window. Adding a window twice
  // rewrites the same file, so it still gets one message per change.
  const std::string path = dir + "/" + std::to_string(reinterpret_cast<uintptr_t>(window));
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const std::string text = std::to_string(process);
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  // A partly written process number could match a different process, so the entry is removed.
  if (!written) {
    unlink(path.c_str());
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI RemoveClipboardFormatListener(HWND window) {
  std::string dir;
  if (!ListenerDirectory(dir)) return FALSE;
  // Fails when the window has no entry, including one that NotifyListeners has already dropped.
  if (unlink((dir + "/" + std::to_string(reinterpret_cast<uintptr_t>(window))).c_str()) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
