// The things an import session creates or changes on the server, and the groups of its upload list.
// The records are declared here with their fields; the source preparation, the matching and the
// upload stage fill them and add their operations.
#pragma once

#include <cstdint>
#include <vector>

#include "clients/common/ownership/ownerkey.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/context/contextmembers.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// What one "response" of a multistatus says about one server object (importmatching.cpp).
struct ImportMatch {
  // The display name of a document, the href of a collection.
  QivGuiBase::AnsiStr name;
  // The path below the import target.
  QivGuiBase::AnsiStr href;
  // The server object's own address.
  QivGuiBase::AnsiStr address;
  uint64_t contentLength = 0;
  // In the user's date and time format.
  QivGuiBase::AnsiStr createdAt;
  QivGuiBase::AnsiStr modifiedAt;
  bool isCollection = false;
};

class ConversionPoolHandle;
struct ImportUploadGroup;

// One thing of the session: a file, a folder, a drop entry, a mail with what is derived from it, a
// contact or converted content. Created with new; its parent or the session deletes it, which
// deletes its children first, then its owned scratch file, then closes its conversion job. Used
// under the session's lock (import/sourceitem.cpp, import/sourcemail.cpp).
class ImportSourceItem {
 public:
  ImportSourceItem() = default;
  // An empty item of the session, registering its scratch files under the owner key.
  ImportSourceItem(CommonImport* session, const QivGuiBase::AnsiStr& owner) : importer(session), ownerKey(owner) {}
  ~ImportSourceItem();
  ImportSourceItem(const ImportSourceItem&) = delete;
  ImportSourceItem& operator=(const ImportSourceItem&) = delete;

  // Binds the item to a local file: its kind decides the derived items and method paths. owned marks
  // the path as a scratch copy removed with its folder; outlook is the session's Outlook object,
  // which a mail's preparation may create; error gets a message for the user on failure.
  HRESULT PrepareImport(Monitoring::MonTransaction& transaction, const QivGuiBase::AnsiStr& localPath,
                        const QivGuiBase::AnsiStr& defaultRelativePath, bool owned, IDispatch*& outlook,
                        QivGuiBase::AnsiStr& error);
  // Binds the item to a folder whose content is added later.
  void PrepareCollection(const QivGuiBase::AnsiStr& folder, const QivGuiBase::AnsiStr& defaultRelativePath);
  // Runs the item's conversion (with the session's lock released), waits for it and adds what it
  // produced as a child that joins the upload group.
  HRESULT AwaitConversion(Monitoring::MonTransaction& transaction, QivGuiBase::AnsiStr& error, ImportUploadGroup& group);
  // "|IMPORT|<tag>|<kind>|<path>|<target name>|<text>|<size> bytes".
  void LogItem(const char* tag, const char* kind, const QivGuiBase::AnsiStr& text) const;
  void RemoveOwnedFile();
  bool IsRemovedOnRelease(bool withParent) const;
  void SetRemoveOnRelease(bool withParent);
  bool HasMethodPath() const { return methodPath.GetLen() != 0; }
  void SetMethodPath(const QivGuiBase::AnsiStr& text) { methodPath = text; }
  void SetSecondMethodPath(const QivGuiBase::AnsiStr& text) { secondMethodPath = text; }
  void ClearMethodPaths();
  // Kept only by an item with a child list.
  bool AddChild(ImportSourceItem* child);
  // The parent changes only when it differs.
  void SetParent(ImportSourceItem* newParent);
  // The item lets its child list go: the children stay alive with the item but are no longer part
  // of its tree, and no child is taken any more.
  void ForgetChildren();
  // The last segment of the local path.
  QivGuiBase::AnsiStr GetName() const;
  // "/" and the text after the method path, and after the second one when it is set; nothing for an
  // empty text.
  void AppendMethodArgument(const QivGuiBase::AnsiStr& text);
  bool HasMethod(const char* prefix) const { return methodPath.HasPrefix(prefix); }
  // The second method path when it is set, else the method path.
  const QivGuiBase::AnsiStr& GetMethodPath() const {
    return secondMethodPath.GetLen() != 0 ? secondMethodPath : methodPath;
  }
  void SetContainer(const QivGuiBase::AnsiStr& text);
  // The relative path loses its first segment and the children are sent to the container.
  void PropagateContainer(const QivGuiBase::AnsiStr& text);
  // Whether the server object of the record is this item (kinds, then the paths).
  bool Matches(const ImportMatch& record, bool ignoreCase) const;
  void SetMatch(const ImportMatch& record);
  void SetObjectAddress(const QivGuiBase::AnsiStr& text);
  // A mail message with attachments: the user is asked how to split it.
  bool AsksMailSplit() const;
  void MarkExcluded();
  // Destroys the children and starts an empty child list.
  void ResetChildren();

