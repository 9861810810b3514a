// The project folder made from a downloaded project document: the archive unpacked (or the file moved)
// into a new folder beside the download, the data source brought along, the stop files removed and the
// file the tool opens chosen.
//
// The main file and the data source's name come from the load options: the main file is taken only as
// a relative path that stays inside the folder and crosses no link, the data source's name only as a
// plain file name; anything else is refused with E_ACCESSDENIED naming the value.
#pragma once

#include "plat/com.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

class DocEntry;

// S_FALSE for an entry that is no project; a non-negative value when the folder is ready ("File" then
// names what the tool opens); else the failure with its message.
HRESULT PrepareOpenProject(DocEntry& entry, QivGuiBase::AnsiStr& message);

// Whether text (a file's name) matches the pattern of '*' and '?', without regard to case.
bool MatchesStopPattern(const QivGuiBase::AnsiStr& pattern, const QivGuiBase::AnsiStr& text);

}  // namespace CX
