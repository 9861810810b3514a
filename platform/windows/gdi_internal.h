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

namespace QivPlat {

// The attributes of a context that a drawing call uses, as they were when its surface was taken.
struct PaintAttributes {
  COLORREF text = 0;
  COLORREF background = 0;
  int bkMode = 2;    // OPAQUE
  int rop2 = 13;     // R2_COPYPEN
  LOGPEN pen{};      // the stock black pen when none is selected
  LOGBRUSH brush{};  // BS_NULL for the null brush
  LOGFONTW font{};
  bool stockPen = false;
  int stockPenIndex = 0;  // WHITE_PEN, BLACK_PEN or NULL_PEN when stockPen
};

// One drawing call's hold on a context: its pixels and attributes, under the drawing lock for as
// long as the surface lives (so no other drawing call may be made meanwhile). Pixels outside the
// target are dropped; on a recording context no pixel is drawn and records are appended instead.
class Surface {
 public:
  explicit Surface(HDC context);
  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  bool Valid() const { return context_ != nullptr; }
  bool Recording() const;
  const PaintAttributes& Attributes() const { return attributes_; }
  // The pixels there are: (0, 0, width, height); empty for a recording.
  RECT Extent() const;
  COLORREF Get(int x, int y) const;  // CLR_INVALID outside
  void Set(int x, int y, COLORREF color);
  // The colour mixed with the pixel by the context's mix mode.
  void Mix(int x, int y, COLORREF color);
  // One pixel of the selected brush; the null brush leaves it.
  void Fill(int x, int y);
  // A record of the type with its words after the type and size; bounds (right and bottom exclusive)
  // is what it draws, added to the recording's bounds.
  void Record(uint32_t type, const std::vector<uint32_t>& words, const RECT* bounds);

 private:
  void* context_ = nullptr;
  void* target_ = nullptr;
  PaintAttributes attributes_;
};

}  // namespace QivPlat
