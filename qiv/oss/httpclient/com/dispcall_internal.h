// Late-bound calls on the COM request objects of the MSXML and WinHTTP COM back ends.
#pragma once

#include "plat/com.h"
#include "plat/variant.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivOssHttpCli {

class HttpClientBase;

// An argument of a call: a text (BSTR made from UTF-8), a number, a flag, an object, or left out.
struct DispArg {
  VARIANT value;
  DispArg();
  explicit DispArg(const QivGuiBase::AnsiStr& text);
  explicit DispArg(LONG number);
  explicit DispArg(bool flag);
  explicit DispArg(IUnknown* object);  // takes a reference of its own
  static DispArg Missing();
  DispArg(const DispArg&) = delete;
  DispArg& operator=(const DispArg&) = delete;
  DispArg(DispArg&& other) noexcept;
  ~DispArg();
};

// Invoke with the arguments in their natural order (they go reversed, as Invoke wants). A
// DISP_E_EXCEPTION with a non-zero scode gives that scode and the exception's description in error
// (its texts freed); with a zero scode DISP_E_EXCEPTION and no text; any other result unchanged.
// propertyPut: the last argument is the value put.
HRESULT DispCall(IDispatch* object, DISPID member, WORD flags, LCID lcid, DispArg* args, UINT count, VARIANT* result,
                 QivGuiBase::AnsiStr& error);

// The text of a result variant that is a BSTR (UTF-8); false for any other type.
bool DispResultText(const VARIANT& result, QivGuiBase::AnsiStr& text);

// The response headers of a request object's whole header block (lines "name: value", CR LF or LF
// ended) appended to the client's, names and values trimmed; lines without a name are passed over.
void AppendHeaderBlock(HttpClientBase& client, const QivGuiBase::AnsiStr& block);

// The body of an IStream into a text: Stat gives the size (4 GiB or more: E_OUTOFMEMORY), Read calls
// fill it until the size is read or a read does not answer S_OK.
HRESULT ReadWholeStream(IStream* stream, QivGuiBase::AnsiStr& text);

}  // namespace QivOssHttpCli
