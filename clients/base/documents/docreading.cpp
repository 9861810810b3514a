// Reading registration, the markers of object keys and the bulletin data: see docentry.h.
//
// A document opened for reading gets no active-documents key. Its object key carries the markers
// "[viewedfile]", "[viewstate]" (REG_DWORD), "[vieweduri]" and "[viewhost]" (REG_QWORD; the client
// that shows it), or the tool's "[tooledfile]", "[toolstate]" and "[tooleduri]"; documents without
// an object key use an older "read" key below the user context's key.
#include <cstring>

#include "clients/common/ownership/ownerkey.h"
#include "clients/kro/base/KroBase.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/base/documents/docentry.h"
#include "clients/base/documents/docpeers.h"
#include "clients/base/documents/iooperand.h"
#include "clients/base/documents/predicates.h"
#include "clients/common/texts/uitexts.h"
#include "qiv/gui/gui/native/natselect.h"

namespace CX {
namespace {

const AnsiStr kHere;

const char* FileMarker(bool view) { return view ? "[viewedfile]" : "[tooledfile]"; }
const char* StateMarker(bool view) { return view ? "[viewstate]" : "[toolstate]"; }
const char* UriMarker(bool view) { return view ? "[vieweduri]" : "[tooleduri]"; }
constexpr const char* kHostMarker = "[viewhost]";

// Appends each part of text between the separators, after a "-". The parts are object
// denotations, which hold no backslash.
void AppendParts(AnsiStr& name, const AnsiStr& text, const char* separators) {
  const char* p = text.GetStr();
  while (*p != 0) {
    const char* end = p;
    while (*end != 0 && std::strchr(separators, *end) == nullptr) ++end;
    if (end > p) {
      if (name.GetLen() > 0) name += '-';
      name += AnsiStr(p, static_cast<unsigned>(end - p));
    }
    p = *end != 0 ? end + 1 : end;
  }
}

AnsiStr ReadKeyName(const AnsiStr& url) {
  const QivGuiBase::UriReference uri(url);
  datetime stamp{};
  AnsiStr content;
  const AnsiStr head = KroBase::WsidHeadFromUri(uri, &stamp, &content, '$', nullptr);
  if (head.GetLen() == 0) return AnsiStr();
  AnsiStr name;
  const unsigned dot = head.Find('.');
  if (dot < head.GetLen()) AppendParts(name, head.GetTail(dot + 1), ".");
  if (QivGuiBase::IsValidDateTime(stamp))
    name += QivGuiBase::FmtArgs("-%d-%d-%d-%d-%d-%d", stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute,
                                stamp.second);
  AppendParts(name, content, "$.:@");
  return name;
}

}  // namespace

Registry MakeReadKey(const DocEntry& entry, const AnsiStr& domainHrefOfUser, const AnsiStr& user, const char* kind) {
  const AnsiStr name = ReadKeyName(entry.url);
  if (name.GetLen() == 0) return Registry();
  Registry key = KroBase::GetCXRegistry(domainHrefOfUser, user);
  if (key.GetPath().GetLen() == 0) return Registry();
  key.Append(AnsiStr(kind));
  key.Append(name);
  return key;
}

AnsiStr GetViewedFile(const Registry& objectKey, bool view) {
  return objectKey.Read(kHere, AnsiStr(FileMarker(view)), AnsiStr());
}
bool RemoveFileMarker(const Registry& objectKey, bool view) { return objectKey.Delete(kHere, AnsiStr(FileMarker(view))); }
bool RemoveStateMarker(const Registry& objectKey, bool view) {
  return objectKey.Delete(kHere, AnsiStr(StateMarker(view)));
}
bool SetFileMarker(const Registry& objectKey, bool view, const AnsiStr& path) {
  return objectKey.Write(kHere, AnsiStr(FileMarker(view)), path);
}
bool SetStateMarker(const Registry& objectKey, bool view, uint32_t state) {
  return objectKey.Write(kHere, AnsiStr(StateMarker(view)), static_cast<unsigned>(state), true);
}

bool DocEntry::RegisterRead(const AnsiStr& domainHrefOfUser, const AnsiStr& user) {
  ResolveTypeTexts();
  PersistBulletinData();
  if (objectKey.GetLen() > 0 && file.GetLen() > 0) {
    const Registry key(objectKey);
    SetStateMarker(key, true, 0xFFFFFFFFu);
    SetFileMarker(key, true, file);
    key.Write(kHere, AnsiStr(UriMarker(true)), url);
    if (!isMailMerge)
      key.Write(kHere, AnsiStr(kHostMarker), static_cast<unsigned long long>(GetCurrentProcessId()), true);
    return true;
  }
  const Registry readKey = MakeReadKey(*this, domainHrefOfUser, user, "read");
  if (readKey.GetPath().GetLen() == 0) return false;
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |>>>>[%s]>>>>[%s]", readKey.GetPath().GetStr(),
                                        objectKey.GetStr()));
  return readKey.CreateKey();
}

