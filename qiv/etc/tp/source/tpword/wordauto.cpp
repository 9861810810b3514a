// Word's automation objects and document functions: see wordauto.h.
#include "qiv/etc/tp/source/tpword/wordauto.h"

#include "qiv/gui/base/system/varobj.h"

namespace QivTP {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;

// Builds a comparison or a merge of two Word files as a new document, and passes Word's other
// document functions on to the shared Office ones with kOfficeWord. Open gets the documents
// collection from the application, opens both sources through it, hands them to the application
// and keeps the result in target_. Each step writes status_ and message_, and the objects got on
// the way are released in reverse order.
constexpr unsigned long kLocale = 0x400;

// A source of a comparison, opened read-only; its error text into message.
IDispatch* OpenSource(IDispatch* documents, const AnsiStr& file, HRESULT& status, AnsiStr& message) {
  IDispatch* document = nullptr;
  Invocation open(documents, 0x13, nullptr, 16, false, kLocale);
  open.Arg(1, file).Arg(2, false).Arg(3, true).Arg(4, false).Call().Res(&document).Msg(message);
  // Status and document are handed back apart, since the call can succeed and still yield no
  // object; Open turns that case into E_UNEXPECTED.
  status = static_cast<HRESULT>(static_cast<long>(open));
  return document;
}

void CloseSource(IDispatch* document) {
  if (document == nullptr) return;
  // The status of this call is not read, so a failed close leaves the outcome of the comparison as
  // it was, and the reference is released either way.
  Invocation(document, 0x451, nullptr, 3, false, kLocale).Arg(1, false).Call();
  document->Release();
}

}  // namespace

WordDoc& WordDoc::Open(const WordApp& application, const AnsiStr& original, const AnsiStr& revised,
                       const AnsiStr& originalAuthor, const AnsiStr& revisedAuthor, bool merge) {
  Exit();
  if (!CanInitFrom(application)) return *this;
  IDispatch* app = application;
  IDispatch* documents = nullptr;
  {
    Invocation get(app, 0x6, nullptr, 0, false, kLocale);
    get.Get(&documents).Msg(message_);
    status_ = static_cast<HRESULT>(static_cast<long>(get));
  }
  if (status_ < 0 || documents == nullptr) {
    if (documents != nullptr) documents->Release();
    return *this;
  }
  IDispatch* first = OpenSource(documents, original, status_, message_);
  if (first != nullptr) {
    IDispatch* second = OpenSource(documents, revised, status_, message_);
    if (second != nullptr) {
      IDispatch* made = nullptr;
      if (merge) {
        Invocation call(app, 0x1D7, nullptr, 17, false, kLocale);
        // The merge takes the authors as arguments 15 and 16, original first, and a number as
        // argument 17.
        call.Arg(1, first).Arg(2, second).Arg(4, 0L).Arg(15, originalAuthor).Arg(16, revisedAuthor).Arg(17, 1L);
        call.Call().Res(&made).Msg(message_);
        status_ = static_cast<HRESULT>(static_cast<long>(call));
      } else {
        Invocation call(app, 0x1D6, nullptr, 16, false, kLocale);
        // The argument table differs from the merge: 15 is the reviser's name, 16 is a bool, and
        // originalAuthor is not used.
        call.Arg(1, first).Arg(2, second).Arg(4, 0L).Arg(15, revisedAuthor).Arg(16, true);
        call.Call().Res(&made).Msg(message_);
        status_ = static_cast<HRESULT>(static_cast<long>(call));
      }
      // target_ takes over the reference, so made is not released here. A call that succeeds
      // without giving a document counts as E_UNEXPECTED.
      if (made != nullptr)
        target_ = made;
      else if (status_ >= 0)
        status_ = E_UNEXPECTED;
      CloseSource(second);
    } else if (status_ >= 0) {
      status_ = E_UNEXPECTED;
    }
    CloseSource(first);
  } else if (status_ >= 0) {
    status_ = E_UNEXPECTED;
  }
  documents->Release();
  return *this;
}

QivGuiGui::Metafile WordDoc::GetPage() { return WORD_GetPage(target_); }


QivGuiBase::File WORD_GetActiveFile(IDispatch* document) { return OfficeGetActiveFile(kOfficeWord, document); }
QivGuiBase::AnsiStr WORD_GetActiveName(IDispatch* document) { return OfficeGetActiveName(kOfficeWord, document); }
QivGuiBase::AnsiStr WORD_GetExtension(IDispatch* document) { return OfficeGetExtension(kOfficeWord, document); }
bool WORD_format_FromExtension(const QivGuiBase::File& file, long& format, bool& known) {
  return OfficeFormatFromExtension(kOfficeWord, file, format, known);
}

}  // namespace QivTP
