// Word's automation objects: the run object that starts Word and later quits it or hands it to
// the user, the application object with its queries, the document object, and Word's document
// functions. The members they call are those of Word's row of the application table.
#pragma once

#include "qiv/etc/tp/source/tprunning/officeapps.h"
#include "qiv/etc/tp/source/tpword/wordexport.h"

namespace QivTP {

class QIVTP_API WordApp : public OfficeApp {
 public:
  WordApp() : OfficeApp(kOfficeWord) {}
};

class QIVTP_API WordRun : public OfficeRunOf<WordRun, WordApp> {
 public:
  using OfficeRunOf::OfficeRunOf;
};

class QIVTP_API WordDoc : public OfficeDoc {
 public:
  WordDoc() : OfficeDoc(kOfficeWord) {}
  using OfficeDoc::Open;
  // A new comparison of revised with original (with merge a merged document), the only document
  // held afterwards: both sources are closed again.
  WordDoc& Open(const WordApp& application, const QivGuiBase::AnsiStr& original, const QivGuiBase::AnsiStr& revised,
                const QivGuiBase::AnsiStr& originalAuthor, const QivGuiBase::AnsiStr& revisedAuthor, bool merge);
  // A picture of the first page that Word can picture; empty when none can.
  QivGuiGui::Metafile GetPage();
};

QIVTP_API QivGuiBase::File WORD_GetActiveFile(IDispatch* document);
QIVTP_API QivGuiBase::AnsiStr WORD_GetActiveName(IDispatch* document);
// The extension the document's save format stands for.
QIVTP_API QivGuiBase::AnsiStr WORD_GetExtension(IDispatch* document);
// The save format of the file's extension; false with known false for an extension not in the table.
QIVTP_API bool WORD_format_FromExtension(const QivGuiBase::File& file, long& format, bool& known);

}  // namespace QivTP
