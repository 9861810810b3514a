// COM class declarations: writing a class's registration below HKEY_CLASSES_ROOT and revoking it.
#include "qiv/gui/base/registry/comclassdecl.h"

#include <cstdio>
#include <cstring>

#include "plat/error.h"
#include "qiv/gui/base/registry/comreg_internal.h"

namespace QivGuiBase {

namespace {

// KEY_READ, KEY_CREATE_SUB_KEY and KEY_SET_VALUE.
constexpr DWORD kRights = 0x2001F;
constexpr unsigned kNameUnits = 256;
constexpr DWORD kMaxRevokeIndexes = 100000;

// The values a file-type declaration sets on an extension key; everything else there belongs to
// other programs.
const char16_t* const kExtensionValues[] = {u"", u"AlwaysShowExt", u"NeverShowExt", u"NoOpen"};

const char* ModelText(ComClassDecl::ApartmentType model) {
  switch (model) {
    case ComClassDecl::APARTMENT_SINGLE:
      return "Apartment";
    case ComClassDecl::APARTMENT_FREE:
      return "Free";
    case ComClassDecl::APARTMENT_BOTH:
      return "Both";
    case ComClassDecl::APARTMENT_NEUTRAL:
      return "Neutral";
  }
  return "";
}

long ToHresult(LONG code) {
  if (code <= 0) return code;
  return static_cast<long>(0x80070000u | (static_cast<uint32_t>(code) & 0xFFFFu));
}

AnsiStr Decimal(unsigned value) {
  char digits[16];
  snprintf(digits, sizeof digits, "%u", value);
  return AnsiStr(digits);
}

AnsiStr WithDot(const AnsiStr& extension) {
  if (extension.GetLen() > 0 && extension[0] == '.') return extension;
  AnsiStr dotted(".");
  dotted.Append(extension);
  return dotted;
}

bool KeyIsEmpty(HKEY key) {
  char16_t name[kNameUnits];
  if (RegEnumKeyW(key, 0, name, kNameUnits) != ERROR_NO_MORE_ITEMS) return false;
  DWORD units = kNameUnits;
  return RegEnumValueW(key, 0, name, &units, nullptr, nullptr, nullptr, nullptr) == ERROR_NO_MORE_ITEMS;
}

// Removes the declaration's values from the extension key below root, then the key itself when
// nothing else is left in it. 0 when the key is missing or stays.
LONG RemoveExtensionValues(HKEY root, const char16_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, kRights, &key) != ERROR_SUCCESS) return ERROR_SUCCESS;
  for (const char16_t* name : kExtensionValues) RegDeleteValueW(key, name);
  const bool empty = KeyIsEmpty(key);
  RegCloseKey(key);
  return empty ? RegDeleteKeyW(root, path) : ERROR_SUCCESS;
}

LONG SetText(HKEY key, const char* value, const char* name) {
  const ComWideText text(value);
  const ComWideText valueName(name);
  if (!text.ok() || !valueName.ok() || text.get() == nullptr) return ERROR_NO_UNICODE_TRANSLATION;
  const DWORD size = (text.units() + 1) * static_cast<DWORD>(sizeof(char16_t));
  return RegSetValueExW(key, valueName.get(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.get()), size);
}

// One list of shell handlers below the classes root: which handler goes there, and when.
enum HandlerKind { kMenu, kSheet };
enum HandlerWhen { kNotAll, kAll, kAlways };
struct HandlerList {
  const char* key;
  HandlerKind kind;
  HandlerWhen when;
};

const HandlerList kHandlerLists[] = {
    {"*\\shellex\\ContextMenuHandlers", kMenu, kNotAll},
    {"*\\shellex\\PropertySheetHandlers", kSheet, kNotAll},
    {"Folder\\shellex\\ContextMenuHandlers", kMenu, kNotAll},
    {"Folder\\shellex\\PropertySheetHandlers", kSheet, kNotAll},
    {"Folder\\Background\\shellex\\ContextMenuHandlers", kMenu, kNotAll},
    {"AllFilesystemObjects\\shellex\\ContextMenuHandlers", kMenu, kAll},
    {"AllFilesystemObjects\\shellex\\PropertySheetHandlers", kSheet, kAll},
    {"Directory\\shellex\\ContextMenuHandlers", kMenu, kAlways},
    {"Directory\\shellex\\PropertySheetHandlers", kSheet, kAlways},
    {"Directory\\Background\\shellex\\ContextMenuHandlers", kMenu, kAlways},
    {"lnkfile\\shellex\\ContextMenuHandlers", kMenu, kAlways},
    {"lnkfile\\shellex\\PropertySheetHandlers", kSheet, kAlways},
    {"Microsoft.Website\\shellex\\ContextMenuHandlers", kMenu, kAlways},
    {"Microsoft.Website\\shellex\\PropertySheetHandlers", kSheet, kAlways},
    {"InternetShortcut\\shellex\\ContextMenuHandlers", kMenu, kAlways},
    {"InternetShortcut\\shellex\\PropertySheetHandlers", kSheet, kAlways},
    {"IE.AssocFile.WEBSITE\\shellex\\ContextMenuHandlers", kMenu, kAlways},
    {"IE.AssocFile.WEBSITE\\shellex\\PropertySheetHandlers", kSheet, kAlways},
    {"IE.AssocFile.URL\\shellex\\ContextMenuHandlers", kMenu, kAlways},
    {"IE.AssocFile.URL\\shellex\\PropertySheetHandlers", kSheet, kAlways},
};

