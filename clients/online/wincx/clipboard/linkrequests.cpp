// The user context's placements of web-application links: the synchronised items Explorer names by
// their file-system identifiers, and the objects of the fresh copy tasks that bulletins stored.
// Run from the main window's procedure on the window thread, the only thread that touches OLE.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/query/objselection.h"
#include "clients/online/wincx/clipboard/linksource.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/sync/selection.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "plat/oledata.h"

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

// The words of the text between white space that are unsigned decimal numbers other than 0.
std::vector<uint64_t> LinkRequestNumbers(const AnsiStr& text) {
  std::vector<uint64_t> numbers;
  const std::string all(text.GetStr(), text.GetLen());
  size_t at = 0;
  while (at < all.size()) {
    while (at < all.size() && std::isspace(static_cast<unsigned char>(all[at])) != 0) ++at;
    size_t end = at;
    while (end < all.size() && std::isspace(static_cast<unsigned char>(all[end])) == 0) ++end;
    if (end > at) {
      const std::string word = all.substr(at, end - at);
      bool digits = true;
      for (char c : word) digits = digits && c >= '0' && c <= '9';
      if (digits) {
        errno = 0;
        const unsigned long long value = std::strtoull(word.c_str(), nullptr, 10);
        if (errno == 0 && value != 0) numbers.push_back(value);
      }
    }
    at = end;
  }
  return numbers;
}

std::vector<AnsiStr> LinkRequestSplit(const AnsiStr& text) {
  std::vector<AnsiStr> parts;
  const std::string all(text.GetStr(), text.GetLen());
  for (size_t at = 0; at < all.size();) {
    const size_t end = std::min(all.find(';', at), all.size());
    if (end > at) parts.emplace_back(all.data() + at, static_cast<unsigned>(end - at));
    at = end + 1;
  }
  return parts;
}

}  // namespace

bool QrnUserContext::PublishObjectLinks(const std::vector<AnsiStr>& addresses, const std::vector<AnsiStr>& names) {
  SetClipboardData(nullptr);
  const KroBase::SyncDirContext& root = GetSyncContext();
  auto* source = new DataTransferSource(root.GetDomainHref(), root.GetDomainDisplayName(), addresses, names, this);
  SetClipboardData(source);
  const HRESULT placed = OleSetClipboard(source);
  source->Release();
  return SUCCEEDED(placed);
}

LRESULT QrnUserContext::GatherSyncFolderClipboard(const AnsiStr& text) {
  if (syncEngine_ == nullptr) return 0;
  const std::vector<uint64_t> numbers = LinkRequestNumbers(text);
  if (numbers.empty()) return 0;
  Tyvo::IndexStore indexes;
  for (uint64_t number : numbers) indexes.Append(number);
  Tyvo::TextStore wsids, wsnames;
  syncEngine_->GetFsidInfo(indexes, wsids, wsnames, nullptr);
  std::vector<AnsiStr> addresses, names;
  for (const auto* node = wsids.Get(1); node != nullptr; node = node->next) addresses.push_back(node->value);
  for (const auto* node = wsnames.Get(1); node != nullptr; node = node->next) names.push_back(node->value);
  if (addresses.empty()) return 0;
  return PublishObjectLinks(addresses, names) ? 1 : 0;
}

LRESULT QrnUserContext::WorkCopyTasks(char kind) {
  const QivGuiBase::Registry key = KroBase::GetCXRegistry(workspace_.GetDomainHref(), user_);
  std::vector<AnsiStr> addresses, names;
  if (!ResolveTasks(key, "copy", kind, addresses, names, true)) return 0;
  if (addresses[0].GetLen() > 0 && addresses[0].GetStr()[0] == 'X') {
    // A saved object query, read from its state folder of that name; a name that is more than one
    // folder name gives no state.
    const QivGuiBase::Directory base = KroBase::GetCXDataDir(AnsiStr("sync"), workspace_.GetDomainHref(), user_);
    const KroBase::ObjQuery query(addresses[0], base);
    addresses = LinkRequestSplit(query.queryText);
  }
  return PublishObjectLinks(addresses, names) ? 1 : 0;
}

}  // namespace CX
