// The OLE picture over a GDI bitmap. Hosts read its handle through IPicture or through automation
// (IPictureDisp's properties), so both faces answer from the same fields.
#include <cstring>
#include <new>

#include "plat/interlocked.h"
#include "plat/picture.h"

namespace {

// Pixels at 96 per inch to HIMETRIC (hundredths of a millimetre), rounded.
LONG PicturePixelsToHimetric(LONG pixels) { return static_cast<LONG>((static_cast<int64_t>(pixels) * 2540 + 48) / 96); }

// One object with two COM faces that share a single reference count. It must live on the heap: the
// destructor is private, and Release deletes the object when the count reaches 0.
class OlePicture final : public IPicture, public IDispatch {
 public:
  // The count starts at 1, which is the creator's reference. With own set, the bitmap is deleted
  // along with the picture.
  OlePicture(SHORT type, HBITMAP bitmap, HPALETTE palette, bool own)
      : type_(type), bitmap_(bitmap), palette_(palette), own_(own) {
    // The size is measured once, here. A null handle, or one GetObjectW does not describe as a
    // bitmap, leaves both at 0. A width of 96 pixels gives (96 * 2540 + 48) / 96 = 2540, one inch.
    BITMAP info{};
    if (bitmap_ != nullptr && GetObjectW(bitmap_, sizeof(info), &info) == static_cast<int>(sizeof(info))) {
      width_ = PicturePixelsToHimetric(info.bmWidth);
      height_ = PicturePixelsToHimetric(info.bmHeight);
    }
  }
  // A copy would hold the same bitmap and, when owning, delete it a second time.
  OlePicture(const OlePicture&) = delete;
  OlePicture& operator=(const OlePicture&) = delete;

