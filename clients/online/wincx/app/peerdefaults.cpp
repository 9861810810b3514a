// The defaults of the peers through which lower areas reach work above them: the native calls'
// handlers of every family and the file manager's selection, the sync commands' login, logout,
// document continuation, network handler and container commands, the start-up's container, the
// context's monitoring and exit, the sync side's start of the engine and the contact-sync switch,
// the contact sync's download, and the download chain's upload, comparison and mail merge. They
// stand here, at the top, so that no lower area includes the areas its peers reach; a test sets
// peers of its own.
#include <vector>

#include "clients/base/documents/docentry.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/kro/base/KroBase.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/base/nativereply.h"
#include "clients/online/wincx/context/contextpeers.h"
#include "clients/online/wincx/context/nativedispatch.h"
#include "clients/online/wincx/context/networkevents.h"
#include "clients/online/wincx/context/synccommands.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/context/startup.h"
#include "clients/online/wincx/doccalls/doccalls.h"
#include "clients/online/wincx/host/container.h"
#include "clients/online/wincx/host/hostpeers.h"
#include "clients/online/wincx/host/printerdialog.h"
#include "clients/online/wincx/import/contactsync.h"
#include "clients/online/wincx/login/devicetokenauth.h"
#include "clients/online/wincx/login/logout.h"
#include "clients/online/wincx/native/docmethods.h"
#include "clients/online/wincx/opening/comparison.h"
#include "clients/online/wincx/opening/downloadcontext.h"
#include "clients/online/wincx/opening/mailmerge.h"
#include "clients/online/wincx/opening/ribbonconfig.h"
#include "clients/online/wincx/opening/uploader.h"
#include "clients/online/wincx/context/contextworkers.h"
#include "clients/online/wincx/sync/movebox.h"
#include "clients/online/wincx/sync/querycontext.h"
#include "clients/online/wincx/sync/selection.h"
#include "clients/online/wincx/sync/syncroots.h"
#include "clients/sync/filesystem/client/syncsystem.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

