// Balloon notifications: see balloons.h.
#include "clients/online/wincx/base/balloons.h"

#include <atomic>

#include "clients/common/singletons/lazyobjects.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"
#include "clients/common/invoke/copydata.h"
#include "clients/common/invoke/invoker.h"
#include "clients/online/wincx/base/messagelog.h"
#include "clients/common/texts/uitexts.h"
#include "plat/winuser.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

// Turns log messages into balloon lines and delivers them to the UI process. InstallBalloons links
// both ends: the log hook filters and formats a message and adds it to the shared balloon object,
// which later calls SendBalloonLines with the lines to send.
HWND FindUIWindow() {
  const QivGuiBase::WideStr name(KroBase::GetUIClassName());
  return FindWindowW(name.GetStr(), nullptr);
}

bool StartUIProcessByInvoker() {
  ZorelInvoker invoker;
  return invoker.StartUIProcess();
}

// Never null, so SendBalloonLines calls it unchecked.
std::atomic<UIProcessStarter> g_starter{&StartUIProcessByInvoker};

}  // namespace

void SetUIProcessStarter(UIProcessStarter starter) {
  g_starter.store(starter != nullptr ? starter : &StartUIProcessByInvoker, std::memory_order_release);
}

AnsiStr MakeBalloonLine(uint32_t type, const AnsiStr& message) {
  return QivGuiBase::ExtendedQuote(message) + "|" + QivGuiBase::ExtendedQuote(GetProductDisplayName()) + "|" +
         QivGuiBase::FmtArgs("%u", type);
}

void ShowBalloonForMessage(uint32_t type, const AnsiStr& message, const AnsiStr&) {
  // A type such as 30 ends here and never reaches the queue.
  if (type != 10 && type != 20) return;
  CXCommon::GetCXShowBalloon()->Add(MakeBalloonLine(type, message));
}

void SendBalloonLines(const std::vector<AnsiStr>& lines) {
  // The starter's result is not used; whether the window can be found decides.
  g_starter.load(std::memory_order_acquire)();
  for (const AnsiStr& line : lines) {
    // Looked up for each line, so if the window disappears midway the remaining lines are dropped.
    const HWND window = FindUIWindow();
    if (window == nullptr) return;
    SendCopyData(window, static_cast<unsigned>(kShowBalloonCode), line, false);
  }
}

void InstallBalloons() {
  CXCommon::CXShowBalloon::SetSender(&SendBalloonLines);
  SetMessageLogHook(&ShowBalloonForMessage);
}

}  // namespace CX
