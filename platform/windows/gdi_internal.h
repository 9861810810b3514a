// What the metafile calls take from the drawing contexts: contexts that record what is drawn into
// them instead of drawing it.
#pragma once

#include <cstdint>
#include <vector>

#include "plat/gdi.h"

namespace QivPlat {

// A context whose drawing calls append enhanced-metafile records; null when out of memory.
HDC NewRecordingContext();
// Ends the recording and deletes the context: its records, the rectangle drawn into (right and
// bottom exclusive; empty when nothing was drawn) and the number of object handles the records use
// (index 0 included). False when the handle is no recording context.
bool EndRecording(HDC context, std::vector<unsigned char>& records, RECT& bounds, uint32_t& handles);

}  // namespace QivPlat