// Supplies the default bodies of the peer interfaces, most of which hand the call straight to the
// user context, its sync side or a free function of namespace CX. Where the signatures differ, the
// body bridges them: it opens a monitoring transaction, turns an output argument into a return
// value, reorders arguments or copies an array. No state is kept here; what a call needs comes in
// through its arguments. The longest path is RunHandler, which offers a native call to two handler
// families before its own switch and reports E_NOTIMPL when nobody takes it.
void INativePeers::InitializeMonitoring(QrnUserContext& cx, const KVMap& indata) { cx.InitializeMonitoring(indata); }
void INativePeers::SwitchToSelf(QrnUserContext& cx) { cx.SwitchToSelf(); }
bool INativePeers::HasServerVersion(QrnUserContext& cx) { return cx.HasServerVersion(); }
void INativePeers::SetServerVersion(QrnUserContext& cx, const AnsiStr& version) { cx.SetServerVersion(version); }
// The filter belongs to the credentials, but it also needs the context's WsContext, which is why
// both are fetched from the same context here.
AnsiStr INativePeers::TokenFilterApply(QrnUserContext& cx, const AnsiStr& cookies) {
  return cx.GetCredentials().TokenFilterApply(cx.GetWsContext(), cookies);
}
void INativePeers::ProcessTokenString(QrnUserContext& cx, const AnsiStr& tokens, Monitoring::MonTransaction& transaction) {
  cx.ProcessTokenString(transaction, tokens);
}
// A valid login is a token the server confirmed; an unconfirmed one counts as none.
bool INativePeers::HasValidLogin(QrnUserContext& cx) { return cx.GetCredentials().HasToken(); }
// Gives the same answer as HasValidLogin, since both ask the credentials for a token; a change to
// one of them has to consider the other.
bool INativePeers::HasToken(QrnUserContext& cx) { return cx.GetCredentials().HasToken(); }
bool INativePeers::LoginStateRefresh(QrnUserContext& cx, Monitoring::MonTransaction& transaction) {
  return cx.LoginStateRefresh(transaction);
}
void INativePeers::ResumeDocManagement(QrnUserContext& cx) { cx.ResumeDocManagement(); }
// Turns the folder into its name and the array into a vector for the free function of the same
// name. An empty array is passed on as an empty list, so the call is still made. The CX::
// qualifier is needed because the plain name would find this member first.
HRESULT INativePeers::OpenFolderAndSelectItems(const QivGuiBase::Directory& folder,
                                               const QivGuiBase::Array<AnsiStr>& paths) {
  QivGuiBase::Array<AnsiStr> listed(paths);  // its elements are read through the non-const access only
  std::vector<AnsiStr> items;
  items.reserve(listed.GetCount());
  for (unsigned i = 0; i < listed.GetCount(); ++i) items.push_back(listed[static_cast<int>(i)]);
  return CX::OpenFolderAndSelectItems(folder.GetName(), items);
}
// The free function takes the same arguments as this member. Without the CX:: qualifier the call
// would find the member itself and recurse without end; the same holds for ResetRibbonConfig and
// MarkRibbonConfig below.
bool INativePeers::TestRibbonConfig(const AnsiStr& mark, const QivGuiBase::Directory& dataLocation) {
  return CX::TestRibbonConfig(mark, dataLocation);
}
HRESULT INativePeers::ResetRibbonConfig(AnsiStr& error, const KroBase::ValSource& json,
                                        const QivGuiBase::Directory& dataLocation) {
  return CX::ResetRibbonConfig(error, json, dataLocation);
}
void INativePeers::MarkRibbonConfig(const AnsiStr& mark, const QivGuiBase::Directory& dataLocation) {
  CX::MarkRibbonConfig(mark, dataLocation);
}
// Runs one native call. The document handlers are asked first, then the document calls, and the
// first that returns true ends the search. In the switch a case that runs its handler returns at
// once, so everything that leaves the switch by break arrives at the E_NOTIMPL answer at the end.
void INativePeers::RunHandler(NativeHandler handler, NativeMethodIdentifier id, QrnUserContext& cx, NativeArgs& args,
                              Monitoring::MonTransaction* transaction) {
  if (RunDocumentHandler(handler, cx, args, transaction)) return;
  if (RunDocCallHandler(handler, cx, args, transaction)) return;
  switch (handler) {
    case NativeHandler::AppLoad: return cx.MsgSend_AppLoad(args);
    case NativeHandler::ObjLoad: return cx.MsgSend_ObjLoad(args);
    case NativeHandler::ObjTask: return cx.MsgSend_ObjTask(args, id);
    case NativeHandler::ReadFromClipboard: return cx.MsgSend_ReadFromClipboard(args);
    case NativeHandler::WriteToClipboard: return cx.MsgSend_WriteToClipboard(args);
    case NativeHandler::GetMailClientInfo: return cx.MsgSend_GetMailClientInfo(args);
    case NativeHandler::SendMail: return cx.MsgSend_SendMail(args);
    case NativeHandler::CheckOffice365SecZone: return cx.MsgSend_CheckOffice365SecZone(args);
    case NativeHandler::BrowserF5:
      // The handler takes the transaction by reference, so a call without one cannot be run and is
      // answered with E_NOTIMPL.
      if (transaction == nullptr) break;
      return cx.UiThreadBrowserF5(args.request, args.indata, args.outdata, *transaction);
    case NativeHandler::SyncState: return cx.MsgSend_SyncState(args);
    case NativeHandler::SyncBoot: return cx.MsgSend_SyncBoot(args);
    case NativeHandler::QueryDeviceTokenAuthSession: return cx.MsgSend_QueryDeviceTokenAuthSession(args);
    // One handler value stands for all import methods, and the id tells them apart. The four drop
    // methods are tested before the transaction check, so they also work when transaction is null.
    case NativeHandler::Import:
      // The drop's file transfers need neither a session nor a login.
      if (id == kImportDDPrepare) return cx.GetImportDDFiles().MsgSend_ImportDDPrepare(args);
      if (id == kImportDDCreateDirectory) return cx.GetImportDDFiles().MsgSend_ImportDDCreateDirectory(args);
      if (id == kImportDDAppendFileData) return cx.GetImportDDFiles().MsgSend_ImportDDAppendFileData(args);
      if (id == kImportDDDelete) return cx.GetImportDDFiles().MsgSend_ImportDDDelete(args);
      // From here on a transaction is required. A reset has a method of its own; every other id
      // goes to MsgSend_ImportMethod, which receives the id to choose by.
      if (transaction == nullptr) break;
      if (id == kImportReset) return cx.MsgSend_ImportReset(args, *transaction);
      return cx.MsgSend_ImportMethod(args, id, *transaction);
    default: break;
  }
  // The name is built from handler and id together, because one handler can serve several methods,
  // as Import does.
  const AnsiStr name = NativeHandlerName(handler, id);
  TraceWaiting(name.GetStr());
  // The function returns nothing, so the caller learns of the unhandled call through faildata,
  // which is built for the request it came with.
  args.faildata = Val(MakeFailDataFromHr(args.request, E_NOTIMPL));
}


