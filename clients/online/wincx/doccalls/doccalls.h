// The web application's calls on documents that end in a document start or a local file:
// "CompareDocuments", "MergeToNewDocument", "MergeToNewDocumentSplit" (a load through the user
// context's document start), "CryptContents" (one encrypting or decrypting transfer per document) and
// "TempFileOperation" (a server object's content as a local file). The handlers are members of the
// user context; here is what the dispatcher calls and the pure parts the handlers are made of.
#pragma once

#include <cstdint>

#include "clients/online/wincx/context/nativedispatch.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace Monitoring {
class MonTransaction;
}

namespace CX {

class QrnUserContext;

// Runs the handler when it is one of the five; false for any other.
bool RunDocCallHandler(NativeHandler handler, QrnUserContext& cx, NativeArgs& args,
                       Monitoring::MonTransaction* transaction);

// What a comparison or a mail merge hands to the document start, in its order.
struct DocStartArgs {
  QivGuiBase::AnsiStr url;
  QivGuiBase::AnsiStr baseName;
  QivGuiBase::AnsiStr extension;
  QivGuiBase::AnsiStr displayName;
  QivGuiBase::AnsiStr options;
  QivGuiBase::AnsiStr toolConfig;
  QivGuiBase::AnsiStr keyReference;
  QivGuiBase::AnsiStr datasource;
  QivGuiBase::AnsiStr datasourceName;
  QivGuiBase::AnsiStr datasourcePath;
  QivGuiBase::AnsiStr legacyFields;
  QivGuiBase::AnsiStr fields;
  int64_t aliasCount = 0;
  QivGuiBase::AnsiStr identities;
  QivGuiBase::AnsiStr callerPid;
};

// "CompareDocuments": the older document is loaded, the newer one is its data source. A URL that
// names no object or no valid time stamp counts as of now (universal time); on equal times the
// second is the newer. Extensions outside one word-processor family both become "doc".
DocStartArgs MakeCompareStart(const QivGuiBase::KVMap& indata, const QivGuiBase::AnsiStr& user, const datetime& now);
// "MergeToNewDocument" (split false) and "MergeToNewDocumentSplit": the options "read|mailing:" with
// "split" (and ":" with the quoted "sep"), the configuration "*<src>*<srcid>*<jsin>".
DocStartArgs MakeMergeStart(const QivGuiBase::KVMap& request, const QivGuiBase::KVMap& indata, bool split);

}  // namespace CX
