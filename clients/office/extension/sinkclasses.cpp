/*
 * Registers and unregisters the window classes on demand, with one atom per family doubling as the
 * registered flag, where zero means not registered. Registering and unregistering both derive the
 * name through SinkClassName and pass the same ModuleInstance handle, so both address the same
 * class. The converter's window procedure turns a copied data block into text and passes it to the
 * conversion sink. The hot switch's window handle is kept here as process-wide state.
 */
#include "clients/office/extension/sinkclasses.h"

#include <atomic>

#include <cstring>

#include "clients/kro/base/names/clientnames.h"
#include "plat/module.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace OxAddIn {

namespace {

constexpr const char* kModule = "oxQuendrixZorel2364";
// Compared with dwData of the copied block, not with the window message number.
constexpr UINT kConvertToMime = 201;

// Checked without a lock: hosts ask for their factories on their user-interface thread.
ATOM g_atoms[kWindowFamilyCount] = {};

// Indexed by the family, so the entries must follow the order of the enumeration's values.
const char* const kLabels[kWindowFamilyCount] = {"notification sink", "hot switch sink", "conversion sink",
                                                 "move sink", "sync sink", "task pane host"};

void Trace(unsigned level, const QivGuiBase::AnsiStr& text) {
  QivGuiTrace::TraceStr(0x1000, level, kModule, __FILE__, __LINE__, text.GetStr());
}

void TraceFailure(const QivGuiBase::AnsiStr& text) {
  QivGuiTrace::TraceLastError(0x1000, 4, kModule, __FILE__, __LINE__, text.GetStr());
}

// With the text "registered " and the family of index 3, the line ends in "|registered move sink
// class|".
QivGuiBase::AnsiStr Line(const char* what, WindowFamily family) {
  QivGuiBase::AnsiStr line("| OX |           |");
  line += what;
  line += kLabels[family];
  line += " class|";
  return line;
}

}  // namespace

// The address of a static of this module finds the module that holds this code, which is not the
// host's executable.
HINSTANCE ModuleInstance() { return reinterpret_cast<HINSTANCE>(QivPlat::ModuleFromAddress(&g_atoms)); }

QivGuiBase::AnsiStr SinkClassName(WindowFamily family) {
  switch (family) {
    case kWindowAddIn: return KroBase::GetOXClassName();
    case kWindowHotSwitch: return KroBase::GetHotSwitchClassName();
    case kWindowConverter: return KroBase::GetMapiConvClassName();
    case kWindowMove: return KroBase::GetMapiMoveClassName();
    case kWindowSync: return KroBase::GetMapiSyncClassName();
    default: return KroBase::GetOXPaneName();
  }
}

// A class that is already registered keeps its procedure; own is then ignored.
bool RegisterSinkClass(WindowFamily family, WNDPROC own) {
  if (g_atoms[family] != 0) return true;
  const QivGuiBase::WideStr name(SinkClassName(family));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (family == kWindowAddIn || family == kWindowHotSwitch || family == kWindowConverter) wc.cbWndExtra = 8;
  // The fallback suits the other families too, because ConverterSink passes on whatever is not a
  // conversion request.
  wc.lpfnWndProc = own != nullptr ? own : &ConverterSink;
  wc.hInstance = ModuleInstance();
  wc.lpszClassName = name.GetStr();
  g_atoms[family] = RegisterClassExW(&wc);
  // The atom stays zero after a failure, so the next call tries again.
  if (g_atoms[family] == 0) {
    TraceFailure(Line("failed to register ", family));
    return false;
  }
  Trace(1, Line("registered ", family));
  return true;
}

void UnregisterSinkClass(WindowFamily family) {
  if (g_atoms[family] == 0) return;
  const QivGuiBase::WideStr name(SinkClassName(family));
  // Windows refuses this while a window of the class still exists, so the windows must be
  // destroyed first. The atom is then kept and a later call can retry.
  if (!UnregisterClassW(name.GetStr(), ModuleInstance())) {
    TraceFailure(Line("failed to unregister ", family));
    return;
  }
  g_atoms[family] = 0;
  Trace(1, Line("unregistered ", family));
}

bool SinkClassRegistered(WindowFamily family) { return g_atoms[family] != 0; }

// The search for the NUL is bounded by cbData, as the sender need not terminate the text. The four
// bytes a, b, NUL, c give "ab"; without a NUL all four are taken.
QivGuiBase::AnsiStr DataBlockText(const COPYDATASTRUCT& block) {
  if (block.lpData == nullptr || block.cbData == 0) return QivGuiBase::AnsiStr();
  const char* text = static_cast<const char*>(block.lpData);
  const void* end = memchr(text, 0, block.cbData);
  const size_t length = end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - text) : block.cbData;
  return QivGuiBase::AnsiStr(text, static_cast<unsigned>(length));
}

// The user data must hold a live sink or null; with null even a conversion request goes to the
// default procedure.
LRESULT CALLBACK ConverterSink(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA && lParam != 0) {
    const auto* block = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    void* sink = reinterpret_cast<void*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (block->dwData == kConvertToMime && sink != nullptr)
      return GetLater().ConvertMessageFileToMime(sink, DataBlockText(*block));
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

namespace {
std::atomic<HWND> g_sinkClassesHotSwitchWindow{nullptr};
}  // namespace

HWND GetHotSwitchWindow() { return g_sinkClassesHotSwitchWindow.load(); }

void SetHotSwitchWindow(HWND window) { g_sinkClassesHotSwitchWindow.store(window); }

}  // namespace OxAddIn
