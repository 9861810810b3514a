// Logical colour palettes: a handle to a shared, reference-counted body that owns the palette.
#pragma once

#include "plat/gdi.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiGui {

// Every value stands for the stock default palette.
enum StdPalette { StdPaletteDefault = 0 };

struct PaletteImp;

class QIVGUI_API Palette {
 public:
  // No palette.
  Palette();
  // With copy a new palette of the same entries (none when a step fails); otherwise the handle is
  // taken over and deleted with the last holder.
  Palette(HPALETTE handle, bool copy);
  // The stock default palette.
  explicit Palette(StdPalette which);
  Palette(const Palette& other);
  Palette& operator=(const Palette& other);
  ~Palette();

  HPALETTE GetHandle(unsigned int which = 0) const;
  explicit operator bool() const { return GetHandle() != nullptr; }
  void Clear();

  // Palette files are not read or written. Load leaves this palette empty (it reads nothing) and
  // Save leaves the file as it is; both answer false.
  bool Load(const QivGuiBase::AnsiStr& path);
  bool Save(const QivGuiBase::AnsiStr& path) const;

 private:
  PaletteImp* imp_;
};

}  // namespace QivGuiGui