  CommonImport* importer = nullptr;
  QivGuiBase::AnsiStr path;
  bool isCollection = false;
  QivGuiBase::AnsiStr descriptionName;
  bool hasMatch = false;
  ImportMatch match;
  QivGuiBase::AnsiStr container;
  // URL-escaped, segments joined with "/".
  QivGuiBase::AnsiStr relativePath;
  QivGuiBase::AnsiStr objectAddress;
  bool decided = false;
  bool excluded = false;
  bool noContent = false;
  bool doNotShare = false;
  // Listed beside its parent, not under it.
  bool uncle = false;
  bool include = true;
  bool enforceNewObject = false;
  bool makeUniqueName = false;
  ConversionPoolHandle* conversionJob = nullptr;
  bool conversionScheduled = false;
  ImportSourceItem* parent = nullptr;
  // Owned; kept only while the item has a child list.
  std::vector<ImportSourceItem*> children;
  bool hasChildList = false;
  // Children the item let go of: no longer in the tree, destroyed with the item.
  std::vector<ImportSourceItem*> forgotten;
  QivGuiBase::AnsiStr targetName;
  QivGuiBase::AnsiStr options;
  QivGuiBase::AnsiStr methodPath;
  QivGuiBase::AnsiStr secondMethodPath;
  datetime createdAt{};
  datetime modifiedAt{};
  QivGuiBase::AnsiStr editFields;
  QivGuiBase::AnsiStr boundFields;
  bool contactChecked = false;
  QivGuiBase::AnsiStr conflictObjectAddress;
  bool conflictReadOnly = false;
  QivGuiBase::AnsiStr messageClass;
  QivGuiBase::AnsiStr subject;
  QivGuiBase::AnsiStr sizeText;
  QivGuiBase::AnsiStr attachmentsText;
  uint32_t attachmentCount = 0;
  datetime receivedAt{};
  QivGuiBase::KVMap metadata;
  int64_t bytesSent = 0;
  int64_t size = 0;
  uint32_t uploadStart = 0;
  uint32_t uploadTime = 0;
  uint64_t transferRate = 4;
  // The layer's clock, in milliseconds; 0 never reported.
  uint64_t lastProgress = 0;
  QivGuiBase::AnsiStr ownerKey;

 private:
  // The mail steps of a mail message item without method path (sourcemail.cpp).
  HRESULT PrepareMail(Monitoring::MonTransaction& transaction, bool owned, IDispatch*& outlook,
                      QivGuiBase::AnsiStr& error, const QivGuiBase::Registry& workspaceKey);
  // A converted file of the mail becomes the item's content, the mail file a child.
  HRESULT TakeConvertedMail(Monitoring::MonTransaction& transaction, const QivGuiBase::AnsiStr& produced,
                            const char* extension, bool owned, IDispatch*& outlook, QivGuiBase::AnsiStr& error);
  void ReadDocumentFields();
};

// The file kinds by extension, without case.
bool IsMsgItem(const QivGuiBase::AnsiStr& path);
bool IsEmlItem(const QivGuiBase::AnsiStr& path);
bool IsVcfItem(const QivGuiBase::AnsiStr& path);
bool IsDocxItem(const QivGuiBase::AnsiStr& path);
// Whether the file is converted for the target (a "CONV" item).
bool IsConversionCandidate(const QivGuiBase::AnsiStr& path, const QivGuiBase::AnsiStr& folder, bool hasEncryptionKey,
                           bool encrypted, const QivGuiBase::Registry& workspaceKey);
// Whether "Outlook.Application" is registered: looked up once per process; both outputs optional.
bool IsOutlookInstalled(QivGuiBase::AnsiStr* server, GUID* classId);
// The sizes of the files that are not hidden, in folders that are not hidden; counter counts the
// files, or with countFolders the folders (and files are then not summed).
int64_t GetDirectoryTreeSize(const QivGuiBase::Directory& folder, uint32_t* counter, bool countFolders);
// A mail's size for the split prompt: "%lld GB", "MB", "KB" above each unit, else "%lld B".
QivGuiBase::AnsiStr MailSizeText(int64_t size);

// One group of the upload list: a primary item and the items that act on the same server object,
// with the group's share of the transfer display.
struct ImportUploadGroup {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t total = 0;
  uint64_t done = 0;
  uint64_t base = 0;
  std::vector<ImportSourceItem*> items;
};

}  // namespace CX
