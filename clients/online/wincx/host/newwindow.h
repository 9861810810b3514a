// What the site makes of the address a page asks to open in a new window: its scheme, host (escapes
// resolved) and path, its query parameters (name and value split at "=", escapes resolved; at most
// kMaxNewWindowParameters of them are read) and whether it is a web address (http or https in any
// letter case), the only kind that goes to the user's standard browser.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

inline constexpr size_t kMaxNewWindowParameters = 256;

struct NewWindowAddress {
  QivGuiBase::AnsiStr scheme, host, path;
  std::vector<std::pair<QivGuiBase::AnsiStr, QivGuiBase::AnsiStr>> parameters;
  bool web = false;
};

NewWindowAddress ReadNewWindowAddress(const QivGuiBase::AnsiStr& address);

}  // namespace CX
