// The Office host automation the desktop client drives: Word started (or attached), documents
// opened, compared, saved and closed through the library's automation objects (QivTP::WordRun,
// QivTP::WordDoc, QivTP::WordApp); a document's mail merge bound to a data source, counted and run
// through WordMailing; the Office host that opens a file (the add-in server's HostFromFile); and the
// guard that bounds how long a busy Word is waited for. The mail merge is reached through
// IWordAutomation, whose default answers that it is not available until the mail-merge work plugs in
// the real one.
#pragma once

#include <cstdint>

#include "plat/types.h"
#include "qiv/etc/tp/source/tpoffice/comaddin.h"
#include "qiv/etc/tp/source/tpword/wordauto.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace QivTP {

// What the mail merge asks of Word, for a document the automation objects hold.
class IWordAutomation {
 public:
  // Binds the document's mail merge to the data source; an empty path unbinds it.
  virtual HRESULT PrepareMailMerge(IDispatch* document, const QivGuiBase::AnsiStr& datasource, uint32_t flags,
                                   QivGuiBase::AnsiStr& message) = 0;
  // Merges count records from first (from 0; a count of 0: all) into a new document, the active one.
  virtual HRESULT ExecuteMailMerge(IDispatch* document, uint32_t first, uint32_t count, QivGuiBase::AnsiStr& message) = 0;
  virtual HRESULT GetMailMergeRecordCount(IDispatch* document, uint32_t& count, QivGuiBase::AnsiStr& message) = 0;

 protected:
  ~IWordAutomation() = default;
};

// Null puts the default back: the mail merge is not available (E_NOTIMPL), traced as waiting.
void SetWordAutomation(IWordAutomation* automation);
IWordAutomation& GetWordAutomation();

// The mail merge of an open Word document.
class WordMailing {
 public:
  // Negative on failure (E_UNEXPECTED for a document that is not open).
  static HRESULT Prepare(const WordDoc& document, const QivGuiBase::AnsiStr& datasource, uint32_t flags,
                         QivGuiBase::AnsiStr& message);
  // Merges count records from first (0: all) into a new active document.
  static HRESULT Execute(const WordDoc& document, uint32_t first, uint32_t count, QivGuiBase::AnsiStr& message);
  static HRESULT GetRecordCount(const WordDoc& document, uint32_t& count, QivGuiBase::AnsiStr& message);
};

}  // namespace QivTP

namespace CX {

// Retries the calls a busy Word asks to repeat, for the client's Word timeout and retry delay, while
// it lives; revokes only the monitor it started itself.
class InvocationWatch {
 public:
  InvocationWatch();
  ~InvocationWatch();
  InvocationWatch(const InvocationWatch&) = delete;
  InvocationWatch& operator=(const InvocationWatch&) = delete;
  long GetResult() const { return result_; }

 private:
  long result_;
};

}  // namespace CX
