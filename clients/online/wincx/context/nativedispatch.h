// The dispatch of native calls by method name: which calls run on the receiving thread, which may run
// before a login, the numbers of the three method families (documents, encryption, import), and what
// the dispatcher calls of work that is built elsewhere: the page load's handler, the login state, the
// encryption client and the handlers of the later methods. The dispatcher itself is the user
// context's InvokeNative (usercontext.h).
#pragma once

#include <cstdint>

#include "plat/windows.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace KroBase {
class ValSource;
}
namespace Monitoring {
class MonTransaction;
}

namespace CX {

class QrnUserContext;

// The numbers of the family methods; 29 and 31 only tell the object-task handler its method.
enum NativeMethodIdentifier : int32_t {
  kNativeNone = 0,
  kCryptConfigGroup = 17,
  kCryptReencrypt = 18,
  kCryptGetAuditLog = 19,
  kCryptEncrypt = 20,
  kCryptUpdate = 21,
  kCryptDecrypt = 22,
  kCryptImportKey = 23,
  kCryptDeleteKey = 24,
  kCryptSignByKey = 25,
  kDocLoad = 28,
  kObjOpen = 29,
  kObjSync = 31,
  kCompareDocuments = 33,
  kMergeToNewDocument = 35,
  kMergeToNewDocumentSplit = 36,
  kImportReset = 42,
  kImportAdd = 43,
  kImportAddDDInfo = 44,
  kImportDDPrepare = 45,
  kImportDDCreateDirectory = 46,
  kImportDDAppendFileData = 47,
  kImportDDAddFiles = 48,
  kImportDDDelete = 49,
  kImport = 50,
  kImportBreak = 51,
  kImportConfirmed = 52,
  kImportResolveConflict = 53,
  kImportResolveMailsplit = 54,
  kImportResolveContact = 55,
};

// True, with the number, for a name of the family (compared exactly); false and kNativeNone otherwise.
bool IsNativeDocMethod(const QivGuiBase::AnsiStr& method, NativeMethodIdentifier& id);
bool IsNativeCryptMethod(const QivGuiBase::AnsiStr& method, NativeMethodIdentifier& id);
bool IsNativeImportMethod(const QivGuiBase::AnsiStr& method, NativeMethodIdentifier& id);

// Whether the call runs on the receiving thread: the encryption family and "ReadFromClipboard" only
// for a synchronous caller; unknown names never.
bool IsInlineNativeMethod(const QivGuiBase::AnsiStr& method, bool synchronous);
// Whether the call may run before a login ("Init", "Logout" and "UpdateLoginToken" are dispatched
// before the login test and are not among them).
bool IsLoginFreeNativeMethod(const QivGuiBase::AnsiStr& method);

// The handlers of methods whose work is built elsewhere.
enum class NativeHandler {
  BrowserF5,  // "Init"
  DocLoad,
  CompareDocuments,
  MergeToNewDocument,
  MergeToNewDocumentSplit,
  IsDocumentOpen,
  DocSetHints,
  ObjTask,  // "ObjOpen" (29) and "ObjSync" (31)
  ObjLoad,
  DocLoadGetContent,
  CryptContents,
  SyncState,
  SyncBoot,
  ReadFromClipboard,
  WriteToClipboard,
  GetMailClientInfo,
  SendMail,
  Import,  // the fourteen import methods, told apart by their number
  AppLoad,
  TempFileOperation,
  CheckOffice365SecZone,
  QueryDeviceTokenAuthSession,
};
// "MsgSend_" and the method (the handler of "Init" is "UiThreadBrowserF5"; the import steps 45, 46,
// 47 and 49 are "ImportDDFiles::MsgSend_..."); the import family needs its number.
QivGuiBase::AnsiStr NativeHandlerName(NativeHandler handler, NativeMethodIdentifier id);

// What one handler is given: the call's request and input, and its output and failure values to fill.
struct NativeArgs {
  const QivGuiBase::KVMap& request;
  const QivGuiBase::KVMap& indata;
  QivGuiBase::Val& outdata;
  QivGuiBase::Val& faildata;
};

// What the dispatcher and the configuration methods call of later work. Until it is joined here,
// each default traces "[CX][WAIT] <name> [<argument>]"; a handler fails its call with the text of
// E_NOTIMPL (code 1010), the login state has neither token nor login. The ribbon configuration's
// defaults write and test its files (opening/ribbonconfig.h).
class INativePeers {
 public:
  virtual ~INativePeers() = default;
  // The page load: the context's application monitoring from the input of "Init", and making this
  // context the client's current one.
  virtual void InitializeMonitoring(QrnUserContext& cx, const QivGuiBase::KVMap& indata);
  virtual void SwitchToSelf(QrnUserContext& cx);
  // The server version of the web application, recorded once.
  virtual bool HasServerVersion(QrnUserContext& cx);
  virtual void SetServerVersion(QrnUserContext& cx, const QivGuiBase::AnsiStr& version);
  // The login state of the context: its cookie filter, the hand-over of the filtered tokens (both
  // the context's own), a valid login, a token, and the refresh that tells whether the context then
  // has credentials.
  virtual QivGuiBase::AnsiStr TokenFilterApply(QrnUserContext& cx, const QivGuiBase::AnsiStr& cookies);
  virtual void ProcessTokenString(QrnUserContext& cx, const QivGuiBase::AnsiStr& tokens,
                                  Monitoring::MonTransaction& transaction);
  virtual bool HasValidLogin(QrnUserContext& cx);
  virtual bool HasToken(QrnUserContext& cx);
  virtual bool LoginStateRefresh(QrnUserContext& cx, Monitoring::MonTransaction& transaction);
  // The document-management worker's supervision runs again.
  virtual void ResumeDocManagement(QrnUserContext& cx);
  // Explorer on the folder with the items selected.
  virtual HRESULT OpenFolderAndSelectItems(const QivGuiBase::Directory& folder,
                                           const QivGuiBase::Array<QivGuiBase::AnsiStr>& paths);
  // The ribbon configuration "ribbon" of the data location and its mark.
  virtual bool TestRibbonConfig(const QivGuiBase::AnsiStr& mark, const QivGuiBase::Directory& dataLocation);
  virtual HRESULT ResetRibbonConfig(QivGuiBase::AnsiStr& error, const KroBase::ValSource& json,
                                    const QivGuiBase::Directory& dataLocation);
  virtual void MarkRibbonConfig(const QivGuiBase::AnsiStr& mark, const QivGuiBase::Directory& dataLocation);
  // One handler; the transaction is null where the dispatcher opens none. "Init" (with its
  // transaction), "SyncState", "SyncBoot" and "QueryDeviceTokenAuthSession" run the context's own
  // handlers; the others wait.
  virtual void RunHandler(NativeHandler handler, NativeMethodIdentifier id, QrnUserContext& cx, NativeArgs& args,
                          Monitoring::MonTransaction* transaction);
};

// Null: the waiting defaults.
void SetNativePeers(INativePeers* peers);
INativePeers& GetNativePeers();

// The key-server client of the encryption methods, over the user context's HTTP side: one operation
// ("ConfigGroup", "Reencrypt", "GetAuditLog", "Encrypt", "Update", "Decrypt", "ImportKey",
// "DeleteKey", "SignByKey") with the web application's input; a negative result comes with the error
// text. The default is the encryption library's, over the user context; tests set their own.
class INativeCryptClient {
 public:
  virtual ~INativeCryptClient() = default;
  virtual HRESULT PerformOperation(QrnUserContext& cx, const QivGuiBase::AnsiStr& domain,
                                   const QivGuiBase::AnsiStr& user, const QivGuiBase::AnsiStr& operation,
                                   const QivGuiBase::KVMap& input, QivGuiBase::Val& output,
                                   QivGuiBase::AnsiStr& error) = 0;
};
void SetNativeCryptClient(INativeCryptClient* client);
INativeCryptClient& GetNativeCryptClient();

// Explorer on the directory of path with path itself selected.
HRESULT OpenFolderAndSelect(const QivGuiBase::AnsiStr& path);

// {"code": code, "cause": cause, "request": request}, and {"code": code, "request": request}.
QivGuiBase::KVMap MakeCodeFailData(int32_t code, const QivGuiBase::AnsiStr& cause, const QivGuiBase::KVMap& request);
QivGuiBase::KVMap MakeCodeFailData(int32_t code, const QivGuiBase::KVMap& request);

// The monitoring modules of the three families, registered once on first use: "Quendrix Zorel
// Client (Native Code)" (event 500), "Quendrix Zorel Client (Integration for Quendrix Mivdra)"
// (event 4000) and "KRO Import" (event 820).
uint32_t NativeDocModule();
uint32_t NativeCryptModule();
uint32_t NativeImportModule();

}  // namespace CX
