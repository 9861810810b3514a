// One Word undo record around a request's edits, so that a request that fails half-way can put the
// user's text back with a single undo. Opened quietly: a Word without custom records has none, and
// the request then leaves what it did, as before.
#pragma once

#include "plat/variant.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/varobj.h"

namespace QivTP {

class WordUndoRecord {
 public:
  // Word's members: Application (1000) of any object, Application.UndoRecord, its StartCustomRecord
  // and EndCustomRecord, Document.Undo.
  static constexpr long kApplication = 1000;
  static constexpr long kUndoRecord = 0x1C2;
  static constexpr long kStartCustomRecord = 0x1;
  static constexpr long kEndCustomRecord = 0x2;
  static constexpr long kDocumentUndo = 0x6A;

  WordUndoRecord(IDispatch* range, const char* name);
  ~WordUndoRecord() { Finish(false); }
  WordUndoRecord(const WordUndoRecord&) = delete;
  WordUndoRecord& operator=(const WordUndoRecord&) = delete;
  // Closes the record and, for a request that failed after it changed the text, undoes it.
  void Finish(bool undo);

 private:
  IDispatch* record_ = nullptr;
  IDispatch* document_ = nullptr;
};

}  // namespace QivTP
