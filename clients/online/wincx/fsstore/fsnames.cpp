// Local names for server names and the root's path-length limits: every path the store is about to
// create, move to or check must fit what programs without long-path support can still open.
#include <algorithm>

#include "clients/kro/base/text/friendlytext.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/online/wincx/base/lentservices.h"
#include "clients/online/wincx/fsstore/fsstore.h"
#include "plat/comerror.h"
#include "plat/error.h"

namespace CX {
namespace {

constexpr uint32_t kNamesDefaultMaxPath = 259;
constexpr uint32_t kNamesDefaultMinTail = 12;
// The short-path rule's fixed limits: a full path of 259 units, a short name of 12 and the folder
// reserve that leaves room for one short name and its separator.
constexpr uint32_t kNamesShortLimit = 259;
constexpr uint32_t kNamesShortTail = 12;
constexpr uint32_t kNamesShortReserve = 13;

uint32_t NamesLastComponentUnits(const AnsiStr& path) {
  const char* text = path.GetStr();
  unsigned start = path.GetLen();
  while (start > 0 && text[start - 1] != '\\' && text[start - 1] != '/') --start;
  return Utf16Units(AnsiStr(text + start, path.GetLen() - start));
}

AnsiStr NamesParentPath(const AnsiStr& path) {
  const char* text = path.GetStr();
  unsigned end = path.GetLen();
  while (end > 0 && text[end - 1] != '\\' && text[end - 1] != '/') --end;
  while (end > 1 && (text[end - 1] == '\\' || text[end - 1] == '/') && text[end - 2] != ':') --end;
  return AnsiStr(text, end);
}

}  // namespace

// Path limits count UTF-16 units while the text is UTF-8. Continuation bytes are skipped, and a
// lead byte from 0xF0 on stands for a surrogate pair: a two-byte é is one unit, a four-byte emoji
// two.
uint32_t Utf16Units(const AnsiStr& text) {
  uint32_t units = 0;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.GetStr());
  for (unsigned i = 0; i < text.GetLen(); ++i) {
    if ((bytes[i] & 0xC0) == 0x80) continue;
    units += bytes[i] >= 0xF0 ? 2 : 1;
  }
  return units;
}

AnsiStr MakeLocalFileName(const AnsiStr& serverName, bool keepExtension) {
  // 1
  const char* text = serverName.GetStr();
  int dot = -1;
  for (unsigned i = serverName.GetLen(); i > 0; --i)
    if (text[i - 1] == '.') {
      dot = static_cast<int>(i - 1);
      break;
    }
  // Covers no dot at all (-1), a leading dot as in .profile (0) and a trailing dot; in each case
  // the whole name is treated as one piece.
  if (!keepExtension || dot <= 0 || static_cast<unsigned>(dot) + 1 == serverName.GetLen())
    return KroBase::FriendlyText(serverName, 255, false);
  // 2
  const AnsiStr extension = KroBase::FriendlyText(
      AnsiStr(text + dot + 1, serverName.GetLen() - static_cast<unsigned>(dot) - 1), 246, true);
  // The stem gets what the extension leaves of 255: for txt that is 251, plus the dot and 3. An
  // extension of the full 246 still leaves 8.
  AnsiStr name = KroBase::FriendlyText(AnsiStr(text, static_cast<unsigned>(dot)), 254 - extension.GetLen(), false);
  name += ".";
  name += extension;
  return name;
}

AnsiStr UniqueSuffix(unsigned number) { return QivGuiBase::FmtArgs(" (%u)", number + 1); }

bool CheckPathLength(const AnsiStr& candidate, const AnsiStr& source, bool isFile, void* context) {
  return static_cast<FSStore*>(context)->AcceptPath(candidate, source, isFile);
}

bool CheckShortPathLength(const AnsiStr& candidate, const AnsiStr& source, bool isFile, void* context) {
  return static_cast<FSStore*>(context)->AcceptShortPath(candidate, source, isFile);
}

// Here remaining is the number of units left below this folder, counting the separator before each
// name, and reserve is what each subfolder must still have free. True means that no name was found
// too long; the first one that is ends the recursion.
bool CheckTreeLength(bool shortNames, const Directory& folder, uint32_t remaining, uint32_t reserve,
                     std::vector<uint64_t>& visited) {
  // 1: by file index, so a link back to a parent is seen as that parent.
  const uint64_t index = folder.GetIndexNumber();
  if (index != 0) {
    if (std::find(visited.begin(), visited.end(), index) != visited.end()) return true;
    visited.push_back(index);
  }
  // 2
  QivGuiBase::Store<QivGuiBase::WideStr> folders;
  QivGuiBase::Store<QivGuiBase::WideStr> files;
  // A folder that can't be listed doesn't fail the check.
  if (!folder.GetContent(folders, files, shortNames)) return true;
  // 3
  for (const auto* node = files.Get(1); node != nullptr; node = node->next)
    if (node->value.GetLen() + 1 > remaining) return false;
  // 4, 5
  for (const auto* node = folders.Get(1); node != nullptr; node = node->next) {
    const uint32_t length = node->value.GetLen();
    // Testing the reserve first also keeps the unsigned subtraction below from wrapping. With 40
    // remaining and a reserve of 13, a folder name of 20 needs 34 and passes on 19, where a file
    // name of 18 fits and one of 19 doesn't.
    if (remaining < length + 1 + reserve) return false;
    if (!CheckTreeLength(shortNames, Directory(folder, AnsiStr(node->value)), remaining - (length + 1), reserve,
                         visited))
      return false;
  }
  return true;
}

