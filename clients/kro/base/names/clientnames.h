// The names through which the programs of the suite find each other: window classes, process names
// and their version-independent heads. Every name carries the product scope, so two editions or
// versions installed side by side never address each other's windows or keys. Each call makes the
// name anew.
#pragma once

#include "clients/kro/base/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace KroBase {

using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;

// Window classes: a fixed head and the technical scope name.
KROBASE_API AnsiStr GetCXClassName();          // the desktop client's user-context main window
KROBASE_API AnsiStr GetUIClassName();          // the client UI process
KROBASE_API AnsiStr GetOXClassName();          // the Office add-in's notification window
KROBASE_API AnsiStr GetHotSwitchClassName();   // the Office add-in's hot-switch component
KROBASE_API AnsiStr GetSXClassName();          // the shell extension
KROBASE_API AnsiStr GetBXClassName();          // the native-messaging host
KROBASE_API AnsiStr GetINClassName();          // the neutral process
KROBASE_API AnsiStr GetMapiConvClassName();    // the mail converter
KROBASE_API AnsiStr GetMapiMoveClassName();    // the mail move worker
KROBASE_API AnsiStr GetMapiSyncClassName();    // the mail sync worker
KROBASE_API AnsiStr GetSapClassName();         // the SAP part
KROBASE_API AnsiStr GetOXPaneName();           // the Office add-in's task pane
KROBASE_API WideStr GetBulletinClassW();       // the bulletin host window

// Process names: the program-name stem, a two-letter part code and the version.
KROBASE_API AnsiStr GetCXProcessName();
KROBASE_API AnsiStr GetUIProcessName();
KROBASE_API AnsiStr GetINProcessName();
// The heads of every desktop-client process name of the product (QuendrixZorelCX) and of the cloud
// edition (QuendrixCloudCX), whatever the version.
KROBASE_API AnsiStr GetCXProcessHeadKT();
KROBASE_API AnsiStr GetCXProcessHeadKW();

// Whether the program path's base name (no directory, no extension) is the desktop client's or the UI
// process's name, compared without case.
KROBASE_API bool IsZorelCXProcess(const AnsiStr& path);
KROBASE_API bool IsZorelUIProcess(const AnsiStr& path);
// Whether the bare process name (no directory, no extension) is the UI, desktop-client or neutral
// process's, compared without case; without argument, of the running program.
KROBASE_API bool IsZorelProcess(const AnsiStr& name);
KROBASE_API bool IsZorelProcess();
KROBASE_API bool IsZorelPluginProcess();

// The suite is built for 64-bit systems only.
KROBASE_API bool Is64BitOS();

}  // namespace KroBase
