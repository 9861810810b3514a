// File types, icons and browsers: display names and icon locations of file types and the
// applications associated with them (with the best-sized image of an app package's icon set), the
// file-type key of a name, and opening links in the default browser or a known one.
#pragma once

#include "clients/kro/base/export.h"
#include "plat/windows.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/gui/graphics/icon.h"

namespace KroBase {

using QivGuiBase::AnsiStr;

// The display names of a type (an extension with its dot, a URL scheme, "/" for folders) and of the
// application associated with it; empty when there is none.
KROBASE_API AnsiStr TypeGetDocDisplayname(const AnsiStr& type);
KROBASE_API AnsiStr TypeGetAppDisplayname(const AnsiStr& type);
// The icon location ("path,index" or an image path) of the type, resolved where it is indirect; an
// indirect text that cannot be resolved stays as it is.
KROBASE_API AnsiStr TypeGetDocIconLocation(const AnsiStr& type);
// The icon location of the type's application: for an app package's image set, the image nearest
// above the system's icon size (large or small), unplated unless plated is set.
KROBASE_API AnsiStr TypeGetAppIconLocation(const AnsiStr& type, bool large, bool plated);
// The file-type key of a name: from its last dot on (.docx), or the whole name when it has no dot
// or only a leading one.
KROBASE_API AnsiStr GetFSAssociation(const AnsiStr& name);

// Opens an http, https or mailto URL with the shell's "open" verb. Any other scheme, and a URL with
// a double quote or a control character, fails with E_INVALIDARG ("Unable to start default
// browser"), so an outside URL never reaches another handler nor adds arguments.
KROBASE_API bool OpenDefaultBrowser(const AnsiStr& url, HRESULT* result, AnsiStr* error);
// An http or https URL goes to the default handler when that is a known browser, else to the first
// known browser found on the search path, as one argument; other URLs as OpenDefaultBrowser.
KROBASE_API bool OpenKnownBrowser(const AnsiStr& url, HRESULT* result, AnsiStr* error);
// The small icon of the default browser of the URL's scheme when it is a known browser, else empty.
KROBASE_API QivGuiGui::Icon GetKnownBrowserIcon(const AnsiStr& url);

// An image of an app package's icon set, named with resource qualifiers
// (Logo.targetsize-32_altform-unplated.png).
struct KROBASE_API IconAssetName {
  enum Qualifier { kAltform, kContrast, kLayoutdir, kScale, kTargetsize, kTheme, kQualifiers };
  AnsiStr file;
  AnsiStr base;
  AnsiStr qualifiers[kQualifiers];
  int distance = -1;

  // Parses the name (a file name, without directory): the base before the first dot and the
  // qualifiers of the second slice. With a reference base that differs (without case) the
  // qualifiers stay empty; false then.
  bool Parse(const AnsiStr& name, const AnsiStr& referenceBase);
  // The distance of this candidate to the reference for the wanted size: its target size minus the
  // wanted one (minus the wanted one without a target size), or -1 when altform, contrast,
  // layoutdir or theme differ.
  int Distance(const IconAssetName& reference, int wantedSize);
};

namespace Internal {
// Steps 3 to 8 of the application icon: the best image beside the resolved image path.
KROBASE_API AnsiStr BestIconAsset(const AnsiStr& resolved, int wantedSize, bool plated);
// The shared routine of OpenKnownBrowser (icon null) and GetKnownBrowserIcon.
KROBASE_API bool KnownBrowser(const AnsiStr& url, HRESULT* result, AnsiStr* error, HICON* icon);
}  // namespace Internal

}  // namespace KroBase
