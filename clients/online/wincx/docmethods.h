// The document methods of the web application ("DocLoad", "DocLoadGetContent", "DocSetHints",
// "IsDocumentOpen"; their handlers are members of the user context) and the three registry steps of
// a document's conflict and pending action that downloads and the sync side use as well.
#pragma once

#include "clients/online/wincx/nativedispatch.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace Monitoring {
class MonTransaction;
}

namespace CX {

class QrnUserContext;

// Runs the handler when it is one of the four; false for any other.
bool RunDocumentHandler(NativeHandler handler, QrnUserContext& cx, NativeArgs& args,
                        Monitoring::MonTransaction* transaction);

// The key (a full registry path) has a subkey "conflict" whose "cleanpoint" is not empty; false for
// an empty path.
bool HasPendingConflict(const QivGuiBase::AnsiStr& key);
// Removes the key's subkey "conflict"; nothing for an empty path.
void UnmarkConflict(const QivGuiBase::AnsiStr& key);
// Deletes the key's values "detailsaction" and "detailsactionargument"; nothing for an empty path.
void UnmarkDetailsAction(const QivGuiBase::AnsiStr& key);

// The bulletin of the later browser host that shows a document's persisted entry: its position
// (1 to 40) found by the WSID under the bulletin list's lock, 0 for none. The waiting default traces
// "[CX][WAIT] FindPersistedEntryLocked [<wsid>]" and finds none.
class IDocHintPeers {
 public:
  virtual ~IDocHintPeers() = default;
  virtual int FindPersistedEntryLocked(QrnUserContext& cx, const QivGuiBase::AnsiStr& wsid);
};
// Null puts the waiting default back.
void SetDocHintPeers(IDocHintPeers* peers);
IDocHintPeers& GetDocHintPeers();

}  // namespace CX
