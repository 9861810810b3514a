// The library's entry point: it sets up the library's module context with the windowing library's
// callbacks, as every library of the suite does.
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/gui/module/dllcontext.h"

namespace {

void StoreModule(HINSTANCE) {}

BOOL TpLibraryEntry(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return QivGuiGui::ModuleEntry<&QivGuiGui::GuiApp::Start, &QivGuiGui::GuiApp::Idle, &QivGuiGui::GuiApp::Open,
                                &StoreModule>(module, reason, reserved);
}

}  // namespace

QIVPLAT_MODULE_ENTRY(TpLibraryEntry);
