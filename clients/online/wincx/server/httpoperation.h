// The user context's side of the HTTP operations of its WebDAV verbs: the operation itself is the
// document transfers' (transfers/httpoperation.h); here is what the context lends it and the tests'
// hooks on the operations the verbs make.
#pragma once

#include "clients/online/wincx/transfers/httpoperation.h"

namespace CX {

class QrnUserContext;

// What the operation needs of the context (one reference on it while the operation lives): count 1.
IHttpOperationHost* MakeOperationHost(QrnUserContext* cx);

// For tests: each operation the verbs make is shown to the watch first (null: none).
using HttpOperationWatch = void (*)(const HttpOperation& operation);
void SetHttpOperationWatch(HttpOperationWatch watch);
void WatchHttpOperation(const HttpOperation& operation);
// For tests: while set, the operations' thread starts fail as the system's would without memory
// (ERROR_NOT_ENOUGH_MEMORY).
void SetHttpOperationStartFails(bool fails);
bool HttpOperationStartFails();
// For tests: while on, the threads started are kept, so that a test can wait for their end.
void TrackHttpOperationThreads(bool track);
void WaitForHttpOperationThreads();
void NoteHttpOperationThread(HANDLE thread);

}  // namespace CX
