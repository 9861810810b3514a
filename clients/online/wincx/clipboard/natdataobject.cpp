#include "clients/online/wincx/clipboard/natdataobject.h"

#include <cstring>
#include <string>

#include "clients/kro/base/files/tempfiles.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/base/cxhelpers.h"
#include "clients/online/wincx/server/cliploaders.h"
#include "plat/clipboard.h"
#include "plat/file.h"
#include "plat/msgqueue.h"
#include "plat/shlwapi.h"
#include "plat/storage.h"
#include "plat/thread.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/oss/xmlreader/QivOssXml.h"

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

std::u16string NatDataWide(const AnsiStr& text) {
  const QivGuiBase::WideStr wide(text);
  return std::u16string(wide.GetStr(), wide.GetLen());
}

HGLOBAL NatDataBlock(const void* bytes, size_t size, size_t terminator) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE | GMEM_ZEROINIT, size + terminator);
  if (block == nullptr) return nullptr;
  void* at = GlobalLock(block);
  if (at == nullptr) {
    GlobalFree(block);
    return nullptr;
  }
  if (size > 0) std::memcpy(at, bytes, size);
  GlobalUnlock(block);
  return block;
}

UINT NatDataFormat(const char* name) { return RegisterClipboardFormatA(name); }

// The shell asks a data object by this identifier as well, and takes the IDataObject for it.
// {000E010E-0000-0000-C000-000000000046}
constexpr IID kNatDataObjectAlias = {0x000E010Eu, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Waits for the request by dispatching the thread's messages; false after WM_QUIT (posted again for
// the outer loop, which must still end).
template <class Loader>
bool NatDataWait(Loader* loader) {
  while (loader->IsBusy()) {
    MSG msg;
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    if (got < 0) return false;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return true;
}

// The child element of the local name in the DAV: namespace, or in any namespace for the server's own.
QivOssXml::CXmlNode* NatDataChild(QivOssXml::CXmlNode* parent, const char* name, const char* ns) {
  if (parent == nullptr) return nullptr;
  QivOssXml::CXmlNode* child = nullptr;
  if (parent->GetChildElement(name, ns, &child) != S_OK) return nullptr;
  return child;
}

AnsiStr NatDataText(QivOssXml::CXmlNode* node) {
  AnsiStr text;
  if (node != nullptr) node->GetText(text);
  return text;
}

struct NatDataHold {
  QivOssXml::CXmlNode* node;
  ~NatDataHold() {
    if (node != nullptr) node->Release();
  }
};

FILETIME NatDataFileTime(uint64_t hundreds) {
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(hundreds & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(hundreds >> 32);
  return time;
}

FILETIME NatDataIsoTime(const AnsiStr& text) {
  uint64_t nanoseconds = 0;
  if (QivGuiBase::ISOStr2TimeStamp(text.GetStr(), nanoseconds) != 0) return FILETIME{};
  return NatDataFileTime(nanoseconds / 100u);
}

FILETIME NatDataHttpTime(const AnsiStr& text) {
  ::datetime universal{};
  if (QivGuiBase::RFC1123Str2UniversalDateTime(text.GetStr(), universal) != 0) return FILETIME{};
  SYSTEMTIME system{};
  system.wYear = static_cast<WORD>(universal.year);
  system.wMonth = static_cast<WORD>(universal.month);
  system.wDay = static_cast<WORD>(universal.day);
  system.wHour = static_cast<WORD>(universal.hour);
  system.wMinute = static_cast<WORD>(universal.minute);
  system.wSecond = static_cast<WORD>(universal.second);
  FILETIME time{};
  if (!SystemTimeToFileTime(&system, &time)) return FILETIME{};
  return time;
}

}  // namespace

HRESULT RemoveOwnedFileAndKey(const AnsiStr& ownerKey, const AnsiStr& path, bool wholeTopFolder) {
  const CXCommon::FileOwnerKey owner(ownerKey);
  const HRESULT unregistered = CXCommon::FileOwnerKey::UpdateOwnership(false, owner, path, false);
  if (FAILED(unregistered)) return unregistered;
  AnsiStr target = path;
  if (wholeTopFolder) CXCommon::IsClientDataPath(target);
  if (CXCommon::FileOwnerKey::RemovePath(target)) return S_OK;
  const HRESULT failure = HRESULT_FROM_WIN32(GetLastError());
  CXCommon::FileOwnerKey::UpdateOwnership(true, owner, path, false);
  return failure;
}

void SetDescriptorName(FILEDESCRIPTORW& descriptor, const AnsiStr& name) {
  std::u16string wide = NatDataWide(name);
  if (wide.size() > 259) wide.resize(259);
  std::memset(descriptor.cFileName, 0, sizeof descriptor.cFileName);
  std::memcpy(descriptor.cFileName, wide.data(), wide.size() * sizeof(char16_t));
}

CNatDataObject::CNatDataObject(const AnsiStr& ownerKey, IUserContextMain* main, IHttpDAV* dav,
                               const KroBase::WsContext& workspace)
    : ownerKey_(ownerKey), main_(main), dav_(dav), workspace_(workspace) {}

CNatDataObject::~CNatDataObject() {
  if (site_ != nullptr) site_->Release();
  for (NatObjectEntry& entry : entries_)
    if (entry.contentFile.GetLen() > 0) RemoveOwnedFileAndKey(ownerKey_, entry.contentFile, true);
}

HRESULT CNatDataObject::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (riid == IID_IUnknown || riid == IID_IObjectWithSite)
    *object = static_cast<IObjectWithSite*>(this);
  else if (riid == IID_IDataObject || riid == kNatDataObjectAlias)
    *object = static_cast<IDataObject*>(this);
  else if (riid == IID_IDataObjectAsyncCapability)
    *object = static_cast<IDataObjectAsyncCapability*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG CNatDataObject::AddRef() { return static_cast<ULONG>(++refs_); }

ULONG CNatDataObject::Release() {
  const LONG left = --refs_;
  if (left == 0) {
    // References taken and dropped while it goes cannot destroy it twice.
    refs_ = 90;
    delete this;
  }
  return static_cast<ULONG>(left);
}

void CNatDataObject::Offer(UINT format, DWORD medium) {
  if (format == 0) return;
  FORMATETC etc{};
  etc.cfFormat = static_cast<CLIPFORMAT>(format);
  etc.ptd = nullptr;
  etc.dwAspect = DVASPECT_CONTENT;
  etc.lindex = -1;
  etc.tymed = medium;
  offered_[format] = etc;
}

void CNatDataObject::SetTypeData(const char* type, const AnsiStr& data) {
  const std::string name(type);
  if (name == "Text") {
    text_ = data;
    Offer(CF_TEXT, TYMED_HGLOBAL);
    Offer(CF_UNICODETEXT, TYMED_HGLOBAL);
  } else if (name == "RtfText") {
    rtf_ = data;
    Offer(NatDataFormat("Rich Text Format"), TYMED_HGLOBAL);
  } else if (name == "HtmlText") {
    html_ = data;
    Offer(NatDataFormat("HTML Format"), TYMED_HGLOBAL);
  } else if (name == "Objlist") {
    objlist_ = data;
    entries_.clear();
    const std::string list(data.GetStr(), data.GetLen());
    for (size_t at = 0; at <= list.size();) {
      const size_t end = std::min(list.find(';', at), list.size());
      if (end > at) {
        NatObjectEntry entry;
        entry.objectAddress = AnsiStr(list.data() + at, static_cast<unsigned>(end - at));
        entries_.push_back(entry);
      }
      at = end + 1;
    }
    Offer(GetClipboardFormat(kCfPreferredDropEffect), TYMED_HGLOBAL);
    Offer(NatDataFormat("FileGroupDescriptorW"), TYMED_HGLOBAL);
    Offer(NatDataFormat("FileContents"), TYMED_ISTREAM);
    Offer(GetClipboardFormat(kCfObjList), TYMED_HGLOBAL);
  } else if (name == "DomainHref") {
    domainHref_ = data;
    Offer(GetClipboardFormat(kCfDomainHref), TYMED_HGLOBAL);
  } else if (name == "UserId") {
    userId_ = data;
    Offer(GetClipboardFormat(kCfUserId), TYMED_HGLOBAL);
  }
}

HRESULT CNatDataObject::GetData(FORMATETC* format, STGMEDIUM* medium) {
  if (format == nullptr || medium == nullptr) return E_POINTER;
  *medium = STGMEDIUM{};
  AddRef();
  struct Hold {
    CNatDataObject* self;
    ~Hold() { self->Release(); }
  } hold{this};
  const UINT cf = format->cfFormat;
  const UINT logical = GetClipboardFormat(kCfLogicalPerformedDropEffect);
  const UINT performed = GetClipboardFormat(kCfPerformedDropEffect);
  if (offered_.find(cf) == offered_.end() && cf != logical && cf != performed) return DV_E_FORMATETC;
  const Monitoring::MonTransaction transaction(0, workspace_, nullptr);
  if (main_ == nullptr) return DV_E_FORMATETC;

  const bool descriptor = cf == NatDataFormat("FileGroupDescriptorW");
  const bool contents = cf == NatDataFormat("FileContents");
  if (flushing_ && (descriptor || contents)) return DV_E_FORMATETC;
  if (descriptor) return RenderDescriptor(transaction, medium);
  if (contents) return RenderContents(format->lindex, medium);
  if ((format->tymed & TYMED_HGLOBAL) == 0) return DV_E_TYMED;

  HGLOBAL block = nullptr;
  if (cf == GetClipboardFormat(kCfPreferredDropEffect) || cf == logical || cf == performed) {
    const DWORD value = cf == logical ? logicalPerformedDropEffect_ : cf == performed ? performedDropEffect_ : 1u;
    block = NatDataBlock(&value, sizeof value, 0);
    if (block == nullptr) return E_OUTOFMEMORY;
  } else {
    const AnsiStr* text = nullptr;
    if (cf == CF_TEXT) text = &text_;
    else if (cf == NatDataFormat("HTML Format")) text = &html_;
    else if (cf == NatDataFormat("Rich Text Format")) text = &rtf_;
    else if (cf == GetClipboardFormat(kCfObjList)) text = &objlist_;
    else if (cf == GetClipboardFormat(kCfDomainHref)) text = &domainHref_;
    else if (cf == GetClipboardFormat(kCfUserId)) text = &userId_;
    if (cf == CF_UNICODETEXT) {
      if (text_.GetLen() == 0) return DV_E_FORMATETC;
      const std::u16string wide = NatDataWide(text_);
      block = NatDataBlock(wide.data(), wide.size() * 2, 2);
    } else if (text != nullptr && text->GetLen() > 0) {
      block = NatDataBlock(text->GetStr(), text->GetLen(), 1);
    }
    if (block == nullptr) return DV_E_FORMATETC;
  }
  medium->tymed = TYMED_HGLOBAL;
  medium->hGlobal = block;
  return S_OK;
}

bool CNatDataObject::ReadProperties(const Monitoring::MonTransaction& transaction, NatObjectEntry& entry,
                                    bool namesOnly) {
  // The address is escaped: its "&", "]" or "?" would otherwise change what is asked.
  entry.propertyAddress = workspace_.GetDomainHref() + "webdav/[" + QivGuiBase::EscapeURL(entry.objectAddress) + "]";
  auto* propfind = new NatClipPropfind(namesOnly);
  propfind->WakeOnLeave(GetCurrentThreadId());
  const HRESULT started =
      dav_->PropFind(transaction, entry.propertyAddress, propfind->AsProvider(), propfind->AsProcessor(), true, false);
  bool finished = SUCCEEDED(started) && NatDataWait(propfind);
  if (finished && SUCCEEDED(propfind->GetResult()) && propfind->GetStatus() == 207 && propfind->GetBody().GetLen() > 0) {
    QivOssXml::CXmlDocument* document = nullptr;
    if (SUCCEEDED(QivOssXml::CXmlDocument::Create(QivOssXml::XmlLibParserDefault, QivOssXml::XmlLibEncodingUtf8,
                                                  &document))) {
      QivOssXml::CXmlNode* root = nullptr;
      if (SUCCEEDED(document->LoadFromStr(propfind->GetBody().GetStr(), QivOssXml::XmlLibEncodingUtf8)) &&
          SUCCEEDED(document->GetDocumentElement(&root)) && root != nullptr) {
        const NatDataHold top{root};
        const NatDataHold response{NatDataChild(root, "response", "DAV:")};
        const NatDataHold propstat{NatDataChild(response.node, "propstat", "DAV:")};
        const NatDataHold prop{NatDataChild(propstat.node, "prop", "DAV:")};
        if (prop.node != nullptr) {
          const NatDataHold name{NatDataChild(prop.node, "displayname", "DAV:")};
          const NatDataHold folder{NatDataChild(prop.node, "isfolder", "DAV:")};
          const NatDataHold banned{NatDataChild(prop.node, "QOZDESK_1_1_objprohibitdownload", kQrnDavNamespace)};
          const AnsiStr display = NatDataText(name.node);
          entry.fileName = display.GetLen() > 0 ? QivGuiBase::File::MakeName(display) : AnsiStr();
          entry.isFolder = NatDataText(folder.node).GetStr()[0] == '1';
          entry.downloadProhibited = NatDataText(banned.node).GetStr()[0] == '1';
          entry.propertiesRead = true;
          if (!entry.isFolder && !entry.downloadProhibited && !namesOnly) {
            const NatDataHold created{NatDataChild(prop.node, "creationdate", "DAV:")};
            const NatDataHold modified{NatDataChild(prop.node, "getlastmodified", "DAV:")};
            entry.creationTime = NatDataIsoTime(NatDataText(created.node));
            entry.lastWriteTime = NatDataHttpTime(NatDataText(modified.node));
          }
        }
      }
      document->Release();
    }
  }
  propfind->Unlink();
  return finished;
}

bool CNatDataObject::MakeContentFile(NatObjectEntry& entry) {
  if (entry.contentFile.GetLen() > 0) RemoveOwnedFileAndKey(ownerKey_, entry.contentFile, true);
  entry.contentFile = AnsiStr();
  AnsiStr path;
  if (FAILED(KroBase::CreateScratchFileUnique(path, AnsiStr("transfer"), AnsiStr("tmp"), true))) return false;
  const CXCommon::FileOwnerKey owner(ownerKey_);
  CXCommon::FileOwnerKey::UpdateOwnership(true, owner, path, false);
  entry.contentFile = path;
  return true;
}

void CNatDataObject::Download(const Monitoring::MonTransaction& transaction, NatObjectEntry& entry) {
  if (!MakeContentFile(entry)) return;
  const AnsiStr url = workspace_.GetDomainHref() + "qrndav/DAV?OBJ=" + QivGuiBase::EscapeURL(entry.objectAddress) +
                      "&NAME=" + QivGuiBase::EscapeURL(entry.fileName) + "&tz=0";
  auto* loader = new NatClipDataLoader(entry.contentFile, entry.objectAddress, main_, workspace_);
  loader->WakeOnLeave(GetCurrentThreadId());
  if (SUCCEEDED(dav_->Get(transaction, url, loader->AsProvider(), loader->AsProcessor(), true, false)) &&
      NatDataWait(loader) && SUCCEEDED(loader->GetResult())) {
    const QivGuiBase::File file(entry.contentFile);
    entry.size = static_cast<int64_t>(file.GetSize());
  }
  loader->Unlink();
}

HRESULT CNatDataObject::RenderDescriptor(const Monitoring::MonTransaction& transaction, STGMEDIUM* medium) {
  descriptorLinkMode_ = linkMode_;
  const bool links = descriptorLinkMode_;
  // Calls that arrive while a request is awaited work on the entries as they were: the rendering
  // works on a copy of its own and puts it back at the end.
  std::vector<NatObjectEntry> entries = entries_;
  MSG probe;
  PeekMessageA(&probe, nullptr, 0, 0, PM_NOREMOVE);
  for (NatObjectEntry& entry : entries) {
    if (main_ == nullptr || dav_ == nullptr) return CO_E_RELEASED;
    entry.propertiesRead = false;
    ReadProperties(transaction, entry, links);
    if (main_ == nullptr) return CO_E_RELEASED;
    if (entry.propertiesRead && !entry.isFolder && !entry.downloadProhibited && !links) {
      Download(transaction, entry);
      if (main_ == nullptr) return CO_E_RELEASED;
    }
  }
  std::vector<NatObjectEntry> kept;
  for (const NatObjectEntry& entry : entries)
    if (entry.propertiesRead) kept.push_back(entry);
  if (kept.empty()) {
    entries_ = entries;
    return OLE_E_BLANK;
  }
  for (const NatObjectEntry& entry : entries)
    if (!entry.propertiesRead && entry.contentFile.GetLen() > 0) RemoveOwnedFileAndKey(ownerKey_, entry.contentFile, true);
  entries_ = kept;

  const size_t size = 4 + sizeof(FILEDESCRIPTORW) * entries_.size();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE | GMEM_ZEROINIT, size);
  if (block == nullptr) return E_OUTOFMEMORY;
  auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
  if (bytes == nullptr) {
    GlobalFree(block);
    return E_OUTOFMEMORY;
  }
  const UINT count = static_cast<UINT>(entries_.size());
  std::memcpy(bytes, &count, 4);
  for (size_t i = 0; i < entries_.size(); ++i) {
    const NatObjectEntry& entry = entries_[i];
    FILEDESCRIPTORW descriptor{};
    descriptor.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (links || entry.isFolder || entry.downloadProhibited) {
      descriptor.dwFlags = FD_ATTRIBUTES | FD_PROGRESSUI | FD_LINKUI;
      SetDescriptorName(descriptor, entry.fileName + ".url");
    } else {
      descriptor.dwFlags = FD_ATTRIBUTES | FD_CREATETIME | FD_WRITESTIME | FD_FILESIZE | FD_PROGRESSUI;
      descriptor.ftCreationTime = entry.creationTime;
      descriptor.ftLastWriteTime = entry.lastWriteTime;
      descriptor.nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(entry.size) >> 32);
      descriptor.nFileSizeLow = static_cast<DWORD>(static_cast<uint64_t>(entry.size) & 0xFFFFFFFFu);
      SetDescriptorName(descriptor, entry.fileName);
    }
    std::memcpy(bytes + 4 + i * sizeof(FILEDESCRIPTORW), &descriptor, sizeof descriptor);
  }
  GlobalUnlock(block);
  medium->tymed = TYMED_HGLOBAL;
  medium->hGlobal = block;
  return S_OK;
}

