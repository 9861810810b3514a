// The extension's link to the desktop client of a sync root: the icon state the client answers for a
// path. The process's link is the one CMISSyncInfo; tests of the overlay objects may put another.
#pragma once

#include "clients/kro/base/sync/sycontext.h"
#include "clients/online/shellx/export.h"

namespace SxExt {

class SyncInfo {
 public:
  virtual ~SyncInfo() = default;
  // The icon state of the path below the root; 0 when it could not be learned.
  virtual int32_t GetIconState(const KroBase::SyncDirContext& root, const QivGuiBase::AnsiStr& path) = 0;
};

SXEXT_API SyncInfo& GetSyncInfo();
// Null brings back the default.
SXEXT_API void SetSyncInfo(SyncInfo* info);
// Makes the process's CMISSyncInfo (process attach does).
SXEXT_API void MakeProcessSyncInfo();

}  // namespace SxExt
