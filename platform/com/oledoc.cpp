// OLE document hosting of the headless layer: see plat/oledoc.h.
#include "plat/oledoc.h"

#include <cstdlib>
#include <string>

#include "com/guidtext.h"
#include "plat/registry.h"

namespace {

// A registry text as a number; false for an empty or missing value.
bool ReadMiscNumber(const std::u16string& key, const char16_t* name, DWORD& number) {
  char16_t text[64] = {};
  // RegGetValueW takes the size in bytes, here 128 for 64 UTF-16 units with the terminator; a
  // longer text makes the call fail and reads as no value.
  DWORD size = sizeof text;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) return false;
  std::string digits;
  for (const char16_t* at = text; *at != 0; ++at) digits += static_cast<char>(*at);
  if (digits.empty()) return false;
  // Conversion stops at the first character that is no decimal digit, so "16 x" gives 16 and a
  // text with no leading number gives 0, still reported as found.
  number = static_cast<DWORD>(std::strtoul(digits.c_str(), nullptr, 10));
  return true;
}

}  // namespace

extern "C" {

// An object without IRunnableObject has nothing to start and counts as running, so the failed
// query is a success here.
HRESULT WINAPI OleRun(IUnknown* object) {
  if (object == nullptr) return E_INVALIDARG;
  IRunnableObject* runnable = nullptr;
  if (FAILED(object->QueryInterface(IID_IRunnableObject, reinterpret_cast<void**>(&runnable))) || runnable == nullptr)
    return S_OK;
  // The result is kept before the reference from QueryInterface is given back.
  const HRESULT hr = runnable->Run(nullptr);
  runnable->Release();
  return hr;
}

HRESULT WINAPI OleRegGetMiscStatus(REFCLSID clsid, DWORD aspect, DWORD* status) {
  if (status == nullptr) return E_INVALIDARG;
  *status = 0;
  const std::u16string classKey = u"CLSID\\" + QivPlatInternal::BracedText(clsid);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, classKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return REGDB_E_CLASSNOTREG;
  RegCloseKey(key);
  const std::u16string misc = classKey + u"\\MiscStatus";
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, misc.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return REGDB_E_KEYMISSING;
  RegCloseKey(key);
  std::u16string aspectKey = misc + u"\\";
  for (char c : std::to_string(aspect)) aspectKey += static_cast<char16_t>(c);
  DWORD number = 0;
  // The order of the two reads is the rule: the aspect's subkey wins, and the value of MiscStatus
  // itself is read only when that gives no number. With neither, the status stays 0 and the call
  // still succeeds.
  if (ReadMiscNumber(aspectKey, nullptr, number) || ReadMiscNumber(misc, nullptr, number)) *status = number;
  return S_OK;
}

// The menu handle and the in-place objects are not used; the answer depends on the frame being a
// live window.
HRESULT WINAPI OleSetMenuDescriptor(HOLEMENU, HWND frame, HWND, IOleInPlaceFrame*, IOleInPlaceActiveObject*) {
  return frame != nullptr && IsWindow(frame) ? S_OK : E_INVALIDARG;
}

}  // extern "C"
