// Renames pending for the next start of the system: their registration by MoveFileExW, their
// withdrawal, and their performing as a start does.
#include <string>
#include <vector>

#include "kernel/pathmap.h"
#include "kernel/pendingrename.h"
#include "plat/error.h"
#include "plat/fileops.h"
#include "plat/path.h"

namespace QivPlat {
namespace {

// The prefix of NT object paths, in front of each stored path.
constexpr char16_t kPrefix[] = u"\\??\\";

// The stored form of a path: "\??\" + its full Windows form; false with the last error.
bool Stored(LPCWSTR path, std::u16string& stored) {
  if (path == nullptr || *path == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::u16string full;
  if (!ToFullWindowsPath(std::u16string_view(path), full)) return false;
  std::string host;
  // The host path itself is not used: the conversion serves to refuse, at registration, a path
  // that has no host form.
  if (!ToHostPath(std::u16string_view(full), host)) return false;
  stored = kPrefix + full;
  return true;
}

bool Pair(LPCWSTR source, LPCWSTR target, DWORD flags, std::u16string& from, std::u16string& to) {
  if (!Stored(source, from)) return false;
  to.clear();
  if (target != nullptr) {
    if (!Stored(target, to)) return false;
    if (flags & MOVEFILE_REPLACE_EXISTING) to = u"!" + to;
  }
  return true;
}

const PendingRenameStore* Store() {
  const PendingRenameStore* store = PendingRenames();
  if (store == nullptr) SetLastError(ERROR_NOT_SUPPORTED);
  return store;
}

// The Windows path of a stored one.
std::u16string Unstored(const std::u16string& stored) {
  const std::u16string_view prefix(kPrefix);
  return stored.compare(0, prefix.size(), prefix) == 0 ? stored.substr(prefix.size()) : stored;
}

}  // namespace

BOOL DelayMoveUntilReboot(LPCWSTR source, LPCWSTR target, DWORD flags) {
  std::u16string from, to;
  if (!Pair(source, target, flags, from, to)) return FALSE;
  const PendingRenameStore* store = Store();
  if (store == nullptr) return FALSE;
  // The store returns its error as a value, so it has to be made the last error here.
  if (const LONG error = store->append(from, to); error != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(error));
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The flags must agree with the registration on MOVEFILE_REPLACE_EXISTING, or the "!" differs and
// the pair does not match.
BOOL WithdrawPendingFileRename(LPCWSTR source, LPCWSTR target, DWORD flags) {
  std::u16string from, to;
  if (!Pair(source, target, flags, from, to)) return FALSE;
  const PendingRenameStore* store = Store();
  if (store == nullptr) return FALSE;
  if (const LONG error = store->withdraw(from, to); error != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(error));
    return FALSE;
  }
  return TRUE;
}

void PerformPendingFileRenames(DWORD* performed, DWORD* failed) {
  DWORD done = 0, refused = 0;
  std::vector<std::u16string> strings;
  const PendingRenameStore* store = Store();
  if (store != nullptr && store->take(strings) == ERROR_SUCCESS) {
    // Strings go in pairs; a last one without a partner is passed over. A failed pair is counted
    // and the rest still run, in list order.
    for (size_t i = 0; i + 1 < strings.size(); i += 2) {
      const std::u16string source = Unstored(strings[i]);
      bool ok;
      if (strings[i + 1].empty()) {
        // The entry does not say whether it names a file or a directory, so both are tried;
        // RemoveDirectoryW takes only an empty directory.
        ok = DeleteFileW(source.c_str()) || RemoveDirectoryW(source.c_str());
      } else {
        // The "!" stands before the prefix, so it has to come off before Unstored can recognise
        // the prefix.
        const bool replace = strings[i + 1][0] == u'!';
        const std::u16string target = Unstored(replace ? strings[i + 1].substr(1) : strings[i + 1]);
        // Without MOVEFILE_DELAY_UNTIL_REBOOT the move happens now instead of being registered
        // again.
        ok = MoveFileExW(source.c_str(), target.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0) != FALSE;
      }
      ++(ok ? done : refused);
    }
  }
  if (performed != nullptr) *performed = done;
  if (failed != nullptr) *failed = refused;
}

}  // namespace QivPlat
