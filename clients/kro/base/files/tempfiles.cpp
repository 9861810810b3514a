#include "clients/kro/base/files/tempfiles.h"

#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/scope/kt/scope.h"

namespace KroBase {

namespace {

constexpr const char* kMaker = "Quendrix";

// "[area], context [tail], root [local data]" or "[full path]" when the context lies nowhere below the
// local data folder.
void AssignDataDirError(const char* head, const Directory& dir, const AnsiStr& area, HRESULT* result,
                        AnsiStr* error) {
  const DWORD code = GetLastError();
  const Directory local(QivGuiBase::DirectoryLocalAppData);
  Directory context = dir;
  if (area.GetLen() != 0) context.Reduce();
  const AnsiStr tail = context.GetTail(local);
  AnsiStr message = head;
  message += ' ';
  if (tail.GetLen() != 0) {
    if (area.GetLen() != 0) {
      message += '[';
      message += area;
      message += "], context ";
    }
    message += '[';
    message += tail;
    message += "], root [";
    message += local.GetName();
    message += ']';
  } else {
    message += '[';
    message += dir.GetName();
    message += ']';
  }
  AssignErrorInfo(result, error, code, message.GetStr());
}

}  // namespace

Directory GetCXDataDir(const AnsiStr& area, const AnsiStr& href, const AnsiStr& user, HRESULT* result,
                       AnsiStr* error) {
  Directory dir(QivGuiBase::DirectoryLocalAppData);
  if (dir.GetName().GetLen() == 0) {
    AssignErrorInfo(result, error, GetLastError(), "No local data directory root");
    return Directory();
  }
  dir.Append(kMaker);
  dir.Append(scope_techname_vers);
  dir.Append(MakeDomainKey(href));
  dir.Append(MakeObjectKey(user));
  if (area.GetLen() != 0) dir.Append(area);
  return dir;
}

Directory CreateCXDataDir(const AnsiStr& area, const AnsiStr& href, const AnsiStr& user, HRESULT* result,
                          AnsiStr* error) {
  const Directory dir = GetCXDataDir(area, href, user, result, error);
  if (dir.GetName().GetLen() == 0 || dir.Exists()) return dir;
  if (!dir.Create(true, false)) AssignDataDirError("Unable to create local data directory", dir, area, result, error);
  return dir;
}

Directory RemoveCXDataDir(const AnsiStr& area, const AnsiStr& href, const AnsiStr& user, HRESULT* result,
                          AnsiStr* error) {
  const Directory dir = GetCXDataDir(area, href, user, result, error);
  if (dir.GetName().GetLen() == 0 || !dir.Exists()) return dir;
  if (!dir.Remove(true, true)) AssignDataDirError("Unable to remove local data directory", dir, area, result, error);
  return dir;
}

Directory GetCXDataDir_Deprecated(const AnsiStr& href, const AnsiStr& user) {
  Directory dir(QivGuiBase::DirectoryLocalAppData);
  if (dir.GetName().GetLen() == 0) return dir;
  dir.Append(kMaker);
  dir.Append(MakeDeprecatedKey(href));
  dir.Append(MakeObjectKey(user));
  dir.Append("sync");
  return dir;
}

}  // namespace KroBase
