// The class identifiers the extension serves and the three factory classes behind them.
#pragma once

#include <atomic>

#include "clients/online/shellx/export.h"
#include "clients/online/shellx/objects/shellobjects.h"
#include "plat/com.h"

namespace SxExt {

// {69DA1E80-9176-46B2-AA76-60172F49645F}
inline constexpr CLSID kClsidOfflineMenu = {0x69DA1E80u, 0x9176u, 0x46B2u, {0xAA, 0x76, 0x60, 0x17, 0x2F, 0x49, 0x64, 0x5F}};
// {F1ADCF25-58E2-4C02-BBCC-A9D2AF8B90C0}
inline constexpr CLSID kClsidDownloadTrigger = {0xF1ADCF25u, 0x58E2u, 0x4C02u, {0xBB, 0xCC, 0xA9, 0xD2, 0xAF, 0x8B, 0x90, 0xC0}};
// {FE25F75B-3F52-4733-B151-4252ACDAF5A3}
inline constexpr CLSID kClsidOnlineMenu = {0xFE25F75Bu, 0x3F52u, 0x4733u, {0xB1, 0x51, 0x42, 0x52, 0xAC, 0xDA, 0xF5, 0xA3}};
// {7405DC51-0871-4354-BE8E-F37ACFBF715F}
inline constexpr CLSID kClsidNavigationHook = {0x7405DC51u, 0x0871u, 0x4354u, {0xBE, 0x8E, 0xF3, 0x7A, 0xCF, 0xBF, 0x71, 0x5F}};
// {F1E282D9-E0D5-4761-BBA9-B1BA5661FC7A}
inline constexpr CLSID kClsidCopyHook = {0xF1E282D9u, 0xE0D5u, 0x4761u, {0xBB, 0xA9, 0xB1, 0xBA, 0x56, 0x61, 0xFC, 0x7A}};
// {623D38DB-D03D-47FB-88DB-55A11CF4B22B}
inline constexpr CLSID kClsidStateError = {0x623D38DBu, 0xD03Du, 0x47FBu, {0x88, 0xDB, 0x55, 0xA1, 0x1C, 0xF4, 0xB2, 0x2B}};
// {883BBF44-9FB3-420B-A047-6454BE4A8855}
inline constexpr CLSID kClsidStateModified = {0x883BBF44u, 0x9FB3u, 0x420Bu, {0xA0, 0x47, 0x64, 0x54, 0xBE, 0x4A, 0x88, 0x55}};
// {C72DBD06-7D27-4FBD-A9F7-0CD7BB119B70}
inline constexpr CLSID kClsidStateUnavailable = {0xC72DBD06u, 0x7D27u, 0x4FBDu, {0xA9, 0xF7, 0x0C, 0xD7, 0xBB, 0x11, 0x9B, 0x70}};
// {1CAAE3A4-06F1-45B4-B6DC-7F1F0C86B5FB}
inline constexpr CLSID kClsidStateOK = {0x1CAAE3A4u, 0x06F1u, 0x45B4u, {0xB6, 0xDC, 0x7F, 0x1F, 0x0C, 0x86, 0xB5, 0xFB}};
// {25DEF370-BA38-4927-B46C-129B3A29B6FF}: the former offline menu, refused and only ever removed.
inline constexpr CLSID kClsidFormerOfflineMenu = {0x25DEF370u, 0xBA38u, 0x4927u, {0xB4, 0x6C, 0x12, 0x9B, 0x3A, 0x29, 0xB6, 0xFF}};

// Makes the overlay identifiers of one kind. Counted as an overlay object while it lives.
class SXEXT_API CClassFactory final : public IClassFactory {
 public:
  // Both values are only stored here and go to each CContextIcon made; the kind decides the icon
  // index, the priority and the states that show it.
  CClassFactory(HMODULE module, int32_t kind);
  // A copy would carry its own reference count, and its destructor would lower the lock count
  // without a matching raise.
  CClassFactory(const CClassFactory&) = delete;
  CClassFactory& operator=(const CClassFactory&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // Accepts the overlay interface alone; even IUnknown is refused, before an object is made.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
  // Answers E_NOTIMPL for TRUE and FALSE alike and leaves the lock count alone, which here follows
  // the lives of the factory and its icons.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 private:
  // Private, so a factory can't stand on the stack or be deleted from outside; it ends through
  // Release.
  ~CClassFactory();

  // Begins at 1 for the creator, who must give that reference back with Release.
  LONG references_ = 1;
  HMODULE module_;
  int32_t kind_;
};

// Makes the download trigger (flag set) or the offline menu (flag clear).
class SXEXT_API SelectionHandlerFactory final : public IClassFactory {
 public:
  explicit SelectionHandlerFactory(bool download);
  SelectionHandlerFactory(const SelectionHandlerFactory&) = delete;
  SelectionHandlerFactory& operator=(const SelectionHandlerFactory&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
  // TRUE raises and FALSE lowers the same count the constructor raised, so calls must be paired:
  // an unmatched TRUE keeps it raised after the factory is gone.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 private:
  ~SelectionHandlerFactory();

  // Atomic, so AddRef and Release may come from several threads and just one Release sees zero.
  std::atomic<LONG> references_{1};
  // Set at construction and read at each CreateInstance, so one factory keeps making the same kind
  // of object.
  bool download_;
};

// Makes the online action menu.
class SXEXT_API ShellExtensionFactory final : public IClassFactory {
 public:
  ShellExtensionFactory();
  ShellExtensionFactory(const ShellExtensionFactory&) = delete;
  ShellExtensionFactory& operator=(const ShellExtensionFactory&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // Has no choice to make: it asks the shared shell objects for kObjectOnlineActionMenu and lets
  // that object judge the interface.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
  // Works on kLockOnline, apart from the kLockOffline count that SelectionHandlerFactory uses.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 private:
  ~ShellExtensionFactory();

  std::atomic<LONG> references_{1};
};

}  // namespace SxExt
