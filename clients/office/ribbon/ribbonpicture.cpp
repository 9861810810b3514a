// The ribbon picture object.
#include "clients/office/ribbon/ribbonpicture.h"

#include <new>

#include "clients/office/calls/oxtrace.h"
#include "plat/error.h"
#include "plat/variant.h"
#include "qiv/gui/base/memory/reference.h"
#include "qiv/gui/base/strings/format.h"

namespace OxAddIn {

namespace {

// The id 0 given to GetHbitmap here is the id Exec answers to, so the two must change together.
constexpr QivGuiBase::TypeWithoutInfo::Names kPictureNames[] = {{0, u"GetHbitmap", {u""}}, {0, u"", {}}};

void PictureTrace(unsigned level, const QivGuiBase::AnsiStr& text) { OxTrace(level, text); }

}  // namespace

// The nothrow form turns an exhausted heap into a null return. The caller has already handed over
// an owned bitmap by then, so it is deleted here, while a bitmap that is only referred to stays
// untouched.
LoadedRibbonImage* LoadedRibbonImage::Create(HBITMAP bitmap, bool owned) {
  auto* picture = new (std::nothrow) LoadedRibbonImage(bitmap, owned);
  if (picture == nullptr && owned && bitmap != nullptr) DeleteObject(bitmap);
  return picture;
}

// The count starts at 1, so the creator holds the first reference and ends it with Release. A null
// bitmap is accepted and leaves no trace line, neither here nor in the destructor.
LoadedRibbonImage::LoadedRibbonImage(HBITMAP bitmap, bool owned)
    : TypeWithoutInfo(kPictureNames), bitmap_(bitmap), owned_(owned) {
  if (bitmap_ == nullptr) return;
  PictureTrace(2, QivGuiBase::FmtArgs(owned_ ? "|PICT|bitmap     |%p|owned|" : "|PICT|bitmap     |%p|referencing|",
                                      static_cast<void*>(bitmap_)));
}

// Runs from Release when the last reference goes. Only an owned bitmap reaches DeleteObject; a
// failure there is traced and otherwise ignored, as a destructor has no result to return.
LoadedRibbonImage::~LoadedRibbonImage() {
  if (bitmap_ == nullptr) return;
  if (!owned_) {
    PictureTrace(2, QivGuiBase::FmtArgs("|PICT|bitmap     |%p|stop referencing|", static_cast<void*>(bitmap_)));
    return;
  }
  if (DeleteObject(bitmap_)) {
    PictureTrace(2, QivGuiBase::FmtArgs("|PICT|bitmap     |%p|deleted|", static_cast<void*>(bitmap_)));
  } else {
    // Read before the message is built, because later calls may overwrite the thread's last error.
    const DWORD error = GetLastError();
    OxTraceFailure(QivGuiBase::FmtArgs("|PICT|bitmap     |%p|unable to delete|%u", static_cast<void*>(bitmap_),
                                       static_cast<unsigned>(error)));
  }
}

// The class inherits IUnknown along two paths, so the cast must name one. IUnknown and IDispatch
// both go through TypeWithoutInfo, which keeps the IUnknown pointer the same whichever interface
// is asked, as COM identity demands.
HRESULT LoadedRibbonImage::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch) {
    *object = static_cast<IDispatch*>(static_cast<TypeWithoutInfo*>(this));
  } else if (riid == IID_IPicture) {
    *object = static_cast<IPicture*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG LoadedRibbonImage::AddRef() { return QivGuiBase::LinkCount(&refs_); }

// The count is kept in a local because the object's members are gone after delete this.
ULONG LoadedRibbonImage::Release() {
  const LONG left = QivGuiBase::UnlinkGetCount(&refs_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

// The id is checked before the trace, so a call with another id leaves no GetHbitmap line, while a
// call with a null result does.
HRESULT LoadedRibbonImage::Exec(DISPID id, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) {
  if (id != 0) return DISP_E_MEMBERNOTFOUND;
  PictureTrace(1, QivGuiBase::AnsiStr("|PICT| GetHbitmap"));
  if (result == nullptr) return E_POINTER;
  result->vt = VT_UI4;
  result->ulVal = static_cast<ULONG>(reinterpret_cast<uintptr_t>(bitmap_) & 0xFFFFFFFFu);
  return S_OK;
}

// A picture without a bitmap still succeeds and reports handle 0.
HRESULT LoadedRibbonImage::get_Handle(OLE_HANDLE* handle) {
  if (handle == nullptr) return E_POINTER;
  // Bitmap handles are numbers below 2^31: the 32-bit handle carries them whole.
  *handle = static_cast<OLE_HANDLE>(reinterpret_cast<uintptr_t>(bitmap_));
  return S_OK;
}

HRESULT LoadedRibbonImage::get_Type(SHORT* type) {
  if (type == nullptr) return E_POINTER;
  *type = PICTYPE_BITMAP;
  return S_OK;
}

HRESULT LoadedRibbonImage::get_Attributes(DWORD* attributes) {
  if (attributes == nullptr) return E_POINTER;
  *attributes = 0;
  return S_OK;
}

// The methods that return E_NOTIMPL leave their output arguments unwritten, so a caller must look
// at the result before reading them.
HRESULT LoadedRibbonImage::get_hPal(OLE_HANDLE*) { return E_NOTIMPL; }
HRESULT LoadedRibbonImage::get_Width(OLE_XSIZE_HIMETRIC*) { return E_NOTIMPL; }
HRESULT LoadedRibbonImage::get_Height(OLE_YSIZE_HIMETRIC*) { return E_NOTIMPL; }
HRESULT LoadedRibbonImage::Render(HDC, LONG, LONG, LONG, LONG, OLE_XPOS_HIMETRIC, OLE_YPOS_HIMETRIC,
                                  OLE_XSIZE_HIMETRIC, OLE_YSIZE_HIMETRIC, LPCRECT) {
  return E_NOTIMPL;
}
HRESULT LoadedRibbonImage::set_hPal(OLE_HANDLE) { return E_NOTIMPL; }
HRESULT LoadedRibbonImage::get_CurDC(HDC*) { return E_NOTIMPL; }
HRESULT LoadedRibbonImage::SelectPicture(HDC, HDC*, OLE_HANDLE*) { return E_NOTIMPL; }
HRESULT LoadedRibbonImage::get_KeepOriginalFormat(BOOL*) { return E_NOTIMPL; }
HRESULT LoadedRibbonImage::put_KeepOriginalFormat(BOOL) { return E_NOTIMPL; }
HRESULT LoadedRibbonImage::PictureChanged() { return E_NOTIMPL; }
HRESULT LoadedRibbonImage::SaveAsFile(IStream*, BOOL, LONG*) { return E_NOTIMPL; }

}  // namespace OxAddIn