// Opens the key below root with path and, when it opens, removes its subtree and deletes it.
LONG DeleteBelow(HKEY root, const char16_t* path, DWORD access, bool& opened) {
  HKEY key = nullptr;
  opened = false;
  if (RegOpenKeyExW(root, path, 0, access, &key) != ERROR_SUCCESS) return ERROR_SUCCESS;
  opened = true;
  PurgeKey(key);
  RegCloseKey(key);
  return RegDeleteKeyW(root, path);
}

}  // namespace

LONG DeleteClassKey(const char* path, DWORD access, bool perUserOnly) {
  if (path == nullptr || *path == '\0') return ERROR_INVALID_PARAMETER;  // never the classes root itself
  const ComWideText user(Concat("Software\\Classes", path, '\\'));
  const ComWideText machine(Concat("SOFTWARE\\Classes", path, '\\'));
  if (!user.ok() || !machine.ok()) return ERROR_NO_UNICODE_TRANSLATION;
  LONG result = ERROR_SUCCESS;
  bool opened = false;
  const LONG userResult = DeleteBelow(HKEY_CURRENT_USER, user.get(), access, opened);
  if (opened) result = userResult;
  if (!perUserOnly) {
    const LONG machineResult = DeleteBelow(HKEY_LOCAL_MACHINE, machine.get(), access, opened);
    if (opened) result = machineResult;
  }
  return result;
}

// ---- Declaration ----

ComClassDecl::ComClassDecl(const GUID& clsid, const ComClassDisp& display, bool perUserKeys)
    : node(clsid, REGGUID_CLASS, kRights, perUserKeys),
      perUser(perUserKeys),
      clsidText(GUID2Str(clsid, true)),
      fullName(Concat(display.GetApplication(), display.GetName(), ' ')),
      icon(display.GetIconDecl()),
      toolboxBitmap(display.GetBitmapDecl()) {
  node.Write(fullName, nullptr);
  if (!Active()) return;
  // The names below are extras: a class without them still works.
  if (fullName.IsValid()) {
    if (display.GetApplication().IsValid()) WriteBelow("AuxUserType\\3", display.GetApplication());
    if (display.GetName().IsValid()) WriteBelow("AuxUserType\\2", display.GetName());
  }
  if (icon.IsValid()) WriteBelow("DefaultIcon", icon);
  if (toolboxBitmap.IsValid()) WriteBelow("ToolboxBitmap32", toolboxBitmap);
}

ComClassDecl::~ComClassDecl() = default;

void ComClassDecl::Record(LONG code) {
  if (code != ERROR_SUCCESS && node.status == ERROR_SUCCESS) node.Close(code);
}

LONG ComClassDecl::WriteBelow(const char* path, const char* value, const char* name) {
  ComRegNode sub(node.key, path, kRights, perUser);
  sub.Write(value, name);
  return sub.status;
}

ComClassDecl& ComClassDecl::DeclareCats(const GUID* categories, unsigned int count) {
  if (!Active() || categories == nullptr || count == 0) return *this;
  for (unsigned int i = count; i-- > 0;) {
    ComRegNode sub(node.key, Concat("Implemented Categories", GUID2Str(categories[i], true), '\\'), kRights, perUser);
    if (sub.status != ERROR_SUCCESS) {
      Record(sub.status);
      break;
    }
  }
  return *this;
}

ComClassDecl& ComClassDecl::DeclareDllServer(const AnsiStr& path, ApartmentType model) {
  if (!Active()) return *this;
  ComRegNode sub(node.key, "InprocServer32", kRights, perUser);
  sub.Write(path, nullptr).Write(ModelText(model), "ThreadingModel");
  Record(sub.status);
  return *this;
}

ComClassDecl& ComClassDecl::DeclareExeServer(const AnsiStr& path, bool handler) {
  if (!Active()) return *this;
  Record(WriteBelow("LocalServer32", path));
  if (handler && Active()) Record(WriteBelow("InprocHandler32", "ole32.dll"));
  return *this;
}

