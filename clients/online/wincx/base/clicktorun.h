// The Office suite installed through Click-to-Run keeps the COM registrations of its components in a
// virtual registry below its own Office key. This finds the in-process server file of one such class
// below the newest Office version key (or the Office key itself), and parses and orders the version
// names of that key's subkeys.
#pragma once

#include <cstdint>

#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The key both callers pass.
inline constexpr const char* kOfficeKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Office";

struct OfficeVersion {
  // Dotted unsigned decimal parts (leading white space allowed) into up to five parts; parsing stops
  // at the first slice that is no number. False (traced) when not even the first part is a number.
  bool Parse(const QivGuiBase::AnsiStr& text);

  uint32_t part[5] = {0, 0, 0, 0, 0};
  QivGuiBase::AnsiStr text;
};

// -1, 0 or 1 by the five parts; the texts are not compared.
int CompareOfficeVersions(const OfficeVersion& a, const OfficeVersion& b);

// The subkey of key whose name is the highest version; among equal versions the one enumerated last.
// Empty when no subkey name is a version.
QivGuiBase::Registry FindNewestVersionKey(const QivGuiBase::Registry& key);

// The server file of the class below the newest version key's, else the key's own, Click-to-Run class
// list ("CLSID" for native classes, "Wow6432Node\CLSID" for 32-bit ones); empty, with a trace of the
// miss, when the key, the class, its registration or its file is missing.
QivGuiBase::File RegGetClickToRunDLL(const QivGuiBase::Registry& officeKey, const GUID& classId, bool nativeClasses);

}  // namespace CX
