/*
 * Turns SAX events into indented trace lines, with one string, prefix_, serving as both the tag
 * and the indentation. A start element writes its name behind the current prefix and then
 * lengthens the prefix by two blanks, so attributes, texts and children come out one step deeper;
 * the end element takes the two blanks off again. The indentation is right only while starts and
 * ends come in pairs. The handlers answer S_OK whatever they are given, error reports included.
 */
#include "qiv/etc/cmiscli/cmis/infoset.h"

#include <cstdio>

#include "qiv/etc/davcli/sax/trace_internal.h"
#include "qiv/gui/base/values/quote.h"
#include "qiv/gui/base/values/uri.h"

namespace QivCmisCli {

namespace {

bool IsControl(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  // A blank (32) does not count, nor do NUL, 127 and the bytes of UTF-8 sequences, which are 128
  // and up.
  return b >= 1 && b <= 31;
}

// The path of a namespace name; "DAV:" and other names without a path give the empty text.
AnsiStr NamespacePath(const AnsiStr& uri) { return QivGuiBase::UriReference(uri).GetPath(); }

}  // namespace

InfosetLogger::InfosetLogger() : InfosetLogger("CMIS") {}

InfosetLogger::InfosetLogger(const char* tag) : prefix_(QivGuiBase::SimpleQuote(AnsiStr(tag), '|', '|')) {}

InfosetLogger::~InfosetLogger() = default;

HRESULT InfosetLogger::Error(int line, int column, const AnsiStr& message, LONG) {
  QIV_HANDLER_TRACE(true, 4, "%s! error [%s] at %i/%i.", prefix_.GetStr(), message.GetStr(), line, column);
  return S_OK;
}

HRESULT InfosetLogger::FatalError(int line, int column, const AnsiStr& message, LONG) {
  QIV_HANDLER_TRACE(true, 4, "%s! fatal error [%s] at %i/%i.", prefix_.GetStr(), message.GetStr(), line, column);
  return S_OK;
}

HRESULT InfosetLogger::IgnorableWarning(int line, int column, const AnsiStr& message, LONG) {
  QIV_HANDLER_TRACE(false, 32, "%s! ignorable warning [%s] at %i/%i.", prefix_.GetStr(), message.GetStr(), line,
                    column);
  return S_OK;
}

HRESULT InfosetLogger::StartElement(const AnsiSubStr& uri, const AnsiSubStr& localName, const AnsiSubStr&,
                                    IQIVSaxAttributes* attributes) {
  const AnsiStr path = NamespacePath(uri);
  if (path.GetLen() != 0) {
    QIV_HANDLER_TRACE(false, 1, "%s%s (%s)", prefix_.GetStr(), static_cast<const char*>(localName), path.GetStr());
  } else {
    QIV_HANDLER_TRACE(false, 1, "%s%s", prefix_.GetStr(), static_cast<const char*>(localName));
  }
  // Lengthened before the early return below, so that EndElement finds its two blanks even for an
  // element without attributes.
  prefix_ += "  ";
  int count = 0;
  if (attributes == nullptr || attributes->GetCount(count) != S_OK) return S_OK;
  for (int i = 0; i < count; ++i) {
    AnsiStr attributeUri, attributeLocal, qName, type, value;
    // An attribute that cannot be read is left out; the ones after it are still traced.
    if (attributes->GetAttribute(i, attributeUri, attributeLocal, qName, type, value) != S_OK) continue;
    const AnsiStr attributePath = NamespacePath(attributeUri);
    if (attributePath.GetLen() != 0) {
      QIV_HANDLER_TRACE(false, 2, "%s%s (%s)", prefix_.GetStr(), attributeLocal.GetStr(), attributePath.GetStr());
      QIV_HANDLER_TRACE(false, 2, "%s  |%s|", prefix_.GetStr(), value.GetStr());
    } else {
      QIV_HANDLER_TRACE(false, 2, "%s%s|%s|", prefix_.GetStr(), attributeLocal.GetStr(), value.GetStr());
    }
  }
  return S_OK;
}

HRESULT InfosetLogger::EndElement(const AnsiSubStr&, const AnsiSubStr&, const AnsiSubStr&) {
  const unsigned length = prefix_.GetLen();
  // The length is unsigned: without the test, the subtraction could wrap around on a very short
  // prefix.
  if (length > 2) prefix_.Trunc(length - 2);
  return S_OK;
}

HRESULT InfosetLogger::Characters(const AnsiSubStr& text) {
  const unsigned length = text.GetLen();
  if (length == 0) return S_OK;
  const char* bytes = static_cast<const char*>(text);
  // The second scan stops at lead, so a text of control bytes only, such as "\n\n", counts as
  // leading altogether and no byte is shown twice.
  unsigned lead = 0;
  while (lead < length && IsControl(bytes[lead])) ++lead;
  unsigned end = length;
  while (end > lead && IsControl(bytes[end - 1])) --end;
  if (lead == 0 && end == length) {
    // The text is the reader's view: read by its length, as it ends with no NUL.
    QIV_HANDLER_TRACE(false, 2, "%s|%.*s|", prefix_.GetStr(), static_cast<int>(length), bytes);
    return S_OK;
  }
  AnsiStr leading, trailing;
  char number[8];
  for (unsigned i = 0; i < lead; ++i) {
    snprintf(number, sizeof number, "(%u", static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
    leading += number;
  }
  for (unsigned i = end; i < length; ++i) {
    snprintf(number, sizeof number, "%u)", static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
    trailing += number;
  }
  // The view has no NUL at its end, which the %s below needs, so the middle part becomes a string
  // of its own.
  const AnsiStr middle(bytes + lead, end - lead);
  QIV_HANDLER_TRACE(false, 2, "%s%s|%s|%s", prefix_.GetStr(), leading.GetStr(), middle.GetStr(), trailing.GetStr());
  return S_OK;
}

}  // namespace QivCmisCli
