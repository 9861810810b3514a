// The document methods of the web application ("DocLoad", "DocLoadGetContent", "DocSetHints",
// "IsDocumentOpen"; their handlers are members of the user context) and the bulletin of the
// browser host that "DocSetHints" clears.
#pragma once

#include "clients/online/wincx/context/nativedispatch.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace Monitoring {
class MonTransaction;
}

namespace CX {

class QrnUserContext;

// Runs the handler when it is one of the four; false for any other.
bool RunDocumentHandler(NativeHandler handler, QrnUserContext& cx, NativeArgs& args,
                        Monitoring::MonTransaction* transaction);

// The bulletin that shows a document's persisted entry: its position (1 to 30) found by the WSID
// under the bulletin list's lock, 0 for none; tests may replace it.
class IDocHintPeers {
 public:
  virtual ~IDocHintPeers() = default;
  virtual int FindPersistedEntryLocked(QrnUserContext& cx, const QivGuiBase::AnsiStr& wsid);
};
// Null puts the waiting default back.
void SetDocHintPeers(IDocHintPeers* peers);
IDocHintPeers& GetDocHintPeers();

}  // namespace CX
