// Document in-use, lock rules and save detection of the tracker.
#include "qiv/gui/gui/native/natsave.h"

#include <cstring>

#include "plat/error.h"
#include "plat/file.h"
#include "plat/fileops.h"
#include "plat/clock.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/base/time/datetime.h"
#include "qiv/gui/gui/native/natcmdline.h"
#include "qiv/gui/gui/native/native.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::File;

namespace QivGuiGui {

using NatInternal::Trace;

const NatLockRule NatKnownLockRules[13] = {
    {"WINWORD", "print%", "", "", ""},  {"EXCEL", "print%", "", "", ""},   {"POWERPNT", "print%", "", "", ""},
    {"MSACCESS", "print%", "", "", ""}, {"MSPUB", "print%", "", "", ""},   {"VFP", "print%", "", "", ""},
    {"ACRORD32", "print%", "", "", ""}, {"ACROBAT", "print%", "", "", ""}, {"OUTLOOK", "NULL", "", "", ""},
    {"EDRAWINGOFFICEAUTOMATOR", "NULL", "", "", ""},
    {"SOFFICE", "NULL", ".~lock.", "#", ""},
    {"ARCHICAD", "NULL", "", ".lck", ""},
    {"INDESIGN", "NULL", "", "", "~*.idlk"},
};

const NatLockRule* NatFindLockRule(const AnsiStr& configId) {
  for (const NatLockRule& rule : NatKnownLockRules)
    if (AnsiStr::Compare(rule.configId, configId.GetStr(), true) == 0) return &rule;
  return nullptr;
}

namespace {

// The outcome of a failed step: in use for the errors that mean another holder.
bool InUseAfter(DWORD error, const char* operation, const AnsiStr& path) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case 1224:  // ERROR_USER_MAPPED_FILE
      return true;
    default:
      Trace(1, "NatFileInUse: Could not [%s] [%s] (%s)", operation, path.GetStr(),
            QivGuiBase::GetErrorMessage(error).GetStr());
      return false;
  }
}

AnsiStr Parameter(const AnsiStr& configId, const char* name, const char* def) {
  if (configId.GetLen() == 0) return AnsiStr(def);
  return QivGuiBase::Registry(QivGuiBase::RegistryCompany, "Process Parameters")
      .Append(configId)
      .Read(AnsiStr(), name, AnsiStr(def));
}

}  // namespace

