/*
 * Keeps the progress of one domain and user through the contact sync and asks the desktop client
 * to download or upload. Enter and Leave calls bracket the local, remote and race-check phases and
 * hold busy_ up between them, while Request raises requestOutstanding_ and the Finished calls
 * lower it. As long as either flag is up, DelayAction parks the end user's open or sync, and
 * CatchDelayedAction hands it back later. Requests reach the client through a replaceable
 * ContactClient, and the load code sent along names the context in the exchange.
 */
#include "clients/office/contacts/contactcontext.h"

#include <string>

#include "clients/common/invoke/invoker.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/office/calls/clientcalls.h"
#include "clients/office/calls/oxtrace.h"
#include "plat/clock.h"
#include "qiv/gui/base/strings/format.h"

namespace OxAddIn {

namespace {

ContactClient g_contactDefaultClient;
// Null selects the default object above. Whoever sets a client must put null back before
// destroying it.
ContactClient* g_contactClient = nullptr;

void ContactWarn(const AnsiStr& text) { OxTraceFailure(text); }
void ContactLastError(const AnsiStr& text) {
  QivGuiTrace::TraceLastError(0x1000, 4, kTraceModule, __FILE__, __LINE__, text.GetStr());
}

}  // namespace

ContactClient::~ContactClient() = default;

// The load code travels in the last argument, and the one before it stays 0. True tells only that
// the notification went out, not that the work is done.
bool ContactClient::Notify(const AnsiStr& href, const AnsiStr& user, UINT code, LPARAM loadCode) {
  CX::ZorelInvoker invoker(href, user);
  return invoker.NotifyWindow(code, 0, loadCode);
}

// Only asks whether the window exists and posts nothing. Request uses it to tell a missing window
// from a refused post.
bool ContactClient::HasWindow(const AnsiStr& href, const AnsiStr& user) {
  CX::ZorelInvoker invoker(href, user);
  invoker.SetCXTarget();
  return invoker.HasTargetWindow();
}

HRESULT ContactClient::Start(const AnsiStr& href, const AnsiStr& user) { return StartCX(href, user); }

ContactClient& GetContactClient() { return g_contactClient != nullptr ? *g_contactClient : g_contactDefaultClient; }
void SetContactClient(ContactClient* client) { g_contactClient = client; }

// Sets the identity only: flags, counts and folders keep their values, so a reused record must
// first be replaced by a fresh one.
ContactContext& ContactContext::Initialize(const AnsiStr& href, const AnsiStr& user, int64_t base, uint32_t index) {
  href_ = href;
  user_ = user;
  registryKey_ = KroBase::GetCXRegistry(href, user).GetPath();
  stateDirectory_ = KroBase::GetCXDataDir(AnsiStr("sync"), href, user);
  index_ = index;
  // The code encodes the table position: with base 5000, index 2 gets 5002. The record must
  // therefore keep its place in the table while the code is in use.
  loadCode_ = base + index;
  // The name has the form domain[user], and folder names in Outlook are compared with it to find
  // the context.
  name_ = KroBase::MakeDomainKey(href) + "[" + KroBase::MakeObjectKey(user) + "]";
  OxTrace(1, QivGuiBase::FmtArgs("|SYMA|   check cx|%s|", name_.GetStr()));
  Log();
  return *this;
}

void ContactContext::Log() const {
  OxTrace(1, QivGuiBase::FmtArgs("|SYMA|      <%02u> |%s|%s|", index_, href_.GetStr(), user_.GetStr()));
}

void ContactContext::Log(const char* message) const {
  ContactWarn(QivGuiBase::FmtArgs("|SYMA|      <%02u> |%s|%s|%s|", index_, message, href_.GetStr(), user_.GetStr()));
}

void ContactContext::Phase(char rule, const AnsiStr& text, bool warning) const {
  std::string line(QivGuiBase::FmtArgs("|SYMA|      <%02u> |", index_).GetStr());
  // The rule is 92 characters long and makes the start and end of a phase stand out in the trace.
  line.append(92, rule);
  line += ' ';
  line += text.GetStr();
  if (warning)
    ContactWarn(AnsiStr(line.c_str()));
  else
    OxTrace(1, AnsiStr(line.c_str()));
}

// Count is the caller's running number of changes. Only its growth until LocalLeave is added to
// this context.
void ContactContext::LocalEnter(uint32_t count) {
  Phase('-', QivGuiBase::FmtArgs(">> [%u] process local", localChanges_), false);
  Log();
  localAtEntry_ = count;
  busy_ = true;
}

void ContactContext::LocalLeave(uint32_t count) {
  // Entering at 10 and leaving at 13 adds 3. Unsigned subtraction stays right even if the counter
  // wraps in between.
  const uint32_t added = count - localAtEntry_;
  Phase('-', QivGuiBase::FmtArgs("<< [%u] process local [%u]", localChanges_, added), false);
  localChanges_ += added;
  busy_ = false;
}

void ContactContext::RemoteEnter() {
  Phase('-', QivGuiBase::FmtArgs(">> [%u] process remote", localChanges_), false);
  Log();
  remotePending_ = true;
  busy_ = true;
}

// May be called several times for one RemoteEnter, once for each batch; the batches add up in
// applied_.
void ContactContext::RemoteLeave(NodeCount first, NodeCount second, NodeCount third, bool more) {
  const NodeCount now[3] = {first, second, third};
  for (int i = 0; i < 3; ++i) {
    applied_[i].folders += now[i].folders;
    applied_[i].leaves += now[i].leaves;
  }
  const AnsiStr counts = QivGuiBase::FmtArgs("folders +%u/~%u/*%u|leaves +%u/~%u/*%u|", first.folders, second.folders,
                                             third.folders, first.leaves, second.leaves, third.leaves);
  // With more to come both flags stay up, so end-user actions keep waiting between batches.
  if (more) {
    ContactWarn(QivGuiBase::FmtArgs("|SYMA|      <%02u> |applying|%s", index_, counts.GetStr()));
    return;
  }
  remotePending_ = false;
  busy_ = false;
  OxTrace(1, QivGuiBase::FmtArgs("|SYMA|      <%02u> |applied |%s", index_, counts.GetStr()));
  uint32_t folders = 0, leaves = 0;
  for (NodeCount& c : applied_) {
    folders += c.folders;
    leaves += c.leaves;
    // Cleared for the next remote phase. Batches with 1 and then 3 leaves are reported as 4 here,
    // after which GetAppliedCounts shows zeros.
    c = NodeCount{};
  }
  Phase('-', QivGuiBase::FmtArgs("<< [%u] process remote [%u/%u]", localChanges_, folders, leaves), false);
}

void ContactContext::RaceCheckEnter() {
  Phase('-', QivGuiBase::FmtArgs(">> [%u] race check", localChanges_), false);
  Log();
  raceCheckPending_ = true;
  busy_ = true;
}

void ContactContext::RaceCheckLeave(bool again) {
  // Another round keeps the pending and busy flags as they are, without a new RaceCheckEnter.
  if (again) {
    ContactWarn(QivGuiBase::FmtArgs("|SYMA|      <%02u> |checking|", index_));
    return;
  }
  Phase('-', QivGuiBase::FmtArgs("<< [%u] race check", localChanges_), false);
  raceCheckPending_ = false;
  busy_ = false;
}

// Posts first and starts the client only when that fails and the caller allows it, then posts once
// more. The request counts as outstanding only after a successful post, so a failure never holds
// back later calls.
void ContactContext::Request(UINT code, bool start) {
  ContactClient& client = GetContactClient();
  const LPARAM lParam = static_cast<LPARAM>(loadCode_);
  if (client.Notify(href_, user_, code, lParam)) {
    requestOutstanding_ = true;
    requestTime_ = GetTickCount64();
    return;
  }
  OxTrace(1, QivGuiBase::FmtArgs("|SYMA|      <%02u> |unable to notify context|", index_));
  // startResult_ begins at 1, and a negative value stays, so a start that failed once is not tried
  // again for this record.
  if (!start || startResult_ < 0) return;
  // A window that exists but refused the post is not started again.
  if (client.HasWindow(href_, user_)) return;
  startResult_ = client.Start(href_, user_);
  if (startResult_ < 0) {
    ContactWarn(QivGuiBase::FmtArgs("|SYMA|      <%02u> |failed to start context|%s|", index_,
                                    KroBase::GetCleanErrorMessage(startResult_, 0).GetStr()));
    return;
  }
  if (client.Notify(href_, user_, code, lParam)) {
    OxTrace(1, QivGuiBase::FmtArgs("|SYMA|      <%02u> |started and notified context|", index_));
    requestOutstanding_ = true;
    requestTime_ = GetTickCount64();
  } else {
    ContactLastError(QivGuiBase::FmtArgs("|SYMA|      <%02u> |failed to notify context|", index_));
  }
}

void ContactContext::Download() {
  // Nothing is queued here: the caller has to call again, and the local change count is kept until
  // then.
  if (requestOutstanding_) {
    Phase('-', QivGuiBase::FmtArgs("-- [%u] download postponed", localChanges_), true);
    return;
  }
  Phase('=', QivGuiBase::FmtArgs(">> [%u] download", localChanges_), false);
  Log();
  // The client's context is started only when local changes wait to be uploaded after the download.
  Request(kDownloadRequest, localChanges_ != 0);
  // Must follow Request, whose start argument depends on this count.
  localChanges_ = 0;
  errorText_ = AnsiStr();
}

void ContactContext::DownloadFinished() {
  requestOutstanding_ = false;
  Phase('-', QivGuiBase::FmtArgs("<< [%u] download", localChanges_), false);
}

void ContactContext::Upload() {
  if (requestOutstanding_) {
    Phase('-', QivGuiBase::FmtArgs("-- [%u] upload postponed", localChanges_), true);
    return;
  }
  Phase('-', QivGuiBase::FmtArgs(">> [%u] upload", localChanges_), false);
  Log();
  // An upload never starts the client; without a window it is only traced.
  Request(kUploadRequest, false);
}

void ContactContext::UploadFinished(const AnsiStr& error) {
  requestOutstanding_ = false;
  // An empty text replaces an earlier error, so a good upload clears the state shown to the user.
  errorText_ = error;
  Phase('=', QivGuiBase::FmtArgs("<< [%u] upload", localChanges_), false);
}

bool ContactContext::DelayAction(UINT message) {
  // An answer missing for more than 1800000 ms, 30 minutes, is given up so that actions are not
  // blocked for good. busy_ is left alone, so a running phase still delays them.
  if (requestOutstanding_ && GetTickCount64() - requestTime_ > kLoaderDiesMs) {
    Log("loader died");
    requestOutstanding_ = false;
  }
  if (!requestOutstanding_ && !busy_) return false;
  if (message == 1064) {
    delayedOpen_ = true;
    Log("delay end user open action");
    return true;
  }
  if (message == 1065) {
    delayedSync_ = true;
    Log("delay end user sync action");
    return true;
  }
  // Other messages are not delayed, even while work is running.
  return false;
}

// Hands out at most one action a call and writes message only when it returns true.
bool ContactContext::CatchDelayedAction(UINT& message) {
  if (delayedOpen_) {
    // A waiting open absorbs a waiting sync.
    delayedOpen_ = false;
    delayedSync_ = false;
    Log("execute delayed end user open action");
    message = 1064;
    return true;
  }
  if (delayedSync_) {
    delayedSync_ = false;
    Log("execute delayed end user sync action");
    message = 1065;
    return true;
  }
  return false;
}

// True with an empty text means that work is running without an error to show.
bool ContactContext::HasState(AnsiStr& text) const {
  text = errorText_;
  return errorText_.IsValid() || busy_ || requestOutstanding_;
}

HRESULT ContactContext::Disconnect() {
  // Testing i before lowering it keeps the unsigned counter from wrapping, also for an empty
  // table.
  for (size_t i = folders_.size(); i-- > 0;) folders_[i].Disconnect(true);
  return root_.Disconnect(true);
}

}  // namespace OxAddIn
