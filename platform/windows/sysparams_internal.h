// The interface fonts and the high-contrast switch of SystemParametersInfoW, beside the actions that
// plat/desktop.h's SystemParametersInfoA answers from the same desktop state.
#pragma once

#include "plat/icon.h"

namespace QivPlat {

// False when the action is none of the font and high-contrast actions; result is the call's answer.
bool SystemParameterFonts(UINT action, UINT param, PVOID value, UINT winIni, BOOL& result);
bool SetSysColorValue(int index, COLORREF color);
void ResetSysColors();

}  // namespace QivPlat
