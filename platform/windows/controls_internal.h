// The layer's built-in control classes and the dialog manager's own state.
#pragma once

namespace QivPlat {
// Registers "Button", "Static", "SysLink" and "SysTabControl32"; called once with the built-in classes.
void RegisterControlClasses();
}  // namespace QivPlat
