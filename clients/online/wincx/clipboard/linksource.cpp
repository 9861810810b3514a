/*
 * Builds an OLE data object for a list of server addresses and renders its formats when a target
 * asks. The constructor prepares plain text, anchors, names and the address of the server call.
 * GetData and GetDataHere both go through RenderInto, which provides or checks the memory block,
 * and Render, which picks the bytes by format. The HTML format alone may call the server:
 * FetchHtml keeps a usable answer, otherwise the prepared anchors are served. The format
 * enumerator is a separate object with its own position. Both objects start with one reference for
 * their creator and delete themselves at zero.
 */
#include "clients/online/wincx/clipboard/linksource.h"

#include <cstring>
#include <new>

#include "clients/common/logs/cxtrace.h"
#include "clients/kro/base/context/domaincontext.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/server/cliploaders.h"
#include "plat/clipboard.h"
#include "plat/nls.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/json.h"

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

std::u16string LinkSourceWide(const AnsiStr& text) {
  const QivGuiBase::WideStr wide(text);
  return std::u16string(wide.GetStr(), wide.GetLen());
}

// Converts in two passes, the first for the size. The length is passed explicitly, so no NUL is
// counted or written and Render adds it. Empty input returns early because WideCharToMultiByte
// fails on a length of 0.
std::string LinkSourceNarrow(const std::u16string& text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n, nullptr, nullptr);
  return narrow;
}

// The resize fills with zeros and reserves one unit more than the text, so the terminator is
// already in place: "ab" adds 6 bytes, an empty text 2.
void LinkSourceAppendWide(std::string& bytes, const std::u16string& text) {
  const size_t at = bytes.size();
  bytes.resize(at + (text.size() + 1) * sizeof(char16_t), '\0');
  if (!text.empty()) std::memcpy(bytes.data() + at, text.data(), text.size() * sizeof(char16_t));
}

// Registering a name again gives the same number within a session, so the value need not be kept.
UINT LinkSourceHtmlFormat() { return RegisterClipboardFormatA("HTML Format"); }
UINT LinkSourceDescriptorFormat() { return RegisterClipboardFormatA("Object Descriptor"); }

}  // namespace

DataTransferSource::DataTransferSource(const AnsiStr& domainHref, const AnsiStr& domainDisplayName,
                                       const std::vector<AnsiStr>& addresses, const std::vector<AnsiStr>& names,
                                       IHttpDAV* dav)
    : domainHref_(domainHref), domainDisplayName_(domainDisplayName), dav_(dav) {
  // With differing counts a name could not be matched to its address, so none is used at all.
  const bool named = names.size() == addresses.size();
  QivGuiBase::Store<AnsiStr> nameList;
  if (named)
    for (const AnsiStr& name : names) nameList.Append(name);
  namesText_ = LinkSourceWide(KroBase::GetListDisplayText(nameList));

  AnsiStr html, identifiers;
  std::u16string text;
  for (size_t i = 0; i < addresses.size(); ++i) {
    const AnsiStr link = KroBase::MakeLinkUri(domainHref, addresses[i]);
    // An address without a link is left out of anchors, text and identifiers alike; its name stays
    // in namesText_, which is already built.
    if (link.GetLen() == 0) continue;
    const AnsiStr name = named ? names[i] : AnsiStr();
    // Tests what has been collected, not the index, so a skipped first address leaves no separator
    // in front.
    if (html.GetLen() > 0) html += "<br/>";
    html += "<a href='";
    // The attribute is in single quotes, so the escaping has to cover the apostrophe as well.
    html += QivGuiBase::EscapeHTML(link);
    html += "'>";
    html += QivGuiBase::EscapeHTML(name.GetLen() > 0 ? name : link);
    html += "</a>";
    if (!text.empty()) text += u"\r\n";
    text += LinkSourceWide(link);
    if (identifiers.GetLen() > 0) identifiers += ",";
    // The address goes in unshortened: for QOZ.1.3$17 the link ends in QOZ.1.3, while the server
    // is asked for the full form.
    identifiers += addresses[i];
  }
  if (html.GetLen() > 0) linkHtml_ = KroBase::WrapHtmlFragment(html);
  linkText_ = text;
  // Without identifiers callAddress_ stays empty, which FetchHtml takes as nothing to ask for.
  if (identifiers.GetLen() > 0)
    callAddress_ = KroBase::MakeCallUri(domainHref, AnsiStr(kLinkHtmlAction), identifiers, AnsiStr(kLinkHtmlType));
}

