// The ribbon configuration files that the Office add-in reads: the web application's configurations
// of what the ribbon shows for a document in each state, one small JSON file per entry, site and
// ribbon context below the data directory's "ribbon" folder, and the mark file that tells whether
// the stored configuration is current. The layout binds both sides:
//   ribbon\key                                        the mark (UTF-8 mark, then the text)
//   ribbon\tpco|tpce\<context>\<relation>.<site>\<file>.json
// Each entry file holds the UTF-8 mark and {"result": <entry as compact JSON>}.
//
// Sites, the relation and names come from the web page: a component that could leave its folder
// ("/", "\", a control character, "." or "..") fails its entry with E_INVALIDARG.
#pragma once

#include <cstdint>

#include "clients/kro/base/values/wdic.h"
#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The kinds of configuration entries: the state the document is open in.
enum RibbonConfigKind : unsigned {
  kRibbonOpen = 1,
  kRibbonTracked = 2,
  kRibbonExternal = 3,
  kRibbonTrackedLocked = 4,
  kRibbonTrackedReadonly = 5,
  kRibbonExternalEditmode = 6,
  kRibbonExternalReadonly = 7,
};

// The window message that tells the add-in's windows that a configuration list changed.
inline constexpr UINT kRibbonConfigChangedMessage = 1039;

// A configuration object (members "open", "tracked", ... each a list of entries); name empty means
// the generic file names, else the object's name.
HRESULT UpdateRibbonConfig(QivGuiBase::AnsiStr& error, const KroBase::ValSource& source,
                           const QivGuiBase::Directory& data, const QivGuiBase::AnsiStr& name);
// A list of entries of one kind; then message 1039 to every window of the add-in's class.
HRESULT UpdateRibbonConfigList(QivGuiBase::AnsiStr& error, const KroBase::ValSource& source,
                               const QivGuiBase::Directory& data, const QivGuiBase::AnsiStr& name, unsigned kind);
// S_FALSE without a data directory; else the entry folders go and the configuration is written anew.
HRESULT ResetRibbonConfig(QivGuiBase::AnsiStr& error, const KroBase::ValSource& source,
                          const QivGuiBase::Directory& data);
// Writes the mark file; false when "ribbon" is missing or the file cannot be written.
bool MarkRibbonConfig(const QivGuiBase::AnsiStr& mark, const QivGuiBase::Directory& data);
// Whether the mark file holds the mark byte for byte.
bool TestRibbonConfig(const QivGuiBase::AnsiStr& mark, const QivGuiBase::Directory& data);

// DISP_E_TYPEMISMATCH with "invalid <what> type <actual>, <required> required" when the value's
// type differs; nothing otherwise.
void CheckValType(HRESULT& result, QivGuiBase::AnsiStr& error, const QivGuiBase::Val& value,
                  QivGuiBase::ValType type, const char* what);

}  // namespace CX
