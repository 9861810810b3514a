// The task-pane host control: the ActiveX control an Office custom task pane shows. It only makes
// an empty window, the pane window, whose handle it tells whoever reads its property "parent"; the
// client UI process places its application's window into it as its child. The pane keeps that child
// sized to itself with a 2-pixel margin, hands it the keyboard focus on Tab, tells the container of
// focus changes from outside and paints a focus frame (blue while the pane itself has the focus).
#pragma once

#include <cstdint>

#include "clients/office/export.h"
#include "plat/gdi.h"
#include "plat/oledoc.h"
#include "plat/winuser.h"
#include "qiv/gui/base/system/typewithoutinfo.h"

namespace OxAddIn {

class OXADDIN_API VappHostPane final : public QivGuiBase::TypeWithoutInfo,
                                       public IOleObject,
                                       public IOleInPlaceObject,
                                       public IOleInPlaceActiveObject,
                                       public IViewObject {
 public:
  // The close request the pane sends its hosted window before it names itself again, and the focus
  // notifications it takes from outside (lost, got).
  static constexpr UINT kCloseHosted = 1096;
  static constexpr UINT kFocusLost = 1094;
  static constexpr UINT kFocusGot = 1095;
  static constexpr COLORREF kFocusColor = RGB(0, 114, 198);

  // A new control asked for the interface (its creation reference dropped): E_OUTOFMEMORY when it
  // cannot be made, else the answer of its QueryInterface.
  static HRESULT Create(REFIID riid, void** object);

  // The pane window class, once per process; unregistered when the module may unload.
  static void RegisterPane();
  static void UnregisterPane();
  static bool PaneRegistered();
  static LRESULT CALLBACK Pane(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Tells the site's control site (when it has one) that the focus came or went.
  static void Focus(IOleClientSite* site, bool got);

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // Automation: "parent" (dispatch id 1), read only.
  HRESULT Get(DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

  // IOleObject
  HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override;
  HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override;
  HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR application, LPCOLESTR object) override;
  HRESULT STDMETHODCALLTYPE Close(DWORD saveOption) override;
  HRESULT STDMETHODCALLTYPE SetMoniker(DWORD which, IMoniker* moniker) override;
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) override;
  HRESULT STDMETHODCALLTYPE InitFromData(IDataObject* data, BOOL creation, DWORD reserved) override;
  HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD reserved, IDataObject** data) override;
  HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, MSG* message, IOleClientSite* site, LONG index, HWND parent,
                                   LPCRECT rect) override;
  HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** verbs) override;
  HRESULT STDMETHODCALLTYPE Update() override;
  HRESULT STDMETHODCALLTYPE IsUpToDate() override;
  HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* clsid) override;
  HRESULT STDMETHODCALLTYPE GetUserType(DWORD form, LPOLESTR* type) override;
  HRESULT STDMETHODCALLTYPE SetExtent(DWORD aspect, SIZEL* size) override;
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, SIZEL* size) override;
  HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* sink, DWORD* connection) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD connection) override;
  HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** advises) override;
  HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD aspect, DWORD* status) override;
  HRESULT STDMETHODCALLTYPE SetColorScheme(tagLOGPALETTE* palette) override;

  // IOleWindow (both in-place parts)
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override;
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL enterMode) override;
  // IOleInPlaceObject
  HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override;
  HRESULT STDMETHODCALLTYPE UIDeactivate() override;
  HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT position, LPCRECT clip) override;
  HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override;
  // IOleInPlaceActiveObject
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message) override;
  HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL activate) override;
  HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL activate) override;
  HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window, BOOL frameWindow) override;
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) override;

  // IViewObject
  HRESULT STDMETHODCALLTYPE Draw(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* device, HDC targetInfo,
                                 HDC draw, const RECTL* bounds, const RECTL* metaBounds,
                                 BOOL(STDMETHODCALLTYPE* proceed)(ULONG_PTR), ULONG_PTR proceedArgument) override;
  HRESULT STDMETHODCALLTYPE GetColorSet(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* device,
                                        HDC targetInfo, tagLOGPALETTE** colors) override;
  HRESULT STDMETHODCALLTYPE Freeze(DWORD aspect, LONG index, void* aspectInfo, DWORD* cookie) override;
  HRESULT STDMETHODCALLTYPE Unfreeze(DWORD cookie) override;
  HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override;
  HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override;

  HWND GetPaneWindow() const { return pane_; }
  COLORREF GetBackColor() const { return backColor_; }

 private:
  VappHostPane();
  ~VappHostPane() override;
  VappHostPane(const VappHostPane&) = delete;
  VappHostPane& operator=(const VappHostPane&) = delete;

  void ReadAmbientBackColor();
  LRESULT PaneMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  LONG references_ = 1;
  IOleClientSite* site_ = nullptr;
  IAdviseSink* objectSink_ = nullptr;
  IAdviseSink* viewSink_ = nullptr;
  DWORD viewAspects_ = 0;
  DWORD viewFlags_ = 0;
  COLORREF focusColor_ = kFocusColor;
  COLORREF backColor_ = RGB(255, 255, 255);
  HWND pane_ = nullptr;
};

}  // namespace OxAddIn
