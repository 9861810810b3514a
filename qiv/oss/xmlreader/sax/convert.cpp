/*
 * Converts UTF-8 to the ANSI code page by way of wide characters, and cuts values at an embedded
 * NUL. ConvertValue passes UTF-8 on unchanged and sends every other encoding through Utf8ToIso.
 * When that fails, it returns the error message as its text, so only the failure output tells a
 * message from a converted document text.
 */
#include "qiv/oss/xmlreader/sax/convert.h"

#include <cstdlib>
#include <cstring>

#include "plat/nls.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/oss/xmlreader/sax/xmlerror.h"

namespace QivOssXml {

namespace {

// The messages quote the text; a failure on a huge text must not need a second huge allocation.
constexpr unsigned kQuotedTextLimit = 1024;

AnsiStr Quoted(const char* utf8) {
  size_t length = strlen(utf8);
  if (length <= kQuotedTextLimit) return AnsiStr(utf8);
  // utf8[cut] is the first byte dropped. If it continues a character, the cut moves back to that
  // character's lead byte: with a three-byte character at 1023 to 1025, 1023 bytes are kept.
  unsigned cut = kQuotedTextLimit;
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
  AnsiStr quoted(utf8, cut);
  quoted.Append("...");
  return quoted;
}

AnsiStr Fail(const AnsiStr& message, HRESULT* failure) {
  HRESULT hr = SetXmlError(message, 0, 0, AnsiStr());
  if (failure != nullptr) *failure = hr;
  return message;
}

}  // namespace

AnsiStr Utf8ToIso(const char* utf8, HRESULT* failure) {
  if (failure != nullptr) *failure = S_OK;
  if (utf8 == nullptr || *utf8 == 0) return AnsiStr();

  // The length -1 makes the count include the closing NUL, so even the shortest text gives more
  // than 0.
  int wideLength = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (wideLength <= 0) {
    return Fail(QivGuiBase::FmtArgs("QIVXML: Utf8ToIso Error getting Widecharlen from MultibyteToWodeChar utf8=%s",
                                    Quoted(utf8).GetStr()),
                failure);
  }
  auto* wide = static_cast<WCHAR*>(malloc(sizeof(WCHAR) * static_cast<size_t>(wideLength)));
  if (wide == nullptr || MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, wideLength) <= 0) {
    free(wide);
    return Fail(QivGuiBase::FmtArgs(
                    "QIVXML: Utf8ToIso Error getting Widechars from MultibyteToWodeChar widecharlen=%i utf8=%s",
                    wideLength, Quoted(utf8).GetStr()),
                failure);
  }
  int isoLength = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (isoLength <= 0) {
    free(wide);
    return Fail(QivGuiBase::FmtArgs(
                    "QIVXML: Utf8ToIso Error getting Multicharlen from WideCharToMultiByte isostrlen=%i utf8=%s",
                    isoLength, Quoted(utf8).GetStr()),
                failure);
  }
  char* buffer = nullptr;
  // isoLength counts the NUL, the string's length does not, yet the conversion below writes the
  // NUL into the buffer too. A text of one character with a one-byte code gives isoLength 2 and a
  // string of length 1.
  AnsiStr result(static_cast<unsigned>(isoLength - 1), buffer);
  if (buffer == nullptr || WideCharToMultiByte(CP_ACP, 0, wide, -1, buffer, isoLength, nullptr, nullptr) <= 0) {
    free(wide);
    return Fail(QivGuiBase::FmtArgs(
                    "QIVXML: Utf8ToIso Error getting Multichars from WideCharToMultiByte isostrlen=%i utf8=%s",
                    isoLength, Quoted(utf8).GetStr()),
                failure);
  }
  free(wide);
  return result;
}

HRESULT ConvertValue(AnsiStr& out, const char* bytes, unsigned count, _XmlLibEncoding encoding) {
  out.Clear();
  if (count == 0) return S_OK;
  // bytes need not end with a NUL; the search stops at count. For the five bytes a, b, NUL, c, d
  // the length is 2: out becomes "ab" and the result is DISP_E_OVERFLOW.
  const unsigned length = static_cast<unsigned>(strnlen(bytes, count));
  AnsiStr text(bytes, length);
  // A string shorter than asked for means its memory could not be had.
  if (text.GetLen() != length) return E_OUTOFMEMORY;
  HRESULT hr = length < count ? DISP_E_OVERFLOW : S_OK;
  if (encoding == XmlLibEncodingUtf8) {
    out = text;
    return hr;
  }
  HRESULT failure = S_OK;
  AnsiStr converted = Utf8ToIso(text.GetStr(), &failure);
  // The message of a failed conversion is no document text: the parse stops with the failure.
  if (FAILED(failure)) return failure;
  out = converted;
  return hr;
}

}  // namespace QivOssXml