bool DocEntry::UnregisterRead(const AnsiStr& domainHrefOfUser, const AnsiStr& user, bool markersOnly) {
  if (objectKey.GetLen() > 0 && markersOnly) {
    const Registry key(objectKey);
    RemoveStateMarker(key, true);
    RemoveFileMarker(key, true);
    key.Delete(kHere, AnsiStr(UriMarker(true)));
    key.Delete(kHere, AnsiStr(kHostMarker));
    return true;
  }
  const Registry readKey = MakeReadKey(*this, domainHrefOfUser, user, "read");
  if (readKey.GetPath().GetLen() == 0 || !readKey.IsKey()) return true;
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |<<<<[%s]<<<<[%s]", readKey.GetPath().GetStr(),
                                        objectKey.GetStr()));
  readKey.RemoveKey();
  return false;
}

bool DocEntry::IsReading(const AnsiStr& domainHrefOfUser, const AnsiStr& user, bool& running, bool& tracked) {
  running = false;
  tracked = false;
  if (objectKey.GetLen() > 0) {
    const Registry key(objectKey);
    const AnsiStr viewed = GetViewedFile(key, true);
    if (key.IsValueName(AnsiStr(kHostMarker)) && viewed.GetLen() > 0) {
      const uint64_t host = key.Read(kHere, AnsiStr(kHostMarker), 0ull, true);
      const uint64_t self = GetCurrentProcessId();
      Registry tracking(key);
      tracking.Append(AnsiStr("viewtracking"));
      if (QivGuiGui::NatValidate(tracking)) {
        running = true;
        if (host == self) {
          tracked = true;
          Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |Running tracked:  [%s]", viewed.GetStr()));
        } else {
          Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |Running orphaned: [%s]", viewed.GetStr()));
          key.Write(kHere, AnsiStr(kHostMarker), static_cast<unsigned long long>(self), true);
        }
        if (file.GetLen() > 0 && !file.IsEqual(viewed))
          Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |Existing file ??? [%s]", file.GetStr()));
        file = viewed;
        return true;
      }
      if (host == self) {
        Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |Starting: [%s]", viewed.GetStr()));
        return true;
      }
      Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |Orphaned: [%s]", viewed.GetStr()));
      // Any program of the user can write the marker: a file outside the client's own folders is
      // only forgotten, never removed.
      if (CXCommon::IsRemovablePath(viewed)) CXCommon::RemoveFileOrDefer(QivGuiBase::File(viewed));
      UnregisterRead(domainHrefOfUser, user, true);
      return false;
    }
  }
  const Registry readKey = MakeReadKey(*this, domainHrefOfUser, user, "read");
  if (readKey.GetPath().GetLen() == 0 || !readKey.IsKey()) return false;
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |====[%s]====[%s]", readKey.GetPath().GetStr(),
                                        objectKey.GetStr()));
  return true;
}

void DocEntry::ResolveTypeTexts() {
  if (bulletinApp.GetLen() == 0 && (extension.GetLen() > 0 || projectFile.GetLen() > 0)) {
    AnsiStr type(".");
    const unsigned dot = projectFile.FindLast('.');
    if (projectFile.GetLen() > 0 && dot < projectFile.GetLen() && dot + 1 < projectFile.GetLen())
      type += projectFile.GetTail(dot + 1);
    else
      type += extension;
    bulletinIcon = KroBase::TypeGetDocIconLocation(type);
    bulletinDoc = KroBase::TypeGetDocDisplayname(type);
    bulletinApp = KroBase::TypeGetAppDisplayname(type);
  }
  const AnsiStr thirdParty = GetText(235, AnsiStr("Third-party application"));
  if (bulletinDoc.GetLen() == 0) bulletinDoc = thirdParty;
  if (bulletinApp.GetLen() == 0) bulletinApp = thirdParty;
}

void DocEntry::PersistBulletinData() {
  const Registry key(objectKey);
  RegisterOperand(key, wsid, GetDisplayName(), bulletinIcon, bulletinDoc, bulletinApp);
  EncryptionPredicates(encrypted, encryptedV2).Register(key);
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |>>>> [%s][%s]", keyName.GetStr(), objectKey.GetStr()));
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |icon [%s]", bulletinIcon.GetStr()));
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |doc  [%s]", bulletinDoc.GetStr()));
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |app  [%s]", bulletinApp.GetStr()));
}

void DocEntry::ShowBulletin(const AnsiStr& text) {
  ResolveTypeTexts();
  const ObjPredicateUpdate predicates = EncryptionPredicates(encrypted, encryptedV2);
  GetDocumentPeers().DeclareBulletin(bulletin.id, GetDisplayName(), bulletinDoc, bulletin.wsid, predicates.mask,
                                     predicates.values, bulletinIcon, text);
}

void ListOperands(std::vector<std::unique_ptr<IOOperand>>& list, const Registry& userKey, bool view) {
  list.clear();
  Registry objects(userKey);
  objects.Append(AnsiStr("objs"));
  for (unsigned i = 0;; ++i) {
    const AnsiStr name = objects.GetKey(i);
    if (name.GetLen() == 0) break;
    Registry key(objects);
    key.Append(name);
    const AnsiStr viewed = GetViewedFile(key, view);
    if (viewed.GetLen() == 0) continue;
    list.push_back(std::make_unique<IOOperand>(key, viewed, key.Read(kHere, AnsiStr(UriMarker(view)), AnsiStr())));
  }
}

}  // namespace CX
