/*
 * Answers the reader's callbacks that need no knowledge of the element structure. Text gathers in
 * data_ until ClearData is called; nothing here empties it when an element starts or ends, so a
 * subclass has to do that or see neighbouring texts run together. Errors, fatal or not, end up in
 * Error, which stops storing once it holds a text. The object's life follows the count in its
 * Reference base.
 */
#include "qiv/etc/davcli/sax/chardata.h"

#include "qiv/etc/davcli/sax/trace_internal.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/strings/iterators.h"
#include "qiv/gui/base/strings/strutil.h"

namespace QivDavCli {

SaxContentHandler::SaxContentHandler()
    : encoding_(static_cast<_XmlLibEncoding>(0)), errorLine_(-1), errorColumn_(-1) {}

SaxContentHandler::~SaxContentHandler() = default;

HRESULT SaxContentHandler::QueryInterface(REFIID riid, void** object) {
  if (riid != IID_IUnknown && riid != QivOssXml::IID_IQIVSaxContentHandler) {
    if (object != nullptr) *object = nullptr;
    return E_NOINTERFACE;
  }
  if (object == nullptr) return E_POINTER;
  *object = static_cast<IQIVSaxContentHandler*>(this);
  // Each successful query adds a reference that the caller has to release.
  AddRef();
  return S_OK;
}

ULONG SaxContentHandler::AddRef() { return static_cast<ULONG>(Link()); }

ULONG SaxContentHandler::Release() {
  // The count is held in a local because no member may be touched after the delete.
  const LONG left = UnlinkGet();
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT SaxContentHandler::CheckParser(_XmlLibParser) { return S_OK; }

HRESULT SaxContentHandler::SetValueEncoding(_XmlLibEncoding encoding) {
  encoding_ = encoding;
  return S_OK;
}

HRESULT SaxContentHandler::GetValueEncoding(_XmlLibEncoding& encoding) {
  encoding = encoding_;
  return S_OK;
}

HRESULT SaxContentHandler::Error(int line, int column, const AnsiStr& message, LONG hr) {
  QIV_HANDLER_TRACE(true, 4, "SaxContentHandler, pos %i/%i: %s", line, column, message.GetStr());
  // The guard looks at the text, not the position. An error with an empty message and code 0
  // stores its position but no text, so the next error still replaces both. The trace above runs
  // before the guard and so shows later errors too.
  if (errorText_.GetLen() != 0) return hr;
  if (message.GetLen() != 0) {
    errorText_ = QivGuiBase::CleanStrPunct(message);
  } else if (hr < 0) {
    errorText_ = QivGuiBase::CleanStrPunct(QivGuiBase::GetErrorMessage(static_cast<DWORD>(hr)));
  }
  errorLine_ = line;
  errorColumn_ = column;
  return hr;
}

HRESULT SaxContentHandler::FatalError(int line, int column, const AnsiStr& message, LONG hr) {
  return Error(line, column, message, hr);
}

HRESULT SaxContentHandler::IgnorableWarning(int, int, const AnsiStr&, LONG) { return S_OK; }
HRESULT SaxContentHandler::StartPrefixMapping(const AnsiSubStr&, const AnsiSubStr&) { return S_OK; }
HRESULT SaxContentHandler::EndPrefixMapping(const AnsiSubStr&) { return S_OK; }
HRESULT SaxContentHandler::StartDocument() { return S_OK; }
HRESULT SaxContentHandler::EndDocument() { return S_OK; }

HRESULT SaxContentHandler::Characters(const AnsiSubStr& text) {
  // The view lasts for the call only: its text is kept by a copy.
  data_ += text;
  return S_OK;
}

void SaxContentHandler::ClearData(const char* tag) {
  // A null tag skips only the trace; the data is dropped either way.
  if (tag != nullptr && data_.GetLen() != 0) {
    QivGuiBase::LineIterator lines(data_);
    while (lines.ToNext()) QIV_HANDLER_TRACE(false, 2, "|%s|%s|", tag, lines.GetLine().GetStr());
  }
  data_.Clear();
}

}  // namespace QivDavCli