void ISyncCommandPeers::ContinueRead(QrnUserContext& cx, DocEntry& entry, bool running, bool tracked) {
  // Resuming the tracking brings no viewer to the front.
  entry.ContinueRead(&cx, running, tracked, false);
}
// The parameter is a reference to an array of exactly five texts, so the compiler rejects any
// other length and the indexes 0 to 4 are always in range.
HRESULT ISyncCommandPeers::App2020(QrnUserContext& cx, const QivGuiBase::UriReference& uri, int64_t number,
                                   const AnsiStr (&texts)[5], uint32_t option, bool flag) {
  return cx.App2020(uri, number, texts[0], texts[1], texts[2], texts[3], texts[4], option, flag);
}

void ISyncCommandPeers::ReloadContextList(QrnUserContext& cx) { cx.ReloadContextList(); }
// The interface passes no transaction, so one is opened for the length of this call from the
// context's monitoring number and its WsContext. PushExports and SyncDeviceCheck below do the
// same.
bool ISyncCommandPeers::CheckLogin(QrnUserContext& cx) {
  Monitoring::MonTransaction transaction(cx.GetMonitoringNumber(), cx.GetWsContext(), nullptr);
  return cx.CheckLogin(transaction);
}
bool ISyncCommandPeers::ShowLogin(QrnUserContext& cx, Monitoring::MonTransaction& transaction, bool prompt) {
  // Starts as false, so a login that ends without setting it counts as not authenticated.
  bool authenticated = false;
  CX::ShowLogin(transaction, cx.GetWsContext(), prompt, authenticated);
  return authenticated;
}
void ISyncCommandPeers::PushExports(QrnUserContext& cx, int kind, bool flag) {
  Monitoring::MonTransaction transaction(cx.GetMonitoringNumber(), cx.GetWsContext(), nullptr);
  // The context's method takes a number in place of the flag: true becomes 1 and false becomes 0,
  // as in SyncDeviceCheck.
  cx.PushExports(transaction, kind, flag ? 1 : 0);
}
bool ISyncCommandPeers::SyncDeviceCheck(QrnUserContext& cx, int kind, bool flag) {
  Monitoring::MonTransaction transaction(cx.GetMonitoringNumber(), cx.GetWsContext(), nullptr);
  return cx.SyncDeviceCheck(transaction, kind, flag ? 1 : 0);
}
// A failed creation gives null, which the caller has to expect. On success the handler is returned
// without a Release, so the reference from Create passes to the caller.
NetworkEventHandler* ISyncCommandPeers::CreateNetworkEventHandler(QrnUserContext&) {
  NetworkEventHandler* handler = nullptr;
  return SUCCEEDED(NetworkEventHandler::Create(&handler)) ? handler : nullptr;
}
// The error text and the status are required by the logout function but end with this call; the
// interface has no way to return them.
void ISyncCommandPeers::UserContextLogout(QrnUserContext& cx, bool withDevice) {
  AnsiStr error;
  LONG status = 0;
  CX::UserContextLogout(cx, cx.GetSyncRootContext(), error, status, true, withDevice);
}
// Sends a command to the web view host without letting it prompt the user. The null group selects
// the standard OLE commands, so command has to be one of those ids. Without a host the answer is
// E_NOTIMPL, the same code a host may use for a command it lacks.
HRESULT ISyncCommandPeers::ContainerExec(QrnUserContext& cx, DWORD command) {
  IOleCommandTarget* container = cx.GetWebViewHost();
  if (container == nullptr) return E_NOTIMPL;
  return container->Exec(nullptr, command, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, nullptr);
}

// Creates the container for the context's main window and stores it as the web view host, which
// ContainerExec later uses. A call that succeeds but leaves the pointer null counts as a failure
// too, and in both cases the context's host stays as it was.
bool IStartupPeers::CreateContainer(QrnUserContext& cx, const QivGuiBase::Directory& vapp) {
  IOleCommandTarget* container = nullptr;
  if (FAILED(CX::CreateContainer(cx.GetMonitoringNumber(), cx.GetWsContext(), cx.GetMainWindow(), vapp, &cx,
                                 kHostCommandGroup, &container)) ||
      container == nullptr)
    return false;
  // The context gets the container before the local reference is released; in the reverse order
  // the container could be destroyed before it is handed over.
  cx.SetWebViewHost(container);
  container->Release();
  return true;
}