DataTransferSource::~DataTransferSource() {
  if (site_ != nullptr) site_->Release();
}

HRESULT DataTransferSource::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Both bases derive from IUnknown. COM compares objects by that pointer, so the same base must
  // answer for it whichever interface was asked.
  if (riid == IID_IUnknown || riid == IID_IObjectWithSite)
    *object = static_cast<IObjectWithSite*>(this);
  else if (riid == IID_IDataObject)
    *object = static_cast<IDataObject*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG DataTransferSource::AddRef() { return static_cast<ULONG>(++refs_); }

ULONG DataTransferSource::Release() {
  // The count is kept in a local because no member may be read after the delete.
  const LONG left = --refs_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT DataTransferSource::SetSite(IUnknown* site) {
  // The new site is taken before the old one is let go, so setting the same site again cannot
  // destroy it in between.
  if (site != nullptr) site->AddRef();
  if (site_ != nullptr) site_->Release();
  site_ = site;
  return S_OK;
}

HRESULT DataTransferSource::GetSite(REFIID riid, void** site) {
  if (site == nullptr) return E_POINTER;
  *site = nullptr;
  if (site_ == nullptr) return E_UNEXPECTED;
  const HRESULT found = site_->QueryInterface(riid, site);
  // A site that reports success but hands back null would mislead the caller, so this becomes
  // OLE_E_BLANK; the site's own errors pass unchanged.
  return SUCCEEDED(found) && *site == nullptr ? OLE_E_BLANK : found;
}

bool DataTransferSource::FetchHtml() {
  // A kept answer ends the matter; as failures leave fetchedHtml_ empty, they lead to a new
  // request.
  if (fetchedHtml_.GetLen() > 0) return true;
  if (callAddress_.GetLen() == 0 || dav_ == nullptr) return false;
  const Monitoring::MonTransaction transaction(0, KroBase::WsContext(domainHref_, AnsiStr()), nullptr);
  auto* loader = new LinkLoader();
  // The request's own result says nothing the answer text does not.
  dav_->Get(transaction, callAddress_, loader->AsProvider(), loader->AsProcessor(), false, false);
  // The text is taken out before Unlink, after which the loader is not touched again.
  const AnsiStr answer = loader->GetText();
  loader->Unlink();
  if (answer.GetLen() > 0) {
    QivGuiBase::Val value;
    AnsiStr error;
    if (QivGuiBase::JSON2Val(answer, value, error) && value.GetType() == QivGuiBase::VAL_DIC) {
      const QivGuiBase::KVMap members = value.GetDic();
      const QivGuiBase::Val* body = members.GetPtr(AnsiStr("htmlbody"));
      // An answer such as {"htmlbody": 5} or one with an empty string is treated like no answer.
      if (body != nullptr && body->GetType() == QivGuiBase::VAL_STR && body->GetStr().GetLen() > 0)
        fetchedHtml_ = KroBase::WrapHtmlFragment(body->GetStr());
    }
  }
  if (fetchedHtml_.GetLen() == 0) {
    Trace(kTraceError, QivGuiBase::FmtArgs("|DATA| fetch via|%s|", callAddress_.GetStr()));
    Trace(kTraceError, QivGuiBase::FmtArgs("|DATA|  no html?|%s|", answer.GetStr()));
    return false;
  }
  return true;
}

bool DataTransferSource::Render(UINT format, std::string& bytes) {
  bytes.clear();
  if (format == CF_UNICODETEXT) {
    LinkSourceAppendWide(bytes, linkText_);
  } else if (format == CF_TEXT) {
    bytes = LinkSourceNarrow(linkText_);
    bytes += '\0';
  } else if (format == LinkSourceHtmlFormat()) {
    // FetchHtml has to run before fetchedHtml_ is chosen, since it fills it. Either way the
    // reference is to a member and outlives the block.
    const AnsiStr& html = FetchHtml() ? fetchedHtml_ : linkHtml_;
    bytes.assign(html.GetStr(), html.GetLen());
    bytes += '\0';
  } else if (format == LinkSourceDescriptorFormat()) {
    const std::u16string source = LinkSourceWide(domainHref_);
    OBJECTDESCRIPTOR descriptor{};
    descriptor.dwDrawAspect = DVASPECT_CONTENT;
    // Room for the header comes first, so that bytes.size() is the offset of the next text.
    // "Report, Budget" starts at 52 and takes 30 bytes, which puts the source at 82. An offset
    // left at 0 says the text is absent.
    bytes.resize(sizeof descriptor, '\0');
    if (!namesText_.empty()) {
      descriptor.dwFullUserTypeName = static_cast<DWORD>(bytes.size());
      LinkSourceAppendWide(bytes, namesText_);
    }
    if (!source.empty()) {
      descriptor.dwSrcOfCopy = static_cast<DWORD>(bytes.size());
      LinkSourceAppendWide(bytes, source);
    }
    // The total is known only now, and the resizing above may have moved the buffer, so the header
    // is copied in last.
    descriptor.cbSize = static_cast<ULONG>(bytes.size());
    std::memcpy(bytes.data(), &descriptor, sizeof descriptor);
  } else {
    return false;
  }
  return true;
}

HRESULT DataTransferSource::RenderInto(UINT format, HGLOBAL given, HGLOBAL& block) {
  block = nullptr;
  std::string bytes;
  // Rendered before any allocation, so an unknown format costs no block. A rendered format has at
  // least its NUL, so the size is not 0.
  if (!Render(format, bytes)) return DV_E_CLIPFORMAT;
  HGLOBAL target = given;
  if (target == nullptr) {
    target = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes.size());
    if (target == nullptr) return E_OUTOFMEMORY;
  } else if (GlobalSize(target) < bytes.size()) {
    return STG_E_MEDIUMFULL;
  }
  void* at = GlobalLock(target);
  if (at == nullptr) {
    // Only a block allocated here is freed; the caller's stays the caller's.
    if (given == nullptr) GlobalFree(target);
    return E_FAIL;
  }
  std::memcpy(at, bytes.data(), bytes.size());
  GlobalUnlock(target);
  block = target;
  return S_OK;
}

