// A minimal OLE picture over a GDI bitmap, which a ribbon picture callback hands to the host: the
// host takes it as a picture or, through automation, asks "GetHbitmap". The picture either owns the
// bitmap and deletes it when it goes, or only refers to a bitmap somebody else keeps for longer.
#pragma once

#include "clients/office/export.h"
#include "plat/picture.h"
#include "qiv/gui/base/system/typewithoutinfo.h"

namespace OxAddIn {

class OXADDIN_API LoadedRibbonImage final : public QivGuiBase::TypeWithoutInfo, public IPicture {
 public:
  // A new picture with one reference; null when out of memory, when an owned bitmap is deleted at
  // once.
  static LoadedRibbonImage* Create(HBITMAP bitmap, bool owned);

  LoadedRibbonImage(HBITMAP bitmap, bool owned);
  LoadedRibbonImage(const LoadedRibbonImage&) = delete;
  LoadedRibbonImage& operator=(const LoadedRibbonImage&) = delete;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // Automation: "GetHbitmap", dispatch id 0.
  HRESULT Exec(DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

  // IPicture
  HRESULT STDMETHODCALLTYPE get_Handle(OLE_HANDLE* handle) override;
  HRESULT STDMETHODCALLTYPE get_hPal(OLE_HANDLE* palette) override;
  HRESULT STDMETHODCALLTYPE get_Type(SHORT* type) override;
  HRESULT STDMETHODCALLTYPE get_Width(OLE_XSIZE_HIMETRIC* width) override;
  HRESULT STDMETHODCALLTYPE get_Height(OLE_YSIZE_HIMETRIC* height) override;
  HRESULT STDMETHODCALLTYPE Render(HDC context, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc,
                                   OLE_YPOS_HIMETRIC ySrc, OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc,
                                   LPCRECT bounds) override;
  HRESULT STDMETHODCALLTYPE set_hPal(OLE_HANDLE palette) override;
  HRESULT STDMETHODCALLTYPE get_CurDC(HDC* context) override;
  HRESULT STDMETHODCALLTYPE SelectPicture(HDC in, HDC* out, OLE_HANDLE* bitmap) override;
  HRESULT STDMETHODCALLTYPE get_KeepOriginalFormat(BOOL* keep) override;
  HRESULT STDMETHODCALLTYPE put_KeepOriginalFormat(BOOL keep) override;
  HRESULT STDMETHODCALLTYPE PictureChanged() override;
  HRESULT STDMETHODCALLTYPE SaveAsFile(IStream* stream, BOOL saveMemCopy, LONG* size) override;
  HRESULT STDMETHODCALLTYPE get_Attributes(DWORD* attributes) override;

 private:
  ~LoadedRibbonImage() override;

  LONG volatile refs_ = 1;
  HBITMAP bitmap_;
  bool owned_;
};

}  // namespace OxAddIn
