// Balloon notifications of the message log: a message of type 10 or 20 becomes a balloon line,
// which the client UI process shows (message code 2101, "UI-ShowBalloon").
#pragma once

#include <cstdint>
#include <vector>

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

inline constexpr ULONG_PTR kShowBalloonCode = 2101;

// The message quoted, "|", the product's display name quoted, "|", the type in decimal.
QivGuiBase::AnsiStr MakeBalloonLine(uint32_t type, const QivGuiBase::AnsiStr& message);
// The message log's hook: types 10 and 20 go to the process's balloons, the rest is ignored.
void ShowBalloonForMessage(uint32_t type, const QivGuiBase::AnsiStr& message, const QivGuiBase::AnsiStr& details);
// Makes sure the UI process runs, then sends each line to its window in order; answers are ignored
// and nothing is retried when the window is missing.
void SendBalloonLines(const std::vector<QivGuiBase::AnsiStr>& lines);

// The start of the client UI process, the invoker's StartUIProcess unless a test puts its own
// (null puts the invoker back).
using UIProcessStarter = bool (*)();
void SetUIProcessStarter(UIProcessStarter starter);

// Installs the message-log hook and the balloons' sender.
void InstallBalloons();

}  // namespace CX
