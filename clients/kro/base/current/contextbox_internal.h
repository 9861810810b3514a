// The boxes that context removal shows, behind a seam: the windowing library's message box is not
// part of this library yet. Without an answerer installed every box answers as one shown outside an
// interactive session does, with its default reply, so a removal is never confirmed by nobody.
#pragma once

#include "clients/kro/base/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace KroBase {
namespace Internal {

// The box's buttons and icon in the windowing library's numbers: type 0 OK, 1 OK and Cancel; icon 0
// error, 2 warning; replies 0 OK, 1 Cancel.
struct ContextBox {
  QivGuiBase::AnsiStr caption;
  QivGuiBase::AnsiStr message;
  QivGuiBase::AnsiStr content;
  int type = 0;
  int icon = 0;
  int defaultReply = 0;
};

using ContextBoxAnswerer = int (*)(const ContextBox& box, void* context);

// Null restores the default answer.
KROBASE_API void SetContextBoxAnswerer(ContextBoxAnswerer answerer, void* context);
KROBASE_API int ShowContextBox(const ContextBox& box);

}  // namespace Internal
}  // namespace KroBase
