// Object queries as synchronised local folders ("ObjLoad") and the local object tasks ("ObjOpen",
// "ObjSync"); the handlers are the user context's (usercontext.h).
#pragma once

#include <cstdint>

#include "plat/winuser.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace Monitoring {
class MonTransaction;
}

namespace CX {

class QrnUserContext;

// The messages to the client UI process: log in ("CX-LogMeIn"), and the note of an object task.
inline constexpr UINT kMsgLogMeIn = 1104;
inline constexpr UINT kMsgObjectTaskNotice = 1058;

// A new, uniquely named folder for the query's display name (made file-system friendly; " [n]"
// after a name that is taken) in the user's Downloads folder, or, with "UserExportSystem" 0 in the
// context key, in "UserExportCustom" (made with its parents when missing; empty: Downloads). An empty
// directory and the system's error text on failure.
QivGuiBase::Directory CreateQueryRootFolder(QivGuiBase::AnsiStr& error, const QivGuiBase::AnsiStr& wsname,
                                            const QivGuiBase::Registry& contextKey);

// What the handlers call of the user context; the defaults are the context's own calls (the current
// context, the post to the client UI process, the sync boot, the login refresh that tells whether the
// credentials are there, and the local object task).
class IObjectPeers {
 public:
  virtual ~IObjectPeers() = default;
  virtual void SwitchToSelf(QrnUserContext& cx);
  virtual bool PostToUI(QrnUserContext& cx, UINT message);
  virtual void SyncBoot(QrnUserContext& cx);
  virtual bool LoginStateRefresh(QrnUserContext& cx, Monitoring::MonTransaction& transaction);
  virtual uint32_t ObjLocalTask(QrnUserContext& cx, Monitoring::MonTransaction& transaction,
                                const QivGuiBase::AnsiStr& task, const QivGuiBase::AnsiStr& wsid,
                                const QivGuiBase::AnsiStr& wsidsAbove, bool lock, bool load);
};
// Null: the defaults.
void SetObjectPeers(IObjectPeers* peers);
IObjectPeers& GetObjectPeers();

}  // namespace CX
