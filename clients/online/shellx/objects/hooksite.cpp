/*
 * Holds a counted pointer to the host's site object and answers interface queries for it.
 */
#include "clients/online/shellx/objects/hooksite.h"

namespace SxExt {

void KeepHookSite(IUnknown*& slot, IUnknown* site) {
  if (site != nullptr) site->AddRef();
  // With a null site this just gives up the held one, as MenuHandler's destructor needs.
  if (slot != nullptr) slot->Release();
  slot = site;
}

HRESULT AnswerHookSite(IUnknown* site, REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (site == nullptr) return E_UNEXPECTED;
  const HRESULT hr = site->QueryInterface(riid, out);
  if (FAILED(hr)) {
    *out = nullptr;
    return hr;
  }
  return *out != nullptr ? hr : OLE_E_BLANK;
}

}  // namespace SxExt
