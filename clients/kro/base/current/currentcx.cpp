#include "clients/kro/base/current/currentcx.h"

#include <cstdio>
#include <string>

#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/context/domaincontext.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/scope/kt/scope.h"
#include "plat/windows.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/system/processutil.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/quote.h"

namespace KroBase {

namespace {

constexpr unsigned kFailureTextLimit = 2000;
constexpr unsigned kRootTries = 6;
constexpr DWORD kRootPauseMs = 500;
constexpr DWORD kNothingToAskMs = 3000;

const AnsiStr& NoSub() { return AnsiStr::GetEmpty(); }

Registry ClientKey() { return Registry(QivGuiBase::RegistryCompany, GetCXProcessName()); }

const char* CurrentValueName(CurrentDomain which) { return which == CurrentDomainTopLevel ? "toplevel" : "external"; }

AnsiStr ReadText(const Registry& key, const char* sub, const char* name) {
  return key.Read(AnsiStr(sub), AnsiStr(name), AnsiStr());
}

void TraceNuke(unsigned level, const char* what, const AnsiStr& text) {
  AnsiStr line = "|NUKE|";
  line += what;
  line += '|';
  line += text;
  line += '|';
  QivGuiTrace::TraceStr(0x1000, level, __FILE__, __LINE__, line.GetStr());
}

// True when inner is outer or lies below it, compared as paths without case.
bool IsAtOrBelow(const QivGuiBase::Directory& inner, const QivGuiBase::Directory& outer) {
  if (outer.GetName().GetLen() == 0) return false;
  if (QivGuiBase::DirectoryEntry::IsEqual(inner, outer)) return true;
  return inner.GetTail(outer).GetLen() != 0;
}

constexpr unsigned kMountSearchDepth = 64;

// True when the folder is the mount point of a volume: the volume that holds it starts there.
bool IsMountPoint(const std::u16string& folder) {
  WCHAR volume[MAX_PATH * 4];
  if (!GetVolumePathNameW(folder.c_str(), volume, MAX_PATH * 4)) return true;  // unknown: keep it
  std::u16string answer(volume);
  if (!answer.empty() && answer.back() == u'\\') answer.pop_back();
  std::u16string given = folder;
  while (given.size() > 3 && given.back() == u'\\') given.pop_back();
  return QivGuiBase::DirectoryEntry::IsEqual(QivGuiBase::Directory(AnsiStr(QivGuiBase::WideStr(given.c_str()))),
                                             QivGuiBase::Directory(AnsiStr(QivGuiBase::WideStr(answer.c_str()))));
}

// True when the folder or any folder below it is a mount point. Removing such a tree would empty the
// mounted volume, and its mount point could never go; links are not followed, and a tree deeper than
// the search goes counts as holding one.
bool HoldsMountPoint(const std::u16string& folder, unsigned depth) {
  if (IsMountPoint(folder)) return true;
  if (depth == 0) return true;
  std::u16string pattern = folder;
  if (pattern.back() != u'\\') pattern += u'\\';
  const std::u16string prefix = pattern;
  pattern += u'*';
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool holds = false;
  do {
    const std::u16string name(found.cFileName);
    if (name == u"." || name == u"..") continue;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
    holds = HoldsMountPoint(prefix + name, depth - 1);
  } while (!holds && FindNextFileW(search, &found));
  FindClose(search);
  return holds;
}

// A folder read from the registry is removed with everything in it only when it is the context's own
// recorded root, no place whose loss would take the user's other data with it, and holds no mounted
// volume.
bool MayRemoveRoot(const QivGuiBase::Directory& folder, uint64_t rootId) {
  if (rootId == 0 || folder.GetIndexNumber() != rootId) return false;
  QivGuiBase::Directory parent = folder;
  if (!parent.Reduce()) return false;  // a drive root
  if (folder.GetDevice().GetRoot() == folder.GetName()) return false;
  if (HoldsMountPoint(QivGuiBase::WideStr(folder.GetName()).GetStr(), kMountSearchDepth)) return false;
  const QivGuiBase::DirectoryType guarded[] = {QivGuiBase::DirectoryUserProfile, QivGuiBase::DirectoryDocuments,
                                               QivGuiBase::DirectoryLocalAppData, QivGuiBase::DirectoryAppData};
  for (const auto type : guarded) {
    const QivGuiBase::Directory place(type);
    if (IsAtOrBelow(place, folder)) return false;
  }
  return true;
}

struct Remembered {
  QivGuiBase::Directory folder;
  uint64_t rootId;
};

struct Failure {
  WsContext context;
  AnsiStr error;
};

AnsiStr Shown(const AnsiStr& text) { return QivGuiBase::SimpleUnQuote(QivGuiBase::ExtendedQuote(text)); }

}  // namespace

Registry GetBrowserCX() {
  const Registry settings = ScopedKeySettings();
  const AnsiStr href = settings.Read(NoSub(), AnsiStr("UrlBase"), AnsiStr());
  const AnsiStr user = settings.Read(NoSub(), AnsiStr("UserId"), AnsiStr());
  if (href.GetLen() == 0 || user.GetLen() == 0) return Registry();
  return GetCXRegistry(href, user);
}

Registry GetCurrentCX(CurrentDomain which, bool fallback) {
  const Registry client = ClientKey();
  const AnsiStr relative = client.Read(NoSub(), AnsiStr(CurrentValueName(which)), AnsiStr());
  if (relative.GetLen() != 0) {
    Registry key = client;
    key.Append(relative);
    if (key.IsKey()) return key;
  }
  return fallback ? GetBrowserCX() : Registry();
}

Registry GetCurrentCX(CurrentDomain which) { return GetCurrentCX(which, true); }

bool PersistCurrentCX(CurrentDomain which, const AnsiStr& href, const AnsiStr& user) {
  if (href.GetLen() == 0 || user.GetLen() == 0) return false;
  AnsiStr relative = MakeDomainKey(href);
  relative += '\\';
  relative += MakeObjectKey(user);
  const Registry client = ClientKey();
  if (!client.IsKey(relative)) return false;
  return client.Write(NoSub(), AnsiStr(CurrentValueName(which)), relative);
}

HRESULT NukeAllContexts(const AnsiStr& question) {
  QivGuiBase::Array<WsContext> all;
  WsContext::Collect(all);
  QivGuiBase::Array<WsContext> withRoots;
  QivGuiBase::Array<WsContext> withoutRoots;
  for (unsigned i = 0; i < all.GetCount(); ++i) {
    const WsContext& context = all[static_cast<int>(i)];
    const AnsiStr root = ReadText(context.GetKey(), "sync", "RootFolder");
    if (root.GetLen() != 0 && QivGuiBase::Directory(root).Exists()) {
      withRoots.Append(context);
    } else {
      withoutRoots.Append(context);
    }
  }

  if (withRoots.GetCount() != 0) {
    // Only an explicit OK removes anything: a box closed in any other way, or answered without
    // being shown outside an interactive session, keeps everything.
    const AnsiStr product(scope_dispname_full);
    QivGuiGui::MessBox box(product, question, QivGuiGui::OkCancel, QivGuiGui::StdIconWarning);
    if (box.Show(QivGuiGui::StdReply::Cancel) != QivGuiGui::StdReply::Ok) return HRESULT_FROM_WIN32(ERROR_CANCELLED);
  } else {
    Sleep(kNothingToAskMs);
  }

  QivGuiBase::Array<Remembered> roots;
  QivGuiBase::Array<Failure> failures;
  auto removeOne = [&](const WsContext& context, bool hasRoot) {
    HRESULT result = S_OK;
    AnsiStr error;
    RemoveCXDataDir("sync", context.GetDomainHref(), context.GetUserId(), &result, &error);
    if (result < 0) {
      failures.Append(Failure{context, error});
      return;
    }
    RemoveCXDataDir("move", context.GetDomainHref(), context.GetUserId());
    RemoveCXDataDir("ribbon", context.GetDomainHref(), context.GetUserId());
    if (hasRoot) {
      const AnsiStr root = ReadText(context.GetKey(), "sync", "RootFolder");
      const unsigned long long id =
          context.GetKey().Read(AnsiStr("sync"), AnsiStr("RootId"), 0ull, false);
      if (root.GetLen() != 0) roots.Append(Remembered{QivGuiBase::Directory(root), id});
    }
    context.GetKey().RemoveKey();
  };
  for (unsigned i = 0; i < withRoots.GetCount(); ++i) removeOne(withRoots[static_cast<int>(i)], true);
  for (unsigned i = 0; i < withoutRoots.GetCount(); ++i) removeOne(withoutRoots[static_cast<int>(i)], false);

  ScopedKeyTrusted().RemoveKey();
  ScopedKeyStrings().RemoveKey();
  ScopedKeySettings().RemoveKey();
  ScopedKeyConfig().RemoveKey();

  for (unsigned i = 0; i < roots.GetCount(); ++i) {
    const Remembered& root = roots[static_cast<int>(i)];
    if (!root.folder.Exists()) continue;
    if (!MayRemoveRoot(root.folder, root.rootId)) {
      TraceNuke(2, "root kept", root.folder.GetName());
      continue;
    }
    for (unsigned attempt = 0; attempt < kRootTries && root.folder.Exists(); ++attempt) {
      if (attempt != 0) Sleep(kRootPauseMs);
      root.folder.Remove(true, true);
    }
  }

  if (failures.GetCount() != 0) {
    AnsiStr text;
    for (unsigned i = 0; i < failures.GetCount(); ++i) {
      if (text.GetLen() > kFailureTextLimit) break;
      const Failure& failure = failures[static_cast<int>(i)];
      if (text.GetLen() != 0) text += "\n\n";
      text += Shown(failure.context.GetLabel(true));
      text += ":\n\n";
      text += Shown(failure.error);
    }
    const AnsiStr product(scope_dispname_full);
    QivGuiGui::MessBox box(product, product, text, QivGuiGui::Ok, QivGuiGui::StdIconError);
    box.Show(QivGuiGui::StdReply::Ok);
  }
  return S_OK;
}

uint32_t PurgeEmptyDomains() {
  void* mutex = QivGuiBase::CreateMutexA(false, "UpdateContextList");
  if (mutex != nullptr) QivGuiBase::WaitForMutex(mutex, INFINITE);
  const Registry client = ClientKey();
  QivGuiBase::Array<AnsiStr> names;
  const unsigned count = client.GetKeyCount();
  for (unsigned i = 0; i < count; ++i) names.Append(client.GetKey(i));
  uint32_t removed = 0;
  for (unsigned i = 0; i < names.GetCount(); ++i) {
    Registry domain = client;
    domain.Append(names[static_cast<int>(i)]);
    const AnsiStr href = domain.Read(NoSub(), AnsiStr("DomainHref"), AnsiStr());
    if (href.GetLen() == 0 || domain.GetKeyCount() != 0) continue;
    if (domain.RemoveKey()) {
      TraceNuke(1, "no contexts", href);
      ++removed;
    } else {
      AnsiStr line = "|NUKE|no contexts|";
      line += domain.GetPath();
      line += '|';
      QivGuiTrace::TraceLastError(0x1000, 4, __FILE__, __LINE__, line.GetStr());
    }
  }
  if (mutex != nullptr) {
    QivGuiBase::DropMutex(mutex);
    QivGuiBase::CloseMutex(mutex);
  }
  return removed;
}

}  // namespace KroBase