bool NatFileInUse(const File& document, const AnsiStr& prefix, const AnsiStr& suffix, const AnsiStr& pattern) {
  const AnsiStr& path = document.GetName();
  const QivGuiBase::WideStr wide(path);
  const DWORD attributes = GetFileAttributesW(wide.GetStr());
  if (attributes == INVALID_FILE_ATTRIBUTES) return InUseAfter(GetLastError(), "read", path);
  const AnsiStr directory = QivGuiBase::GetPathParent(path);
  if (prefix.GetLen() != 0 || suffix.GetLen() != 0) {
    const File lock(QivGuiBase::GetSlashedPath(directory) + prefix + QivGuiBase::GetPathTail(path) + suffix);
    if (lock.Exists()) {
      Trace(1, "NatFileInUse: Lock file [%s] exists", lock.GetName().GetStr());
      return true;
    }
  }
  if (pattern.GetLen() != 0) {
    const QivGuiBase::WideStr search(QivGuiBase::GetSlashedPath(directory) + pattern);
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW(search.GetStr(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      FindClose(find);
      Trace(1, "NatFileInUse: Lock file [%s] exists",
            (QivGuiBase::GetSlashedPath(directory) + AnsiStr(QivGuiBase::WideStr(found.cFileName))).GetStr());
      return true;
    }
  }
  const DWORD access = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? GENERIC_READ : GENERIC_WRITE;
  const HANDLE file = CreateFileW(wide.GetStr(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return InUseAfter(GetLastError(), "open", path);
  DWORD lockError = ERROR_SUCCESS;
  if (!LockFile(file, 0, 0, 0xFFFFFFFFu, 0)) {
    lockError = GetLastError();
  } else if (!UnlockFile(file, 0, 0, 0xFFFFFFFFu, 0)) {
    Trace(1, "NatFileInUse: Could not unlock %s (%s)", path.GetStr(),
          QivGuiBase::GetErrorMessage(GetLastError()).GetStr());
  }
  if (!CloseHandle(file))
    Trace(1, "NatFileInUse: Could not close %s (%s)", path.GetStr(),
          QivGuiBase::GetErrorMessage(GetLastError()).GetStr());
  if (lockError != ERROR_SUCCESS) return InUseAfter(lockError, "lock", path);
  Trace(3, "NatFileInUse: Closed %s", path.GetStr());
  return false;
}

bool NatMatchVerbList(const AnsiStr& verbs, const AnsiStr& verb) {
  const char* p = verbs.GetStr();
  while (*p != 0) {
    const char* comma = strchr(p, ',');
    const unsigned length = comma != nullptr ? static_cast<unsigned>(comma - p) : static_cast<unsigned>(strlen(p));
    const AnsiStr item = QivGuiBase::CleanStr(AnsiStr(p, length));
    p += length;
    if (*p == ',') ++p;
    if (item.GetLen() == 0) continue;
    if (verb.GetLen() != 0) {
      if (QivGuiBase::MatchStr(verb.GetStr(), item.GetStr(), false, true, '_', '%', false)) return true;
    } else if (AnsiStr::Compare(item.GetStr(), "NULL", true) == 0) {
      return true;
    }
  }
  return false;
}

bool NatPrepareLockTracking(AnsiStr& prefix, AnsiStr& suffix, AnsiStr& pattern, int& status, const AnsiStr& configId,
                            const File& document, const AnsiStr& verb, bool ownThread) {
  prefix = suffix = pattern = AnsiStr();
  const NatLockRule* rule = NatFindLockRule(configId);
  const AnsiStr verbs = Parameter(configId, "LockVerbs", rule != nullptr ? rule->verbs : "");
  prefix = Parameter(configId, "LockPrefix", rule != nullptr ? rule->prefix : "");
  suffix = Parameter(configId, "LockSuffix", rule != nullptr ? rule->suffix : "");
  pattern = Parameter(configId, "LockPattern", rule != nullptr ? rule->pattern : "");
  if (verbs.GetLen() == 0 || !NatMatchVerbList(verbs, verb)) return false;
  const unsigned sleep = NatInternal::ReadProcessCount(configId, "FileLockSleep", 500);
  unsigned retries = NatInternal::ReadProcessCount(configId, "FileLockRetryCount", 120);
  for (;;) {
    if (NatFileInUse(document, prefix, suffix, pattern)) {
      status = 1;
      break;
    }
    if (retries == 0) {
      status = 5;
      break;
    }
    --retries;
    if (ownThread) {
      Sleep(sleep);
    } else {
      QivGuiBase::App::Wait(false, sleep);
    }
  }
  return true;
}

namespace NatInternal {

bool DocumentStillLocked(const AnsiStr& configId, const File& document, const AnsiStr& prefix, const AnsiStr& suffix,
                         const AnsiStr& pattern) {
  if (!document.Exists()) return false;
  const unsigned sleep = ReadProcessCount(configId, "FileUnlockSleep", 200);
  unsigned retries = ReadProcessCount(configId, "FileUnlockRetryCount", 5);
  for (;;) {
    if (NatFileInUse(document, prefix, suffix, pattern)) return true;
    if (retries == 0) return false;
    --retries;
    Sleep(sleep);
  }
}

bool IsDocumentSaved(bool hasSavedCallback, const datetime& remembered, const File& document) {
  if (!hasSavedCallback || !QivGuiBase::IsValidDateTime(remembered)) return false;
  if (!document.Exists() || !document.IsWritable()) return false;
  return QivGuiBase::CompareDateTime(document.GetModificationTime(), remembered) > 0;
}

}  // namespace NatInternal

}  // namespace QivGuiGui