HRESULT DataTransferSource::GetData(FORMATETC* format, STGMEDIUM* medium) {
  if (format == nullptr || medium == nullptr) return E_POINTER;
  if ((format->tymed & TYMED_HGLOBAL) == 0) return DV_E_TYMED;
  HGLOBAL block = nullptr;
  const HRESULT rendered = RenderInto(format->cfFormat, nullptr, block);
  if (FAILED(rendered)) return rendered;
  medium->tymed = TYMED_HGLOBAL;
  medium->hGlobal = block;
  // With no release object the block passes to the caller, whose ReleaseStgMedium frees it.
  medium->pUnkForRelease = nullptr;
  return S_OK;
}

HRESULT DataTransferSource::GetDataHere(FORMATETC* format, STGMEDIUM* medium) {
  if (format == nullptr || medium == nullptr) return E_POINTER;
  // Compared whole, unlike the bit test in GetData: here the medium already exists, so a choice of
  // several makes no sense.
  if (format->tymed != TYMED_HGLOBAL || medium->tymed != TYMED_HGLOBAL) return DV_E_TYMED;
  if (medium->hGlobal == nullptr) return E_HANDLE;
  HGLOBAL block = nullptr;
  return RenderInto(format->cfFormat, medium->hGlobal, block);
}

HRESULT DataTransferSource::QueryGetData(FORMATETC* format) {
  if (format == nullptr) return E_POINTER;
  if ((format->tymed & TYMED_HGLOBAL) == 0) return S_FALSE;
  return format->cfFormat == CF_TEXT || format->cfFormat == CF_UNICODETEXT ? S_OK : S_FALSE;
}

