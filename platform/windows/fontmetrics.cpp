// Font measures: face names go through a table of faces this system lacks, then through fontconfig,
// and the matched file is read once with FreeType and kept for the process's life (faces are few).
#include "windows/fontmetrics.h"
#include "windows/snapshot_internal.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace QivPlat {
namespace {

// Faces the programs ask for and faces with the same role that this system installs.
struct Substitute {
  const char* asked;
  const char* installed;
};
constexpr Substitute kSubstitutes[] = {
    {"segoe ui", "DejaVu Sans"},   {"calibri", "Liberation Sans"}, {"consolas", "DejaVu Sans Mono"},
    {"arial", "Liberation Sans"},  {"symbol", "DejaVu Sans"},      {"system", "DejaVu Sans"},
    {"courier", "Liberation Mono"}, {"ms shell dlg", "DejaVu Sans"}, {"ms sans serif", "DejaVu Sans"},
};

std::string Utf8Face(const WCHAR* face) {
  std::string out;
  for (int i = 0; i < LF_FACESIZE && face[i] != 0; ++i) {
    const char32_t c = face[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

struct Faces {
  std::mutex lock;
  FT_Library library = nullptr;
  bool failed = false;
  bool ended = false;  // fontconfig was shut down at exit: only faces found before are measured
  std::map<std::tuple<std::string, bool, bool>, FT_Face> faces;  // null: none found
};

Faces& F() {
  static Faces* faces = new Faces;  // kept: measures may be taken during static destruction
  return *faces;
}

// Fontconfig keeps its configuration until FcFini; without it at exit the configuration counts as
// lost memory.
void EndFontconfig() {
  std::lock_guard<std::mutex> hold(F().lock);
  F().ended = true;
  FcFini();
}

FT_Face FindFaceLocked(const LOGFONTW& font) {
  Faces& f = F();
  if (f.library == nullptr && !f.failed) {
    if (FT_Init_FreeType(&f.library) != 0 || !FcInit()) {
      f.failed = true;
      f.library = nullptr;
    } else {
      atexit(EndFontconfig);
    }
  }
  if (f.library == nullptr) return nullptr;
  std::string family = Utf8Face(font.lfFaceName);
  const std::string lower = Lower(family);
  for (const Substitute& s : kSubstitutes)
    if (lower == s.asked) family = s.installed;
  if (family.empty()) family = (font.lfPitchAndFamily & 0x03) == FIXED_PITCH ? "DejaVu Sans Mono" : "DejaVu Sans";
  const bool bold = font.lfWeight >= 600;
  const bool italic = font.lfItalic != 0;
  const auto key = std::make_tuple(family, bold, italic);
  auto found = f.faces.find(key);
  if (found != f.faces.end()) return found->second;
  if (f.ended) return nullptr;
  FT_Face face = nullptr;
  FcPattern* pattern = FcPatternCreate();
  if (pattern != nullptr) {
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcChar8* file = nullptr;
    int index = 0;
    if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
      FcPatternGetInteger(match, FC_INDEX, 0, &index);
      if (FT_New_Face(f.library, reinterpret_cast<const char*>(file), index, &face) != 0 ||
          !FT_IS_SCALABLE(face)) {
        if (face != nullptr) FT_Done_Face(face);
        face = nullptr;
      }
    }
    if (match != nullptr) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
  }
  f.faces.emplace(key, face);
  return face;
}

bool IsFixedTestFace(const LOGFONTW& font) {
  return EveryFaceFixed() || std::u16string_view(font.lfFaceName) == std::u16string_view(kFixedTestFace);
}

long FixedCell(const LOGFONTW& font) {
  if (font.lfHeight < 0) return -static_cast<long>(font.lfHeight);
  return font.lfHeight > 0 ? font.lfHeight : 16;
}

// The scale of the face's units to pixels, vertical and horizontal, and the em size in pixels.
struct Scale {
  double y = 0;
  double x = 0;
  long em = 0;
};

Scale ScaleOf(FT_Face face, const LOGFONTW& font) {
  Scale s;
  const double units = face->units_per_EM > 0 ? face->units_per_EM : 2048;
  const double cellUnits = std::max(1.0, static_cast<double>(face->ascender - face->descender));
  if (font.lfHeight < 0) {
    s.y = -static_cast<double>(font.lfHeight) / units;
  } else {
    // A positive or zero height is the cell's height (zero: the default of 16 pixels).
    const double cell = font.lfHeight > 0 ? font.lfHeight : 16;
    s.y = cell / cellUnits;
  }
  s.x = s.y;
  if (font.lfWidth > 0) {
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const double average = os2 != nullptr && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth : units / 2;
    s.x = font.lfWidth / average;
  }
  // A font's size comes from its caller, a metafile among them: beyond a million pixels a metric
  // and the differences between metrics would no longer fit the 32-bit fields they are given in.
  constexpr double kMaxPixels = 1 << 20;
  const double tallest = std::max({units, cellUnits, static_cast<double>(face->height)});
  const double widest = std::max({units, static_cast<double>(face->max_advance_width), 1.0});
  s.y = std::min(s.y, kMaxPixels / tallest);
  s.x = std::min(s.x, kMaxPixels / widest);
  s.em = std::lround(units * s.y);
  return s;
}

}  // namespace

bool MeasureFont(const LOGFONTW& font, TEXTMETRICW& m) {
  m = TEXTMETRICW{};
  m.tmWeight = font.lfWeight != 0 ? font.lfWeight : FW_NORMAL;
  m.tmItalic = font.lfItalic != 0 ? 1 : 0;
  m.tmUnderlined = font.lfUnderline != 0 ? 1 : 0;
  m.tmStruckOut = font.lfStrikeOut != 0 ? 1 : 0;
  m.tmCharSet = font.lfCharSet;
  m.tmDigitizedAspectX = m.tmDigitizedAspectY = 96;
  m.tmFirstChar = 0x20;
  m.tmLastChar = 0xFFFC;
  m.tmDefaultChar = 0x1F;
  m.tmBreakChar = 0x20;
  if (IsFixedTestFace(font)) {
    const long cell = FixedCell(font);
    m.tmHeight = cell;
    m.tmAscent = cell * 3 / 4;
    m.tmDescent = cell - m.tmAscent;
    m.tmAveCharWidth = m.tmMaxCharWidth = font.lfWidth > 0 ? font.lfWidth : cell / 2;
    m.tmPitchAndFamily = FF_MODERN;  // the flag clear: fixed pitch
    return true;
  }
  std::lock_guard<std::mutex> hold(F().lock);
  FT_Face face = FindFaceLocked(font);
  if (face == nullptr) return false;
  const Scale s = ScaleOf(face, font);
  // The cell is rounded as a whole, so that a cell height asked for is the height measured.
  m.tmHeight = std::lround((face->ascender - face->descender) * s.y);
  m.tmAscent = std::lround(face->ascender * s.y);
  m.tmDescent = m.tmHeight - m.tmAscent;
  m.tmInternalLeading = std::max<long>(0, m.tmHeight - s.em);
  m.tmExternalLeading = std::max<long>(0, std::lround(face->height * s.y) - m.tmHeight);
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  m.tmAveCharWidth = std::lround((os2 != nullptr && os2->xAvgCharWidth > 0 ? os2->xAvgCharWidth
                                                                              : face->max_advance_width / 2) * s.x);
  m.tmMaxCharWidth = std::lround(face->max_advance_width * s.x);
  // The platform's flag is set for variable pitch, against its name.
  m.tmPitchAndFamily = static_cast<BYTE>((font.lfPitchAndFamily & 0xF0) | (FT_IS_FIXED_WIDTH(face) ? 0 : TMPF_FIXED_PITCH));
  return true;
}

bool MeasureAdvances(const LOGFONTW& font, std::u16string_view text, std::vector<int>& advances) {
  advances.assign(text.size(), 0);
  if (IsFixedTestFace(font)) {
    const long width = font.lfWidth > 0 ? font.lfWidth : FixedCell(font) / 2;
    for (size_t i = 0; i < text.size(); ++i) {
      const bool low = text[i] >= 0xDC00 && text[i] <= 0xDFFF && i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF;
      advances[i] = low ? 0 : static_cast<int>(width);
    }
    return true;
  }
  std::lock_guard<std::mutex> hold(F().lock);
  FT_Face face = FindFaceLocked(font);
  if (face == nullptr) return false;
  const Scale s = ScaleOf(face, font);
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
    }
    FT_Fixed units = 0;
    const FT_UInt glyph = FT_Get_Char_Index(face, c);
    if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &units) != 0) units = 0;
    advances[i] = static_cast<int>(std::lround(static_cast<double>(units) * s.x));
    if (c > 0xFFFF) ++i;  // the low unit keeps 0
  }
  return true;
}

