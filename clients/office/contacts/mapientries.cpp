// The small operations on state directories and their entries that the local and remote passes
// share, and the repair of an address book's name.
#include <cstring>

#include "clients/kro/base/text/texthelpers.h"
#include "clients/office/calls/oxtrace.h"
#include "clients/office/contacts/mapifolder.h"
#include "clients/office/contacts/mapisync.h"
#include "qiv/gui/base/files/dirlist.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/system/varobj.h"

namespace OxAddIn {

namespace {

constexpr DISPID kEntriesName = 0x3001;
constexpr DISPID kEntriesShowAsAddressBook = 0xFA6F;
constexpr DISPID kEntriesAddressBookName = 0xFA6E;

bool EntriesOfKind(const AnsiStr& name, const char* kind) {
  const size_t length = std::strlen(name.GetStr());
  return length > 5 && std::strcmp(name.GetStr() + length - 5, kind) == 0;
}

// The call's message, else its result code.
void EntriesFailure(QivGuiBase::Invocation& call, AnsiStr& error) {
  call.Msg(error);
  if (!error.IsValid()) error = QivGuiBase::FmtArgs("0x%08X", static_cast<unsigned>(static_cast<long>(call)));
}

}  // namespace

bool IsMetaEntry(const AnsiStr& name) { return EntriesOfKind(name, ".meta"); }
bool IsBornEntry(const AnsiStr& name) { return EntriesOfKind(name, ".born"); }
bool IsGoneEntry(const AnsiStr& name) { return EntriesOfKind(name, ".gone"); }
bool IsHttpEntry(const AnsiStr& name) { return EntriesOfKind(name, ".http"); }

AnsiStr EntryStem(const AnsiStr& name) {
  const size_t length = std::strlen(name.GetStr());
  if (length <= 5) return AnsiStr();
  return AnsiStr(std::string(name.GetStr(), length - 5).c_str());
}

void CopyNodeKeys(const KVMap& from, KVMap& to) {
  for (const char* key : {"etag", "wsid", "hint"}) {
    const Val* value = from.GetPtr(AnsiStr(key));
    if (value != nullptr && value->GetType() == QivGuiBase::VAL_STR) to.Set(AnsiStr(key), *value);
  }
}

bool MapiFolder::IsKnownNode(const MapiFolder& node, const AnsiStr& entry) { return File(node.dc, entry).Exists(); }

void MapiFolder::ForgetDcFile(const MapiFolder& node, const AnsiStr& entry) {
  const File file(node.dc, entry);
  if (file.Exists()) MapiSync::ForgetState(file, "dc");
}

unsigned MapiSync::ReadDirectory(AnsiStr& error, const Directory& dir, std::vector<MapiDirEntry>& entries) {
  entries.clear();
  error = AnsiStr();
  SetLastError(0);
  QivGuiBase::DirectoryIterator directories(dir);
  DWORD failed = GetLastError();
  QivGuiBase::FileIterator files;
  if (failed == 0) {
    files = QivGuiBase::FileIterator(dir);
    failed = GetLastError();
  }
  if (failed != 0 || !dir.ExistsAsDirectory()) {
    if (failed == 0) failed = ERROR_PATH_NOT_FOUND;
    Directory above = dir;
    above.Reduce();
    error = above.GetBasename() + "|" + dir.GetBasename() + "|" +
            KroBase::GetCleanErrorMessage(KroBase::HrFromSystem(failed), 0);
    entries.clear();
    return 0;
  }
  while (directories.ToNext()) entries.push_back({directories.GetDirectory().GetTail(), true});
  while (files.ToNext()) entries.push_back({files.GetFile().GetTail(), false});
  return static_cast<unsigned>(entries.size());
}

bool MapiSync::AssignFolderName(const KVMap& state, IDispatch* folder, int& renameCount) {
  AnsiStr hintError;
  const AnsiStr hint = GetMetaStr(hintError, state, "hint");
  if (!hint.IsValid()) {
    ShowError(hintError, "no folder name");
    return true;
  }
  AnsiStr name;
  QivGuiBase::Invocation(folder, kEntriesName, "Name", 0, true, LOCALE_USER_DEFAULT).Get(name);
  if (std::strcmp(name.GetStr(), hint.GetStr()) == 0) return true;
  AnsiStr error;
  QivGuiBase::Invocation rename(folder, kEntriesName, "Name", 1, true, LOCALE_USER_DEFAULT);
  if (static_cast<long>(rename.Put(hint)) < 0) {
    EntriesFailure(rename, error);
    ShowError(error, "failed to assign folder name");
    return false;
  }
  ++renameCount;
  QivGuiBase::Invocation role(folder, kEntriesShowAsAddressBook, "ShowAsOutlookAB", 1, true, LOCALE_USER_DEFAULT);
  if (static_cast<long>(role.Put(true)) < 0) {
    EntriesFailure(role, error);
  } else {
    QivGuiBase::Invocation book(folder, kEntriesAddressBookName, "AddressBookName", 1, true, LOCALE_USER_DEFAULT);
    if (static_cast<long>(book.Put(hint)) < 0) EntriesFailure(book, error);
  }
  ShowError(error, "failed to assign folder role (show as address book)");
  return true;
}

}  // namespace OxAddIn
