// Opening a project document: see projects.h.
#include "clients/online/wincx/opening/projects.h"

#include <cctype>

#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/base/documents/docentry.h"
#include "clients/base/documents/projectfiles.h"
#include "clients/base/documents/downloadtexts.h"
#include "plat/error.h"
#include "plat/file.h"
#include "qiv/gui/gui/native/natassoc.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

// Turns a downloaded project document into a new folder beside it and chooses what the tool will
// open. PrepareOpenProject runs the steps in order: check the data source name, make the folder,
// unpack or move the download, bring in the data source, remove stop files and the tracking file,
// then settle the main file. The helpers check names taken from the entry and turn system errors
// into messages. Results go back through the entry, whose file and datasource members are
// rewritten to the new places.
AnsiStr Joined(const QivGuiBase::Directory& directory, const AnsiStr& name) {
  return QivGuiBase::File(directory, name).GetName();
}

HRESULT Refused(AnsiStr& message, const char* what, const AnsiStr& value) {
  message = QivGuiBase::FmtArgs("The project value %s |%s| is refused: it must stay inside the project folder",
                                what, value.GetStr());
  return E_ACCESSDENIED;
}

// A name without separators, colons or dot names.
bool IsPlainFileName(const AnsiStr& name) {
  if (name.GetLen() == 0 || name.IsEqual(".", false) || name.IsEqual("..", false)) return false;
  for (unsigned i = 0; i < name.GetLen(); ++i) {
    const char c = name.GetStr()[i];
    // A colon is refused because on Windows it can introduce a drive or a named stream, as in
    // "C:x" or "a.txt:b".
    if (c == '\\' || c == '/' || c == ':') return false;
  }
  return true;
}

