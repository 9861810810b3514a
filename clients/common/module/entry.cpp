// The library's start and end: its module context, and the base library brought up by its two
// initializers (only the first construction in the process does anything).
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/gui/module/dllcontext.h"

namespace {

QivGuiBase::BaseInitializer g_baseFirst;
QivGuiBase::BaseInitializer g_baseSecond;

void StoreModule(HINSTANCE) {}

BOOL CXCommonLibraryEntry(HINSTANCE module, DWORD reason, LPVOID reserved) {
  return QivGuiGui::ModuleEntry<&QivGuiGui::GuiApp::Start, &QivGuiGui::GuiApp::Idle, &QivGuiGui::GuiApp::Open,
                                &StoreModule>(module, reason, reserved);
}

}  // namespace

QIVPLAT_MODULE_ENTRY(CXCommonLibraryEntry);
