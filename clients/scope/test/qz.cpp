// qz: shows the technical name of the product scope it was built with, so a build of the scope
// library can be checked to load and to carry the expected scope.
#include "clients/scope/kt/scope.h"
#include "plat/path.h"
#include "plat/winmain.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/gui/module/dllcontext.h"

namespace {

void Start() {
  QivGuiGui::MessBox box(QivGuiBase::AnsiStr(scope_techname), QivGuiGui::Ok, QivGuiGui::StdIconError);
  box.Show();
}

}  // namespace

extern "C" int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  QivGuiTrace::TraceStartup();
  // Made once; it goes when the process ends.
  static QivGuiGui::AppContext context(&Start, &QivGuiGui::GuiApp::Idle, &QivGuiGui::GuiApp::Open, instance);
  QivGuiTrace::TraceEnableMessages(false);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOALIGNMENTFAULTEXCEPT | SEM_NOOPENFILEERRORBOX);
  return 0;
}
