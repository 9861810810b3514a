// Dialogs made of their template resource as the library makes them: a copy of the template whose
// positions and sizes are scaled by "ScaleX" and "ScaleY" of the "Dialogs" key (percent; the
// program's key, HKEY_APPLICATION, over the company's, HKEY_COMPANY; 100 without either) and whose
// font is the one of the "Fonts\DialogFont" key (its unnamed value the typeface, "Height" the point
// size, "Weight" the weight of an extended template) where one is set, else the template's own.
#pragma once

#include <vector>

#include "plat/dialog.h"
#include "plat/types.h"
#include "qiv/gui/base/export.h"

namespace QivGuiGui {

// The copy of a classic or extended template of size bytes; false when the template ends before its
// counts say. A registry typeface is cut to the 31 characters a font takes.
QIVGUI_API bool CopyDialogTemplate(const BYTE* resource, size_t size, std::vector<BYTE>& copy);

// The modeless dialog of the copy of the module's dialog resource; null when the resource, the copy
// or the dialog fails.
QIVGUI_API HWND CreateDialogFromResource(HINSTANCE program, HWND owner, HMODULE module, LPCSTR id, DLGPROC proc);

}  // namespace QivGuiGui
