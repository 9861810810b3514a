// The settings that only the add-in reads: the branding label of a user context, the office-suite
// number and its ribbon picture, the virtual application configured for an object-selection context,
// and two file locations. Readers give an empty text, the default number or no bitmap in place of an
// error.
#pragma once

#include <cstdint>

#include "clients/kro/base/context/domaincontext.h"
#include "clients/office/export.h"
#include "plat/gdi.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace OxAddIn {

inline constexpr uint32_t kDefaultSuite = 6;
inline constexpr uint32_t kSuitePictureBase = 3200;

// The product name the user sees: the text "suitetp", else "suite", else the built-in name.
OXADDIN_API QivGuiBase::AnsiStr RegGetSuiteConfig();
// The context's branding label from its "config" key; the product name when missing or empty.
OXADDIN_API QivGuiBase::AnsiStr RegGetRicLabel(const KroBase::WsContext& context);
// The text "suiteval" as an unsigned decimal number; 6 when it is empty or no number.
OXADDIN_API uint32_t RegGetSuiteValue();
// The suite's 32 x 32 picture for the server that "UrlBase" names (case ignored), else the default
// suite's; every load traced with its handle. The caller owns the bitmap; null when none loaded.
OXADDIN_API HBITMAP RegGetSuitePict(const QivGuiBase::AnsiStr& url);
// The same with the pictures of the given module.
OXADDIN_API HBITMAP GetSuitePictOf(HINSTANCE module, const QivGuiBase::AnsiStr& url);
// The value name of an object-selection context's virtual application, the member right behind it.
OXADDIN_API QivGuiBase::AnsiStr GetConfigSelectionPath(int64_t context, const QivGuiBase::AnsiStr& member);
// The object address in the key's value of that name; empty (and traced when the value is set but
// holds no address) otherwise.
OXADDIN_API QivGuiBase::AnsiStr RegGetVappWsid(const QivGuiBase::Registry& key, const QivGuiBase::AnsiStr& name);
// "[000].wsids.json" in the directory.
OXADDIN_API QivGuiBase::File GetStoredWsidsFile(const QivGuiBase::Directory& directory);
// The full path of the add-in's own module file; empty when it cannot be read.
OXADDIN_API QivGuiBase::AnsiStr GetImageFile();

}  // namespace OxAddIn