HRESULT CNatDataObject::RenderContents(LONG index, STGMEDIUM* medium) {
  if (main_ == nullptr) return CO_E_RELEASED;
  if (index < 0 || static_cast<size_t>(index) >= entries_.size()) return E_INVALIDARG;
  NatObjectEntry& entry = entries_[static_cast<size_t>(index)];
  if (descriptorLinkMode_ || entry.isFolder || entry.downloadProhibited) {
    if (!MakeContentFile(entry)) return DV_E_FORMATETC;
    const AnsiStr shortcut = AnsiStr("[InternetShortcut]\nURL=") + workspace_.GetDomainHref() + "mx/" + entry.objectAddress;
    const std::u16string target = NatDataWide(entry.contentFile);
    HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return DV_E_FORMATETC;
    DWORD written = 0;
    const BOOL wrote = WriteFile(file, shortcut.GetStr(), shortcut.GetLen(), &written, nullptr);
    CloseHandle(file);
    if (!wrote || written != shortcut.GetLen()) return DV_E_FORMATETC;
  }
  const std::u16string path = NatDataWide(entry.contentFile);
  if (StgIsStorageFile(path.c_str()) == S_OK) {
    IStorage* storage = nullptr;
    const HRESULT opened = StgOpenStorage(path.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &storage);
    if (FAILED(opened)) return opened;
    medium->tymed = TYMED_ISTORAGE;
    medium->pstg = storage;
    return opened;
  }
  IStream* stream = nullptr;
  const HRESULT opened = SHCreateStreamOnFileW(path.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, &stream);
  if (FAILED(opened)) return opened;
  medium->tymed = TYMED_ISTREAM;
  medium->pstm = stream;
  return opened;
}

