// The DDE client: connection waits, the server start and its events, the transactions and the
// process-wide table that lets the DDEML callback, which only knows a conversation handle, find its
// client.
#include "qiv/gui/gui/dde/ddecli.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "plat/ddeml.h"
#include "plat/msgqueue.h"
#include "plat/shellapi.h"
#include "plat/winuser.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/base/system/system.h"
#include "qiv/gui/gui/dde/ddetrace_internal.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;

namespace QivGuiGui {

namespace DdeInternal {

// Runs a DDE client conversation on top of DDEML. A DdeClient forwards its calls to a
// DdeClientImp, whose constructor opens a DDEML instance, tries to connect, may launch the server
// and try again, and enters itself in the conversation table once connected. Transactions go out
// on conv_, and InitStatus turns DDEML's last error into the status they return. Advise notices
// and disconnects come in through the static Callback, which finds the client in the table by its
// handle. The destructor takes things down in order: table entry, conversation, string handles,
// instance.
void Trace(const char* format, ...) {
  // A longer text is cut to 1023 characters and still ends in a zero, as vsnprintf keeps to the
  // size given.
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  QivGuiTrace::TraceStr(kDdeTraceCategory, 1, "QIVGUI", "dde", 0, text);
}

}  // namespace DdeInternal

using DdeInternal::Trace;

namespace {

struct Named {
  unsigned value;
  const char* name;
};

// The # operator takes the argument unexpanded, so a row pairs the constant's value with its
// spelling, as in {DMLERR_BUSY, "DMLERR_BUSY"}.
#define QIV_DDE_NAME(x) {x, #x}
const Named kErrors[] = {
    QIV_DDE_NAME(DMLERR_NO_ERROR),         QIV_DDE_NAME(DMLERR_ADVACKTIMEOUT),       QIV_DDE_NAME(DMLERR_BUSY),
    QIV_DDE_NAME(DMLERR_DATAACKTIMEOUT),   QIV_DDE_NAME(DMLERR_DLL_NOT_INITIALIZED), QIV_DDE_NAME(DMLERR_DLL_USAGE),
    QIV_DDE_NAME(DMLERR_EXECACKTIMEOUT),   QIV_DDE_NAME(DMLERR_INVALIDPARAMETER),    QIV_DDE_NAME(DMLERR_LOW_MEMORY),
    QIV_DDE_NAME(DMLERR_MEMORY_ERROR),     QIV_DDE_NAME(DMLERR_NOTPROCESSED),       QIV_DDE_NAME(DMLERR_NO_CONV_ESTABLISHED),
    QIV_DDE_NAME(DMLERR_POKEACKTIMEOUT),   QIV_DDE_NAME(DMLERR_POSTMSG_FAILED),     QIV_DDE_NAME(DMLERR_REENTRANCY),
    QIV_DDE_NAME(DMLERR_SERVER_DIED),      QIV_DDE_NAME(DMLERR_SYS_ERROR),          QIV_DDE_NAME(DMLERR_UNADVACKTIMEOUT),
    QIV_DDE_NAME(DMLERR_UNFOUND_QUEUE_ID),
};
// Types are compared as whole numbers, flag and class bits included, so a type must be passed just
// as DDEML delivers it.
const Named kTransactions[] = {
    QIV_DDE_NAME(XTYP_ERROR),      QIV_DDE_NAME(XTYP_ADVDATA),         QIV_DDE_NAME(XTYP_ADVREQ),
    QIV_DDE_NAME(XTYP_ADVSTART),   QIV_DDE_NAME(XTYP_ADVSTOP),         QIV_DDE_NAME(XTYP_EXECUTE),
    QIV_DDE_NAME(XTYP_CONNECT),    QIV_DDE_NAME(XTYP_CONNECT_CONFIRM), QIV_DDE_NAME(XTYP_XACT_COMPLETE),
    QIV_DDE_NAME(XTYP_POKE),       QIV_DDE_NAME(XTYP_REGISTER),        QIV_DDE_NAME(XTYP_REQUEST),
    QIV_DDE_NAME(XTYP_DISCONNECT), QIV_DDE_NAME(XTYP_UNREGISTER),      QIV_DDE_NAME(XTYP_WILDCONNECT),
};
const Named kStates[] = {
    QIV_DDE_NAME(XST_NULL),       QIV_DDE_NAME(XST_INCOMPLETE),     QIV_DDE_NAME(XST_CONNECTED),
    QIV_DDE_NAME(XST_INIT1),      QIV_DDE_NAME(XST_INIT2),          QIV_DDE_NAME(XST_REQSENT),
    QIV_DDE_NAME(XST_DATARCVD),   QIV_DDE_NAME(XST_POKESENT),       QIV_DDE_NAME(XST_POKEACKRCVD),
    QIV_DDE_NAME(XST_EXECSENT),   QIV_DDE_NAME(XST_EXECACKRCVD),    QIV_DDE_NAME(XST_ADVSENT),
    QIV_DDE_NAME(XST_UNADVSENT),  QIV_DDE_NAME(XST_ADVACKRCVD),     QIV_DDE_NAME(XST_UNADVACKRCVD),
    QIV_DDE_NAME(XST_ADVDATASENT), QIV_DDE_NAME(XST_ADVDATAACKRCVD),
};
#undef QIV_DDE_NAME

// Traces the name of the first row that matches, or the number in decimal when none does: 0x4012
// among the errors gives "Unknown error 16402". A null label prints as an empty text. Returning
// the value unchanged lets a call be wrapped around an expression that is still to be tested, as
// the constructor does with DdeInitializeW.
template <size_t N>
unsigned TraceNamed(const char* label, unsigned value, const Named (&table)[N], const char* unknown) {
  for (const Named& n : table)
    if (n.value == value) {
      Trace("%s: %s", label ? label : "", n.name);
      return value;
    }
  Trace("%s: Unknown %s %u", label ? label : "", unknown, value);
  return value;
}

}  // namespace

unsigned TraceDdeError(const char* label, unsigned code) { return TraceNamed(label, code, kErrors, "error"); }
unsigned TraceDdeTransaction(const char* label, unsigned type) {
  return TraceNamed(label, type, kTransactions, "transaction");
}
unsigned TraceDdeConversation(const char* label, unsigned state) {
  return TraceNamed(label, state, kStates, "conversation");
}

// The state of one conversation. An instance_ of 0 means that DDEML was not initialised, and a
// null conv_ means that there is no conversation. Both can be so after construction, which reports
// trouble through status_ and leaves an object whose methods can still be called.
class DdeClientImp {
 public:
  DdeClientImp(DdeClient* owner, const AnsiStr& service, const AnsiStr& topic, const AnsiStr& server,
               const AnsiStr& arguments, bool start, bool direct);
  ~DdeClientImp();

