/*
 * Ties a local document to the registry record the desktop client left for it, and loads address,
 * context and lock data from that record into the ribbon object. A file's active-documents entry
 * is tried first and the per-object keys of viewed documents are searched only without one. The
 * selection leaves entryKey or viewKey behind, and the two doc-properties methods work on
 * whichever is set, so a document must be selected before they are called. Registration goes the
 * other way and writes a new entry under a mutex shared between processes.
 */
#include "clients/office/ribbon/activedocs.h"

#include "clients/base/documents/docentry.h"
#include "clients/base/documents/iooperation.h"
#include "clients/base/documents/objectref.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/system/processutil.h"
#include "qiv/gui/base/values/uri.h"

namespace OxAddIn {

namespace {

// Passed as the subkey, it makes Read and Write use a named value of the key itself; the
// two-argument Read takes the unnamed value of a subkey instead.
const AnsiStr& ActiveNoSub() { return AnsiStr::GetEmpty(); }

// The lock period the add-in gives a document a tool opened, in seconds.
constexpr uint32_t kToolLockSeconds = 10;

// The mutex under which every client process creates and registers active-documents entries.
constexpr const char* kDocRegisterMutexName = "CommonPluginMutexDocRegister";

// Both separators count and the last one wins: "C:\docs/Offer.docx" gives "Offer.docx", a path
// without any is returned whole, and one ending in a separator gives an empty name.
AnsiStr LastPathPart(const AnsiStr& path) {
  const char* text = path.GetStr();
  const char* cut = nullptr;
  for (const char* p = text; *p != 0; ++p)
    if (*p == '/' || *p == '\\') cut = p;
  return cut == nullptr ? path : AnsiStr(cut + 1);
}

}  // namespace

bool IsDocEntryFile(const QivGuiBase::Registry& key, bool view, const QivGuiBase::File& file) {
  const AnsiStr named = CX::GetViewedFile(key, view);
  if (named.GetLen() == 0) return false;
  return QivGuiBase::DirectoryEntry::IsEqual(QivGuiBase::File(named), file);
}

AnsiStr ReadObjectUri(const QivGuiBase::Registry& key, bool view) {
  return key.Read(ActiveNoSub(), AnsiStr(view ? "[vieweduri]" : "[tooleduri]"), AnsiStr());
}

// A missing value reads as 0, which NeedsDocPropertiesUpdate takes as not yet updated.
int32_t ReadObjectState(const QivGuiBase::Registry& key, bool view) {
  return static_cast<int32_t>(key.Read(ActiveNoSub(), AnsiStr(view ? "[viewstate]" : "[toolstate]"), 0u, false));
}

// Walks domain, user, "objs" and object keys and stops at the first match, so the outputs come
// from the ancestors of the returned key. Domains without an href and users without an id are
// skipped with everything below them.
AnsiStr FindViewedObjectKey(bool view, const QivGuiBase::File& file, AnsiStr& domainHref, AnsiStr& userId) {
  const QivGuiBase::Registry client(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName());
  const unsigned domains = client.GetKeyCount();
  for (unsigned d = 0; d < domains; ++d) {
    const AnsiStr domainName = client.GetKey(d);
    if (domainName.GetLen() == 0 || domainName.GetStr()[0] != '[') continue;
    // Append changes the key in place, so each level works on a copy and the parent stays usable
    // for the enumeration.
    QivGuiBase::Registry domainKey = client;
    domainKey.Append(domainName);
    const AnsiStr href = domainKey.Read(ActiveNoSub(), AnsiStr("DomainHref"), AnsiStr());
    if (href.GetLen() == 0) continue;
    const unsigned users = domainKey.GetKeyCount();
    for (unsigned u = 0; u < users; ++u) {
      QivGuiBase::Registry userKey = domainKey;
      userKey.Append(domainKey.GetKey(u));
      const AnsiStr user = userKey.Read(ActiveNoSub(), AnsiStr("UserId"), AnsiStr());
      if (user.GetLen() == 0) continue;
      QivGuiBase::Registry objects = userKey;
      objects.Append("objs");
      const unsigned count = objects.GetKeyCount();
      for (unsigned o = 0; o < count; ++o) {
        QivGuiBase::Registry objectKey = objects;
        objectKey.Append(objects.GetKey(o));
        if (!IsDocEntryFile(objectKey, view, file)) continue;
        domainHref = href;
        userId = user;
        return objectKey.GetPath();
      }
    }
  }
  // Without a match the outputs are emptied, so nothing the caller had in them passes for a
  // result.
  domainHref = AnsiStr();
  userId = AnsiStr();
  return AnsiStr();
}

KroBase::WsContext CustomUI::SelectDocumentFile(const std::vector<int64_t>& typeIds, const std::vector<int64_t>& posIds,
                                                const AnsiStr& path, const AnsiStr& ext, bool typeIndependent) {
  name = WideStr(LastPathPart(path));
  file = path;
  extension = ext;
  fileEntry = QivGuiBase::File(path);
  // Must come before the reads below: the entry branch sets no viewKey and the view branch no
  // lockToken, so those of the previous document would otherwise stay.
  ClearDocumentState();
  AnsiStr domain;
  AnsiStr user;
  entryKey = CX::RegFindOwnerKeyOfFile(path);
  if (entryKey.GetPath().GetLen() != 0) {
    url = entryKey.Read(AnsiStr("Url"), AnsiStr());
    lockToken = entryKey.Read(AnsiStr("LockToken"), AnsiStr());
    serverModifiedAt = entryKey.Read(AnsiStr("ServerModifiedAt"), AnsiStr());
    user = entryKey.Read(AnsiStr("UserId"), AnsiStr());
    const QivGuiBase::UriReference address(url);
    domain = KroBase::DomainHrefFromUri(address);
    wsid = KroBase::WsidFromUri(address);
  } else {
    viewKey = FindViewedObjectKey(true, fileEntry, domain, user);
    if (viewKey.GetLen() != 0) {
      const QivGuiBase::Registry key(viewKey);
      url = ReadObjectUri(key, true);
      wsid = key.Read(ActiveNoSub(), AnsiStr("wsid"), AnsiStr());
    }
  }
  return SetToplevelContext(typeIds, posIds, domain, user, typeIndependent);
}

// Looks nothing up in the registry. The name is the last part of the address's path, or the whole
// text if it has no path.
KroBase::WsContext CustomUI::SelectDocumentAddress(const std::vector<int64_t>& typeIds,
                                                   const std::vector<int64_t>& posIds,
                                                   const AnsiStr& text, const AnsiStr& ext, bool typeIndependent) {
  const AnsiStr path = QivGuiBase::UriReference(text).GetPath();
  name = WideStr(path.GetLen() != 0 ? LastPathPart(path) : text);
  file = text;
  extension = ext;
  fileEntry = QivGuiBase::File();
  ClearDocumentState();
  return SetToplevelContext(typeIds, posIds, AnsiStr(), AnsiStr(), typeIndependent);
}

bool CustomUI::NeedsDocPropertiesUpdate(bool& hasEntry) const {
  if (entryKey.GetPath().GetLen() != 0) {
    hasEntry = true;
    // -1 stands for a value never written, so a stored count of 0 already means updated.
    return entryKey.Read(ActiveNoSub(), AnsiStr("UpdatedDocProperties"), -1, false) == -1;
  }
  hasEntry = false;
  return viewKey.GetLen() != 0 && ReadObjectState(QivGuiBase::Registry(viewKey), true) < 1;
}

void CustomUI::MarkDocPropertiesUpdated(int32_t count) const {
  if (entryKey.GetPath().GetLen() != 0) {
    entryKey.Write(ActiveNoSub(), AnsiStr("UpdatedDocProperties"), QivGuiBase::FmtArgs("%d", count));
  } else if (viewKey.GetLen() != 0) {
    // The per-object key keeps only a flag: any count is stored as 1, enough to fail the "< 1"
    // test.
    QivGuiBase::Registry(viewKey).Write(ActiveNoSub(), AnsiStr("[viewstate]"), 1u, false);
  }
}

void RegisterToolTracking(CustomUI& ribbon, const QivGuiBase::File& document, const AnsiStr& address,
                          const AnsiStr& lockToken, const AnsiStr& serverModifiedAt) {
  void* mutex = QivGuiBase::CreateMutexA(false, kDocRegisterMutexName);
  // A holder that ended without letting go leaves the mutex abandoned, which counts as taken here.
  const bool held = mutex != nullptr && QivGuiBase::WaitForMutex(mutex, INFINITE);
  CX::WsidReference reference(false, address, ribbon.externalContext.GetUserId());
  CX::DocEntry entry(AnsiStr(), reference);
  entry.file = document.GetName();
  entry.RegisterActiveDocument();
  // Lock, download and tracking data go below the entry, so they are written only once
  // registration has given it a key name.
  if (entry.keyName.GetLen() != 0) {
    entry.RegisterLock(lockToken, kToolLockSeconds);
    entry.RegisterDownload(serverModifiedAt, true);
    CX::IOOperation(AnsiStr("tooltracking"), entry.keyName, entry.objectKey).Start();
  }
  // Dropped only if the wait took it, and only after the whole entry is written; the handle is
  // closed in either case.
  if (held) QivGuiBase::DropMutex(mutex);
  if (mutex != nullptr) QivGuiBase::CloseMutex(mutex);
}

}  // namespace OxAddIn
