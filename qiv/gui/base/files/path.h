// Path text: the one full, normalised form that path-valued objects hold, the parts of a path (root,
// parent, last component, base name, extension), name checks, names made from arbitrary text, and
// the form in which a path is handed to the system.
//
// A path is UTF-8 in an AnsiStr. Backslash and slash both separate on input; every path built here
// uses the backslash only. Separators, letters and the special characters are matched byte by byte
// on ASCII; lengths of names count characters, one character being a byte below 0x80 or a byte from
// 0x80 on with the continuation bytes (10xxxxxx) that follow it (sequences are not validated).
//
// Roots a path may begin with ("UNC" in any case):
//   C:\dir, c:dir             drive; its device is "C:" (letter upper-cased)
//   \\?\C:\dir                drive behind the extended prefix; device "C:"
//   \\srv\shr\dir, //srv/shr  UNC; device "\\srv\shr" (always with backslashes)
//   \\?\UNC\srv\shr\dir       UNC behind the extended prefix; device "\\srv\shr"
//   \dir                      rooted without a drive; no device
//   dir, .\dir                relative; no device
//
// Failures are reported by the result only (an empty string, null or false); nothing here sets an
// error message. Everything is reentrant; the extended-length option is a plain process-wide flag.
#pragma once

#include "plat/types.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {

class Device;

// The longest name (path component, server, share) in characters.
inline constexpr unsigned kMaxPathComponent = 256;

// ---- Path form ----

// The full normalised form: a drive root (C:\) or a UNC root (\\srv\shr\) followed by components
// joined by single backslashes, without "." or ".." components, empty components or a trailing
// separator (a bare root keeps its backslash). Relative paths resolve against the process's current
// directory, or the current directory of the drive they name (C:x). A rooted path without a drive
// takes the current drive; while the current directory has none (a UNC directory) it stays "\x".
// Case is kept, except that a drive letter written in the path is upper-cased.
// Empty for an empty path, a component that fails CheckPathComponent(component, 256), ".." above the
// root, a current directory that cannot be read, and, with asFile, a path that ends in a separator
// or in "." or "..". A UNC root whose server or share is not valid is no root: \\srv becomes C:\srv
// on drive C:.
QIVGUI_API AnsiStr NormalizePath(const AnsiStr& path, bool asFile);

// Sets the device's name to the path's drive or UNC root (see above) and returns the position in the
// path's text just behind it; without such a root (or with a UNC root whose server or share is not
// valid) clears the name and returns null.
QIVGUI_API const char* SplitPathDevice(const AnsiStr& path, Device& device);
// The same into a plain string: the root, or empty. (The Device form is built on this one.)
QIVGUI_API const char* SplitPathDevice(const AnsiStr& path, AnsiStr& root);

// The position just behind the root as written: a drive's letter, colon and one separator if there;
// a UNC root's two separators, server, separator, share and one separator (two separators and a
// server alone are a root that ends with the text); the extended prefix with either; or the single
// separator of a rooted path. The first byte when there is no root. Nothing is validated; a null
// text gives null.
QIVGUI_API const char* SkipPathRoot(const char* path);

// The bytes before SkipPathRoot's position: C:\, \\srv\shr\, \\?\C:\ or \ as written, or empty.
QIVGUI_API AnsiStr GetPathRoot(const AnsiStr& path);
// Whether the path has a root, by SkipPathRoot.
QIVGUI_API bool CheckPathRoot(const AnsiStr& path);

// The letter of the current directory as the system writes it, followed by ":"; empty when the
// current directory cannot be read or does not begin with a letter.
QIVGUI_API AnsiStr GetCurrentDrive();
// For a device that begins with a letter, the current directory of that drive (the full path of
// device + "."); for any other non-empty device, device + "\"; empty for an empty device or when the
// system's query fails.
QIVGUI_API AnsiStr GetDeviceDirectory(const AnsiStr& device);

// ---- Components ----

