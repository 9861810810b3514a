// A contact's photo: Outlook keeps it as the attachment "ContactPicture.jpg"; the state keeps the
// photo last synchronised in dc (one of four kinds of picture file) and a photo changed in Outlook in
// uc (its ".jpg", empty for a removed photo) until the desktop client takes it.
#pragma once

#include "clients/office/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace OxAddIn {

// Puts the photo on the contact, or takes the contact's photo away for an empty path, and saves the
// contact; saved counts the saves. True when the contact was saved.
OXADDIN_API bool AssignPhoto(const QivGuiBase::File& photo, IDispatch* contact, unsigned& saved);

// With an extension (".jpg"), dir\stem + extension when it exists; without one (null), the first
// that exists of ".png", ".jpg", ".gif" and ".bmp". An empty file when there is none.
OXADDIN_API QivGuiBase::File FindPhoto(const QivGuiBase::Directory& dir, const QivGuiBase::AnsiStr& stem, const char* extension);

}  // namespace OxAddIn