HRESULT CNatDataObject::GetDataHere(FORMATETC* format, STGMEDIUM*) { return format == nullptr ? E_POINTER : E_NOTIMPL; }

HRESULT CNatDataObject::QueryGetData(FORMATETC* format) {
  if (format == nullptr) return E_POINTER;
  const auto found = offered_.find(format->cfFormat);
  if (found == offered_.end()) return DV_E_TYMED;
  return found->second.dwAspect == format->dwAspect && (found->second.tymed & format->tymed) != 0 ? S_OK : DV_E_TYMED;
}

HRESULT CNatDataObject::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) {
  return out == nullptr ? E_POINTER : DATA_S_SAMEFORMATETC;
}

HRESULT CNatDataObject::SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) {
  if (format == nullptr || medium == nullptr) return E_POINTER;
  if (medium->tymed != TYMED_HGLOBAL) return DV_E_TYMED;
  if (medium->hGlobal == nullptr) return E_HANDLE;
  const void* at = GlobalLock(medium->hGlobal);
  if (at == nullptr) return DV_E_STGMEDIUM;
  const SIZE_T size = GlobalSize(medium->hGlobal);
  DWORD* field = nullptr;
  if (format->cfFormat == GetClipboardFormat(kCfPasteSucceeded)) field = &pasteSucceeded_;
  else if (format->cfFormat == GetClipboardFormat(kCfLogicalPerformedDropEffect)) field = &logicalPerformedDropEffect_;
  else if (format->cfFormat == GetClipboardFormat(kCfPerformedDropEffect)) field = &performedDropEffect_;
  HRESULT result = S_OK;
  if (field == nullptr) {
    result = DV_E_CLIPFORMAT;
  } else if (size < 4) {
    result = E_UNEXPECTED;
  } else {
    std::memcpy(field, at, 4);
  }
  GlobalUnlock(medium->hGlobal);
  if (FAILED(result)) return result;
  linkMode_ = logicalPerformedDropEffect_ == 4u;
  if (release) ReleaseStgMedium(medium);
  return S_OK;
}

