// The refresh of the views that the browser and shell extensions show of changed server objects.
#pragma once

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The shell extension's windows of the domain and user refresh their views of the root ("SX-Refresh").
void RefreshShellExtensions(const QivGuiBase::AnsiStr& domain, const QivGuiBase::AnsiStr& user,
                            const QivGuiBase::AnsiStr& root);
// The browser extensions' hosts of the domain and user refresh the pages that show the object
// ("BX-ExecJS" with "QrnPluginCB(<attribute-changed event>)").
void RefreshBrowserExtensions(const QivGuiBase::AnsiStr& domain, const QivGuiBase::AnsiStr& user,
                              const QivGuiBase::AnsiStr& root, const QivGuiBase::AnsiStr& path,
                              const QivGuiBase::AnsiStr& display);

}  // namespace CX
