// The page load of the web application ("Init"): what the client reports of itself, the checks of
// its environment, the load-time marks of the page, and the balloon notifications held back while
// the page's settings are stored. The handler itself is the user context's UiThreadBrowserF5
// (usercontext.h); the settings refresh it runs under the context-list lock is settingsrefresh.h.
#pragma once

#include <cstdint>

#include "qiv/gui/base/QivGuiBase.h"

namespace Monitoring {
class MonTransaction;
}

namespace CX {

// "OK", "NOK" or "FAIL" for a name compared without letter case: "WIN_FILESIZELIMIT" and
// "WIN_FORCESHELLEXECUTE" read the machine's registry; every other name is "FAIL".
QivGuiBase::AnsiStr CheckEnvironmentFeature(const QivGuiBase::AnsiStr& name);
// Only in a per-user build, and only when the running program's folder or one of its ancestors is
// the Program Files folder.
bool IsInstalledInProgramFolder();
// The product scope's answer, the executable's folder and the Program Files folder given (tests).
bool IsInstalledInProgramFolder(bool perUser, const QivGuiBase::AnsiStr& executableFolder,
                                const QivGuiBase::AnsiStr& programFiles);
// Universal time with milliseconds, "YYYY-MM-DDThh:mm:ss.mmmZ"; empty when the clock cannot be read.
QivGuiBase::AnsiStr GetCurrentISOTime();
// The process's balloon notifications off (queued) or on again (the queue is sent).
void SuspendBalloons(bool suspend);
// The duration class of the page's marks ("Short", "Medium", "Long") between the first member of the
// first and of the last entry; empty when there are fewer than two entries, a time does not parse,
// the last is not later or the span is below two seconds.
QivGuiBase::AnsiStr ClassifyLoadTime(const QivGuiBase::Array<QivGuiBase::Val>& marks);
// The first member of a computer name up to its first ".".
QivGuiBase::AnsiStr FirstNameLabel(const QivGuiBase::AnsiStr& computerName);
// The plug-in version of the server's body: with a "." the version's 64-bit number as unsigned
// decimal text, else the body itself.
QivGuiBase::AnsiStr ParsePluginVersion(const QivGuiBase::AnsiStr& body);

}  // namespace CX
