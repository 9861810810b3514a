// The secure token of an id: a short-lived number that the server's web application computes the
// same way for the same id, so that a page proves it got the id from the server a short while ago.
// The import sessions issue it for an id without a secure id; the temporary-file method checks it.
//
// The formula, which the server must compute alike: the 32-bit FNV-1a hash (offset basis 2166136261,
// prime 16777619) of the bytes of the id, a vertical bar and the universal date and hour as ten
// digits "YYYYMMDDHH"; the token is that number in decimal (at most 10 digits). It changes every
// hour; a check takes the token of the current hour and of the hour before, so that a token issued
// just before the hour turns still holds.
#pragma once

#include <cstdint>

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The type that marks an import's answer in a message to the client's own web-view page; the page's
// host script looks for it.
inline constexpr const char* kImportCallbackType = "org.quendrix.zorelcx.importcallback";
// The script function that receives the answers sent without a session.
inline constexpr const char* kImportPluginCallback = "QrnPluginCB";
// The Office add-in's mail converter sets the event named after its status file (name without folder
// and extension) followed by this suffix once the file is complete.
inline constexpr const char* kConverterProcessEventSuffix = ".convert.zorelcx.quendrix.org";
// Outlook's property accessor names a MAPI property by this namespace followed by its tag.
inline constexpr const char* kMapiProptagNamespace = "http://schemas.microsoft.com/mapi/proptag/";

// Empty for an empty id.
QivGuiBase::AnsiStr CreateSecureToken(const QivGuiBase::AnsiStr& id);
// At the universal time given (an invalid time gives the empty token).
QivGuiBase::AnsiStr CreateSecureToken(const QivGuiBase::AnsiStr& id, const datetime& universal);
// Whether the token is the id's token of the hour of now (universal) or of the hour before; false for
// an empty id or token.
bool CheckSecureToken(const QivGuiBase::AnsiStr& id, const QivGuiBase::AnsiStr& token, const datetime& universal);
bool CheckSecureToken(const QivGuiBase::AnsiStr& id, const QivGuiBase::AnsiStr& token);

}  // namespace CX