HRESULT CNatDataObject::EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) {
  if (direction != DATADIR_GET) return E_NOTIMPL;
  if (formats == nullptr) return E_INVALIDARG;
  *formats = nullptr;
  if (offered_.empty()) return E_NOTIMPL;
  std::vector<FORMATETC> list;
  for (const auto& [id, etc] : offered_) list.push_back(etc);
  return SHCreateStdEnumFmtEtc(static_cast<UINT>(list.size()), list.data(), formats);
}

HRESULT CNatDataObject::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) { return OLE_E_ADVISENOTSUPPORTED; }
HRESULT CNatDataObject::DUnadvise(DWORD) { return OLE_E_ADVISENOTSUPPORTED; }
HRESULT CNatDataObject::EnumDAdvise(IEnumSTATDATA**) { return OLE_E_ADVISENOTSUPPORTED; }

HRESULT CNatDataObject::SetSite(IUnknown* site) {
  if (site != nullptr) site->AddRef();
  if (site_ != nullptr) site_->Release();
  site_ = site;
  return S_OK;
}

HRESULT CNatDataObject::GetSite(REFIID riid, void** site) {
  if (site == nullptr) return E_POINTER;
  *site = nullptr;
  if (site_ == nullptr) return E_UNEXPECTED;
  const HRESULT found = site_->QueryInterface(riid, site);
  return SUCCEEDED(found) && *site == nullptr ? OLE_E_BLANK : found;
}