// The last component: everything behind the last separator behind the root, the text behind the
// root when there is none. Empty for a path that ends in a separator.
QIVGUI_API AnsiStr GetPathTail(const AnsiStr& path);
// The tail without its extension. A dot that starts the tail (.profile) belongs to the base name.
QIVGUI_API AnsiStr GetPathBasename(const AnsiStr& path);
// The text behind the tail's last dot, unless that dot starts the tail; "name." has none.
QIVGUI_API AnsiStr GetPathExtension(const AnsiStr& path);
// The text before the last separator behind the root; the root as written when there is no such
// separator; empty for a path without a root and separator, and when nothing follows the root.
QIVGUI_API AnsiStr GetPathParent(const AnsiStr& path);
// Replaces the path by its parent when that is not empty (true); false leaves it alone.
QIVGUI_API bool ReducePath(AnsiStr& path);
// The path with a backslash appended unless it is empty or already ends in a separator.
QIVGUI_API AnsiStr GetSlashedPath(const AnsiStr& path);
// The path with the base name of its last component replaced, the extension kept (a tail's
// extension starts at its last dot unless that dot starts it); empty for an empty base name or a
// path without a last component.
QIVGUI_API AnsiStr ReplacePathBasename(const AnsiStr& path, const AnsiStr& basename);
// The path with the extension of its last component replaced (with or without the new extension's
// leading dot), added when there is none, or removed for an empty extension; empty for a path
// without a last component.
QIVGUI_API AnsiStr ReplacePathExtension(const AnsiStr& path, const AnsiStr& extension);

// ---- Names ----

// A name: 1 to maxLength characters, none of them a control character 1 to 31 or one of ? * < > | " :
// \ /, and neither "." nor ".." ("..." is a name).
QIVGUI_API bool CheckPathComponent(const AnsiStr& name, unsigned maxLength);
// CheckPathComponent(name, 256): a valid file name.
QIVGUI_API bool CheckName(const AnsiStr& name);
// A server or share: 1 to maxLength characters without control or invalid characters, at least one
// of them other than "." (so "." and "..." fail).
QIVGUI_API bool CheckShareName(const AnsiStr& name, unsigned maxLength);

// Bytes 1 to 31 become "$", the invalid name characters "-"; all others stay.
QIVGUI_API char MapNameChar(char c);
// The text without white space at both ends and with MapNameChar applied to every byte. Reserved
// device names stay as they are.
QIVGUI_API AnsiStr MakeName(const AnsiStr& text);
// A whole text that is a reserved device name (con, prn, aux, nul, com0-9, lpt0-9, any case) with "_"
// appended; any other text as MakeName gives it.
QIVGUI_API AnsiStr MakeDeviceSafeName(const AnsiStr& text);
// A file name of at most maxLength bytes from a base and an extension, both made safe first; "file"
// when both are empty. The base is shortened before the extension; an extension that leaves no room
// keeps only the base's first byte. A character cut in two is dropped, so the result can be shorter
// than maxLength. Empty for maxLength 0.
QIVGUI_API AnsiStr MakeTail(const AnsiStr& base, const AnsiStr& extension, unsigned maxLength);
// MakeTail of the name's base name and extension.
QIVGUI_API AnsiStr MakeTail(const AnsiStr& name, unsigned maxLength);

// ---- System forms ----

// Whether absolute drive paths reach the system with the extended prefix "\\?\", which lifts its
// length limit. False at load; the desktop client turns it on at start-up, before other threads use
// paths. The flag is read without a lock.
QIVGUI_API void SetExtendedLengthPathOption(bool on);
QIVGUI_API bool& GetExtendedLengthPathOption();

// The UTF-16 form of a path for a system call. With the option on, a path that begins with a letter,
// ":" and a separator gets the prefix "\\?\" and is converted strictly: text that is not well-formed
// UTF-8 gives the empty string with ERROR_NO_UNICODE_TRANSLATION. Every other path (option off, UNC,
// C:x, \x, relative) is converted as WideStr converts it, slashes and all.
QIVGUI_API WideStr MakeExtendedLengthPath(const AnsiStr& path);

// The long form of a path as UTF-8; the path itself when the system cannot give it (empty for null).
QIVGUI_API AnsiStr GetCanonicalName(const WCHAR* path);
// The length in UTF-16 units (without the terminator) of the short (8.3) form of the path and, when
// shortName is given, its text. Both are emptied first; false when the system cannot give the form,
// or when it gives another length the second time.
QIVGUI_API bool GetShortNameInfo(const AnsiStr& path, unsigned& length, AnsiStr* shortName);

}  // namespace QivGuiBase
