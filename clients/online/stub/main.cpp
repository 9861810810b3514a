// QuendrixZorelSX23.exe: the application that the shell extension's sparse package names, which
// gives the extension its package identity. It has no window and no work: started, it brings up the
// base and windowing libraries, writes the start banner to the trace and ends with 0.
#include "plat/path.h"
#include "plat/winmain.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/gui/module/dllcontext.h"

namespace {

constexpr unsigned kBannerCategory = 0x1000;
constexpr unsigned kBannerLevel = 1;
constexpr const char* kBannerVersion = "23.0.3.4";

void Banner(const QivGuiBase::AnsiStr& program, unsigned line, const QivGuiBase::AnsiStr& text) {
  QivGuiTrace::TraceStr(kBannerCategory, kBannerLevel, program, "quendrixsx", line, text);
}

// The start callback of the application context: the banner every program of the suite writes.
void StubStart() {
  const QivGuiBase::AnsiStr path = QivGuiBase::App::GetPath();
  const QivGuiBase::AnsiStr name = QivGuiBase::File(path).GetBasename();
  const QivGuiBase::AnsiStr separator("========================================");
  Banner(name, __LINE__, QivGuiBase::AnsiStr("Zorel Process Started."));
  Banner(name, __LINE__, separator);
  Banner(name, __LINE__, QivGuiBase::FmtArgs("Version ........ [%s]", kBannerVersion));
  Banner(name, __LINE__, QivGuiBase::FmtArgs("Name ........... [%s]", name.GetStr()));
  Banner(name, __LINE__, QivGuiBase::FmtArgs("Path ........... [%s]", path.GetStr()));
  Banner(name, __LINE__, QivGuiBase::FmtArgs("Command Line ... [%s]", QivGuiBase::App::GetCommandLineA().GetStr()));
  Banner(name, __LINE__, separator);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
  (void)previous;
  (void)commandLine;
  (void)show;
  // Made once, thread-safe; as a static object it is released at exit. Making it runs StubStart.
  static QivGuiGui::AppContext context(StubStart, nullptr, QivGuiGui::GuiApp::Open, instance);
  QivGuiTrace::TraceEnableMessages(false);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOALIGNMENTFAULTEXCEPT | SEM_NOOPENFILEERRORBOX);
  return 0;
}
