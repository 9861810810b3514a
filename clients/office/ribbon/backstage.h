// The add-in's entries in Office's File view: an open button and a save task, which Office 2010
// places on the File view and its Share tab and later versions on the Recent and Save As tabs.
// Office 2007 has no File view; its Office menu carries the two commands instead.
#pragma once

#include <cstdint>

#include "clients/office/export.h"
#include "qiv/gui/base/strings/widestr.h"

namespace OxAddIn {

// The backstage element of a customUI document; empty before Office 2010 and for a type index that
// is not below the type count (Outlook has no types).
OXADDIN_API QivGuiBase::WideStr GenerateBackstage(uint32_t version, uint32_t typeIndex, uint32_t typeCount);

}  // namespace OxAddIn
