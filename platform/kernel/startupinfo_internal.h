// The environment variable that carries a child's start-up show command from CreateProcessW.
#pragma once

namespace QivPlat {

inline constexpr const char* kStartupShowVariable = "QIVPLAT_STARTUP_SHOW";

}  // namespace QivPlat
