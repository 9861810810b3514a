// The lowest layer of COM registration: a registry key of a registration held open together with the
// first error of everything done through it, a GUID with the key of its registration, and the small
// functions every registration shares (GUID texts, joining texts, reading any value as text,
// emptying a key).
//
// Registration below HKEY_CLASSES_ROOT never writes into the merged view: a key opened there with
// create rights is made machine-wide below HKEY_LOCAL_MACHINE\SOFTWARE\Classes or, on request or when
// that is refused, per user below HKEY_CURRENT_USER\Software\Classes, and whatever an earlier
// registration left below it is removed first, so that each registration starts from a clean key.
//
// Texts are UTF-8; key paths, value names and string values reach the registry as UTF-16. A path,
// name or value that is not well-formed UTF-8 is refused with ERROR_NO_UNICODE_TRANSLATION rather
// than sent as the empty text, which would name the classes root itself or the unnamed value.
#pragma once

#include "plat/com.h"
#include "plat/registry.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiBase {

// The lists below HKEY_CLASSES_ROOT that a GUID can belong to; RegGuidType2Str gives their key paths.
enum RegGuidType : int32_t {
  REGGUID_CATEGORY = 0,
  REGGUID_CLASS = 1,
  REGGUID_INTERFACE = 2,
  REGGUID_TYPELIB = 3,
  REGGUID_ALL_MENU = 4,
  REGGUID_ALL_SHEET = 5,
  REGGUID_FOLDER_MENU = 6,
  REGGUID_FOLDER_SHEET = 7,
  REGGUID_FOLDER_BACKGROUND_MENU = 8,
  REGGUID_FSOBJECT_MENU = 9,
  REGGUID_FSOBJECT_SHEET = 10,
  REGGUID_DIRECTORY_MENU = 11,
  REGGUID_DIRECTORY_SHEET = 12,
  REGGUID_DIRECTORY_BACKGROUND_MENU = 13,
  REGGUID_LINK_MENU = 14,
  REGGUID_LINK_SHEET = 15,
  REGGUID_WEBSITE_MENU = 16,
  REGGUID_WEBSITE_SHEET = 17,
  REGGUID_SHORTCUT_MENU = 18,
  REGGUID_SHORTCUT_SHEET = 19,
  REGGUID_IEWEBSITE_MENU = 20,
  REGGUID_IEWEBSITE_SHEET = 21,
  REGGUID_IEURL_MENU = 22,
  REGGUID_IEURL_SHEET = 23,
};

// One open key of a registration and its sticky status. The status is 0 while every step succeeded;
// the first failure stays until the node is closed, and every later Write is skipped, so a chain of
// writes stops at its first failure and the caller finds it in the status. The members return the
// node so that calls chain.
//
// `access` is a REGSAM mask; KEY_CREATE_SUB_KEY in it creates the key when it is missing. `perUser`
// matters only for a key created below HKEY_CLASSES_ROOT (see CreateClassKey).
class QIVGUI_API ComRegNode {
 public:
  // The key RegGuidType2Str(type)\{GUID} below HKEY_CLASSES_ROOT.
  ComRegNode(const GUID& guid, RegGuidType type, DWORD access, bool perUser);
  // The key path below HKEY_CLASSES_ROOT.
  ComRegNode(const AnsiStr& path, DWORD access, bool perUser);
  ComRegNode(HKEY root, const char* path, DWORD access, bool perUser);
  // The list's own key; by default the registered classes, open for enumeration.
  explicit ComRegNode(RegGuidType type = REGGUID_CLASS, DWORD access = KEY_ENUMERATE_SUB_KEYS, bool perUser = false);
  ~ComRegNode();
  ComRegNode(const ComRegNode&) = delete;
  ComRegNode& operator=(const ComRegNode&) = delete;

  // Opens or creates the key; the status becomes the call's result (ERROR_INVALID_PARAMETER for a
  // null root). A key the node still holds is closed first.
  ComRegNode& Open(HKEY root, const char* path, DWORD access, bool perUser);
  // Closes the key when it is open (the status becomes the result of closing), then records code
  // when the status is 0: a node carries the first error of a whole registration.
  ComRegNode& Close(LONG code);
  // The REG_SZ value name (null or empty: the unnamed value), stored with its NUL. Nothing happens
  // when the key is not open, the status is not 0 or value is null.
  ComRegNode& Write(const char* value, const char* name);

  // Read directly by the registration classes.
  HKEY key = nullptr;
  LONG status = 0;
};

// A GUID with the node of its key, opened without per-user preference.
class QIVGUI_API ComRegGuid {
 public:
  ComRegGuid(const GUID& guid, RegGuidType type, DWORD access);
  // The GUID is read from the part of text before its first ';', white space trimmed, in the braced
  // form; the null GUID when that fails.
  ComRegGuid(const AnsiStr& text, RegGuidType type, DWORD access);

  GUID guid;
  ComRegNode node;
};

// The key path of a list below HKEY_CLASSES_ROOT; "CLSID" for every value outside the list.
QIVGUI_API const char* RegGuidType2Str(RegGuidType type);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38 characters) or without the braces (36), upper-case
// hexadecimal digits, the last eight bytes in storage order.
QIVGUI_API AnsiStr GUID2Str(const GUID& guid, bool braces);
// The GUID of a text in GUID2Str's form, with or without the opening brace (what follows the last
// field, a closing brace too, is not looked at); the all-zero GUID for a null text or one whose
// eleven fields do not all read.
QIVGUI_API GUID Str2GUID(const char* text);
// first, separator, second; either alone when the other is empty. A NUL separator adds nothing.
QIVGUI_API AnsiStr Concat(const AnsiStr& first, const AnsiStr& second, char separator);
// A value of the key as text: strings as they are (the first NUL ends them), expanded strings
// expanded, the strings of a multi-string joined by LF up to its first empty one, DWORD and QWORD
// values as unsigned decimal text. Empty for a null key, a missing value, a string of less than
// 4 bytes, any other type or a failure.
QIVGUI_API AnsiStr ReadKeyText(HKEY key, const char16_t* name);
QIVGUI_API AnsiStr ReadKeyText(HKEY key);
// Removes every subkey of key with its subtree; the key's values stay. A subkey that cannot be
// deleted is passed over, and its siblings are still removed; so is everything more than 512 levels
// below key, where the walk stops descending. 0 when the walk ended at the last subkey, else the error
// that ended it.
QIVGUI_API LONG PurgeKey(HKEY key);
// Creates the class key path below HKEY_CLASSES_ROOT into node (see the top of this file): the
// per-user copy is emptied, and deleted unless perUser; then, unless perUser, the machine key is
// created (and emptied when it existed), with the result 0; when perUser, or when the machine refuses,
// the per-user key is created and the result is that call's. The result is also the node's status.
// An empty or null path is refused (ERROR_INVALID_PARAMETER): it would empty the classes root.
QIVGUI_API LONG CreateClassKey(const char* path, DWORD access, ComRegNode& node, bool perUser);

}  // namespace QivGuiBase
