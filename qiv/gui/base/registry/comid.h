// COM identifiers: a class named by its class identifier text, a ProgID, a file extension or a MIME
// content type, resolved to its class identifier through the registry below HKEY_CLASSES_ROOT, and
// the syntax of ProgIDs.
//
// What is followed (all keys opened for reading and closed again before a function returns):
// - a ProgID's key: its subkey "CLSID" holds the class identifier as unnamed value, its subkey
//   "CurVer" the current versioned ProgID;
// - an extension's key (with its dot): its unnamed value is a ProgID or "CLSID\" and a class
//   identifier; its subkeys may be named after ProgIDs;
// - a content type's key below "MIME\Database\Content Type": its values "CLSID" and "Extension".
// Every step that follows a second reference (a "CurVer" chain, the extension of a content type, the
// subkeys of an extension) is taken only while the depth is below 50, so a registry whose references
// loop ends in REGDB_E_KEYMISSING instead of running forever.
#pragma once

#include "plat/com.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/registry/comclass.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiBase {

// An ASCII letter, then letters and digits, then any number of parts of a dot and one or more
// letters or digits; one dot at the very end is accepted too, and so is the empty text.
QIVGUI_API bool IsProgId(const AnsiStr& text);
// The same test; also the positions of the last ASCII letter and of the last dot in the text (null
// when there is none; both null when the text does not begin with a letter). When the last dot
// follows the last letter, the text ends in a version number or a lone dot. Either pointer may be
// null.
QIVGUI_API bool IsProgId(const AnsiStr& text, const char** lastLetter, const char** lastDot);
// "MIME\Database\Content Type\" and the type.
QIVGUI_API AnsiStr GetMimeKey(const char* type);
// Which kind of class name the text is, as the registry tells: a registered class identifier, a
// registered content type, a registered extension or ProgID; ID_UNKNOWN for anything else, the
// empty text as well.
QIVGUI_API ComClass::IdType GetIdType(const AnsiStr& text);
// The class identifier that the text of the given kind names; clsid is the null GUID on failure.
// REGDB_E_KEYMISSING for an empty text, a missing key or a chain too deep, the error of
// CLSIDFromString for a malformed class identifier text.
QIVGUI_API HRESULT ResolveClassId(const AnsiStr& text, ComClass::IdType type, GUID& clsid, unsigned depth);
// The part of text before its first ';', white space trimmed, resolved as type; the null GUID on
// failure.
QIVGUI_API GUID Id2GUID(const AnsiStr& text, ComClass::IdType type);
// The ';'-separated parts of the list in order, each trimmed and resolved as the kind GetIdType
// finds for it; the first class identifier found, or the null GUID.
QIVGUI_API GUID Id2GUID(const AnsiStr& list);

}  // namespace QivGuiBase