bool RenderGlyphs(const LOGFONTW& font, std::u16string_view text, const std::vector<int>& advances,
                  void (*plot)(void* context, int x, int y), void* context) {
  if (IsFixedTestFace(font)) {
    // Exact blocks: each character but the space fills its cell from the second column and row up
    // to its last column (left out) and the baseline (left out).
    const long cell = FixedCell(font), ascent = cell * 3 / 4;
    long x = 0;
    for (size_t i = 0; i < text.size() && i < advances.size(); ++i) {
      const char16_t c = text[i];
      if (c != u' ' && advances[i] > 0)
        for (long y = 1; y < ascent; ++y)
          for (long column = 1; column < advances[i] - 1; ++column) plot(context, static_cast<int>(x + column), static_cast<int>(y));
      x += advances[i];
    }
    return true;
  }
  std::lock_guard<std::mutex> hold(F().lock);
  FT_Face face = FindFaceLocked(font);
  if (face == nullptr) return false;
  const Scale s = ScaleOf(face, font);
  const long ascent = std::lround(face->ascender * s.y);
  const double units = face->units_per_EM > 0 ? face->units_per_EM : 2048;
  if (FT_Set_Pixel_Sizes(face, static_cast<FT_UInt>(std::max(1L, std::lround(units * s.x))),
                         static_cast<FT_UInt>(std::max(1L, s.em))) != 0)
    return false;
  long x = 0;
  for (size_t i = 0; i < text.size() && i < advances.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
    if (FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) == 0) {
      const FT_Bitmap& b = face->glyph->bitmap;
      const int left = face->glyph->bitmap_left, top = face->glyph->bitmap_top;
      for (unsigned row = 0; row < b.rows; ++row) {
        const unsigned char* line = b.buffer + static_cast<long>(row) * b.pitch;
        for (unsigned column = 0; column < b.width; ++column) {
          const bool on = b.pixel_mode == FT_PIXEL_MODE_MONO ? ((line[column >> 3] >> (7 - (column & 7))) & 1) != 0
                                                             : line[column] >= 0x80;
          if (on) plot(context, static_cast<int>(x + left + column), static_cast<int>(ascent - top + static_cast<long>(row)));
        }
      }
    }
    x += advances[i];
  }
  return true;
}

}  // namespace QivPlat
