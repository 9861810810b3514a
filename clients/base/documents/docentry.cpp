// The document entry, its names and its clean-up steps: see docentry.h.
#include "clients/base/documents/docentry.h"

#include "clients/common/ownership/ownerkey.h"
#include "clients/kro/base/KroBase.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/base/documents/docpeers.h"
#include "qiv/gui/gui/native/natassoc.h"

namespace CX {

DocEntry::DocEntry(const AnsiStr& optionText, const WsidReference& reference)
    : DocEntry(optionText, reference, DocBulletin{reference.GetWsid(), 0}) {}

DocEntry::DocEntry(const AnsiStr& optionText, const WsidReference& reference, const DocBulletin& given) {
  options = ParsedOptions(optionText);
  domainHref = reference.GetDomainHref();
  userId = reference.GetUser();
  objectKey = reference.GetObjectKey().GetPath();
  wsidHead = reference.GetWsidHead();
  wsid = reference.GetWsid();
  uriFileName = reference.GetName();
  url = reference.GetUriText();
  baseName = reference.GetBaseName();
  name = reference.GetBaseName();
  extension = reference.GetExtension();
  bulletin = given;
  TakeOptions();
}

DocEntry::DocEntry(const AnsiStr& optionText, const AnsiStr& domain, const AnsiStr& user, const AnsiStr& partUrl,
                   const DocBulletin& given, const SplitMailingRef& parts) {
  options = ParsedOptions(optionText);
  domainHref = domain;
  userId = user;
  if (parts != nullptr) {
    uriFileName = parts->baseName;
    baseName = parts->baseName;
    name = parts->baseName;
    extension = parts->extension;
    if (parts->index >= 0 && static_cast<size_t>(parts->index) < parts->parts.size()) file = parts->parts[parts->index];
  }
  url = partUrl;
  bulletin = given;
  mailingParts = parts;
  TakeOptions();
}

void DocEntry::TakeOptions() {
  encryptedV2 = options.IsGiven(kOptionCrypt);
  isProject = options.IsGiven(kOptionProject);
  if (isProject) {
    projectFile = options.GetValue(kOptionProject, 1);
    projectStop = options.GetValue(kOptionProject, 2);
    projectFill = options.GetValue(kOptionProject, 3);
    projectData = options.GetValue(kOptionProject, 4);
    projectSave = options.GetValue(kOptionProject, 5);
  }
  read = options.IsGiven(kOptionRead);
  print = options.IsGiven(kOptionPrint);
  compare = options.IsGiven(kOptionCompare);
  mailing = options.IsGiven(kOptionMailing);
  isMailMerge = options.IsGiven(kOptionMailmerge);
  if (options.IsGiven(kOptionEdit)) verb = options.GetValue(kOptionEdit, 1);
  if (read) verb = options.GetValue(kOptionRead, 1);
  if (print) verb = QivGuiGui::NatGetPrintVerb(options.GetValue(kOptionPrint, 1));
  if (options.IsGiven(kOptionTitle)) title = options.GetValue(kOptionTitle, 1);
  if (mailing) splitMailing = options.GetValue(kOptionMailing, 1).IsEqual("split", true);
  if (isMailMerge) keepDatasource = options.GetValue(kOptionMailmerge, 1).IsEqual("noremovedata", true);
}

void DocEntry::AssignDocumentName(const AnsiStr& newBaseName, const AnsiStr& newExtension, const AnsiStr& displayName) {
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |AssignDocumentName: from uri [%s][%s][%s]", name.GetStr(),
                                        baseName.GetStr(), extension.GetStr()));
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |AssignDocumentName: explicit [%s][%s][%s]",
                                        newBaseName.GetStr(), newExtension.GetStr(), displayName.GetStr()));
  if (!newBaseName.IsEqual(baseName) || !newExtension.IsEqual(extension)) {
    if (newBaseName.GetLen() > 0) baseName = newBaseName;
    if (newExtension.GetLen() > 0) extension = newExtension;
  }
  if (!displayName.IsEqual(name) && displayName.GetLen() > 0) name = displayName;
}

void DocEntry::AssignDatasourceName(const AnsiStr& newName, const AnsiStr& path) {
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |AssignDatasourceName: explicit [%s][%s]", newName.GetStr(),
                                        path.GetStr()));
  if (!newName.IsEqual(datasourceName) || !path.IsEqual(datasourcePath)) {
    if (newName.GetLen() > 0) datasourceName = newName;
    if (path.GetLen() > 0) datasourcePath = path;
  }
}

AnsiStr DocEntry::GetDisplayName() const {
  if (name.GetLen() > 0) return name;
  if (baseName.GetLen() > 0) return baseName;
  return uriFileName;
}

bool DocEntry::FindActiveKey() {
  const AnsiStr objectWsid = KroBase::WsidFromUri(QivGuiBase::UriReference(url));
  keyName = GetDocumentPeers().FindLegacyDocumentActivationKey(userId, objectWsid);
  return keyName.GetLen() > 0;
}

void DocEntry::RemoveMailingParts() {
  if (mailingParts == nullptr) return;
  // The first holder removes the files; every other holder only lets go of its share.
  if (!mailingParts->removed.exchange(true)) {
    const auto remove = [](const AnsiStr& path) {
      if (path.GetLen() > 0) CXCommon::RemoveFileOrDefer(QivGuiBase::File(path));
    };
    remove(mailingParts->mainFile);
    remove(mailingParts->datasource);
    for (const AnsiStr& part : mailingParts->parts) remove(part);
    if (mailingParts->directory.GetLen() > 0)
      CXCommon::RemoveDirectoryOrDefer(QivGuiBase::Directory(mailingParts->directory));
  }
  mailingParts.reset();
}

bool DocEntry::RemoveDatasource(const Monitoring::MonTransaction& transaction) {
  if (datasource.GetLen() == 0) return true;
  const QivGuiBase::File source(datasource);
  // A loaded entry names its data source as its key says, which any program of the user can write:
  // a file outside the client's own folders is left alone.
  if (!source.ExistsAsFile() || !CXCommon::IsRemovablePath(datasource) || source.Remove(true)) return true;
  RemoveFailed(transaction, "data source");
  return false;
}

void AddDocEntryMembers(QivGuiBase::KVMap& dictionary, const DocEntry& entry) {
  dictionary.Set(AnsiStr("key"), QivGuiBase::Val(entry.keyName));
  dictionary.Set(AnsiStr("url"), QivGuiBase::Val(entry.url));
  dictionary.Set(AnsiStr("name"), QivGuiBase::Val(entry.baseName));
  dictionary.Set(AnsiStr("dispname"), QivGuiBase::Val(entry.GetDisplayName()));
  dictionary.Set(AnsiStr("file"), QivGuiBase::Val(entry.file));
  dictionary.Set(AnsiStr("state"), QivGuiBase::Val("None"));
  const long long size = entry.file.GetLen() > 0 ? QivGuiBase::File(entry.file).GetSize() : 0;
  dictionary.Set(AnsiStr("size"), QivGuiBase::Val(size < 0 ? 0 : size));
}

}  // namespace CX
