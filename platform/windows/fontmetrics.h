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

// Calls plot(context, x, y) for every pixel the glyphs of the text cover, relative to the top-left
// corner of the text's cell (the baseline lies at the ascent); each character starts where the sum of
// the advances before it ends. False when no face can be found or read.
bool RenderGlyphs(const LOGFONTW& font, std::u16string_view text, const std::vector<int>& advances,
                  void (*plot)(void* context, int x, int y), void* context);

}  // namespace QivPlat