ComClassDecl& ComClassDecl::DeclareFlags(unsigned int content, unsigned int iconFlags) {
  if (!Active()) return *this;
  const AnsiStr contentText = Decimal(content);
  if (WriteBelow("MiscStatus", contentText) != ERROR_SUCCESS) return *this;
  WriteBelow("MiscStatus\\1", contentText);
  WriteBelow("MiscStatus\\4", Decimal(iconFlags));
  return *this;
}

ComClassDecl& ComClassDecl::DeclareNewServer(const GUID& clsid) {
  if (!Active()) return *this;
  Record(WriteBelow("TreatAs", GUID2Str(clsid, true)));
  return *this;
}

ComClassDecl& ComClassDecl::DeclareProgType(const GUID& typeLibrary, const AnsiStr& version) {
  if (!Active()) return *this;
  Record(WriteBelow("TypeLib", GUID2Str(typeLibrary, true)));
  if (Active()) Record(WriteBelow("Version", version.IsValid() ? version.GetStr() : ""));
  return *this;
}

ComClassDecl& ComClassDecl::DeclareProgId(const AnsiStr& id, const AnsiStr& version) {
  if (!Active()) return *this;
  versionedProgId = id;
  versionedProgId.Append('.');
  versionedProgId.Append(version);
  Record(WriteBelow("ProgID", versionedProgId));
  if (!Active()) return *this;
  progId = id;
  Record(WriteBelow("VersionIndependentProgID", progId));
  if (!Active()) return *this;
  {
    ComRegNode versioned(versionedProgId, kRights, perUser);
    versioned.Write(fullName, nullptr);
    Record(versioned.status);
    if (!Active()) return *this;
    ComRegNode clsid(versioned.key, "ClsID", kRights, perUser);
    clsid.Write(clsidText, nullptr);
    Record(clsid.status);
    if (!Active()) return *this;
    if (icon.IsValid()) ComRegNode(versioned.key, "DefaultIcon", kRights, perUser).Write(icon, nullptr);
  }
  ComRegNode independent(progId, kRights, perUser);
  independent.Write(fullName, nullptr);
  Record(independent.status);
  if (!Active()) return *this;
  ComRegNode clsid(independent.key, "ClsID", kRights, perUser);
  clsid.Write(clsidText, nullptr);
  Record(clsid.status);
  if (!Active()) return *this;
  ComRegNode current(independent.key, "CurVer", kRights, perUser);
  current.Write(versionedProgId, nullptr);
  Record(current.status);
  return *this;
}

ComClassDecl& ComClassDecl::DeclareFileId(const AnsiStr& extensionText, bool byClass, bool showExtension) {
  if (!Active()) return *this;
  const AnsiStr extension = WithDot(extensionText);

  AnsiStr shown;
  if (extension.Find(',') < extension.GetLen()) {
    // A comma would split the extension from the display name for whoever reads this back.
    shown.Append('"');
    for (unsigned i = 0; i < extension.GetLen(); ++i) {
      if (extension[i] == '"' || extension[i] == '\\') shown.Append('\\');
      shown.Append(extension[i]);
    }
    shown.Append('"');
  } else {
    shown = extension;
  }
  AnsiStr defaultExtension(shown);
  defaultExtension.Append(", ");
  defaultExtension.Append(fullName);
  defaultExtension.Append(" (*");
  defaultExtension.Append(extension);
  defaultExtension.Append(')');
  WriteBelow("DefaultExtension", defaultExtension);

  AnsiStr target;
  if (byClass) {
    target = "CLSID\\";
    target.Append(clsidText);
  } else {
    target = progId;
  }

  // The extension key also carries other programs' registrations, so it is neither emptied nor
  // replaced: only the declaration's own values are set.
  const ComWideText user(Concat("Software\\Classes", extension, '\\'));
  const ComWideText machine(Concat("SOFTWARE\\Classes", extension, '\\'));
  if (!user.ok() || !machine.ok()) {
    Record(ERROR_NO_UNICODE_TRANSLATION);
    return *this;
  }
  HKEY key = nullptr;
  LONG result = ERROR_ACCESS_DENIED;
  if (!perUser) {
    result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, machine.get(), 0, nullptr, REG_OPTION_NON_VOLATILE, kRights, nullptr,
                             &key, nullptr);
    // A per-user copy would hide the machine-wide value in the merged view.
    if (result == ERROR_SUCCESS) RemoveExtensionValues(HKEY_CURRENT_USER, user.get());
  }
  if (result != ERROR_SUCCESS) {
    key = nullptr;
    result = RegCreateKeyExW(HKEY_CURRENT_USER, user.get(), 0, nullptr, REG_OPTION_NON_VOLATILE, kRights, nullptr,
                             &key, nullptr);
  }
  if (result != ERROR_SUCCESS) {
    Record(result);
    return *this;
  }
  result = SetText(key, target, nullptr);
  Record(result);
  if (Active() && byClass) {
    const char* shownName = showExtension ? "AlwaysShowExt" : "NeverShowExt";
    SetText(key, "", shownName);
    node.Write("", shownName);
    if (!showExtension) {
      SetText(key, "", "NoOpen");
      node.Write("", "NoOpen");
    }
  }
  RegCloseKey(key);
  return *this;
}

