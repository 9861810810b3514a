// The data object the client's clipboard places when server objects are copied: the copied texts,
// and for the objects virtual files that are looked up and downloaded only when a target asks for
// the file group descriptor and then for each file's contents. Folders, objects that may not be
// downloaded, and every object once a target asked for links, are offered as ".url" shortcuts.
//
// Called on the window thread that placed it; each server request runs on a thread of its own while
// that thread dispatches its messages.
#pragma once

#include <atomic>
#include <map>
#include <vector>

#include "clients/common/ownership/ownerkey.h"
#include "clients/kro/base/context/domaincontext.h"
#include "clients/online/wincx/context/cxinterfaces.h"
#include "clients/online/wincx/context/natclipboard.h"
#include "plat/com.h"
#include "plat/oledata.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// Unregisters path from the owner key, widens it to its top folder in the client's data folder when
// asked, and removes it; a path that cannot be removed is registered again.
HRESULT RemoveOwnedFileAndKey(const QivGuiBase::AnsiStr& ownerKey, const QivGuiBase::AnsiStr& path,
                              bool wholeTopFolder);

// The descriptor's name of an object: at most 259 UTF-16 units, then the NUL.
void SetDescriptorName(FILEDESCRIPTORW& descriptor, const QivGuiBase::AnsiStr& name);

struct NatObjectEntry {
  FILETIME creationTime{};
  FILETIME lastWriteTime{};
  QivGuiBase::AnsiStr objectAddress;
  QivGuiBase::AnsiStr fileName;
  QivGuiBase::AnsiStr contentFile;
  QivGuiBase::AnsiStr propertyAddress;
  bool isFolder = false;
  bool downloadProhibited = false;
  bool propertiesRead = false;
  int64_t size = 0;
};

class CNatDataObject final : public IDataObject, public IObjectWithSite, public IClipDataObject {
 public:
  // dav: the user context's requests; both not owned.
  CNatDataObject(const QivGuiBase::AnsiStr& ownerKey, IUserContextMain* main, IHttpDAV* dav,
                 const KroBase::WsContext& workspace);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override;
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override;
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override;
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override;
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override;

  HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) override;
  HRESULT STDMETHODCALLTYPE GetSite(REFIID riid, void** site) override;

  void SetTypeData(const char* type, const QivGuiBase::AnsiStr& data) override;
  IDataObject* GetDataObject() override { return this; }
  void Detach() override { main_ = nullptr; }
  void ReleaseObject() override { Release(); }

  bool IsLinkMode() const { return linkMode_; }
  const std::vector<NatObjectEntry>& GetEntries() const { return entries_; }

 private:
  ~CNatDataObject();
  void Offer(UINT format, DWORD medium);
  HRESULT RenderDescriptor(const Monitoring::MonTransaction& transaction, STGMEDIUM* medium);
  HRESULT RenderContents(LONG index, STGMEDIUM* medium);
  bool ReadProperties(const Monitoring::MonTransaction& transaction, NatObjectEntry& entry, bool namesOnly);
  void Download(const Monitoring::MonTransaction& transaction, NatObjectEntry& entry);
  bool MakeContentFile(NatObjectEntry& entry);

  std::atomic<LONG> refs_{1};
  IUnknown* site_ = nullptr;
  QivGuiBase::AnsiStr ownerKey_;
  IUserContextMain* main_;
  IHttpDAV* dav_;
  KroBase::WsContext workspace_;
  std::map<UINT, FORMATETC> offered_;
  QivGuiBase::AnsiStr text_, rtf_, html_, objlist_, domainHref_, userId_;
  std::vector<NatObjectEntry> entries_;
  bool linkMode_ = false;
  bool descriptorLinkMode_ = false;
  DWORD pasteSucceeded_ = 0;
  DWORD logicalPerformedDropEffect_ = 0;
  DWORD performedDropEffect_ = 0;
};

// Makes the data object of the user context that places it.
class NatDataObjectMaker final : public IClipDataObjectMaker {
 public:
  // dav: the requests of every data object; null: the placing user context's own.
  explicit NatDataObjectMaker(IHttpDAV* dav = nullptr) : dav_(dav) {}
  IClipDataObject* MakeClipDataObject(CNatClipboard& clipboard, IUserContextMain* main,
                                      const KroBase::WsContext& workspace) override;

 private:
  IHttpDAV* dav_;
};

}  // namespace CX