  static HDDEDATA CALLBACK Callback(UINT type, UINT format, HCONV conv, HSZ hsz1, HSZ hsz2, HDDEDATA data,
                                    ULONG_PTR data1, ULONG_PTR data2);
  DdeErrorCode InitStatus(DdeErrorCode success, DdeErrorCode fallback, const UINT* kept = nullptr);
  bool ConnectWithWait(unsigned timeout, unsigned granularity);
  DdeErrorCode Exec(const AnsiStr& command, unsigned timeout);
  DdeErrorCode Peek(const AnsiStr& item, AnsiStr& value, unsigned timeout);
  DdeErrorCode Poke(const AnsiStr& item, const AnsiStr& value, unsigned timeout);
  DdeErrorCode Advise(bool start);

  // Not owned. The callback reaches the virtual AdviseData through it.
  DdeClient* owner_;
  // The key of the conversation table. It changes only while the object is outside the table;
  // otherwise Find would miss it or match a dead handle.
  HCONV conv_ = nullptr;
  DWORD instance_ = 0;
  HSZ service_ = nullptr;
  HSZ topic_ = nullptr;
  DdeErrorCode status_ = DdeFailure;
  // The error of the latest connect attempt, kept because DdeGetLastError resets DDEML's own
  // record when it is read.
  UINT lastError_ = DMLERR_NO_ERROR;
  DdeClientImp* next_ = nullptr;  // the conversation table's link
};

namespace {

// The conversation table: a list, newest first, that moves what it finds to the front.
std::mutex& TableLock() {
  // Allocated once and not deleted, so a client destroyed during static destruction can still take
  // the lock.
  static std::mutex* lock = new std::mutex;
  return *lock;
}
DdeClientImp* g_table = nullptr;

// The client must have its conv_ set and must not be in the table yet: linking it twice would
// overwrite next_ and could turn the list into a ring.
void Enter(DdeClientImp* imp) {
  std::lock_guard<std::mutex> hold(TableLock());
  imp->next_ = g_table;
  g_table = imp;
}

// Walks the links themselves and not the entries, so the head is unlinked in the same way as a
// later entry. False means that the client was not listed, which is the ordinary case for one that
// never connected or whose reconnect failed.
bool Remove(DdeClientImp* imp) {
  std::lock_guard<std::mutex> hold(TableLock());
  for (DdeClientImp** at = &g_table; *at; at = &(*at)->next_)
    if (*at == imp) {
      *at = imp->next_;
      imp->next_ = nullptr;
      return true;
    }
  return false;
}

// Looking up B in the list A, B, C leaves B, A, C, so a busy conversation is found at once the
// next time. When the entry is already the head, these steps take it off and put it straight back.
// The lock covers the search only; the caller uses the returned pointer without it.
DdeClientImp* Find(HCONV conv) {
  std::lock_guard<std::mutex> hold(TableLock());
  for (DdeClientImp** at = &g_table; *at; at = &(*at)->next_)
    if ((*at)->conv_ == conv) {
      DdeClientImp* found = *at;
      *at = found->next_;
      found->next_ = g_table;
      g_table = found;
      return found;
    }
  return nullptr;
}

// The service name is part of the registry path, so one service's waits can be changed without
// touching another's. The default def applies when no value is set.
unsigned ReadWait(const AnsiStr& service, const char* name, unsigned def) {
  // Time-outs are DWORD values, as administrators set them.
  return QivGuiBase::RegReadUInt("HKEY_COMPANY\\Process Parameters", service.GetStr(), name, def, true);
}

// Carries the client through the single void pointer that App::Wait hands to its callback.
struct ConnectorParameters {
  DdeClientImp* imp;
  // One connect attempt; returning true ends the wait. Each attempt overwrites lastError_, so
  // after a time-out the error of the last one remains.
  static bool ConnectorCallback(void* data) {
    DdeClientImp* imp = static_cast<ConnectorParameters*>(data)->imp;
    Trace("ConnectorParameters::ConnectorCallback: connecting instance %u to service %p, topic %p",
          static_cast<unsigned>(imp->instance_), static_cast<void*>(imp->service_), static_cast<void*>(imp->topic_));
    imp->conv_ = DdeConnect(imp->instance_, imp->service_, imp->topic_, nullptr);
    imp->lastError_ = TraceDdeError("ConnectorParameters::ConnectorCallback", DdeGetLastError(imp->instance_));
    return imp->conv_ != nullptr;
  }
};

// A text as UTF-16 bytes with the terminating zero.
WideStr Wide(const AnsiStr& text) { return WideStr(text); }

}  // namespace

// Tries to connect, starts the server if that failed and start is set, then tries again. The early
// returns leave instance_ 0, conv_ null and status_ DdeFailure, which the destructor and the
// transactions cope with.
DdeClientImp::DdeClientImp(DdeClient* owner, const AnsiStr& service, const AnsiStr& topic, const AnsiStr& server,
                           const AnsiStr& arguments, bool start, bool direct)
    : owner_(owner) {
  Trace("DdeClientImp::ctor");
  if (!QivGuiBase::System::IsVisible()) {
    Trace("DdeClientImp::ctor: No visible process");
    return;
  }
  if (!QivGuiBase::System::IsInteractive()) {
    Trace("DdeClientImp::ctor: No interactive process");
    return;
  }
  // The id goes into a local first, so that instance_ becomes non-zero only when DDEML is really
  // initialised; InitStatus and the destructor rely on that.
  DWORD instance = 0;
  if (TraceDdeError("DdeClientImp::ctor",
                    DdeInitializeW(&instance, Callback,
                                   APPCMD_CLIENTONLY | CBF_SKIP_REGISTRATIONS | CBF_SKIP_UNREGISTRATIONS, 0)) !=
      DMLERR_NO_ERROR)
    return;
  instance_ = instance;
  Trace("DdeClientImp::ctor: instance %u", static_cast<unsigned>(instance_));
  // The temporary WideStr lives until the end of the full expression, so the text is valid for the
  // whole call.
  service_ = DdeCreateStringHandleW(instance_, Wide(service).GetStr(), CP_WINUNICODE);
  topic_ = DdeCreateStringHandleW(instance_, Wide(topic).GetStr(), CP_WINUNICODE);
  Trace("DdeClientImp::ctor: service [%s] = %p", service.GetStr(), static_cast<void*>(service_));
  Trace("DdeClientImp::ctor: topic [%s] = %p", topic.GetStr(), static_cast<void*>(topic_));
  // The first attempt is skipped only when both flags are set; direct without start still
  // connects, as nothing else would. With the defaults of 200 and 100 a missing service is tried
  // at 0, 100 and 200 milliseconds, three times in all.
  if (!(start && direct)) {
    const unsigned timeout = ReadWait(service, "DDEConnectTimeout", 200);
    const unsigned granularity = ReadWait(service, "DDEConnectGranularity", 100);
    Trace("DdeClientImp::ctor: timeout %u, granularity %u", timeout, granularity);
    ConnectWithWait(timeout, granularity);
  }
  if (!conv_ && start) {
    Trace("DdeClientImp::ctor: Start %s %s", server.GetStr(), arguments.GetStr());
    const uintptr_t result = reinterpret_cast<uintptr_t>(
        ShellExecuteA(GetActiveWindow(), nullptr, server.GetStr(), arguments.GetStr(), nullptr, SW_SHOWNORMAL));
    // ShellExecuteA returns a number above 32 on success. Up to 32 it is an error code such as
    // SE_ERR_FNF, which goes into the event's "error" field.
    if (result > 32) {
      const QivGuiBase::Internal::EventField fields[] = {{"service", 0, service.GetStr()},
                                                         {"topic", 0, topic.GetStr()},
                                                         {"server", 0, server.GetStr()},
                                                         {"arguments", 0, arguments.GetStr()}};
      QivGuiBase::Internal::RaiseEvent("QIVGUI", 2000, "Started dde server", QivGuiBase::ReportCategoryInternal,
                                       QivGuiBase::ReportEventNotice, fields, 4);
      // A program just launched needs time to register its service, so this wait defaults to 60000
      // milliseconds and not 200.
      const unsigned timeout = ReadWait(service, "DDEConnectAfterStartTimeout", 60000);
      const unsigned granularity = ReadWait(service, "DDEConnectAfterStartGranularity", 100);
      Trace("DdeClientImp::ctor: timeout %u, granularity %u after start", timeout, granularity);
      ConnectWithWait(timeout, granularity);
    } else {
      const QivGuiBase::Internal::EventField fields[] = {{"service", 0, service.GetStr()},
                                                         {"topic", 0, topic.GetStr()},
                                                         {"server", 0, server.GetStr()},
                                                         {"arguments", 0, arguments.GetStr()},
                                                         {"error", static_cast<long long>(result), nullptr}};
      QivGuiBase::Internal::RaiseEvent("QIVGUI", 2001, "Could not start dde server", QivGuiBase::ReportCategoryInternal,
                                       QivGuiBase::ReportEventWarning, fields, 5);
    }
  }
  // Only a connected client is listed, so the handles in the table are non-null.
  if (conv_) Enter(this);
  // Passes the kept error because the connect attempts have already read DDEML's. After a direct
  // start that failed there was no attempt: lastError_ is still DMLERR_NO_ERROR, and the null
  // conv_ makes the status DdeNoConversation.
  status_ = InitStatus(DdeSuccess, DdeFailure, &lastError_);
  Trace("DdeClientImp::ctor: Done");
}

// Blocks until an attempt succeeds or the timeout is over. The parameters can live on the stack
// because they are used only during the wait.
bool DdeClientImp::ConnectWithWait(unsigned timeout, unsigned granularity) {
  ConnectorParameters parameters{this};
  return QivGuiBase::App::Wait(true, timeout, granularity, ConnectorParameters::ConnectorCallback, &parameters);
}

DdeClientImp::~DdeClientImp() {
  Trace("DdeClientImp::dtor");
  // Done first, so that the callback can no longer find an object that is being taken apart.
  if (!Remove(this)) Trace("DdeClientImp::dtor: Conversation not found");
  if (conv_ && !DdeDisconnect(conv_)) TraceDdeError("DdeClientImp::dtor", DdeGetLastError(instance_));
  conv_ = nullptr;
  // The string handles belong to the instance and need its id, so they go before DdeUninitialize.
  if (instance_) {
    if (service_) DdeFreeStringHandle(instance_, service_);
    if (topic_) DdeFreeStringHandle(instance_, topic_);
    DdeUninitialize(instance_);
  }
  Trace("DdeClientImp::dtor: Done");
}

// Turns a DDEML error into a status. The success value counts only while conv_ is still set, since
// a disconnect handled during the transaction may have cleared it. The fallback answers errors
// without a case of their own, and refusals too unless it is DdeFailure: a refused Exec gives
// DdeExecNotProcessed, while a refused Advise, which passes DdeFailure, gives DdeNotProcessed.
DdeErrorCode DdeClientImp::InitStatus(DdeErrorCode success, DdeErrorCode fallback, const UINT* kept) {
  if (!instance_) return DdeFailure;
  // Without a kept value this reads and resets DDEML's record, so it can be asked only once per
  // operation.
  const UINT error = TraceDdeError("DdeClientImp::InitStatus", kept ? *kept : DdeGetLastError(instance_));
  switch (error) {
    case DMLERR_NO_ERROR:
      return conv_ ? success : DdeNoConversation;
    case DMLERR_BUSY:
      return DdeBusy;
    case DMLERR_ADVACKTIMEOUT:
    case DMLERR_DATAACKTIMEOUT:
    case DMLERR_EXECACKTIMEOUT:
    case DMLERR_POKEACKTIMEOUT:
    case DMLERR_UNADVACKTIMEOUT:
      return DdeTimeout;
    case DMLERR_NOTPROCESSED:
      return fallback == DdeFailure ? DdeNotProcessed : fallback;
    case DMLERR_NO_CONV_ESTABLISHED:
      return DdeNoConversation;
    case DMLERR_SERVER_DIED:
      return DdeServerDied;
    default:
      return fallback;
  }
}

// DDEML passes the conversation but no client, hence the lookup. A handle that is not in the
// table, such as one still being connected, is answered with null.
HDDEDATA CALLBACK DdeClientImp::Callback(UINT type, UINT, HCONV conv, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR) {
  TraceDdeTransaction("DdeClientCallback", type);
  DdeClientImp* imp = Find(conv);
  if (!imp) return nullptr;
  if (type == XTYP_ADVDATA) {
    // Find has released the table lock by now. The lock is not recursive, so an override could not
    // reach code that takes it if it were still held.
    imp->owner_->AdviseData();
    return reinterpret_cast<HDDEDATA>(static_cast<uintptr_t>(DDE_FACK));
  }
  if (type == XTYP_DISCONNECT) {
    // The entry leaves the table before its handle changes and returns under the new one, so
    // callbacks of the fresh conversation find the same client.
    if (!Remove(imp)) Trace("DdeClientImp::DdeClientCall: Conversation not found");
    HCONV fresh = DdeReconnect(conv);
    if (fresh) {
      imp->conv_ = fresh;
      Enter(imp);
    } else {
      TraceDdeError("DdeClientImp::DdeClientCall", DdeGetLastError(imp->instance_));
      // The ended conversation is of no further use; later operations answer "no conversation".
      DdeDisconnect(conv);
      imp->conv_ = nullptr;
    }
  }
  return nullptr;
}

// The command is sent with its terminating zero: "quit" takes 2 * 4 + 2 = 10 bytes. An execute
// names no item, hence the null string handle.
DdeErrorCode DdeClientImp::Exec(const AnsiStr& command, unsigned timeout) {
  if (!conv_) return status_ = DdeNoConversation;
  const WideStr wide(command);
  Trace("DdeClientImp::Exec: wide character command %s", command.GetStr());
  HDDEDATA result = DdeClientTransaction(reinterpret_cast<LPBYTE>(const_cast<char16_t*>(wide.GetStr())),
                                         2 * wide.GetLen() + 2, conv_, nullptr, CF_UNICODETEXT, XTYP_EXECUTE, timeout,
                                         nullptr);
  // A null result without a DDEML error still counts as DdeFailure; a refusal by the server
  // becomes DdeExecNotProcessed.
  return status_ = InitStatus(result ? DdeSuccess : DdeFailure, DdeExecNotProcessed);
}

// Requests the item as UTF-16 text and converts it. Only a returned data handle changes value; the
// status comes from DDEML's error and not from the text.
DdeErrorCode DdeClientImp::Peek(const AnsiStr& item, AnsiStr& value, unsigned timeout) {
  if (!conv_) return status_ = DdeNoConversation;
  Trace("DdeClientImp::Peek: %s", item.GetStr());
  // An empty item goes out as a null handle and not as a string handle for an empty text.
  HSZ hitem = item.GetLen() ? DdeCreateStringHandleW(instance_, Wide(item).GetStr(), CP_WINUNICODE) : nullptr;
  HDDEDATA data = DdeClientTransaction(nullptr, 0, conv_, hitem, CF_UNICODETEXT, XTYP_REQUEST, timeout, nullptr);
  // Taken right after the transaction, before the calls that unpack and free the data can touch
  // DDEML's error.
  status_ = InitStatus(DdeSuccess, DdeDataNotProcessed);
  if (data) {
    DWORD length = 0;
    const auto* bytes = DdeAccessData(data, &length);
    Trace("DdeClientImp::Peek: datalen = %lu", static_cast<unsigned long>(length));
    // The text ends at its terminating zero (or the data's end, when there is none).
    const auto* text = reinterpret_cast<const char16_t*>(bytes);
    // Counts whole UTF-16 units: 10 bytes allow at most 5, and an odd last byte is left out, so
    // the loop stays within the data.
    unsigned units = 0;
    while (units < length / 2 && text[units] != 0) ++units;
    const AnsiStr got(WideStr(text, units));
    Trace("DdeClientImp::Peek: dataptr = %s", got.GetStr());
    value = got;
    // text points into the data block, so it has to be converted before access ends and the handle
    // is freed.
    DdeUnaccessData(data);
    DdeFreeDataHandle(data);
  }
  if (hitem) DdeFreeStringHandle(instance_, hitem);
  return status_;
}

// Wraps the value, terminating zero included, in a DDEML data handle and sends that. The status
// tells a handle that could not be made (DdeFailure as fallback) from a poke the server refused
// (DdeDataNotProcessed).
DdeErrorCode DdeClientImp::Poke(const AnsiStr& item, const AnsiStr& value, unsigned timeout) {
  if (!conv_) return status_ = DdeNoConversation;
  Trace("DdeClientImp::Poke: %s = %s", item.GetStr(), value.GetStr());
  HSZ hitem = item.GetLen() ? DdeCreateStringHandleW(instance_, Wide(item).GetStr(), CP_WINUNICODE) : nullptr;
  const WideStr wide(value);
  HDDEDATA data = DdeCreateDataHandle(instance_, reinterpret_cast<LPBYTE>(const_cast<char16_t*>(wide.GetStr())),
                                      2 * wide.GetLen() + 2, 0, hitem, CF_UNICODETEXT, 0);
  if (!data) {
    status_ = InitStatus(DdeFailure, DdeFailure);
  } else {
    // A length of 0xFFFFFFFF tells DDEML that the first argument is a data handle and not a
    // buffer. The handle was made without HDATA_APPOWNED, so it passes to DDEML and is not freed
    // here.
    DdeClientTransaction(reinterpret_cast<LPBYTE>(data), 0xFFFFFFFFu, conv_, hitem, CF_UNICODETEXT, XTYP_POKE,
                         timeout, nullptr);
    status_ = InitStatus(DdeSuccess, DdeDataNotProcessed);
  }
  if (hitem) DdeFreeStringHandle(instance_, hitem);
  return status_;
}

// Starts or stops a loop on the item "*". XTYPF_NODATA makes it a notice-only link, so the
// callback learns that something changed but gets no text. Success stays DdeFailure when the
// item's string handle could not be made.
DdeErrorCode DdeClientImp::Advise(bool start) {
  if (!conv_) return status_ = DdeNoConversation;
  HSZ all = DdeCreateStringHandleW(instance_, u"*", CP_WINUNICODE);
  DdeErrorCode success = DdeFailure;
  if (all) {
    // The loop stops on the item it was started with.
    DdeClientTransaction(nullptr, 0, conv_, all, CF_UNICODETEXT,
                         start ? (XTYP_ADVSTART | XTYPF_NODATA) : (XTYP_ADVSTOP | XTYPF_NODATA), 10000, nullptr);
    success = DdeSuccess;
    DdeFreeStringHandle(instance_, all);
  }
  return status_ = InitStatus(success, DdeFailure);
}

namespace {

// Builds the object in a block from AllocParticle and returns null when there is none, so the
// DdeClient methods test imp_ first.
DdeClientImp* NewImp(DdeClient* owner, const AnsiStr& service, const AnsiStr& topic, const AnsiStr& server,
                     const AnsiStr& arguments, bool start, bool direct) {
  void* block = QivGuiBase::AllocParticle(sizeof(DdeClientImp));
  if (!block) return nullptr;
  return new (block) DdeClientImp(owner, service, topic, server, arguments, start, direct);
}

}  // namespace

DdeClient::DdeClient(const AnsiStr& service, const AnsiStr& topic, const AnsiStr& server, const AnsiStr& arguments,
                     bool start, bool direct)
    : imp_(NewImp(this, service, topic, server, arguments, start, direct)) {}
// With direct false, here and in the shorter forms below, a server that is already running is
// tried before one is started.
DdeClient::DdeClient(const AnsiStr& service, const AnsiStr& topic, const AnsiStr& server, const AnsiStr& arguments,
                     bool start)
    : imp_(NewImp(this, service, topic, server, arguments, start, false)) {}
DdeClient::DdeClient(const AnsiStr& service, const AnsiStr& topic, const AnsiStr& server, bool start)
    : imp_(NewImp(this, service, topic, server, topic, start, false)) {}
DdeClient::DdeClient(const AnsiStr& service, const AnsiStr& topic, bool start)
    : imp_(NewImp(this, service, topic, service, topic, start, false)) {}

// The counterpart of NewImp: the object was built by placement new, so its destructor is called by
// hand, and the block goes back with the size it was allocated with.
DdeClient::~DdeClient() {
  if (!imp_) return;
  imp_->~DdeClientImp();
  QivGuiBase::FreeParticle(sizeof(DdeClientImp), imp_);
}

// Does nothing by default, so a client that uses no advise loop need not override it.
void DdeClient::AdviseData() {}

DdeErrorCode DdeClient::Exec(const AnsiStr& command, unsigned timeout) {
  return imp_ ? imp_->Exec(command, timeout) : DdeFailure;
}
DdeErrorCode DdeClient::Peek(const AnsiStr& item, AnsiStr& value, unsigned timeout) {
  return imp_ ? imp_->Peek(item, value, timeout) : DdeFailure;
}
DdeErrorCode DdeClient::Poke(const AnsiStr& item, const AnsiStr& value, unsigned timeout) {
  return imp_ ? imp_->Poke(item, value, timeout) : DdeFailure;
}
DdeErrorCode DdeClient::StartAdvise() { return imp_ ? imp_->Advise(true) : DdeFailure; }
DdeErrorCode DdeClient::StopAdvise() { return imp_ ? imp_->Advise(false) : DdeFailure; }
DdeErrorCode DdeClient::GetStatus() const { return imp_ ? imp_->status_ : DdeFailure; }
// After a refused Poke the first call returns DdeDataNotProcessed and a following GetStatus
// returns DdeSuccess. Only the stored status is cleared; the conversation is untouched.
DdeErrorCode DdeClient::SetStatus() {
  if (!imp_) return DdeFailure;
  const DdeErrorCode status = imp_->status_;
  imp_->status_ = DdeSuccess;
  return status;
}
// The number changes when the callback reconnects, so it identifies a conversation and not the
// client.
unsigned long long DdeClient::GetConvID() const {
  return imp_ ? static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(imp_->conv_)) : 0;
}

}  // namespace QivGuiGui