ComClassDecl& ComClassDecl::DeclareUi(const AnsiStr& menuHandler, const AnsiStr& sheetHandler, bool allObjects,
                                      const char* typeName) {
  if (!Active()) return *this;
  auto declare = [&](const AnsiStr& list, const AnsiStr& handler) {
    ComRegNode handlerKey(Concat(list, handler, '\\'), kRights, perUser);
    handlerKey.Write(clsidText, nullptr);
    // Recorded, but the other lists are still written; the next declaring call sees the failure.
    if (handlerKey.status != ERROR_SUCCESS && node.status == ERROR_SUCCESS) node.status = handlerKey.status;
  };
  if (typeName != nullptr) {
    if (menuHandler.IsValid()) declare(Concat(typeName, "shellex\\ContextMenuHandlers", '\\'), menuHandler);
    if (sheetHandler.IsValid()) declare(Concat(typeName, "shellex\\PropertySheetHandlers", '\\'), sheetHandler);
    return *this;
  }
  for (const HandlerList& list : kHandlerLists) {
    if (list.when == kNotAll && allObjects) continue;
    if (list.when == kAll && !allObjects) continue;
    const AnsiStr& handler = list.kind == kMenu ? menuHandler : sheetHandler;
    if (handler.IsValid()) declare(list.key, handler);
  }
  return *this;
}

// ---- Revocation ----

long ComClassDecl::RevokeFileId(const AnsiStr& extensionText, bool perUserOnly) {
  const AnsiStr extension = WithDot(extensionText);
  const ComWideText user(Concat("Software\\Classes", extension, '\\'));
  const ComWideText machine(Concat("SOFTWARE\\Classes", extension, '\\'));
  if (!user.ok() || !machine.ok()) return ToHresult(ERROR_NO_UNICODE_TRANSLATION);
  // Other programs' registrations below the extension stay; so does the key while they are there.
  LONG result = RemoveExtensionValues(HKEY_CURRENT_USER, user.get());
  if (!perUserOnly) {
    const LONG machineResult = RemoveExtensionValues(HKEY_LOCAL_MACHINE, machine.get());
    if (machineResult != ERROR_SUCCESS) result = machineResult;
  }
  return ToHresult(result);
}

long ComClassDecl::RevokeProgId(const AnsiStr& id, const AnsiStr& version, bool perUserOnly) {
  LONG result = DeleteClassKey(id, kRights, perUserOnly);
  if (result == ERROR_SUCCESS && version.IsValid()) {
    AnsiStr versioned(id);
    versioned.Append('.');
    versioned.Append(version);
    result = DeleteClassKey(versioned, kRights, perUserOnly);
  }
  return ToHresult(result);
}

long ComClassDecl::RevokeUniqId(const GUID& id, RegGuidType type, bool perUserOnly) {
  const AnsiStr idText = GUID2Str(id, true);
  const AnsiStr list = RegGuidType2Str(type);
  const ComWideText listPath(list);
  HKEY listKey = nullptr;
  if (!listPath.ok() || RegOpenKeyExW(HKEY_CLASSES_ROOT, listPath.get(), 0, KEY_ENUMERATE_SUB_KEYS | KEY_READ,
                                      &listKey) != ERROR_SUCCESS) {
    return 0;
  }
  // Names are gathered first: deleting while enumerating would shift the indexes.
  AnsiStr taken[8];
  unsigned takenCount = 0;
  for (DWORD index = 0; index < kMaxRevokeIndexes && takenCount < 8; ++index) {
    char16_t name[kNameUnits];
    const LONG result = RegEnumKeyW(listKey, index, name, kNameUnits);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS) continue;
    const AnsiStr text(name);
    if (text.GetLen() > 0 && text[0] == '{') {
      if (strcmp(text, idText) == 0) taken[takenCount++] = text;
      continue;
    }
    HKEY sub = nullptr;
    if (RegOpenKeyExW(listKey, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
    const AnsiStr value = ReadKeyText(sub);
    RegCloseKey(sub);
    if (value.IsValid() && strcmp(value, idText) == 0) {
      taken[takenCount++] = text;
      break;
    }
  }
  RegCloseKey(listKey);
  LONG result = ERROR_SUCCESS;
  for (unsigned i = 0; i < takenCount; ++i) {
    const LONG removed = DeleteClassKey(Concat(list, taken[i], '\\'), kRights, perUserOnly);
    if (removed != ERROR_SUCCESS) result = removed;
  }
  return ToHresult(result);
}

}  // namespace QivGuiBase
