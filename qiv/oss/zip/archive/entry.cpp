// The library's entry point: it sets up the library's module context and nothing else (the telemetry
// module registers itself on first use).
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/gui/module/dllcontext.h"

namespace {

void StoreModule(HINSTANCE) {}

BOOL ZipLibraryEntry(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return QivGuiGui::ModuleEntry<&QivGuiGui::GuiApp::Start, &QivGuiGui::GuiApp::Idle, &QivGuiGui::GuiApp::Open,
                                &StoreModule>(module, reason, reserved);
}

}  // namespace

QIVPLAT_MODULE_ENTRY(ZipLibraryEntry);
