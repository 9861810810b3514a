// Unique names and the temporary directory.
#include "qiv/gui/base/files/unique.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "plat/clock.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/fileops.h"
#include "plat/path.h"
#include "qiv/gui/base/diagnostics/lockwatch.h"
#include "qiv/gui/base/diagnostics/osreport_internal.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/system/startup.h"

namespace QivGuiBase {
namespace {

// This is both the modulus of the random seed and the step added before each random suffix. A seed
// of 5 gives 214018 and the suffix 4018 below 10000, then 428031 and the suffix 8031 below 20000.
constexpr uint32_t kGeneratorStep = 214013u;

// Drops the last UTF-8 character when at least two are left.
bool DropLastCharacter(AnsiStr& text) {
  const char* s = text.GetStr();
  unsigned n = text.GetLen();
  unsigned characters = 0;
  for (unsigned i = 0; i < n; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++characters;
  if (characters < 2) return false;
  // Steps back from the last byte to the lead byte of its character. For the bytes 61 C3 B6, end
  // goes from 2 to 1 and one byte is kept.
  unsigned end = n - 1;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  text = text.GetHead(end);
  return true;
}

// One try; false with the system's last error.
bool TryCandidate(const AnsiStr& candidate, bool isFile, const AnsiStr& source) {
  // A valid source means a rename, and isFile plays no part then.
  if (source.IsValid()) {
    OsCallScope report(OsCallMove, source, candidate);
    // The plain rename never replaces: an existing candidate fails with ERROR_ALREADY_EXISTS.
    return MoveFileW(MakeExtendedLengthPath(source), MakeExtendedLengthPath(candidate)) != FALSE;
  }
  if (isFile) {
    HANDLE handle;
    {
      OsCallScope report(OsCallCreate, candidate);
      handle = CreateFileW(MakeExtendedLengthPath(candidate), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE) return false;
    OsCallScope report(OsCallClose, candidate);
    return CloseHandle(handle) != FALSE;
  }
  OsCallScope report(OsCallCreate, candidate);
  return CreateDirectoryW(MakeExtendedLengthPath(candidate), nullptr) != FALSE;
}

struct TempDirectory {
  AnsiStr value;
};
std::atomic<TempDirectory*> g_temp{nullptr};

void ReleaseTempDirectory() { delete g_temp.exchange(nullptr, std::memory_order_acq_rel); }

TempDirectory* EnsureTempDirectory() {
  // Acquire pairs with the release store below, so a thread that sees the pointer also sees the
  // finished value without taking the lock.
  TempDirectory* temp = g_temp.load(std::memory_order_acquire);
  if (temp != nullptr) return temp;
  TimedCriticalSection& lock = GetLazyStaticLock();
  lock.Enter("InitTempDirectory");
  // Another thread may have stored it while this one waited; the lock already gives the ordering,
  // so relaxed is enough.
  temp = g_temp.load(std::memory_order_relaxed);
  if (temp == nullptr) {
    temp = new (std::nothrow) TempDirectory;
    if (temp != nullptr) {
      WCHAR buffer[MAX_PATH + 1];
      const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
      // A longer path does not fit the buffer: it counts as one the system could not give.
      if (n > 0 && n <= MAX_PATH) temp->value = NormalizePath(AnsiStr(buffer), false);
      // Stored even when the value stayed empty, so later calls do not ask the system again.
      g_temp.store(temp, std::memory_order_release);
      atexit(ReleaseTempDirectory);
    }
  }
  lock.Leave();
  return temp;
}

}  // namespace

bool CreateUniqueEntry(AnsiStr& result, bool isFile, const AnsiStr& prefix, AnsiStr& base, AnsiStr& extension,
                       bool plainFirst, const AnsiStr& source, UniqueNameCallback nameCallback,
                       UniqueValidationCallback validationCallback, void* context) {
  if (!base.IsValid() && !extension.IsValid()) base = "tmp";
  const unsigned step = nameCallback != nullptr ? 1 : 10000;
  // 0 means no suffix. A callback gets 1, 2, 3; without one the number is the exclusive upper
  // bound of the random suffix: 10000, 20000, 30000.
  unsigned number = plainFirst ? 0 : step;
  uint32_t state = 0;
  if (nameCallback == nullptr)
    state = static_cast<uint32_t>(static_cast<uint64_t>(GetTickCount()) * static_cast<uint64_t>(rand()) % kGeneratorStep);
  int unexplained = 4;
  const bool moving = source.IsValid();
  for (;;) {
    AnsiStr suffix;
    if (number != 0) {
      if (nameCallback != nullptr) {
        suffix = nameCallback(number);
      } else {
        state += kGeneratorStep;
        char digits[16];
        snprintf(digits, sizeof digits, "%u", state % number);
        suffix = digits;
      }
    }
    // Advances before the try, so a shortened name also gets a new number: with the numbering
    // callback, a missing directory leads from abc.txt to ab (1).txt.
    number += step;
    AnsiStr candidate = prefix + base + suffix;
    if (extension.IsValid()) candidate += "." + extension;
    if (validationCallback != nullptr && !validationCallback(candidate, source, isFile, context)) return false;
    if (TryCandidate(candidate, isFile, source)) {
      result = candidate;
      return true;
    }
    const DWORD error = GetLastError();
    switch (error) {
      case ERROR_DISK_FULL:
        return false;
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_NAME:
      case ERROR_FILENAME_EXCED_RANGE:
        // The extension is touched once the base is empty or down to one character, because &&
        // stops at the first successful cut.
        if (!DropLastCharacter(base) && !DropLastCharacter(extension)) return false;
        break;
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS:
        break;
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
      case ERROR_USER_MAPPED_FILE:
        // A new entry moves on to the next number; in a move the file in use may be the source,
        // and another name would not help.
        if (moving) return false;
        break;
      default: {
        const bool exists = GetFileAttributesW(WideStr(candidate)) != INVALID_FILE_ATTRIBUTES;
        // The attribute query may have changed the last error, and the caller is to see that of
        // the failed try.
        SetLastError(error);
        if (exists) {
          if (moving) return false;
        } else {
          // Four failures with no entry under the candidate are tolerated and the fifth ends the
          // loop, so a lasting error cannot keep it running.
          if (unexplained == 0) return false;
          --unexplained;
        }
        break;
      }
    }
  }
}

const AnsiStr& GetTempDirectory() {
  static const AnsiStr empty;
  TempDirectory* temp = EnsureTempDirectory();
  return temp != nullptr ? temp->value : empty;
}

void SetTempDirectory(const AnsiStr& path) {
  // Creating the object first keeps a later first use from overwriting the path given here.
  TempDirectory* temp = EnsureTempDirectory();
  if (temp != nullptr) temp->value = path;
}

}  // namespace QivGuiBase
