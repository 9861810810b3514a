// The path texts the detection and the event recording build from a folder path and a name.
//
// A root given with slashes only (a host path) keeps that form, so the folders the walk and the
// watcher name compare equal to the root's own text; every other path is joined with backslashes.
#pragma once

#include "clients/sync/filesystem/export.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace Tyvo {

using QivGuiBase::AnsiStr;

// The separator the path uses: '/' when it holds slashes and no backslash, else '\\'.
TYVO_API char PathSeparator(const AnsiStr& path);
// folder, its separator (unless it ends with one) and relative, whose separators take the folder's.
TYVO_API AnsiStr JoinPath(const AnsiStr& folder, const AnsiStr& relative);
// The last component, after the last '/' or '\\'; the whole text without one.
TYVO_API AnsiStr PathTail(const AnsiStr& path);
// Everything before the last '/' or '\\'; empty without one.
TYVO_API AnsiStr PathParent(const AnsiStr& path);

}  // namespace Tyvo
