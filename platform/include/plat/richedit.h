// Rich-edit controls of "riched20.dll" (the layer's own module; QIVPLAT_HIDDEN_MODULES hides it).
// "RichEdit20W" is an "Edit" (plat/winctrl.h) that also takes its selection as a CHARRANGE; it keeps
// plain text only.
#pragma once

#include "plat/winctrl.h"

#define RICHEDIT_CLASSW u"RichEdit20W"

#define ES_SAVESEL 0x00008000u

#define EM_EXGETSEL (WM_USER + 52)
#define EM_EXLIMITTEXT (WM_USER + 53)
#define EM_EXSETSEL (WM_USER + 55)

typedef struct _charrange {
  LONG cpMin;
  LONG cpMax;
} CHARRANGE;
