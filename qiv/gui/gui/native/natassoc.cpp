// New documents from the ShellNew data of their file type.
#include "qiv/gui/gui/native/natassoc.h"

#include <cstring>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/file.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/gui/native/natcmdline.h"
#include "qiv/gui/gui/native/native.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;
using QivGuiBase::File;
using QivGuiBase::Registry;

namespace QivGuiGui {

using NatInternal::Trace;

namespace {

constexpr unsigned kMaxData = 32768;

// Creates the document anew with these bytes (none: empty). The last error tells why it failed.
bool WriteDocument(const File& document, const void* data, unsigned size) {
  const QivGuiBase::WideStr path(document.GetName());
  const HANDLE file = CreateFileW(path.GetStr(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = size == 0 || (WriteFile(file, data, size, &written, nullptr) && written == size);
  const DWORD error = GetLastError();
  CloseHandle(file);
  SetLastError(error);
  return ok;
}

// The template: its own path, then the user's and the common Templates folder, then ShellNew of the
// Windows directory. Empty when none exists.
File FindTemplate(const AnsiStr& name) {
  const File own(name);
  if (own.IsValid() && own.Exists()) return own;
  const AnsiStr tail = QivGuiBase::GetPathTail(name);
  if (!tail.IsValid() || tail.GetLen() == 0) return File();
  const Directory places[] = {Directory(QivGuiBase::DirectoryTemplates), Directory(QivGuiBase::DirectoryCommonTemplates),
                              Directory(Directory(QivGuiBase::DirectoryWindows), "ShellNew")};
  for (const Directory& place : places) {
    if (!place.IsValid()) continue;
    const File candidate(place, tail, QivGuiBase::OutsideName);
    if (candidate.IsValid() && candidate.Exists()) return candidate;
  }
  return File();
}

AnsiStr Unquote(const AnsiStr& text) {
  std::string s(text.GetStr(), text.GetLen());
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return AnsiStr(s.c_str());
}

}  // namespace

namespace NatInternal {

bool NatCreateNew(const Registry& key, const File& document) {
  const Registry shellNew = Registry(key).Append("ShellNew");
  if (!shellNew.IsKey()) return false;
  const AnsiStr command = shellNew.Read(AnsiStr(), "Command", AnsiStr());
  bool written = false;
  if (shellNew.IsValueName("NullFile")) {
    written = WriteDocument(document, nullptr, 0);
  } else if (const AnsiStr name = Unquote(shellNew.Read(AnsiStr(), "FileName", AnsiStr())); name.GetLen() != 0) {
    const File found = FindTemplate(name);
    if (found.IsValid()) {
      written = found.Copy(document, true);
    } else {
      SetLastError(ERROR_FILE_NOT_FOUND);
    }
  } else if (shellNew.IsValueName("Data")) {
    // Raw bytes are read as bytes: the text reading would take them for UTF-16.
    std::vector<unsigned char> bytes(kMaxData);
    unsigned stored = 0;
    const AnsiStr text = shellNew.Read(AnsiStr(), "Data", AnsiStr());
    if (shellNew.Read(AnsiStr(), "Data", bytes.data(), kMaxData, stored, nullptr) != nullptr) {
      written = WriteDocument(document, bytes.data(), stored);
    } else if (text.GetLen() != 0) {
      written = WriteDocument(document, text.GetStr(), text.GetLen());
    } else if (command.GetLen() == 0) {
      written = WriteDocument(document, nullptr, 0);
    }
  } else if (command.GetLen() == 0) {
    written = WriteDocument(document, nullptr, 0);
  }
  if (written) {
    Trace(1, "NatCreateNew: Using [%s] to create [%s]", shellNew.GetPath().GetStr(), document.GetName().GetStr());
  } else {
    Trace(1, "NatCreateNew: Using [%s] failed", shellNew.GetPath().GetStr());
  }
  if (command.GetLen() != 0) {
    const AnsiStr line = NatExpandCmdline(command, document.GetName(), AnsiStr());
    unsigned code = 0;
    if (NatExec(line, true, true, code))
      Trace(1, "NatCreateNew: Started [%s] to initialize [%s]", line.GetStr(), document.GetName().GetStr());
  }
  return true;
}

}  // namespace NatInternal

bool NatCreateNew(const File& document) {
  const AnsiStr extension = QivGuiBase::GetPathExtension(document.GetName());
  if (!extension.IsValid() || extension.GetLen() == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const Registry classKey(AnsiStr("HKEY_CLASSES_ROOT\\.") + extension);
  const AnsiStr progId = classKey.Read(AnsiStr(), AnsiStr());
  // A method that leaves no document (a template not found, a failed write, a command that wrote
  // nothing) is a failure to the caller, who reads true as created.
  auto made = [&](const Registry& key) {
    if (!NatInternal::NatCreateNew(key, document)) return false;
    if (document.Exists()) return true;
    if (GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  };
  if (progId.GetLen() != 0) {
    const Registry progKey = Registry(classKey).Append(progId);
    if (progKey.IsKey()) {
      if (Registry(progKey).Append("ShellNew").IsKey()) return made(progKey);
      Trace(1, "NatCreateNew: [%s] could not be created for [%s]", document.GetName().GetStr(), progId.GetStr());
    }
  }
  if (classKey.IsKey()) {
    if (Registry(classKey).Append("ShellNew").IsKey()) return made(classKey);
    Trace(1, "NatCreateNew: [%s] could not be created for [%s]", document.GetName().GetStr(),
          (AnsiStr(".") + extension).GetStr());
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return false;
}

}  // namespace QivGuiGui
