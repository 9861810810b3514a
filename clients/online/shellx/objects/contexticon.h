// The overlay identifier of one overlay kind (1 in step, 2 in error, 5 changed here, 7 unavailable):
// where its icon is, its priority, and whether an item shows it.
#pragma once

#include "clients/online/shellx/export.h"
#include "plat/shlobj.h"

namespace SxExt {

// Whether the icon state the desktop client answers shows the overlay of the kind: 1 shows kind 1,
// 2 and 3 kind 2, 4 to 6 kind 5, 7 kind 7; every other state none.
SXEXT_API bool StateShowsKind(int32_t state, int32_t kind);

class SXEXT_API CContextIcon final : public IShellIconOverlayIdentifier {
 public:
  // One reference; counted as an overlay object while it lives.
  CContextIcon(HMODULE module, int32_t kind);
  CContextIcon(const CContextIcon&) = delete;
  CContextIcon& operator=(const CContextIcon&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE IsMemberOf(LPCWSTR path, DWORD attributes) override;
  HRESULT STDMETHODCALLTYPE GetOverlayInfo(LPWSTR iconFile, int size, int* index, DWORD* flags) override;
  HRESULT STDMETHODCALLTYPE GetPriority(int* priority) override;

 private:
  ~CContextIcon();

  // Plain counting: the shell hands one overlay object to one thread at a time.
  LONG references_ = 1;
  HMODULE module_;
  int32_t kind_;
};

}  // namespace SxExt
