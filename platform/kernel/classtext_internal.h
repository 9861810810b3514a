// Text values of the class registry (HKEY_CLASSES_ROOT), as the shell's start and the association
// queries read them.
#pragma once

#include <string>

namespace QivPlat {

// A text value of HKCR\path (the default value for a null name); false when there is none or it is
// empty. expand, when given, tells whether it was REG_EXPAND_SZ.
bool ReadClassText(const std::u16string& path, const char16_t* name, std::u16string& value, bool* expand = nullptr);

}  // namespace QivPlat
