// The supervision of the active documents of a user context: the document-management worker runs
// one round about once a second. Each round reads every active document of the context's user from
// the registry, adopts those of an ended client process, decides about the tool (re-open, attach,
// activate, wait) and starts at most one network operation per document (relock, upload, unlock)
// or finalises the entry. The registry's operation stamps are the only memory: the operations leave
// their outcome there and the next round reads it.
//
// The worker looks at the active documents about once a second, and at once when a file in one of
// their work folders (which each round notes on the context) has been written and closed; it lets a
// document's next upload start 4 s after its last one at the soonest (bench/road_bench.cpp).
#pragma once

#include <memory>
#include <vector>

#include "clients/base/documents/docentry.h"

namespace CX {

class QrnUserContext;

using DocEntryList = std::vector<std::unique_ptr<DocEntry>>;

// Appends the active documents of this build whose "Url" lies on the server (the address as a
// prefix, letter case aside; empty: any) and whose "UserId" is the user (a key without one passes;
// empty: any), loaded whole, with the content key of an encrypted one from the credential store.
void GetDocumentsOfUser(DocEntryList& list, const AnsiStr& urlFilter, const AnsiStr& userFilter);

// One round of the supervision for the context (its server address and user); false when the user
// has no active documents.
bool SuperviseActiveDocuments(QrnUserContext& cx);

}  // namespace CX
