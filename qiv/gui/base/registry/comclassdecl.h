// The registration of one COM class below HKEY_CLASSES_ROOT, written one declaring call at a time:
// the class key with its names and icons, its servers, threading model, ProgIDs, type library,
// categories, status flags, emulation, file extension and Explorer shell-extension handlers; and the
// removal of such registrations again.
//
// Keys are made machine-wide unless the declaration is per user or the machine refuses; every key
// but an extension's starts clean (see CreateClassKey in comreg.h). An extension key is shared with
// other programs (their "OpenWithProgids", "ShellNew"), so a declaration only sets its own values
// there and a revocation removes only those.
//
// The calls chain; the outcome is node.status: 0 when everything whose failure counts was written,
// else the first such failure, after which every later declaring call does nothing.
#pragma once

#include "plat/com.h"
#include "plat/registry.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/registry/comclassdisp.h"
#include "qiv/gui/base/registry/comreg.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiBase {

class QIVGUI_API ComClassDecl {
 public:
  // The threading model of an in-process server; any other value writes the empty text.
  enum ApartmentType : int32_t {
    APARTMENT_SINGLE = 0,   // "Apartment"
    APARTMENT_FREE = 1,     // "Free"
    APARTMENT_BOTH = 2,     // "Both"
    APARTMENT_NEUTRAL = 3,  // "Neutral"
  };

  ComClassDecl(const GUID& clsid, const ComClassDisp& display, bool perUser);
  ~ComClassDecl();
  ComClassDecl(const ComClassDecl&) = delete;
  ComClassDecl& operator=(const ComClassDecl&) = delete;

  // "Implemented Categories\{category}" for each, from the last to the first.
  ComClassDecl& DeclareCats(const GUID* categories, unsigned int count);
  ComClassDecl& DeclareDllServer(const AnsiStr& path, ApartmentType model);
  // With handler, the standard in-process handler as well.
  ComClassDecl& DeclareExeServer(const AnsiStr& path, bool handler);
  // The extension (with or without its dot) names the class (byClass) or the ProgID declared before.
  ComClassDecl& DeclareFileId(const AnsiStr& extension, bool byClass, bool showExtension);
  ComClassDecl& DeclareFlags(unsigned int content, unsigned int icon);
  // The class that emulates this one ("TreatAs").
  ComClassDecl& DeclareNewServer(const GUID& clsid);
  // progId is the version-independent ProgID; progId.version the registered one.
  ComClassDecl& DeclareProgId(const AnsiStr& progId, const AnsiStr& version);
  ComClassDecl& DeclareProgType(const GUID& typeLibrary, const AnsiStr& version);
  // Context-menu and property-sheet handlers under the given names (an empty name leaves that kind
  // out), for one file type or ProgID, or without typeName for the shell's standard object lists.
  ComClassDecl& DeclareUi(const AnsiStr& menuHandler, const AnsiStr& sheetHandler, bool allObjects,
                          const char* typeName);

  // Revocations answer an HRESULT; keys that do not exist are no error. perUserOnly leaves the
  // machine-wide registration alone.
  static long RevokeFileId(const AnsiStr& extension, bool perUserOnly);
  static long RevokeProgId(const AnsiStr& progId, const AnsiStr& version, bool perUserOnly);
  // The key named by id in the list of type, or for a handler list the first handler whose unnamed
  // value is id; the braced upper-case text must match exactly.
  static long RevokeUniqId(const GUID& id, RegGuidType type, bool perUserOnly);

  // Read directly by callers.
  ComRegNode node;
  bool perUser;
  AnsiStr clsidText;
  AnsiStr progId;
  AnsiStr versionedProgId;
  AnsiStr fullName;
  AnsiStr icon;
  AnsiStr toolboxBitmap;

 private:
  bool Active() const { return node.key != nullptr && node.status == 0; }
  // Records a failure of a step whose failure counts.
  void Record(LONG code);
  // The subkey path below the class key with value as its unnamed value (and name's value when
  // name is given); its result.
  LONG WriteBelow(const char* path, const char* value, const char* name = nullptr);
};

}  // namespace QivGuiBase
