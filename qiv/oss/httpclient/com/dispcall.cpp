#include "qiv/oss/httpclient/com/dispcall_internal.h"

#include <cstring>

#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/oss/httpclient/client/httpclient.h"

namespace QivOssHttpCli {

using QivGuiBase::AnsiStr;

DispArg::DispArg() { VariantInit(&value); }

DispArg::DispArg(const AnsiStr& text) {
  VariantInit(&value);
  QivGuiBase::WideStr wide(text);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocStringLen(wide.GetStr(), wide.GetLen());
}

DispArg::DispArg(LONG number) {
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = number;
}

DispArg::DispArg(bool flag) {
  VariantInit(&value);
  value.vt = VT_BOOL;
  value.boolVal = flag ? VARIANT_TRUE : 0;
}

DispArg::DispArg(IUnknown* object) {
  VariantInit(&value);
  value.vt = VT_UNKNOWN;
  value.punkVal = object;
  if (object != nullptr) object->AddRef();
}

DispArg DispArg::Missing() {
  DispArg missing;
  missing.value.vt = VT_ERROR;
  missing.value.scode = DISP_E_PARAMNOTFOUND;
  return missing;
}

DispArg::DispArg(DispArg&& other) noexcept : value(other.value) { VariantInit(&other.value); }

DispArg::~DispArg() { VariantClear(&value); }

HRESULT DispCall(IDispatch* object, DISPID member, WORD flags, LCID lcid, DispArg* args, UINT count, VARIANT* result,
                 AnsiStr& error) {
  if (object == nullptr) return E_FAIL;
  VARIANT reversed[8];
  if (count > 8) return E_INVALIDARG;
  for (UINT i = 0; i < count; ++i) reversed[count - 1 - i] = args[i].value;
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{count != 0 ? reversed : nullptr, nullptr, count, 0};
  if ((flags & DISPATCH_PROPERTYPUT) != 0) {
    params.rgdispidNamedArgs = &named;
    params.cNamedArgs = 1;
  }
  EXCEPINFO exception;
  std::memset(&exception, 0, sizeof exception);
  UINT argError = 0;
  HRESULT hr = object->Invoke(member, IID_NULL, lcid, flags, &params, result, &exception, &argError);
  if (hr == DISP_E_EXCEPTION) {
    if (exception.pfnDeferredFillIn != nullptr) exception.pfnDeferredFillIn(&exception);
    if (exception.scode != 0) {
      hr = exception.scode;
      if (exception.bstrDescription != nullptr) error = AnsiStr(exception.bstrDescription, SysStringLen(exception.bstrDescription));
    }
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
  }
  return hr;
}

void AppendHeaderBlock(HttpClientBase& client, const AnsiStr& block) {
  const char* text = block.GetStr();
  const char* end = text + block.GetLen();
  while (text < end) {
    const char* lineEnd = text;
    while (lineEnd < end && *lineEnd != '\r' && *lineEnd != '\n') ++lineEnd;
    const char* colon = static_cast<const char*>(std::memchr(text, ':', static_cast<size_t>(lineEnd - text)));
    AnsiStr name = QivGuiBase::CleanStr(AnsiStr(text, static_cast<unsigned>((colon != nullptr ? colon : lineEnd) - text)));
    AnsiStr value = colon != nullptr ? QivGuiBase::CleanStr(AnsiStr(colon + 1, static_cast<unsigned>(lineEnd - colon - 1)))
                                     : AnsiStr();
    if (name.IsValid()) client.AppendResponseHeader(name, value);
    text = lineEnd;
    if (text < end && *text == '\r') ++text;
    if (text < end && *text == '\n') ++text;
  }
}

bool DispResultText(const VARIANT& result, AnsiStr& text) {
  if (result.vt != VT_BSTR) return false;
  text = result.bstrVal != nullptr ? AnsiStr(result.bstrVal, SysStringLen(result.bstrVal)) : AnsiStr();
  return true;
}

HRESULT ReadWholeStream(IStream* stream, AnsiStr& text) {
  text.Clear();
  STATSTG stat;
  std::memset(&stat, 0, sizeof stat);
  HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  if (stat.cbSize.QuadPart >= 4294967296ull) return E_OUTOFMEMORY;
  const unsigned size = static_cast<unsigned>(stat.cbSize.QuadPart);
  if (size == 0) return S_OK;
  char* buffer = text.Alloc(size);
  if (buffer == nullptr) return E_OUTOFMEMORY;
  unsigned done = 0;
  while (done < size) {
    ULONG got = 0;
    HRESULT read = stream->Read(buffer + done, size - done, &got);
    done += got;
    if (read != S_OK || got == 0) break;
  }
  // The text ends where the reading stopped.
  buffer[done] = 0;
  if (done < size) text = AnsiStr(buffer, done);
  return S_OK;
}

}  // namespace QivOssHttpCli
