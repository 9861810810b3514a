// The data object the user context places when server objects are to be pasted as links: no files,
// only the objects' web-application links as plain text and as HTML, and an object descriptor. The
// HTML may instead be the server's rendering of the objects, asked for once when a target wants it.
//
// Called by OLE on the user context's window thread; the server call for the HTML runs on that
// thread, so a paste of the HTML waits for the server.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "clients/online/wincx/context/cxinterfaces.h"
#include "plat/com.h"
#include "plat/oledata.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The server action that renders the objects' links as HTML, and the type of its argument.
inline constexpr char kLinkHtmlAction[] = "QOZ.1.1001.1.87756";
inline constexpr char kLinkHtmlType[] = "QOZ.1.1.1.11";

class DataTransferSource final : public IObjectWithSite, public IDataObject {
 public:
  // names: paired with the addresses only when both lists are as long; dav: not owned, may be null.
  DataTransferSource(const QivGuiBase::AnsiStr& domainHref, const QivGuiBase::AnsiStr& domainDisplayName,
                     const std::vector<QivGuiBase::AnsiStr>& addresses, const std::vector<QivGuiBase::AnsiStr>& names,
                     IHttpDAV* dav);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) override;
  HRESULT STDMETHODCALLTYPE GetSite(REFIID riid, void** site) override;

  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
  // S_OK only for the two plain texts, although the HTML and the descriptor are rendered too.
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override;
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override;
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) override;
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD connection) override;
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA** advises) override;

  // Whether the server's HTML is there: asked for (on this thread) while it is not; a failed or
  // unusable answer is traced and asked for again next time.
  bool FetchHtml();

  const QivGuiBase::AnsiStr& GetLinkHtml() const { return linkHtml_; }
  const std::u16string& GetLinkText() const { return linkText_; }
  const std::u16string& GetNamesText() const { return namesText_; }
  const QivGuiBase::AnsiStr& GetCallAddress() const { return callAddress_; }
  const QivGuiBase::AnsiStr& GetFetchedHtml() const { return fetchedHtml_; }
  const QivGuiBase::AnsiStr& GetDomainDisplayName() const { return domainDisplayName_; }

 private:
  ~DataTransferSource();
  // The bytes of the format; false for a format that is not rendered.
  bool Render(UINT format, std::string& bytes);
  // Into the given block (null: a new one).
  HRESULT RenderInto(UINT format, HGLOBAL given, HGLOBAL& block);

  std::atomic<LONG> refs_{1};
  QivGuiBase::AnsiStr domainHref_;
  QivGuiBase::AnsiStr domainDisplayName_;
  QivGuiBase::AnsiStr linkHtml_;
  std::u16string linkText_;
  std::u16string namesText_;
  IHttpDAV* dav_;
  QivGuiBase::AnsiStr callAddress_;
  QivGuiBase::AnsiStr fetchedHtml_;
  IUnknown* site_ = nullptr;
};

// The formats of the link data object, in their fixed order: "HTML Format", CF_UNICODETEXT, CF_TEXT,
// "Object Descriptor".
class DataTransferFormats final : public IEnumFORMATETC {
 public:
  explicit DataTransferFormats(ULONG position = 0) : position_(position) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE Next(ULONG count, FORMATETC* items, ULONG* fetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumFORMATETC** copy) override;

  static constexpr ULONG kCount = 4;
  static FORMATETC At(ULONG index);

 private:
  ~DataTransferFormats() = default;

  std::atomic<LONG> refs_{1};
  ULONG position_;
};

}  // namespace CX
