// Questions about documents that may belong to another client process or an earlier run, answered
// from the active-documents keys alone (a light entry rebuilt from the stored values), the two
// conflict records, and the cleanup that ends an entry.
#pragma once

#include "clients/base/documents/docentry.h"

namespace CX {

// The stored values the dirty detection needs; a date that does not parse stays invalid.
void LoadDocEntryBaseFromRegistry(const Registry& key, DocEntryBase& entry);
// Whether the active document owning the local file still has changes to upload.
bool RegDocumentHasPendingUploads(const AnsiStr& localFile);
// The active-documents key to activate instead of opening the object anew; empty when a new
// activation is allowed.
AnsiStr RegFindLegacyDocumentActivationKey(const AnsiStr& userId, const AnsiStr& wsid);
// Whether the active document of that key name waits in the "pending" activation state.
bool IsPendingState(const AnsiStr& keyName);
// The subkey "conflict" of the key with "cleanpoint", "message" and "time"; nothing for an empty path.
void SaveConflict(const AnsiStr& keyPath, const AnsiStr& cleanpoint, const AnsiStr& message, const AnsiStr& time);
// "detailsaction" "resconf" and "detailsactionargument" first|second; nothing for an empty path.
void SaveResolveConflictAction(const AnsiStr& keyPath, const AnsiStr& first, const AnsiStr& second);

}  // namespace CX
