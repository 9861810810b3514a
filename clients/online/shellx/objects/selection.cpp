#include "clients/online/shellx/objects/selection.h"

#include <memory>
#include <new>
#include <string>

#include "clients/kro/base/sync/sycontext.h"
#include "clients/online/shellx/roots/rootcache.h"
#include "plat/com.h"
#include "plat/oledata.h"
#include "plat/shellitem.h"
#include "qiv/etc/tp/source/oledata/transferdata.h"
#include "qiv/etc/tp/source/oledata/transfertext.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/strings/widestr.h"

namespace SxExt {

using QivGuiBase::AnsiStr;

namespace {

constexpr DWORD kSelectionPathBuffer = 16640;

void SelectionTrace(unsigned level, const std::string& text) {
  QivGuiTrace::TraceStr(0x1000, level, "shellx", __FILE__, __LINE__, text.c_str());
}

std::string SelectionText(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

}  // namespace

void SelectedItems::Append(const char16_t* path) {
  const AnsiStr canonical = QivGuiBase::GetCanonicalName(path);
  if (canonical.GetLen() != 0) paths_.push_back(canonical);
}

void SelectedItems::Init(IShellItemArray* items) {
  paths_.clear();
  DWORD count = 0;
  if (items == nullptr || FAILED(items->GetCount(&count))) return;
  for (DWORD index = 0; index < count; ++index) {
    IShellItem* item = nullptr;
    if (FAILED(items->GetItemAt(index, &item)) || item == nullptr) continue;
    LPWSTR name = nullptr;
    if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &name)) && name != nullptr) Append(name);
    CoTaskMemFree(name);
    item->Release();
  }
}

void SelectedItems::Init(PCIDLIST_ABSOLUTE folder, IDataObject* data) {
  paths_.clear();
  if (data == nullptr) {
    std::unique_ptr<char16_t[]> buffer(new (std::nothrow) char16_t[kSelectionPathBuffer]);
    if (!buffer) {
      SelectionTrace(4, "| SX |pidl>>>path|failed to allocate buffer|length " + std::to_string(kSelectionPathBuffer) + "|");
      return;
    }
    if (folder == nullptr || !SHGetPathFromIDListEx(folder, buffer.get(), kSelectionPathBuffer, GPFIDL_DEFAULT)) {
      SelectionTrace(4, "| SX |pidl>>>path|failed");
      return;
    }
    Append(buffer.get());
    return;
  }
  STGMEDIUM medium{};
  QivGuiBase::Store<AnsiStr> files;
  if (QivTP::FetchFormat(CF_HDROP, TYMED_HGLOBAL, data, medium, -1)) {
    QivTP::GetTextListD(files, medium.hGlobal);
    ReleaseStgMedium(&medium);
  }
  if (files.GetCount() == 0) {
    SelectionTrace(1, "| SX |HDROP>files|no files selected|");
    return;
  }
  for (unsigned index = 1; index <= files.GetCount(); ++index) Append(QivGuiBase::WideStr(files.GetValue(index)).GetStr());
}

void SelectedRoot::Clear() {
  const size_t count = locations_.size();
  SelectionTrace(1, "| SX |   old root|" + SelectionText(root_.GetName()) + "|" + std::to_string(count) + " location" +
                        (count == 1 ? "" : "s") + "|");
  if (count != 0)
    SelectionTrace(2, "| SX |   location|" + SelectionText(locations_.front()) + "|" + (count > 1 ? "..." : ""));
  locations_.clear();
}

SelectedRepositories::~SelectedRepositories() {
  const size_t count = roots_.size();
  SelectionTrace(1, "| SX |       repo|" + std::to_string(count) + " repositor" + (count == 1 ? "y" : "ies") + "|");
  Clear();
}

void SelectedRepositories::Clear() {
  for (SelectedRoot* root : roots_) delete root;
  roots_.clear();
}

void SelectedRepositories::Fill(const SelectedItems& items, bool reload) {
  Clear();
  for (const AnsiStr& path : items.Paths()) {
    KroBase::SyncDirContext context;
    if (!HasSyncDirContext(QivGuiBase::Directory(path), false, reload, context)) continue;
    const QivGuiBase::Directory folder(context.RootFolder);
    SelectedRoot* found = nullptr;
    for (SelectedRoot* root : roots_) {
      if (QivGuiBase::DirectoryEntry::IsEqual(root->Root(), folder)) {
        found = root;
        break;
      }
    }
    if (found == nullptr) {
      found = new (std::nothrow) SelectedRoot(folder);
      if (found == nullptr) continue;
      SelectionTrace(1, "| SX |   new root|" + SelectionText(context.RootFolder) + "|");
      roots_.push_back(found);
    }
    found->Append(path);
  }
}

}  // namespace SxExt
