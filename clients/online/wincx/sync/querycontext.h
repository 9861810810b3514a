// The window-thread steps of a query context (an export of the user context): the question when the
// user marked its bulletin, and the end of a finished or cancelled query, which lifts the downloaded
// file out of the query's folder, records where it went ("location.txt" of the query's state folder)
// and removes the folder and the query's "data.db". The engine-thread steps are members of the sync
// side (StepQueryContext, AggregateState).
#pragma once

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

class QrnUserContextSync;

// Asks in state 4 and advances by the answer; a download that completed meanwhile (7) ends as
// finished (8); in state 3 a new mark starts the question.
void AdviseQueryUser(QrnUserContextSync& side);
// Shuts the query's engine down and ends a query in state 5, 6 or 8 (below queryStates, the folder of
// the query state folders); every such query is back in state 1 afterwards, whatever the file system
// refused (traced, files and folders left as they are).
void FinalizeQuery(QrnUserContextSync& side, const QivGuiBase::Directory& queryStates);

}  // namespace CX