  // The two bases lie at different addresses, so each interface needs its own cast before it goes
  // into a void pointer. IUnknown is answered through IPicture every time, which keeps the
  // object's identity comparable.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPicture) {
      *object = static_cast<IPicture*>(this);
    } else if (riid == IID_IDispatch || riid == IID_IPictureDisp) {
      *object = static_cast<IDispatch*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because refs_ no longer exists once the object is deleted.
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // IPicture
  HRESULT STDMETHODCALLTYPE get_Handle(OLE_HANDLE* handle) override {
    // The handle is lent, not given: an owning picture still deletes the bitmap when it goes.
    // OleCreatePictureIndirect admits only handles that fit, so the cast to 32 bits cuts nothing
    // off.
    if (handle == nullptr) return E_POINTER;
    *handle = static_cast<OLE_HANDLE>(reinterpret_cast<uintptr_t>(bitmap_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_hPal(OLE_HANDLE* palette) override {
    if (palette == nullptr) return E_POINTER;
    *palette = static_cast<OLE_HANDLE>(reinterpret_cast<uintptr_t>(palette_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Type(SHORT* type) override {
    if (type == nullptr) return E_POINTER;
    *type = type_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Width(OLE_XSIZE_HIMETRIC* width) override {
    if (width == nullptr) return E_POINTER;
    *width = width_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Height(OLE_YSIZE_HIMETRIC* height) override {
    if (height == nullptr) return E_POINTER;
    *height = height_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Render(HDC, LONG, LONG, LONG, LONG, OLE_XPOS_HIMETRIC, OLE_YPOS_HIMETRIC,
                                   OLE_XSIZE_HIMETRIC, OLE_YSIZE_HIMETRIC, LPCRECT) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE set_hPal(OLE_HANDLE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CurDC(HDC* context) override {
    // The bitmap is never selected into a DC through this object, since SelectPicture refuses, so
    // the current DC is null and that counts as success.
    if (context == nullptr) return E_POINTER;
    *context = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SelectPicture(HDC, HDC*, OLE_HANDLE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_KeepOriginalFormat(BOOL* keep) override {
    if (keep == nullptr) return E_POINTER;
    *keep = keep_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_KeepOriginalFormat(BOOL keep) override {
    // The flag is only stored for get_KeepOriginalFormat to return; it changes nothing else here.
    keep_ = keep;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PictureChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SaveAsFile(IStream*, BOOL, LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Attributes(DWORD* attributes) override {
    if (attributes == nullptr) return E_POINTER;
    *attributes = 0;
    return S_OK;
  }

  // IDispatch: the properties by name and number, without type information.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    // GetTypeInfoCount reports 0, so any index is out of range.
    if (info != nullptr) *info = nullptr;
    return DISP_E_BADINDEX;
  }
  // Only names[0] can be a member; further names would be arguments, which these properties do not
  // have. One unknown name fails the whole call, yet the ids found are still filled in: "Width"
  // with an extra name gives the width's id, DISPID_UNKNOWN and DISP_E_UNKNOWNNAME.
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (names == nullptr || ids == nullptr) return E_POINTER;
    static const struct {
      const char16_t* name;
      DISPID id;
    } kMembers[] = {{u"Handle", DISPID_PICT_HANDLE}, {u"hPal", DISPID_PICT_HPAL}, {u"Type", DISPID_PICT_TYPE},
                    {u"Width", DISPID_PICT_WIDTH},   {u"Height", DISPID_PICT_HEIGHT}};
    HRESULT hr = S_OK;
    for (UINT n = 0; n < count; ++n) {
      ids[n] = DISPID_UNKNOWN;
      if (n != 0 || names[n] == nullptr) {
        hr = DISP_E_UNKNOWNNAME;
        continue;
      }
      for (const auto& member : kMembers) {
        // Setting bit 0x20 makes ASCII letters compare without case: 'H' (0x48) and 'h' (0x68)
        // both become 0x68. Both strings must end together, so "Hand" does not match "Handle".
        const char16_t* a = names[n];
        const char16_t* b = member.name;
        while (*a != 0 && *b != 0 && (*a | 0x20) == (*b | 0x20)) ++a, ++b;
        if (*a == 0 && *b == 0) ids[n] = member.id;
      }
      if (ids[n] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT*) override {
    // The flag is tested as a bit, so a call that combines property get with method is accepted.
    // Null params count as no arguments.
    if ((flags & DISPATCH_PROPERTYGET) == 0) return DISP_E_MEMBERNOTFOUND;
    if (params != nullptr && params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
    if (result == nullptr) return E_POINTER;
    // The result is initialised, not cleared, so a value the caller left in it is overwritten
    // without being freed. An unknown member leaves it empty.
    VariantInit(result);
    switch (member) {
      case DISPID_PICT_HANDLE:
      case DISPID_PICT_HPAL: {
        OLE_HANDLE handle = 0;
        if (member == DISPID_PICT_HANDLE) get_Handle(&handle);
        else get_hPal(&handle);
        result->vt = VT_I4;
        // Accepted handles are at most 0x7FFFFFFF, so the signed value never turns negative.
        result->lVal = static_cast<LONG>(handle);
        return S_OK;
      }
      case DISPID_PICT_TYPE:
        // The type is a SHORT and travels as VT_I2; handles and sizes travel as VT_I4.
        result->vt = VT_I2;
        result->iVal = type_;
        return S_OK;
      case DISPID_PICT_WIDTH:
      case DISPID_PICT_HEIGHT:
        result->vt = VT_I4;
        result->lVal = member == DISPID_PICT_WIDTH ? width_ : height_;
        return S_OK;
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  ~OlePicture() {
    if (own_ && bitmap_ != nullptr) DeleteObject(bitmap_);
  }

  LONG volatile refs_ = 1;
  SHORT type_;
  HBITMAP bitmap_;
  HPALETTE palette_;
  bool own_;
  BOOL keep_ = TRUE;
  LONG width_ = 0;
  LONG height_ = 0;
};

}  // namespace

// The result is set to null before any check, so each later failure leaves null behind. A null
// desc is no error: it gives an uninitialized picture without a bitmap.
HRESULT WINAPI OleCreatePictureIndirect(LPPICTDESC desc, REFIID riid, BOOL own, LPVOID* object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  SHORT type = PICTYPE_UNINITIALIZED;
  HBITMAP bitmap = nullptr;
  HPALETTE palette = nullptr;
  if (desc != nullptr) {
    // Two UINTs cover the size field and picType, which decides the kind before any handle is
    // read. Refusals in this block happen before a picture exists, so the handles stay with the
    // caller even when own is set.
    if (desc->cbSizeofstruct < sizeof(UINT) * 2) return E_INVALIDARG;
    if (desc->picType != PICTYPE_BITMAP) return E_NOTIMPL;
    bitmap = desc->bmp.hbitmap;
    palette = desc->bmp.hpal;
    // A null bitmap is accepted and makes an empty picture of type PICTYPE_NONE.
    type = bitmap != nullptr ? PICTYPE_BITMAP : PICTYPE_NONE;
    // The OLE handle is 32 bits wide; a bitmap it cannot carry whole is refused, not cut.
    if (reinterpret_cast<uintptr_t>(bitmap) > 0x7FFFFFFFu || reinterpret_cast<uintptr_t>(palette) > 0x7FFFFFFFu)
      return E_INVALIDARG;
  }
  auto* picture = new (std::nothrow) OlePicture(type, bitmap, palette, own != FALSE);
  if (picture == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = picture->QueryInterface(riid, object);
  // Drops the creator's reference. On success the count goes 1, 2, 1 and the caller holds the last
  // one. If riid is refused it goes from 1 to 0, which destroys the picture and, with own set, the
  // bitmap too.
  picture->Release();
  return hr;
}