// Calls the overload without arguments, unlike INativePeers::InitializeMonitoring, which passes on
// the data of the web application's "Init".
void IContextPeers::InitializeMonitoring(QrnUserContext& cx) { cx.InitializeMonitoring(); }
void IContextPeers::ShutdownMonitoring(QrnUserContext& cx) { cx.ShutdownMonitoring(); }
// The context's method takes the same arguments in the same order; error and response are
// references, so what it writes there reaches the caller directly.
HRESULT IContextPeers::Upload(QrnUserContext& cx, AnsiStr& error, const AnsiStr& url, const AnsiStr& body,
                              AnsiStr& response) {
  return cx.UploadMonitoring(error, url, body, response);
}
void IContextPeers::Exit(QrnUserContext& cx, bool wait) { cx.Exit(wait); }
// Runs the printer dialog on the calling thread and returns what it holds afterwards. The context
// is not used.
AnsiStr IContextPeers::ChoosePrinter(QrnUserContext&, const AnsiStr& caption, const AnsiStr& select, const AnsiStr& cancel) {
  PrinterFolderHostDialog dialog(select, cancel);
  // The caption is set before Show so that the window has its title from the start.
  dialog.SetCaption(caption);
  dialog.Show();
  // The printer is copied into the result while the dialog still exists, as the dialog is
  // destroyed when this function returns.
  return AnsiStr(dialog.GetPrinter());
}


// The last argument is ignored. The first is converted to unsigned, so a negative value would
// arrive as a large one: -1 becomes 4294967295.
bool ISyncSidePeers::SyncRoot(QrnUserContextSync& side, Monitoring::MonTransaction& transaction, int a, int) {
  return PushSyncRoot(side, transaction, static_cast<uint32_t>(a));
}
void ISyncSidePeers::Configure(QrnUserContextSync& side, const KroBase::ObjQuery& query) { side.ApplyQuery(query); }
void ISyncSidePeers::AdviseUser(QrnUserContextSync& side) { AdviseQueryUser(side); }
void ISyncSidePeers::FinalizeQueryContext(QrnUserContextSync& side, const QivGuiBase::Directory& queryStates) {
  FinalizeQuery(side, queryStates);
}
void ISyncSidePeers::ExitQueryContext(QrnUserContextSync& side, bool pause) { side.ShutdownOwnEngine(pause); }
bool ISyncSidePeers::IsContactSyncEnabled(QrnUserContext& cx) {
  // Only the yes or no is returned, so both pointer arguments are null. The setting is read from
  // the sync-root context, not from the user context itself.
  return CX::IsContactSyncEnabled(cx.GetSyncRootContext(), nullptr, nullptr);
}

void IMoveBoxPeers::Cycle(UserContextMoveWorker& worker, QrnUserContext& cx) { RunMoveBoxCycle(worker, cx); }

// Progress of the download comes back through the four references, which are handed on unchanged
// together with the HRESULT.
HRESULT IContactSyncPeers::Download(QrnUserContext& cx, const ContactSyncPlaces& places, std::string& err,
                                    std::string& annot, bool& initialFailed, IContactBooks*& books) {
  return DownloadContactBooks(cx, places, err, annot, initialFailed, books);
}


HRESULT IDownloadFollowUps::StartUpload(bool async, const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context,
                                        const AnsiStr& callback, const AnsiStr& callerWindow, const AnsiStr& callerId,
                                        const Monitoring::MonTransaction& transaction, int32_t usecase,
                                        const DocEntry& entry, const KroBase::WsContext& workspace) {
  // The interface has no parameter for the uploader's map argument, so an empty map fills that
  // place; the other arguments keep their order.
  return DocumentUploader::Dispatch(async, ownerKey, context, callback, callerWindow, callerId, QivGuiBase::KVMap(),
                                    transaction, usecase, entry, workspace);
}

HRESULT IDownloadFollowUps::CompareLocalDocuments(const AnsiStr& first, const AnsiStr& second, const AnsiStr& displayName,
                                                  const AnsiStr& extension, const CXCommon::FileOwnerKey* ownerKey,
                                                  AnsiStr& message) {
  // Here message comes first, while the interface has it last. The four const texts share one
  // type, so exchanging two of them would compile without a warning and compare or label the wrong
  // documents.
  return CX::CompareLocalDocuments(message, first, second, displayName, extension, ownerKey);
}

HRESULT IDownloadFollowUps::CreateMergedDocument(AnsiStr& message, DocEntry& entry, IUserContextMain* main) {
  // The free function has the same name and the same parameters, so without CX:: this line would
  // call itself forever.
  return CX::CreateMergedDocument(message, entry, main);
}

HRESULT IDownloadFollowUps::CreateSplitMergedDocuments(AnsiStr& message, DocEntry& entry, IUserContextMain* main) {
  // The qualifier is needed for the same reason as in CreateMergedDocument.
  return CX::CreateSplitMergedDocuments(message, entry, main);
}

}  // namespace CX
