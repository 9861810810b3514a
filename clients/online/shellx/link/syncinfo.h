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
  // The item information the client answers for the path: its icon state (0 when it could not be
  // learned, the outputs then untouched), its object text, error text and flags. Never cached.
  virtual int32_t GetItemInfo(const KroBase::SyncDirContext& root, const QivGuiBase::AnsiStr& path, QivGuiBase::AnsiStr& object,
                              QivGuiBase::AnsiStr& errorText, int32_t& flags) = 0;
};

// The item flags' bits the extension reads.
inline constexpr int32_t kItemPerUser = 0x01;
inline constexpr int32_t kItemKeptUpToDate = 0x04;
inline constexpr int32_t kItemNotKeptUpToDate = 0x08;
inline constexpr int32_t kItemNoFolderStateChange = 0x10;

// Whether item information with these flags may be used: a desktop client installed per user
// answers for another installation than a per-machine extension, and the other way round.
SXEXT_API bool ItemFlagsMatchScope(int32_t flags);

// Reads an item-information answer: state, object, error text and flags as blank-separated tokens
// (quotes group and are removed, backslashes escape), tokens after the fourth ignored.
// E_INVALIDARG for a missing token or a state or flags that are not a decimal number.
SXEXT_API HRESULT ParseItemInfo(const QivGuiBase::AnsiStr& answer, int32_t& state, QivGuiBase::AnsiStr& object,
                                QivGuiBase::AnsiStr& errorText, int32_t& flags);

// Hands a notification to the client UI process, when one runs: the code with the text "flag:text"
// (flag 0 or 1); its answer is not used and it may not take the foreground. False when no UI window
// was found (nothing was sent).
SXEXT_API bool SendToUIProcess(const QivGuiBase::AnsiStr& text, bool flag, unsigned code);

SXEXT_API SyncInfo& GetSyncInfo();
// Null brings back the default.
SXEXT_API void SetSyncInfo(SyncInfo* info);
// Makes the process's CMISSyncInfo (process attach does).
SXEXT_API void MakeProcessSyncInfo();

}  // namespace SxExt