// Returns false in every case so that the checks can return it directly. The last error set here
// is what PrepareRename turns into its result.
bool FSStore::RejectPath(uint32_t textNumber, uint32_t first, uint32_t second) {
  TextNumberRecord text;
  FormatTextNumbers(textNumber, first, second, text);
  errorKind_ = text.flags;
  record_.errorTexts[0] = text.text;
  SetLastError(static_cast<DWORD>(CO_E_PATHTOOLONG));
  return false;
}

bool FSStore::AcceptPath(const AnsiStr& candidate, const AnsiStr& source, bool isFile) {
  // 1
  uint32_t limit = engine_->GetMaxPath();
  if (limit == 0) limit = kNamesDefaultMaxPath;
  uint32_t minTail = engine_->GetMinTail();
  if (minTail == 0) minTail = kNamesDefaultMinTail;
  // The extra unit is for the separator. A limit of 259 and a tail of 12 give min(12, 51) + 1 =
  // 13, so a folder path may have 246 units; a limit of 40 gives min(12, 8) + 1 = 9.
  const uint32_t reserve = std::min(minTail, limit / 5) + 1;
  const uint32_t length = Utf16Units(candidate);
  // 2
  if (isFile) return length > limit ? RejectPath(142, length, limit) : true;
  // 3
  if (length + reserve > limit) return RejectPath(143, length, limit - reserve);
  if (source.IsValid()) {
    std::vector<uint64_t> visited;
    if (!CheckTreeLength(false, Directory(source), limit - length, reserve, visited))
      return RejectPath(144, limit - length, 0);
  }
  // 4
  return true;
}

bool FSStore::AcceptShortPath(const AnsiStr& candidate, const AnsiStr& source, bool isFile) {
  // 1
  const uint32_t tail = std::min(NamesLastComponentUnits(candidate), kNamesShortTail);
  // 2
  unsigned shortLength = 0;
  // If the parent's short path can't be had, there is nothing to measure and the candidate is
  // accepted.
  if (!QivGuiBase::GetShortNameInfo(NamesParentPath(candidate), shortLength, nullptr)) return true;
  // 3
  const uint32_t full = shortLength + 1 + tail;
  if (isFile) return full > kNamesShortLimit ? RejectPath(176, shortLength + 1, kNamesShortLimit - tail) : true;
  // 4
  if (full + kNamesShortReserve > kNamesShortLimit)
    return RejectPath(177, shortLength + 1, kNamesShortLimit - kNamesShortReserve - tail);
  if (source.IsValid()) {
    std::vector<uint64_t> visited;
    if (!CheckTreeLength(true, Directory(source), kNamesShortLimit - full, kNamesShortReserve, visited))
      return RejectPath(178, kNamesShortLimit - full, 0);
  }
  // 5
  return true;
}

// An engine with a maximum path set gets the long-name check, one that gives 0 the short-name
// check.
QivGuiBase::UniqueValidationCallback FSStore::GetValidator() const {
  return engine_->GetMaxPath() != 0 ? &CheckPathLength : &CheckShortPathLength;
}

// The engine names the parent by its entry: it is found by its index from the root on.
HRESULT FSStore::PrepareRename(Tyvo::MonTransaction* tx, const Tyvo::SEntry& folder, Tyvo::SEntry& child,
                               bool& skip) {
  skip = false;
  // 4
  const bool document = child.fstype == 100;
  if (!document && child.fstype != 200) return S_FALSE;
  // 1
  EnterOperation(document ? 23 : 24, child.fsname);
  AnsiStr parent = root_.GetName();
  bool missing = false;
  HRESULT hr = TrackFolder(tx, parent, folder.fsid, true, missing);
  if (SUCCEEDED(hr) && !missing) {
    // 2, 3
    AnsiStr path = document ? QivGuiBase::File(Directory(parent), child.fsname).GetName()
                            : Directory(Directory(parent), child.fsname).GetName();
    hr = document ? TrackDocument(tx, path, child.fsid, true, missing) : TrackFolder(tx, path, child.fsid, true, missing);
    if (SUCCEEDED(hr) && !missing) {
      // The candidate is the path the item already has; nothing is renamed here. For a folder it
      // is the source too, so the tree is measured where it lies.
      const QivGuiBase::UniqueValidationCallback validator = GetValidator();
      // No other system call may come between the check and HrFromSystem, as the rejection travels
      // in the thread's last error.
      hr = validator(path, document ? AnsiStr() : path, document, this) ? S_OK : KroBase::HrFromSystem();
    }
  }
  skip = missing;
  // 5
  return LeaveOperation(hr);
}

}  // namespace CX