// Whether the main file stays inside the folder: a relative path of plain names. exists tells whether
// it is there already (reached without following any link).
bool OpensBeneath(const QivGuiBase::Directory& folder, const AnsiStr& relative, bool& exists) {
  exists = false;
  if (relative.GetLen() == 0) return false;
  std::string component;
  const std::string text(relative.GetStr(), relative.GetLen());
  // The loop runs one step past the end so that the last component is checked too. "src\main.c"
  // gives "src" and "main.c"; "a\..\b" fails at "..", and a leading, doubled or trailing separator
  // fails as an empty component.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\\' || text[i] == '/') {
      if (!IsPlainFileName(AnsiStr(component.c_str()))) return false;
      component.clear();
    } else {
      component += text[i];
    }
  }
  const QivGuiBase::WideStr folderName(folder.GetName());
  // Windows opens a directory handle only with FILE_FLAG_BACKUP_SEMANTICS. The path is then
  // resolved from this handle.
  HANDLE directory = CreateFileW(folderName.GetStr(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (directory == INVALID_HANDLE_VALUE) return false;
  const QivGuiBase::WideStr wide(relative);
  HANDLE file = CreateFileBeneathW(directory, wide.GetStr(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   OPEN_EXISTING, 0);
  // Read before CloseHandle, which may overwrite the last error that the return value depends on.
  const DWORD error = GetLastError();
  CloseHandle(directory);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    exists = true;
    return true;
  }
  // A missing file (or folder on the way) is made later; a link or anything else in the way is not.
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

HRESULT SystemFailure(AnsiStr& message, const char* annotation, const AnsiStr& what) {
  AnsiStr error;
  // Reads the system's last error, so this helper must be called straight after the failed step.
  const HRESULT result = KroBase::HrFromSystem(error);
  message = annotation == nullptr ? error : KroBase::Annotate(error, QivGuiBase::FmtArgs(annotation, what.GetStr()));
  return result;
}

// Removes the files of the folder whose names match; the first failure is kept, the rest still tried.
HRESULT RemoveStopFiles(const QivGuiBase::Directory& folder, const AnsiStr& pattern, AnsiStr& message) {
  HRESULT result = S_OK;
  QivGuiBase::Array<QivGuiBase::DirectoryEntry::Data> records;
  // A folder that cannot be listed counts as nothing to remove, not as a failure.
  if (!folder.GetContent(records)) return result;
  for (unsigned i = 0; i < records.GetCount(); ++i) {
    const QivGuiBase::DirectoryEntry::Data& record = records[static_cast<int>(i)];
    if (record.isDirectory || !MatchesStopPattern(pattern, record.name)) continue;
    if (!QivGuiBase::File(folder, record.name).Remove(true) && SUCCEEDED(result))
      result = SystemFailure(message, nullptr, AnsiStr());
  }
  return result;
}

}  // namespace

// Greedy matching with one point of return: on a mismatch the latest '*' takes one more character
// and matching resumes behind it. With "*.lck" and "a.l.lck", the first try at ".l" fails at the
// second dot, the star grows to "a.l", and the rest matches.
bool MatchesStopPattern(const AnsiStr& pattern, const AnsiStr& text) {
  const char* p = pattern.GetStr();
  const char* t = text.GetStr();
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*t != '\0') {
    if (*p == '?' || (*p != '*' && *p != '\0' &&
                      std::tolower(static_cast<unsigned char>(*p)) == std::tolower(static_cast<unsigned char>(*t)))) {
      ++p;
      ++t;
    } else if (*p == '*') {
      star = p++;
      resume = t;
    } else if (star != nullptr) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  // Stars left at the end match nothing more, so "a*" matches "a"; other pattern characters left
  // over mean no match.
  return *p == '\0';
}

HRESULT PrepareOpenProject(DocEntry& entry, AnsiStr& message) {
  if (!entry.isProject) return S_FALSE;
  HRESULT result = S_OK;
  const QivGuiBase::File downloaded(entry.file);
  QivGuiBase::Directory folder = downloaded.GetDirectory();
  const bool folderProject = ProjectIsFolder(entry);
  // The block runs once; break is the common way out on failure. What was already made or moved
  // stays where it is.
  do {
    // Checked before the folder is made, so a refused name leaves the disk and the entry
    // untouched.
    if (entry.projectData.GetLen() > 0 && !IsPlainFileName(entry.projectData)) {
      result = Refused(message, "ProjectData", entry.projectData);
      break;
    }
    // AppendUnique turns folder from the download's directory into the new project folder; every
    // later step relies on that.
    const bool made = folderProject
                          ? folder.AppendUnique(AnsiStr("[") + downloaded.GetBasename() + AnsiStr("]"),
                                                downloaded.GetExtension(), true)
                          : folder.AppendUnique(downloaded.GetBasename(), AnsiStr("project"), true);
    if (!made) {
      result = SystemFailure(message, nullptr, AnsiStr());
      break;
    }

    bool fileProject = !folderProject;
    if (ProjectIsUnzip(entry)) {
      result = ExtractArchive(downloaded.GetName(), folder.GetName());
      if (FAILED(result)) {
        // The system error is read before the archive is removed below, since that removal could
        // replace it. The archive goes whether or not unpacking worked.
        const AnsiStr error = KroBase::GetCleanErrorMessage(KroBase::HrFromSystem(), '\0');
        message = KroBase::Annotate(error, QivGuiBase::FmtArgs("failed to unzip |%s|", downloaded.GetName().GetStr()));
      }
      downloaded.Remove(true);
      if (FAILED(result)) break;
    } else if (ProjectIsMove(entry)) {
      const QivGuiBase::File moved(folder, downloaded.GetTail());
      if (!downloaded.Move(moved, true)) {
        result = SystemFailure(message, "failed to move |%s|", downloaded.GetName());
        break;
      }
      // The moved file becomes the main file when none was named, and for a folder project even
      // when one was. Setting fileProject makes the tool open that file instead of the folder.
      if (entry.projectFile.GetLen() == 0 || folderProject) {
        entry.projectFile = moved.GetTail();
        fileProject = true;
      }
    }

    if (entry.datasource.GetLen() > 0) {
      const QivGuiBase::File source(entry.datasource);
      const AnsiStr name = entry.projectData.GetLen() > 0 ? entry.projectData : source.GetTail();
      // A data source that does not exist is skipped without failure, and the entry keeps its old
      // path.
      if (source.ExistsAsFile()) {
        const QivGuiBase::File target(folder, name);
        if (!source.Move(target, false)) {
          result = SystemFailure(message, nullptr, AnsiStr());
          break;
        }
        entry.datasource = target.GetName();
      }
    }

    // Runs after the download and data source have arrived, so the pattern applies to them as
    // well. A main file removed here is created anew below.
    if (entry.projectStop.GetLen() > 0) {
      result = RemoveStopFiles(folder, entry.projectStop, message);
      if (FAILED(result)) break;
    }

    const QivGuiBase::File tracking(folder, KroBase::GetTrackingTail());
    // A tracking file that stays behind is only traced; the project still opens.
    if (tracking.ExistsAsFile() && !tracking.Remove(true))
      TraceError(QivGuiBase::FmtArgs("|EXEC|   tracking|failed to remove|%s|", tracking.GetName().GetStr()).GetStr());

    if (!fileProject) {
      entry.file = folder.GetName();
    } else if (entry.projectFile.GetLen() > 0) {
      bool exists = false;
      if (!OpensBeneath(folder, entry.projectFile, exists)) {
        result = Refused(message, "ProjectFile", entry.projectFile);
        break;
      }
      const QivGuiBase::File main(Joined(folder, entry.projectFile));
      entry.file = main.GetName();
      if (!exists) {
        // The main file may lie in subfolders that do not exist yet, so its directory is made
        // before the new file.
        main.GetDirectory().Create(true, false);
        if (!QivGuiGui::NatCreateNew(main)) {
          result = SystemFailure(message, "failed to create |%s|", entry.projectFile);
          break;
        }
      }
    } else {
      message = AnsiStr("project parameter missing (main file)");
      result = DISP_E_PARAMNOTFOUND;
      break;
    }
    entry.SetFlags(0x3002);
  } while (false);
  // Steps that fail without text of their own still give the caller a message, derived from the
  // result.
  if (FAILED(result) && message.GetLen() == 0) message = KroBase::GetCleanErrorMessage(result, '.');
  return result;
}

}  // namespace CX
