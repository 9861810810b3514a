// Dialog templates (DLGTEMPLATE and DLGTEMPLATEEX) read into plain values: what the dialog manager
// makes its dialogs of, and what a tool may check a template resource with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plat/types.h"

namespace QivPlat {

// A template in memory comes without its size.
constexpr size_t kUnboundedTemplate = SIZE_MAX / 2;

// A name of a template: a text, or an ordinal (0xFFFF and a number); absent is the empty text.
struct TemplateName {
  bool isOrdinal = false;
  WORD ordinal = 0;
  std::u16string text;
};

struct ParsedItem {
  DWORD style = 0;
  DWORD exStyle = 0;
  DWORD helpId = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;
  TemplateName windowClass;
  TemplateName title;
  // The creation data as the item's WM_CREATE gets it: the size word and what follows it.
  std::vector<BYTE> data;
};

struct ParsedDialog {
  bool extended = false;
  DWORD style = 0;
  DWORD exStyle = 0;
  DWORD helpId = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  TemplateName menu;
  bool hasClass = false;
  TemplateName windowClass;
  std::u16string title;
  bool hasFont = false;
  WORD pointSize = 0;
  WORD weight = 0;
  bool italic = false;
  BYTE charSet = 1;
  std::u16string face;
  std::vector<ParsedItem> items;
};

// False when the template ends before its counts say (size bytes at most are read), or a text runs
// longer than 64K characters.
QIVPLAT_API bool ParseDialogTemplate(const BYTE* data, size_t size, ParsedDialog& parsed);

}  // namespace QivPlat
