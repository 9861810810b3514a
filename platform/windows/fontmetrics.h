// Measures of fonts by their description: the installed face that fontconfig finds for the face
// name, measured with FreeType, or the layer's fixed test face.
#pragma once

#include <string_view>
#include <vector>

#include "plat/gdi.h"

namespace QivPlat {

// The face name every test selects for exact measures.
inline constexpr char16_t kFixedTestFace[] = u"QivPlat Fixed";

// False when no face can be found or read.
bool MeasureFont(const LOGFONTW& font, TEXTMETRICW& metrics);
// The advance of each UTF-16 unit of the text (the second unit of a surrogate pair advances 0).
bool MeasureAdvances(const LOGFONTW& font, std::u16string_view text, std::vector<int>& advances);

}  // namespace QivPlat
