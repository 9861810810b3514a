// The Office host automation the desktop client drives: Word started (or attached), a document opened,
// its mail merge bound to a data source, saved and closed; the Office host that opens a file (the
// add-in server's HostFromFile); and the guard that bounds how long a busy Word is waited for. Word
// does not run on every machine the client runs on: the automation is reached through
// IWordAutomation, whose default answers that Word is not available until the Office work plugs in
// the real one.
#pragma once

#include <cstdint>

#include "plat/types.h"
#include "qiv/etc/tp/source/tpoffice/comaddin.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace QivTP {

// What the automation objects ask of Word. Documents are numbers the automation hands out.
class IWordAutomation {
 public:
  // Starts Word or attaches to the running one.
  virtual HRESULT StartWord(QivGuiBase::AnsiStr& message) = 0;
  // Leaves Word running and visible for the user.
  virtual void LeaveWord() = 0;
  // Ends the automation (Word itself quits unless the user works in it).
  virtual void EndWord() = 0;
  virtual HRESULT OpenDocument(const QivGuiBase::AnsiStr& file, uint32_t flags, uint32_t& document,
                               QivGuiBase::AnsiStr& message) = 0;
  // Binds the document's mail merge to the data source; an empty path unbinds it.
  virtual HRESULT PrepareMailMerge(uint32_t document, const QivGuiBase::AnsiStr& datasource, uint32_t flags,
                                   QivGuiBase::AnsiStr& message) = 0;
  // Saves the document, under path when one is given.
  virtual HRESULT SaveDocument(uint32_t document, const QivGuiBase::AnsiStr& path, QivGuiBase::AnsiStr& message) = 0;
  // Leaves the document open for the user.
  virtual void LeaveDocument(uint32_t document) = 0;
  virtual void CloseDocument(uint32_t document) = 0;

  // The comparison and the mail merge; an automation without them answers that Word cannot do it
  // (E_NOTIMPL with a message), and counts no document.
  // A new document that compares the revised file with the original, each side under its author.
  virtual HRESULT OpenComparison(const QivGuiBase::AnsiStr& original, const QivGuiBase::AnsiStr& revised,
                                 const QivGuiBase::AnsiStr& originalAuthor, const QivGuiBase::AnsiStr& revisedAuthor,
                                 uint32_t& document, QivGuiBase::AnsiStr& message);
  // Merges count records from first (from 0; a count of 0: all) into a new document, the active one.
  virtual HRESULT ExecuteMailMerge(uint32_t document, uint32_t first, uint32_t count, QivGuiBase::AnsiStr& message);
  virtual HRESULT GetMailMergeRecordCount(uint32_t document, uint32_t& count, QivGuiBase::AnsiStr& message);
  // The document Word shows in front.
  virtual HRESULT GetActiveDocument(uint32_t& document, QivGuiBase::AnsiStr& message);
  // The documents Word holds open, and its application name.
  virtual uint32_t GetDocumentCount();
  virtual QivGuiBase::AnsiStr GetApplicationName();

 protected:
  ~IWordAutomation() = default;
};

// Null puts the default back: Word is not available (REGDB_E_CLASSNOTREG), traced as waiting.
void SetWordAutomation(IWordAutomation* automation);
IWordAutomation& GetWordAutomation();

// Word for one piece of work; ends it on every path unless it was left to the user.
class WordRun {
 public:
  WordRun() = default;
  ~WordRun() { End(); }
  WordRun(const WordRun&) = delete;
  WordRun& operator=(const WordRun&) = delete;

  HRESULT Begin(QivGuiBase::AnsiStr& message);
  // 2: leave Word running and visible; the run then ends without quitting it.
  void Leave(int mode);
  void End();
  bool IsStarted() const { return started_; }

 private:
  bool started_ = false;
  bool left_ = false;
};

// One open Word document; closed on every path unless it was left to the user.
class WordDoc {
 public:
  struct SaveResult {
    HRESULT result = S_OK;
    QivGuiBase::AnsiStr message;
  };

  WordDoc() = default;
  ~WordDoc() { Close(); }
  WordDoc(const WordDoc&) = delete;
  WordDoc& operator=(const WordDoc&) = delete;

  // E_UNEXPECTED when the run has not begun.
  HRESULT Open(const WordRun& run, const QivGuiBase::AnsiStr& file, uint32_t flags, QivGuiBase::AnsiStr& message);
  // The comparison of two files as a new document, each side under its author.
  HRESULT Open(const WordRun& run, const QivGuiBase::AnsiStr& original, const QivGuiBase::AnsiStr& revised,
               const QivGuiBase::AnsiStr& originalAuthor, const QivGuiBase::AnsiStr& revisedAuthor,
               QivGuiBase::AnsiStr& message);
  // The document Word shows in front (the result of a merge), owned from now on.
  HRESULT FromActive(const WordRun& run, QivGuiBase::AnsiStr& message);
  // 2: leave the document open for the user.
  void Leave(int mode);
  SaveResult Save(const QivGuiBase::AnsiStr& path = QivGuiBase::AnsiStr());
  void Close();
  bool IsOpen() const { return open_; }
  uint32_t GetNumber() const { return number_; }

 private:
  bool open_ = false;
  bool left_ = false;
  uint32_t number_ = 0;
};

class WordMailing {
 public:
  // Negative on failure (E_UNEXPECTED for a document that is not open).
  static HRESULT Prepare(const WordDoc& document, const QivGuiBase::AnsiStr& datasource, uint32_t flags,
                         QivGuiBase::AnsiStr& message);
  // Merges count records from first (0: all) into a new active document.
  static HRESULT Execute(const WordDoc& document, uint32_t first, uint32_t count, QivGuiBase::AnsiStr& message);
  static HRESULT GetRecordCount(const WordDoc& document, uint32_t& count, QivGuiBase::AnsiStr& message);
};

class WordApp {
 public:
  // 0 when the run has not begun.
  static uint32_t GetDocCount(const WordRun& run);
  static QivGuiBase::AnsiStr GetName();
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