HRESULT DataTransferSource::GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) {
  return in == nullptr || out == nullptr ? E_POINTER : DATA_S_SAMEFORMATETC;
}

HRESULT DataTransferSource::SetData(FORMATETC* format, STGMEDIUM* medium, BOOL) {
  // The medium is not touched, so it remains the caller's even when the release flag is set.
  return format == nullptr || medium == nullptr ? E_POINTER : E_NOTIMPL;
}

HRESULT DataTransferSource::EnumFormatEtc(DWORD, IEnumFORMATETC** formats) {
  if (formats == nullptr) return E_POINTER;
  *formats = new (std::nothrow) DataTransferFormats(0);
  return *formats == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT DataTransferSource::DAdvise(FORMATETC* format, DWORD, IAdviseSink* sink, DWORD* connection) {
  return format == nullptr || sink == nullptr || connection == nullptr ? E_POINTER : E_NOTIMPL;
}

HRESULT DataTransferSource::DUnadvise(DWORD) { return E_UNEXPECTED; }

HRESULT DataTransferSource::EnumDAdvise(IEnumSTATDATA** advises) {
  if (advises == nullptr) return E_POINTER;
  *advises = nullptr;
  return E_NOTIMPL;
}

// ---- The formats ----

FORMATETC DataTransferFormats::At(ULONG index) {
  // Built on each call because the registered numbers are known only at run time. An index past
  // the end yields format 0.
  const UINT formats[kCount] = {LinkSourceHtmlFormat(), CF_UNICODETEXT, CF_TEXT, LinkSourceDescriptorFormat()};
  FORMATETC etc{};
  etc.cfFormat = static_cast<CLIPFORMAT>(index < kCount ? formats[index] : 0);
  etc.ptd = nullptr;
  etc.dwAspect = DVASPECT_CONTENT;
  etc.lindex = -1;
  etc.tymed = TYMED_HGLOBAL;
  return etc;
}

HRESULT DataTransferFormats::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (riid != IID_IUnknown && riid != IID_IEnumFORMATETC) return E_NOINTERFACE;
  *object = static_cast<IEnumFORMATETC*>(this);
  AddRef();
  return S_OK;
}

ULONG DataTransferFormats::AddRef() { return static_cast<ULONG>(++refs_); }

ULONG DataTransferFormats::Release() {
  const LONG left = --refs_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT DataTransferFormats::Next(ULONG count, FORMATETC* items, ULONG* fetched) {
  // The count may be left out only when at most one item is asked for, as the result code then
  // tells whether it came.
  if ((items == nullptr && count > 0) || (fetched == nullptr && count > 1)) return E_POINTER;
  ULONG delivered = 0;
  while (delivered < count && position_ < kCount) items[delivered++] = At(position_++);
  if (fetched != nullptr) *fetched = delivered;
  return delivered == count ? S_OK : S_FALSE;
}

HRESULT DataTransferFormats::Skip(ULONG count) {
  // Compared with what is left instead of adding first, which could wrap for a huge count. At
  // position 2, Skip(3) ends at 4 with S_FALSE.
  if (count > kCount - position_) {
    position_ = kCount;
    return S_FALSE;
  }
  position_ += count;
  return S_OK;
}

HRESULT DataTransferFormats::Reset() {
  position_ = 0;
  return S_OK;
}

HRESULT DataTransferFormats::Clone(IEnumFORMATETC** copy) {
  if (copy == nullptr) return E_POINTER;
  *copy = new (std::nothrow) DataTransferFormats(position_);
  return *copy == nullptr ? E_OUTOFMEMORY : S_OK;
}

}  // namespace CX