HRESULT CNatDataObject::SetAsyncMode(BOOL async) { return async ? S_FALSE : E_UNEXPECTED; }

HRESULT CNatDataObject::GetAsyncMode(BOOL* async) {
  if (async == nullptr) return E_POINTER;
  *async = TRUE;
  return S_OK;
}

HRESULT CNatDataObject::StartOperation(IBindCtx*) {
  if (inOperation_) return S_FALSE;
  inOperation_ = true;
  return S_OK;
}

HRESULT CNatDataObject::InOperation(BOOL* inOperation) {
  if (inOperation == nullptr) return E_POINTER;
  *inOperation = inOperation_ ? TRUE : FALSE;
  return S_OK;
}

HRESULT CNatDataObject::EndOperation(HRESULT, IBindCtx*, DWORD) {
  if (!inOperation_) return S_FALSE;
  inOperation_ = false;
  return S_OK;
}

IClipDataObject* NatDataObjectMaker::MakeClipDataObject(CNatClipboard& clipboard, IUserContextMain* main,
                                                        const KroBase::WsContext& workspace) {
  IHttpDAV* dav = dav_ != nullptr ? dav_ : dynamic_cast<IHttpDAV*>(main);
  if (dav == nullptr) return nullptr;
  return new CNatDataObject(clipboard.GetOwnerKeyText(), main, dav, workspace);
}

}  // namespace CX
