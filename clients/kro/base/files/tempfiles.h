// Where the client suite keeps its files on the local disk: the per-server, per-user data directories
// below the local application-data folder. The names are stored state: the desktop client, the sync
// engine and the monitoring library find their files again in later runs through these functions.
#pragma once

#include "clients/kro/base/export.h"
#include <cstdint>

#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/values/uri.h"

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

// The base folder of the "DocDir" setting and its product subfolder; empty without a usable setting
// (an unusable one is reported as an event). The error outputs are cleared and never set.
KROBASE_API Directory GetDocDir(AnsiStr& subfolder, HRESULT* result = nullptr, AnsiStr* error = nullptr);
// The document folder \ product subfolder \ name; the temporary directory \ "Quendrix" \ name
// without a usable setting. Creates nothing.
KROBASE_API Directory GetNatDir(const AnsiStr& name, HRESULT* result = nullptr, AnsiStr* error = nullptr);
// Both give the directory also when they fail.
KROBASE_API Directory CreateNatDir(const AnsiStr& name, HRESULT* result = nullptr, AnsiStr* error = nullptr);
KROBASE_API Directory RemoveNatDir(const AnsiStr& name, HRESULT* result = nullptr, AnsiStr* error = nullptr);
// The native directory "Work"; the server and the text do not change it.
KROBASE_API Directory GetWorkDir(const QivGuiBase::UriReference& server, const AnsiStr& text,
                                 HRESULT* result = nullptr, AnsiStr* error = nullptr);

// New uniquely named files whose full path stays within 259 UTF-16 units, room for the uniqueness
// suffix included; the name is cut to fit, a directory too long for any name gives 0x80010135. 0 and
// the path on success.
KROBASE_API HRESULT CreateWorkFile(AnsiStr& error, AnsiStr& path, const Directory& directory, const AnsiStr& name,
                                   const AnsiStr& extension);
KROBASE_API HRESULT CreateWorkFile(AnsiStr& error, AnsiStr& path, const AnsiStr& name, const AnsiStr& extension,
                                   const QivGuiBase::UriReference& server, const AnsiStr& text);
KROBASE_API HRESULT CreateNatFile(AnsiStr& error, AnsiStr& path, const AnsiStr& name, const AnsiStr& extension,
                                  const AnsiStr& directoryName);

// The temporary directory \ name, created when missing; cleared on failure.
KROBASE_API HRESULT CreateScratchDirectory(Directory& directory, const AnsiStr& name);
// name.extension in the temporary directory's "quendrix.plugin", created or emptied.
KROBASE_API HRESULT CreateScratchFile(AnsiStr& path, const AnsiStr& name, const AnsiStr& extension);
// A new uniquely named file there, inside a new "plg" folder of its own when asked.
KROBASE_API HRESULT CreateScratchFileUnique(AnsiStr& path, const AnsiStr& name, const AnsiStr& extension,
                                            bool ownFolder);

// The names the sync side keeps beside items and in sync roots; stored state, byte for byte.
KROBASE_API AnsiStr GetDataTail(const AnsiStr& name);
KROBASE_API AnsiStr GetEtagTail(const AnsiStr& name);
KROBASE_API AnsiStr GetWscpTail(const AnsiStr& name);
KROBASE_API AnsiStr GetTempTail(const AnsiStr& name, uint64_t number);
KROBASE_API AnsiStr GetIdMapTail();
KROBASE_API AnsiStr GetTrackingTail();
KROBASE_API AnsiStr GetRootTail();
KROBASE_API AnsiStr GetPinnedTail();
KROBASE_API AnsiStr GetPendingTail(bool download);

// The documents folder \ "My Recovered Documents"; not created here.
KROBASE_API Directory GetRescueFolder();

// A new GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case; empty when none can be made.
KROBASE_API AnsiStr CreateDeviceId();

// True when the directory exists with that index number; other then takes its path (and the directory
// is cleared) when handOver is set, else other is cleared. Nothing changes on false.
KROBASE_API bool CheckDirectoryIdentity(uint64_t indexNumber, Directory& directory, Directory& other,
                                        bool handOver);
// Searches the directory's volume (the Trash there included) for the directory with that index
// number. Found, the directory takes its path and recycled is cleared; when it lies in the recycle
// bin, recycled takes the path instead and the directory is cleared. Nothing changes on false.
KROBASE_API bool TrackDirectoryIdentity(uint64_t indexNumber, Directory& directory, Directory& recycled);
// Whether the directory lies in the recycle bin (the freedesktop Trash) or in the Windows directory.
KROBASE_API bool HasDirectoryBeenTrashed(const Directory& directory);

}  // namespace KroBase
