// The classic site's script errors and message boxes: see classicui.h.
#include "clients/online/wincx/host/classicui.h"

#include <string>

#include "clients/common/logs/cxtrace.h"
#include "plat/oledoc.h"
#include "plat/winuser.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;

// One property of the event object, read by name; VT_EMPTY when it is not there.
void ReadEventProperty(IDispatch* event, const char16_t* name, VARIANT& value) {
  // Makes value valid before the first early return. It overwrites without freeing, so a caller
  // reusing a variant clears it first.
  VariantInit(&value);
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  if (FAILED(event->GetIDsOfNames(IID_NULL, names, 1, 0, &id))) return;
  DISPPARAMS none{};
  // A failed read may leave something behind; clearing brings it back to VT_EMPTY.
  if (FAILED(event->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr))) VariantClear(&value);
}

AnsiStr TextOf(VARIANT& value) {
  if (value.vt != VT_BSTR || value.bstrVal == nullptr) return AnsiStr("");
  return AnsiStr(value.bstrVal);
}

// Converts other types too, such as the text "12" to 12. What can't be converted gives 0, which
// TraceScriptError takes as unknown.
int32_t NumberOf(VARIANT& value) {
  VARIANT number;
  VariantInit(&number);
  if (FAILED(VariantChangeType(&number, &value, 0, VT_I4))) return 0;
  return number.lVal;
}

}  // namespace

void TraceScriptError(const AnsiStr& message, const AnsiStr& url, int32_t line, int32_t column) {
  std::string location = url.GetStr();
  if (line != 0) location += (location.empty() ? "" : ", ") + std::string("line ") + std::to_string(line);
  if (column != 0) location += (location.empty() ? "" : ", ") + std::string("column ") + std::to_string(column);
  Trace(kTraceInfo, "");
  if (!location.empty() && message.GetLen() != 0) {
    Trace(kTraceInfo, FmtArgs("Script error in %s:", location.c_str()));
    Trace(kTraceInfo, message);
  } else if (!location.empty()) {
    Trace(kTraceInfo, FmtArgs("Unspecified script error in %s", location.c_str()));
  } else if (message.GetLen() != 0) {
    Trace(kTraceInfo, FmtArgs("Script error: %s", message.GetStr()));
  } else {
    Trace(kTraceInfo, "Unspecified script error");
  }
  Trace(kTraceInfo, "");
}

// Each lookup that fails leaves its fields empty or 0, so a null document still yields a trace
// line and the answer true.
HRESULT ShowScriptError(IUnknown* document, VARIANT* out) {
  if (out == nullptr) return E_POINTER;
  AnsiStr message(""), url("");
  int32_t line = 0, column = 0;
  IHTMLDocument2* page = nullptr;
  if (document != nullptr && SUCCEEDED(document->QueryInterface(IID_IHTMLDocument2, reinterpret_cast<void**>(&page))) &&
      page != nullptr) {
    IHTMLWindow2* window = nullptr;
    if (SUCCEEDED(page->get_parentWindow(&window)) && window != nullptr) {
      IHTMLEventObj* event = nullptr;
      if (SUCCEEDED(window->get_event(&event)) && event != nullptr) {
        VARIANT value;
        ReadEventProperty(event, u"errorMessage", value);
        message = TextOf(value);
        // Frees the string before the next read initialises the same variant again.
        VariantClear(&value);
        ReadEventProperty(event, u"errorUrl", value);
        url = TextOf(value);
        VariantClear(&value);
        ReadEventProperty(event, u"errorLine", value);
        line = NumberOf(value);
        VariantClear(&value);
        ReadEventProperty(event, u"errorCharacter", value);
        column = NumberOf(value);
        VariantClear(&value);
        event->Release();
      }
      window->Release();
    }
    page->Release();
  }
  TraceScriptError(message, url, line, column);
  // Frees what the caller's variant held before its type is overwritten.
  VariantClear(out);
  out->vt = VT_BOOL;
  out->boolVal = VARIANT_TRUE;
  return S_OK;
}

HRESULT ShowHostMessage(const char16_t* text, const char16_t* caption, DWORD type, LRESULT* result) {
  Trace(kTraceInfo, FmtArgs("[UIHOST] **S** [ShowMessage] caption = [%s]", AnsiStr(caption != nullptr ? caption : u"").GetStr()));
  const std::u16string all = text != nullptr ? std::u16string(text) : std::u16string();
  size_t at = 0;
  // With <= an empty text still traces one empty line, and a closing line break adds an empty last
  // one.
  while (at <= all.size()) {
    size_t end = all.find_first_of(u"\r\n", at);
    if (end == std::u16string::npos) end = all.size();
    Trace(kTraceInfo, FmtArgs("[UIHOST] **S** [ShowMessage] message = [%s]", AnsiStr(all.substr(at, end - at).c_str()).GetStr()));
    // Takes "\r\n" as one break: in "a\r\nb" end moves from 1 to 2, and the next line starts at 3.
    if (end < all.size() && all[end] == u'\r' && end + 1 < all.size() && all[end + 1] == u'\n') ++end;
    at = end + 1;
  }
  // The order follows the MB_ values, 0 for MB_OK to 6 for MB_CANCELTRYCONTINUE, because the type
  // is the index.
  static const char* const kButtons[] = {"[OK]", "[OK][CANCEL]", "[ABORT][RETRY][IGNORE]", "[YES][NO][CANCEL]",
                                         "[YES][NO]", "[RETRY][CANCEL]", "[CANCEL][TRY][CONTINUE]"};
  // Drops the icon and other bits: MB_YESNO with MB_ICONWARNING is 0x34, which leaves 4,
  // "[YES][NO]". Values from 7 up have no row and trace no buttons.
  const DWORD set = type & MB_TYPEMASK;
  if (set < sizeof kButtons / sizeof kButtons[0]) Trace(kTraceInfo, FmtArgs("[UIHOST] **S** buttons = %s", kButtons[set]));
  (void)result;
  Trace(kTraceInfo, "[UIHOST] **S** [ShowMessage] no automatic response");
  return S_FALSE;
}

}  // namespace CX
