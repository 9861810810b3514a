// Where the client suite keeps its files on the local disk: the per-server, per-user data directories
// below the local application-data folder. The names are stored state: the desktop client, the sync
// engine and the monitoring library find their files again in later runs through these functions.
#pragma once

#include "clients/kro/base/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace KroBase {

using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;

// Local application data \ "Quendrix" \ version \ domain key \ user key \ area (when not empty).
// Creates nothing; the error outputs are touched only when there is no local data folder.
KROBASE_API Directory GetCXDataDir(const AnsiStr& area, const AnsiStr& href, const AnsiStr& user,
                                   HRESULT* result = nullptr, AnsiStr* error = nullptr);
// Both give the directory also when they fail; the HRESULT says whether they did.
KROBASE_API Directory CreateCXDataDir(const AnsiStr& area, const AnsiStr& href, const AnsiStr& user,
                                      HRESULT* result = nullptr, AnsiStr* error = nullptr);
KROBASE_API Directory RemoveCXDataDir(const AnsiStr& area, const AnsiStr& href, const AnsiStr& user,
                                      HRESULT* result = nullptr, AnsiStr* error = nullptr);
// The layout of older client versions, read only to move their data.
KROBASE_API Directory GetCXDataDir_Deprecated(const AnsiStr& href, const AnsiStr& user);

}  // namespace KroBase
