// What an import session reads from the texts the web application gives it: the three-character
// codes of the user's decisions and the parts of the session's WebDAV address.
#pragma once

#include <cstdint>

#include "clients/online/wincx/base/cxhelpers.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// Conflict states: what to keep of an existing name, for this one or all further conflicts.
enum : uint32_t {
  kConflictOldOnlyOne = 0,
  kConflictNewOnlyOne = 1,
  kConflictOldOnlyAll = 2,
  kConflictNewOnlyAll = 3,
  kConflictAbort = 4,
  kConflictUnexpected = 5,
  kConflictOldNewOne = 6,
  kConflictOldNewAll = 7,
};
// Contact states.
enum : uint32_t {
  kContactNewOnlyOne = 0,
  kContactNewOnlyAll = 1,
  kContactOldOnlyOne = 2,
  kContactOldOnlyAll = 3,
  kContactOldNewOne = 4,
  kContactOldNewAll = 5,
  kContactUnexpected = 6,
  kContactAbort = 7,
};
// Mail-split states; "DIALOG" is the state of a mail whose user is still to be asked.
enum : uint32_t {
  kMailSplitOriginalOne = 0,
  kMailSplitOriginalAll = 1,
  kMailSplitBodyAttOne = 2,
  kMailSplitBodyAttAll = 3,
  kMailSplitBodyNoAttOne = 4,
  kMailSplitBodyNoAttAll = 5,
  kMailSplitAttBodyOne = 6,
  kMailSplitAttBodyAll = 7,
  kMailSplitAbort = 8,
  kMailSplitUnexpected = 9,
  kMailSplitDialog = 10,
};

uint32_t ParseConflictState(const QivGuiBase::AnsiStr& code);
uint32_t ParseContactState(const QivGuiBase::AnsiStr& code);
uint32_t ParseMailSplitState(const QivGuiBase::AnsiStr& code);
// A state's name; one without a name is its decimal number.
QivGuiBase::AnsiStr ConflictStateText(uint32_t state);
QivGuiBase::AnsiStr ContactStateText(uint32_t state);
QivGuiBase::AnsiStr MailSplitStateText(uint32_t state);

// The parts of a session's WebDAV address: the host (URL escapes decoded), the text before the
// bracketed workspace ("[" or "%5B" in any case, searched in the path), the text from the bracket on
// (without a final "/"), and the workspace id and sub id that the brackets hold, joined by "-".
struct DavUrlParts {
  QivGuiBase::AnsiStr host;
  QivGuiBase::AnsiStr base;
  QivGuiBase::AnsiStr tail;
  QivGuiBase::AnsiStr workspaceId;
  QivGuiBase::AnsiStr subId;
};
DavUrlParts SplitDavUrl(const QivGuiBase::AnsiStr& url);

}  // namespace CX
