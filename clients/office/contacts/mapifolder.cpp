#include "clients/office/contacts/mapifolder.h"

#include <new>
#include <string>

#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/kro/base/values/wdic.h"
#include "clients/office/calls/oxtrace.h"
#include "plat/variant.h"
#include "qiv/etc/tp/source/tpunique/uniquenames.h"
#include "qiv/gui/base/strings/format.h"

namespace OxAddIn {

namespace {

void FolderWarn(const AnsiStr& text) { OxTraceFailure(text); }

IDispatch* FolderCollection(IDispatch* folder, DISPID id) {
  VARIANT result;
  VariantInit(&result);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  const HRESULT hr =
      folder->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
  if (SUCCEEDED(hr) && result.vt == VT_DISPATCH && result.pdispVal != nullptr) return result.pdispVal;
  VariantClear(&result);
  return nullptr;
}

// The compact JSON of a dictionary; false with the writer's text.
bool FolderJson(AnsiStr& error, const KVMap& dic, AnsiStr& json) {
  AnsiStr reason;
  if (QivGuiBase::Val2JSON(Val(dic), json, reason, true)) return true;
  error = reason.IsValid() ? reason : AnsiStr("the dictionary has no JSON form");
  return false;
}

bool FolderMakeDirectory(AnsiStr& error, const Directory& dir) {
  if (dir.ExistsAsDirectory() || dir.Create(true, false)) return true;
  KroBase::HrFromSystem(error);
  if (!error.IsValid()) error = AnsiStr("the directory cannot be made");
  return false;
}

AnsiStr FolderPathOf(const Directory& dir, const AnsiStr& name) { return dir.GetName() + "\\" + name; }

}  // namespace

// ---- the node ----

MapiFolder& MapiFolder::operator=(const MapiFolder& other) {
  if (this == &other) return *this;
  Disconnect(false);
  parent = other.parent;
  identity = other.identity;
  name = other.name;
  ds = other.ds;
  dc = other.dc;
  uc = other.uc;
  us = other.us;
  folderSink = other.folderSink;
  folderListSink = other.folderListSink;
  itemListSink = other.itemListSink;
  if (folderSink != nullptr) folderSink->AddRef();
  if (folderListSink != nullptr) folderListSink->AddRef();
  if (itemListSink != nullptr) itemListSink->AddRef();
  collisionIdentities = other.collisionIdentities;
  fromLength = other.fromLength;
  checkCount = other.checkCount;
  // A pending collision check survives the table's growth.
  raceCheckRequired = other.raceCheckRequired;
  return *this;
}

MapiFolder::~MapiFolder() { Disconnect(false); }

MapiFolder& MapiFolder::Initialize(bool parentNode, const Directory& dsDir, const Directory& dcDir,
                                   const Directory& ucDir, const Directory& usDir) {
  parent = parentNode;
  identity.Clear();
  name = dsDir.GetTail();
  ds = dsDir;
  dc = dcDir;
  uc = ucDir;
  us = usDir;
  return *this;
}

HRESULT MapiFolder::Disconnect(bool unadvise) {
  FolderSink* folder = folderSink;
  ListSink* items = itemListSink;
  ListSink* folders = folderListSink;
  folderSink = nullptr;
  itemListSink = nullptr;
  folderListSink = nullptr;
  HRESULT folderResult = S_FALSE, itemsResult = S_FALSE, foldersResult = S_FALSE;
  if (folder != nullptr) {
    if (unadvise) folderResult = folder->Disconnect();
    folder->Release();
  }
  if (items != nullptr) {
    if (unadvise) itemsResult = items->Disconnect();
    items->Release();
  }
  if (folders != nullptr) {
    if (unadvise) foldersResult = folders->Disconnect();
    folders->Release();
  }
  if (FAILED(folderResult)) return folderResult;
  if (FAILED(foldersResult)) return foldersResult;
  return itemsResult;
}

HRESULT MapiFolder::Connect(HWND window, IDispatch* folder, const AnsiStr& trashStoreId, const AnsiStr& trashEntryId) {
  HRESULT hr = Disconnect(true);
  if (folder == nullptr) return hr;
  identity.Initialize(folder);
  folderSink = new (std::nothrow) FolderSink(window, parent, trashStoreId, trashEntryId);
  if (folderSink == nullptr) return E_OUTOFMEMORY;
  hr = folderSink->Connect(folder);
  folderListSink = new (std::nothrow) ListSink("SYMA", window, false, true);
  if (folderListSink == nullptr) return E_OUTOFMEMORY;
  IDispatch* folders = FolderCollection(folder, 0x2103);
  hr = folderListSink->Connect(folders);
  if (folders != nullptr) folders->Release();
  itemListSink = new (std::nothrow) ListSink("SYMA", window, true, true);
  if (itemListSink == nullptr) return E_OUTOFMEMORY;
  IDispatch* items = FolderCollection(folder, 0x3100);
  hr = itemListSink->Connect(items);
  if (items != nullptr) items->Release();
  return hr;
}

bool MapiFolder::TakeEvents(ListArrivals& arrivals, ListRemovals& removals, bool& folderListChanged) {
  bool any = folderSink != nullptr && folderSink->TakeRemovals(removals.trashed, removals.deleted);
  if (folderListSink != nullptr)
    any = folderListSink->TakeArrivals(arrivals.folders) || any;
  else
    arrivals.folders.clear();
  if (itemListSink != nullptr)
    any = itemListSink->TakeArrivals(arrivals.leaves) || any;
  else
    arrivals.leaves.clear();
  folderListChanged = folderListSink != nullptr && folderListSink->SawChanges();
  return any || folderListChanged;
}

// ---- state files ----

File MapiFolder::KeepText(AnsiStr& error, const File& file, const AnsiStr& text) {
  if (!file.GetName().IsValid()) {
    error = AnsiStr("no file to write");
    return File();
  }
  if (KroBase::StrPersist(error, text, file)) return file;
  if (!error.IsValid()) error = AnsiStr("the file cannot be written");
  FolderWarn(QivGuiBase::FmtArgs("|MAPI|keeptext|%s|%s|", error.GetStr(), file.GetName().GetStr()));
  return File();
}

File MapiFolder::KeepDic(AnsiStr& error, const Directory& dir, const AnsiStr& fileName, const KVMap& dic) {
  if (!dic.IsValid()) return File();
  AnsiStr json;
  if (!FolderJson(error, dic, json)) {
    FolderWarn(QivGuiBase::FmtArgs("|MAPI|keep dic|%s|%s|", error.GetStr(), fileName.GetStr()));
    return File();
  }
  if (!FolderMakeDirectory(error, dir)) {
    FolderWarn(QivGuiBase::FmtArgs("|MAPI|keep dic|%s|%s|", error.GetStr(), dir.GetName().GetStr()));
    return File();
  }
  return KeepText(error, File(dir, fileName), json);
}

File MapiFolder::KeepNew(AnsiStr& error, const Directory& dir, const AnsiStr& fileName, const AnsiStr& extension,
                         const KVMap& dic) {
  if (!dic.IsValid()) return File();
  AnsiStr json;
  if (!FolderJson(error, dic, json)) {
    FolderWarn(QivGuiBase::FmtArgs("|MAPI|keep new|%s|", error.GetStr()));
    return File();
  }
  if (!FolderMakeDirectory(error, dir)) {
    FolderWarn(QivGuiBase::FmtArgs("|MAPI|keep new|%s|%s|", error.GetStr(), dir.GetName().GetStr()));
    return File();
  }
  const File target = QivTP::CreateUniqueFileIn(dir, fileName, fileName + extension);
  if (!target.GetName().IsValid()) {
    KroBase::HrFromSystem(error);
    if (!error.IsValid()) error = AnsiStr("no free file name");
    FolderWarn(QivGuiBase::FmtArgs("|MAPI|keep new|%s|%s|", error.GetStr(), dir.GetName().GetStr()));
    return File();
  }
  return KeepText(error, target, json);
}

File MapiFolder::KeepFile(AnsiStr& error, const Directory& dir, const AnsiStr& fileName, const File& source) {
  const File target(dir, fileName);
  if (!FolderMakeDirectory(error, dir) || !target.GetName().IsValid() || !source.Move(target, false)) {
    if (!error.IsValid()) KroBase::HrFromSystem(error);
    if (!error.IsValid()) error = AnsiStr("the file cannot be moved");
    FolderWarn(QivGuiBase::FmtArgs("|MAPI|keepfile|%s|%s|%s|", fileName.GetStr(), error.GetStr(), dir.GetName().GetStr()));
    return File();
  }
  return target;
}

File ReadStateDic(AnsiStr& error, const Directory& dir, const AnsiStr& name, KVMap& dic, bool mustExist) {
  const KroBase::StrSource source(dir, name.GetStr(), mustExist);
  const File file(dir, name);
  if (!mustExist && !source.error.IsValid() && !source.text.IsValid()) {
    error = AnsiStr();
    dic.Clear();
    return file;
  }
  const KroBase::ValSource parsed(source);
  if (parsed.error.IsValid()) {
    error = parsed.error;
  } else if (parsed.value.GetType() == QivGuiBase::VAL_DIC) {
    error = AnsiStr();
    dic = parsed.value.GetDic();
    return file;
  } else {
    error = QivGuiBase::FmtArgs("[%s] seen, [%s] expected", AnsiStr(QivGuiBase::ValType2Str(parsed.value.GetType())).GetStr(),
                                "VAL_DIC");
  }
  error = error + " [" + FolderPathOf(dir, name) + "]";
  return File();
}

AnsiStr GetMetaStr(AnsiStr& error, const KVMap& dic, const char* key) {
  const Val* value = dic.GetPtr(AnsiStr(key));
  if (value == nullptr) {
    error = QivGuiBase::FmtArgs("missing %s", key);
    return AnsiStr();
  }
  if (value->GetType() != QivGuiBase::VAL_STR) {
    error = QivGuiBase::FmtArgs("%s %s, should be %s", AnsiStr(QivGuiBase::ValType2Str(value->GetType())).GetStr(), key,
                                "VAL_STR");
    return AnsiStr();
  }
  AnsiStr text = value->GetStr();
  if (!text.IsValid()) error = QivGuiBase::FmtArgs("empty %s", key);
  return text;
}

AnsiStr MakeStateKey(const AnsiStr& name) {
  const char* text = name.GetStr();
  const unsigned length = name.GetLen();
  std::string key;
  unsigned start = 0;
  bool first = true;
  for (unsigned i = 0; i <= length; ++i) {
    if (i < length && text[i] != '$') continue;
    const AnsiStr piece = KroBase::MakeObjectKey(AnsiStr(std::string(text + start, i - start).c_str()));
    if (first) {
      key += piece.GetStr();
    } else {
      key += '[';
      key += piece.GetStr();
      key += ']';
    }
    first = false;
    start = i + 1;
  }
  return key.empty() ? AnsiStr("#") : AnsiStr(key.c_str());
}

bool IsFolderStateFor(const Directory& dir, const AnsiStr& name, const AnsiStr& entryId, const AnsiStr& storeId,
                      AnsiStr& wsid) {
  AnsiStr error;
  KVMap dic;
  wsid = AnsiStr();
  if (!ReadStateDic(error, dir, name, dic, true).GetName().IsValid()) return false;
  const Val* entry = dic.GetPtr(AnsiStr("entryId"));
  const Val* store = dic.GetPtr(AnsiStr("storeId"));
  if (entry == nullptr || store == nullptr || entry->GetType() != QivGuiBase::VAL_STR ||
      store->GetType() != QivGuiBase::VAL_STR || entry->GetStr() != entryId || store->GetStr() != storeId)
    return false;
  const Val* found = dic.GetPtr(AnsiStr("wsid"));
  if (found != nullptr && found->GetType() == QivGuiBase::VAL_STR) wsid = found->GetStr();
  return true;
}

}  // namespace OxAddIn
