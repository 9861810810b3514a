// File associations of document types, and new documents from the ShellNew data of their type.
#include "qiv/gui/gui/native/natassoc.h"

#include <cstring>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/file.h"
#include "plat/shellapi.h"
#include "plat/shlwapi.h"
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

namespace QivGuiGui {

namespace {

constexpr const char* kFileExts = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts";

bool Listed(const QivGuiBase::Store<AnsiStr>& list, const AnsiStr& progId) {
  for (unsigned i = 1; i <= list.GetCount(); ++i)
    if (AnsiStr::Compare(list.GetValue(i).GetStr(), progId.GetStr(), true) == 0) return true;
  return false;
}

bool SamePath(const AnsiStr& a, const AnsiStr& b) { return AnsiStr::Compare(a.GetStr(), b.GetStr(), true) == 0; }

// The desktop's default application for the type (its desktop entry's command line), which the
// layer's associations give where the registry names none; a desktop entry has the one verb "open".
AnsiStr DesktopDefaultCommand(const AnsiStr& fileId, const AnsiStr& verb) {
  if (verb.GetLen() != 0 && AnsiStr::Compare(verb.GetStr(), "open", true) != 0) return AnsiStr();
  IQueryAssociations* query = nullptr;
  if (FAILED(AssocCreate(CLSID_QueryAssociations, IID_IQueryAssociations, reinterpret_cast<void**>(&query))) ||
      query == nullptr)
    return AnsiStr();
  AnsiStr command;
  const QivGuiBase::WideStr name(fileId);
  DWORD length = 0;
  if (SUCCEEDED(query->Init(0, name.GetStr(), nullptr, nullptr)) &&
      SUCCEEDED(query->GetString(ASSOCF_NOTRUNCATE, ASSOCSTR_COMMAND, nullptr, nullptr, &length)) && length > 0 &&
      length <= 65536) {
    std::u16string buffer(length, u'\0');
    if (query->GetString(ASSOCF_NOTRUNCATE, ASSOCSTR_COMMAND, nullptr, reinterpret_cast<LPWSTR>(buffer.data()),
                         &length) == S_OK) {
      command = AnsiStr(QivGuiBase::WideStr(buffer.data(), static_cast<unsigned>(buffer.size())));
    }
  }
  query->Release();
  if (command.GetLen() != 0) Trace(1, "| NAT| desktop|%s|", command.GetStr());
  return command;
}

}  // namespace

namespace NatInternal {

void TracePhase(const char* phase) {
  Trace(1, "| NAT|        |======================================================================================== %s",
        phase);
}

AnsiStr GetApplicationProgid(const Registry& key) {
  const AnsiStr application = key.Read(AnsiStr(), "Application", AnsiStr());
  if (application.GetLen() == 0) return AnsiStr();
  return AnsiStr("Applications\\") + application;
}

AnsiStr GetOpenWithProgid(const Registry& key) {
  const Registry list = Registry(key).Append("OpenWithProgids");
  if (list.GetValueNameCount() != 1) return AnsiStr();
  return list.GetValueName(0);
}

void CollectProgid(const Registry& root, const AnsiStr& progId, const AnsiStr& fileId,
                   QivGuiBase::Store<AnsiStr>& candidates) {
  if (progId.GetLen() == 0 || Listed(candidates, progId)) return;
  candidates.Append(progId);
  Trace(1, "| NAT|assoc %02u|fileid|%s|progid|%s|", candidates.GetCount(), fileId.GetStr(), progId.GetStr());
  CollectProgid(root, Registry(root).Append(progId).Read("CurVer", AnsiStr()), fileId, candidates);
}

AnsiStr NatDescribeComServer(const AnsiStr& clsid, File* tool) {
  if (clsid.GetLen() == 0) return "not registered";
  const Registry key = Registry("HKEY_CLASSES_ROOT\\CLSID").Append(clsid);
  AnsiStr name, server;
  if (key.IsKey()) {
    name = key.Read(AnsiStr(), AnsiStr());
    server = key.Read("InProcServer32", AnsiStr());
    if (server.GetLen() == 0) server = key.Read("LocalServer32", AnsiStr());
  }
  File found;
  AnsiStr arguments;
  if (server.GetLen() != 0) NatSplitCmdline(server, found, arguments, true);
  AnsiStr description;
  if (found.IsValid()) description += AnsiStr("tool|") + found.GetName() + "|";
  if (arguments.GetLen() != 0) description += AnsiStr("arg|") + arguments + "|";
  if (name.GetLen() != 0) description += AnsiStr("name|") + name + "|";
  description += AnsiStr("clsid|") + clsid;
  if (found.IsValid() && tool != nullptr) *tool = found;
  return description;
}

AnsiStr NatReadRegistry(const Registry& root, const AnsiStr& progId, const AnsiStr& verb, AnsiStr& packageId,
                        File* tool, const NatDdeOutputs& dde) {
  const Registry verbKey = NatSelectCommandVerb(root, progId, verb);
  if (!verbKey.IsKey()) return AnsiStr();
  const AnsiStr command = verbKey.Read("command", AnsiStr());
  const AnsiStr delegate = verbKey.Read("command", "DelegateExecute", AnsiStr());
  const AnsiStr drop = verbKey.Read("DropTarget", "CLSID", AnsiStr());
  const AnsiStr package = verbKey.Read(AnsiStr(), "PackageId", AnsiStr());
  const AnsiStr dropText = NatDescribeComServer(drop, tool);
  const AnsiStr delegateText = NatDescribeComServer(delegate, tool);
  Trace(1, "| NAT| verbkey|%s|", verbKey.GetPath().GetStr());
  Trace(1, "| NAT| command|%s|", command.GetLen() != 0 ? command.GetStr() : "not registered");
  Trace(1, "| NAT|    drop|%s|", dropText.GetStr());
  Trace(1, "| NAT|delegate|%s|", delegateText.GetStr());
  Trace(1, "| NAT| package|%s|", package.GetStr());
  if (command.GetLen() != 0 && dde.Wanted()) {
    if (dde.service != nullptr) *dde.service = verbKey.Read("ddeexec", "application", AnsiStr());
    if (dde.topic != nullptr) *dde.topic = verbKey.Read("ddeexec", "topic", AnsiStr());
    if (dde.command != nullptr) *dde.command = verbKey.Read("ddeexec", AnsiStr());
    if (dde.startCommand != nullptr) *dde.startCommand = verbKey.Read("ddeexec", "ifexec", AnsiStr());
  }
  if (package.GetLen() != 0) packageId = package;
  return command;
}

AnsiStr NatReadAssociation(const AnsiStr& extension, const AnsiStr& verb, AnsiStr& packageId, File* comTool,
                           const NatDdeOutputs& dde) {
  if (extension.GetLen() == 0) return AnsiStr();
  const AnsiStr fileId = AnsiStr(".") + extension;
  const Registry classes("HKEY_CLASSES_ROOT");
  const Registry fileExts = Registry(kFileExts).Append(fileId);
  const Registry classKey = Registry(classes).Append(fileId);
  QivGuiBase::Store<AnsiStr> candidates;
  CollectProgid(classes, fileExts.Read("UserChoice", "Progid", AnsiStr()), fileId, candidates);
  CollectProgid(classes, GetApplicationProgid(fileExts), fileId, candidates);
  CollectProgid(classes, GetOpenWithProgid(fileExts), fileId, candidates);
  CollectProgid(classes, classKey.Read(AnsiStr(), AnsiStr()), fileId, candidates);
  CollectProgid(classes, GetOpenWithProgid(classKey), fileId, candidates);
  const Registry overrides(QivGuiBase::RegistryCompany, "Classes");
  for (unsigned i = 1; i <= candidates.GetCount(); ++i) {
    const AnsiStr progId = candidates.GetValue(i);
    for (const Registry* root : {&overrides, &classes}) {
      File tool;
      const AnsiStr command = NatReadRegistry(*root, progId, verb, packageId, comTool != nullptr ? &tool : nullptr, dde);
      if (comTool != nullptr && tool.IsValid()) *comTool = tool;
      if (command.GetLen() != 0 || (comTool != nullptr && tool.IsValid())) return command;
    }
  }
  return DesktopDefaultCommand(fileId, verb);
}

}  // namespace NatInternal

bool NatGetCommand(const AnsiStr& file, const AnsiStr& verb, AnsiStr& configId, AnsiStr& tool, AnsiStr& document,
                   AnsiStr& arguments, AnsiStr& commandLine) {
  NatInternal::TracePhase("associate command >");
  File comTool;
  const AnsiStr command =
      NatInternal::NatReadAssociation(QivGuiBase::GetPathExtension(file), verb, configId, &comTool, {});
  if (command.GetLen() != 0) {
    document = file;
    bool append = false;
    const AnsiStr expanded = NatExpandCmdline(command, file, AnsiStr(), &append);
    File split;
    commandLine = NatSplitCmdline(expanded, split, arguments, true);
    if (commandLine.GetLen() != 0) {
      if (append && file.GetLen() != 0) commandLine += AnsiStr(" \"") + file + "\"";
      if (SamePath(split.GetName(), file)) {
        Trace(1, "| NAT|disallow|%s|", split.GetName().GetStr());
      } else {
        configId = QivGuiBase::GetPathBasename(split.GetName());
        tool = split.GetName();
      }
      Trace(1, "| NAT| cmdline|%s|", commandLine.GetStr());
      Trace(1, "| NAT|configid|%s|", configId.GetStr());
      NatInternal::TracePhase("associate command < ok");
      return true;
    }
  }
  if (comTool.IsValid()) Trace(1, "| NAT|  ignore|%s|", comTool.GetName().GetStr());
  tool = AnsiStr();
  arguments = AnsiStr();
  configId = AnsiStr();
  document = AnsiStr();
  NatInternal::TracePhase("associate < no command line");
  return false;
}

File NatGetTool(const AnsiStr& extension, const AnsiStr& verb) {
  if (extension.GetLen() == 0) return File();
  NatInternal::TracePhase("associate tool >");
  AnsiStr packageId;
  File comTool;
  const AnsiStr command = NatInternal::NatReadAssociation(extension, verb, packageId, &comTool, {});
  if (command.GetLen() != 0) {
    if (comTool.IsValid()) Trace(1, "| NAT|  ignore|%s|", comTool.GetName().GetStr());
    const AnsiStr expanded = NatExpandCmdline(command, AnsiStr("x.") + extension, AnsiStr());
    File split;
    AnsiStr arguments;
    NatSplitCmdline(expanded, split, arguments, true);
    const File tool = NatResolveTool(split, arguments);
    Trace(1, "| NAT|    tool|%s|", tool.GetName().GetStr());
    NatInternal::TracePhase("associate tool < has command line");
    return tool;
  }
  Trace(1, "| NAT|    tool|%s|", comTool.GetName().GetStr());
  NatInternal::TracePhase("associate tool < no command line");
  return comTool;
}

AnsiStr NatGetPrintVerb(const AnsiStr& printer) {
  if (printer.GetLen() == 0) return "print";
  return AnsiStr("printto:") + printer;
}

HICON__* NatGetIcon(const AnsiStr& file, bool large) {
  const QivGuiBase::WideStr name(file);
  SHFILEINFOW info;
  std::memset(&info, 0, sizeof info);
  const UINT flags = SHGFI_ICON | SHGFI_USEFILEATTRIBUTES | (large ? 0u : SHGFI_SMALLICON);
  if (SHGetFileInfoW(name.GetStr(), FILE_ATTRIBUTE_NORMAL, &info, sizeof info, flags) == 0) return nullptr;
  return info.hIcon;
}

}  // namespace QivGuiGui
