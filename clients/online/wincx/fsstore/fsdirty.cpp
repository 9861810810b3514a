// Whether a folder holds anything the sync did not put there (the user's own files), before the store
// removes it or re-creates a root over it.
#include "clients/base/documents/wellknown.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/online/wincx/fsstore/fsstore.h"

namespace CX {
namespace {

// Hidden folders are looked into; below this depth (a link that leads back up, say) whatever is there
// counts as the user's.
constexpr unsigned kDirtyScanDepth = 64;

bool DirtyNameIs(const AnsiStr& name, const AnsiStr& other) { return AnsiStr::Compare(name, other, true) == 0; }

}  // namespace

HRESULT FSStore::FindDirtyItems(const Directory& folder, bool& race, bool tracing) {
  return ScanDirty(folder, race, tracing, 0);
}

HRESULT FSStore::ScanDirty(const Directory& folder, bool& race, bool tracing, unsigned depth) {
  // 1
  if (race) return S_OK;
  // 2
  QivGuiBase::Store<AnsiStr> folders;
  QivGuiBase::Store<AnsiStr> files;
  if (!folder.GetContent(folders, files)) return KroBase::HrFromSystem();
  // 3, 4
  for (const auto* node = files.Get(1); node != nullptr; node = node->next) {
    if (!IsDirtyFile(folder, node->value, tracing).IsValid()) continue;
    race = true;
    if (!tracing) return S_OK;
  }
  // 5
  for (const auto* node = folders.Get(1); node != nullptr; node = node->next) {
    if (!DirtyFolder(folder, node->value, tracing, depth).IsValid()) continue;
    race = true;
    if (!tracing) return S_OK;
  }
  // 6
  return S_OK;
}

AnsiStr FSStore::IsDirtyFile(const Directory& folder, const AnsiStr& name, bool tracing) {
  if (DirtyNameIs(name, rootMarkerName_) || DirtyNameIs(name, idMapName_) || DirtyNameIs(name, pinnedMarkerName_) ||
      DirtyNameIs(name, pendingDownloadName_) || DirtyNameIs(name, pendingRemovalName_) ||
      IsWellknownLocalTail(std::string_view(name.GetStr(), name.GetLen())))
    return AnsiStr();
  const QivGuiBase::File file(folder, name);
  if (file.IsHidden()) {
    if (tracing) TraceLine(QivGuiBase::FmtArgs("| FS | invisible |file|%s|", file.GetName().GetStr()));
    return AnsiStr();
  }
  if (tracing) TraceLine(QivGuiBase::FmtArgs("| FS | race seen |file|%s|", file.GetName().GetStr()));
  return file.GetName();
}

AnsiStr FSStore::IsDirtyFolder(const Directory& folder, const AnsiStr& name, bool tracing) {
  return DirtyFolder(folder, name, tracing, 0);
}

AnsiStr FSStore::DirtyFolder(const Directory& folder, const AnsiStr& name, bool tracing, unsigned depth) {
  const Directory sub(folder, name);
  if (sub.IsHidden()) {
    if (tracing) TraceLine(QivGuiBase::FmtArgs("| FS | invisible |dir |%s|", sub.GetName().GetStr()));
    // A hidden folder is the sync's only when what it holds is: the user's files in it would go with
    // the folder otherwise.
    bool inner = false;
    if (depth + 1 < kDirtyScanDepth && SUCCEEDED(ScanDirty(sub, inner, tracing, depth + 1)) && !inner)
      return AnsiStr();
  }
  if (tracing) TraceLine(QivGuiBase::FmtArgs("| FS | race seen |dir |%s|", sub.GetName().GetStr()));
  return sub.GetName();
}

}  // namespace CX
