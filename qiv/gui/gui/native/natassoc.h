// New, empty documents of a file type from the type's "ShellNew" registry data, as the Explorer's
// "New" menu makes them.
#pragma once

#include "qiv/gui/base/export.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/registry/registry.h"

namespace QivGuiGui {

// True when the document exists afterwards, made from the ShellNew data of its extension's type (the
// ProgID's key before the class key) and its "Command"; else false with the last error.
QIVGUI_API bool NatCreateNew(const QivGuiBase::File& document);

namespace NatInternal {
// Applies the ShellNew data below key; true when a method was found there (the file may still be
// missing: a template not found, a failed write, a "Command" that writes nothing).
QIVGUI_API bool NatCreateNew(const QivGuiBase::Registry& key, const QivGuiBase::File& document);
}  // namespace NatInternal

}  // namespace QivGuiGui
