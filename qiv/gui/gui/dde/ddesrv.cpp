// The DDE server: the four server slots and their callbacks, the topic list, the answers to each
// transaction and the lock that holds transactions back.
#include "qiv/gui/gui/dde/ddesrv.h"

#include <cstring>
#include <new>
#include <vector>

#include "plat/process.h"
#include "plat/sync.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/system/system.h"
#include "qiv/gui/gui/dde/ddecli.h"
#include "qiv/gui/gui/dde/ddetrace_internal.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::ID;

namespace QivGuiGui {

using DdeInternal::Trace;

namespace {

constexpr unsigned kSlots = 4;
constexpr unsigned kMaxPairs = 127;

struct Topic {
  ID id = 0;
  HSZ name = nullptr;
  int adviseLinks = 0;
  std::vector<HCONV> conversations;  // newest first
  Topic* next = nullptr;
};

CRITICAL_SECTION* TableLock() {
  static CRITICAL_SECTION* section = [] {
    auto* s = new CRITICAL_SECTION;
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    InitializeCriticalSectionAndSpinCount(s, info.dwNumberOfProcessors > 1 ? 4000 : 0);
    return s;
  }();
  return section;
}

class TableHold {
 public:
  TableHold() { EnterCriticalSection(TableLock()); }
  ~TableHold() { LeaveCriticalSection(TableLock()); }
  TableHold(const TableHold&) = delete;
  TableHold& operator=(const TableHold&) = delete;
};

DdeServerImp* g_slots[kSlots] = {};

}  // namespace

class DdeServerImp {
 public:
  DdeServerImp(DdeServer* owner, const AnsiStr& service);
  ~DdeServerImp();

  static HDDEDATA Dispatch(unsigned index, UINT type, UINT format, HCONV conv, HSZ hsz1, HSZ hsz2, HDDEDATA data,
                           ULONG_PTR data1);
  HDDEDATA Call(UINT type, UINT format, HCONV conv, HSZ hsz1, HSZ hsz2, HDDEDATA data, ULONG_PTR data1);
  bool AddTopic(ID id, const AnsiStr& name, bool advise);
  bool DeleteTopic(ID id, bool quiet);
  bool AdviseTopic(ID id);
  Topic* FindById(ID id) const;
  static bool ContextMatches(const CONVCONTEXT* context);

  DdeServer* owner_;
  int locks_ = 0;
  DWORD instance_ = 0;
  HSZ service_ = nullptr;
  Topic* topics_ = nullptr;
  CONVCONTEXT context_{};
  unsigned slot_ = kSlots;
};

namespace {

template <unsigned I>
HDDEDATA CALLBACK SlotCallback(UINT type, UINT format, HCONV conv, HSZ hsz1, HSZ hsz2, HDDEDATA data, ULONG_PTR data1,
                               ULONG_PTR) {
  return DdeServerImp::Dispatch(I, type, format, conv, hsz1, hsz2, data, data1);
}

const PFNCALLBACK kCallbacks[kSlots] = {SlotCallback<0>, SlotCallback<1>, SlotCallback<2>, SlotCallback<3>};

}  // namespace

DdeServerImp::DdeServerImp(DdeServer* owner, const AnsiStr& service) : owner_(owner) {
  context_.cb = sizeof context_;
  context_.iCodePage = CP_WINANSI;
  TableHold hold;
  for (unsigned i = 0; i < kSlots; ++i)
    if (!g_slots[i]) {
      g_slots[i] = this;
      slot_ = i;
      break;
    }
  if (slot_ == kSlots) Trace("DdeServerImp::ctor: DdeServer limit reached");
  if (!QivGuiBase::System::IsVisible()) {
    Trace("DdeServerImp::ctor: No visible process");
    return;
  }
  if (!QivGuiBase::System::IsInteractive()) {
    Trace("DdeServerImp::ctor: No interactive process");
    return;
  }
  if (slot_ == kSlots) {
    Trace("DdeServerImp::ctor: Callback %u not found", slot_);
    return;
  }
  DWORD instance = 0;
  if (TraceDdeError("DdeServerImp::ctor",
                    DdeInitializeA(&instance, kCallbacks[slot_],
                                   APPCMD_FILTERINITS | CBF_SKIP_REGISTRATIONS | CBF_SKIP_UNREGISTRATIONS, 0)) !=
      DMLERR_NO_ERROR)
    return;
  instance_ = instance;
  AddTopic(0, "System", false);
  service_ = DdeCreateStringHandleA(instance_, service.GetStr(), CP_WINANSI);
  if (!DdeNameService(instance_, service_, nullptr, DNS_REGISTER))
    TraceDdeError("DdeServerImp::ctor", DdeGetLastError(instance_));
}

DdeServerImp::~DdeServerImp() {
  if (instance_) {
    DdeNameService(instance_, nullptr, nullptr, DNS_UNREGISTER);
    while (topics_) DeleteTopic(topics_->id, true);
    if (service_) DdeFreeStringHandle(instance_, service_);
    DdeUninitialize(instance_);
    instance_ = 0;
  }
  TableHold hold;
  bool found = false;
  for (DdeServerImp*& slot : g_slots)
    if (slot == this) {
      slot = nullptr;
      found = true;
    }
  if (!found) Trace("DdeServerImp::dtor: DdeServer no found");
}

Topic* DdeServerImp::FindById(ID id) const {
  for (Topic* t = topics_; t; t = t->next)
    if (t->id == id) return t;
  return nullptr;
}

bool DdeServerImp::AddTopic(ID id, const AnsiStr& name, bool advise) {
  if (name.GetLen() == 0) {
    Trace("DdeServerImp::AddTopic: No topic name");
    return false;
  }
  if (FindById(id)) {
    Trace("DdeServerImp::AddTopic: Topic %u already used", id);
    return false;
  }
  auto* topic = new (std::nothrow) Topic;
  if (!topic) return false;
  topic->id = id;
  topic->name = DdeCreateStringHandleA(instance_, name.GetStr(), CP_WINANSI);
  topic->next = topics_;
  topics_ = topic;
  if (advise) AdviseTopic(0);
  return true;
}

bool DdeServerImp::DeleteTopic(ID id, bool quiet) {
  Topic** at = &topics_;
  while (*at && (*at)->id != id) at = &(*at)->next;
  if (!*at) {
    Trace("DdeServerImp::DeleteTopic: Topic %u not found", id);
    return false;
  }
  Topic* topic = *at;
  *at = topic->next;
  for (HCONV conv : topic->conversations) DdeDisconnect(conv);
  if (topic->name) DdeFreeStringHandle(instance_, topic->name);
  delete topic;
  if (!quiet) AdviseTopic(0);
  return true;
}

bool DdeServerImp::AdviseTopic(ID id) {
  Topic* topic = FindById(id);
  if (!topic) {
    Trace("DdeServerImp::AdviseTopic: Topic %u not found", id);
    return false;
  }
  if (topic->name && topic->adviseLinks != 0) return DdePostAdvise(instance_, topic->name, nullptr) != FALSE;
  return false;
}

bool DdeServerImp::ContextMatches(const CONVCONTEXT* context) {
  // Without a context the server's own code page (1004) and security (0) apply, which always match.
  if (!context) return true;
  return context->iCodePage == CP_WINANSI && context->dwSecurity == 0 && context->wFlags == 0;
}

HDDEDATA DdeServerImp::Dispatch(unsigned index, UINT type, UINT format, HCONV conv, HSZ hsz1, HSZ hsz2,
                                HDDEDATA data, ULONG_PTR data1) {
  TraceDdeTransaction("DdeServerCallback", type);
  if (index >= kSlots) {
    Trace("DdeServerCallback: Invalid index");
    return nullptr;
  }
  DdeServerImp* server;
  {
    TableHold hold;
    server = g_slots[index];
  }
  if (!server) {
    Trace("DdeServerCallback: Invalid server");
    return nullptr;
  }
  return server->Call(type, format, conv, hsz1, hsz2, data, data1);
}

HDDEDATA DdeServerImp::Call(UINT type, UINT format, HCONV conv, HSZ hsz1, HSZ hsz2, HDDEDATA data, ULONG_PTR data1) {
  const auto* context = reinterpret_cast<const CONVCONTEXT*>(data1);
  switch (type) {
    case XTYP_ERROR:
    case XTYP_REGISTER:
    case XTYP_UNREGISTER:
    case XTYP_MONITOR:
      return nullptr;
    case XTYP_WILDCONNECT: {
      if (!ContextMatches(context) || (hsz2 && DdeCmpStringHandles(hsz2, service_) != 0)) return nullptr;
      std::vector<HSZPAIR> pairs;
      for (Topic* t = topics_; t; t = t->next) {
        if (hsz1 && DdeCmpStringHandles(t->name, hsz1) != 0) continue;
        if (pairs.size() == kMaxPairs) {
          Trace("DdeServerImp::DdeServerCall: Topic table overflow");
          break;
        }
        pairs.push_back({service_, t->name});
      }
      pairs.push_back({nullptr, nullptr});
      return DdeCreateDataHandle(instance_, reinterpret_cast<LPBYTE>(pairs.data()),
                                 static_cast<DWORD>(pairs.size() * sizeof(HSZPAIR)), 0, nullptr, format, 0);
    }
    default:
      break;
  }
  HSZ name = hsz1;
  if (type == XTYP_DISCONNECT) {
    CONVINFO info{};
    info.cb = sizeof info;
    name = DdeQueryConvInfo(conv, QID_SYNC, &info) ? info.hszTopic : nullptr;
  }
  Topic* topic = topics_;
  if (name)
    for (topic = topics_; topic && DdeCmpStringHandles(topic->name, name) != 0; topic = topic->next) {
    }
  if (!topic) {
    Trace("DdeServerImp::DdeServerCall: Topic not found");
    return nullptr;
  }
  const ID id = topic->id;
  switch (type) {
    case XTYP_CONNECT:
      return ContextMatches(context) ? reinterpret_cast<HDDEDATA>(1) : nullptr;
    case XTYP_CONNECT_CONFIRM: {
      if (owner_->ConnectConfirm(conv, id) > 1) return nullptr;
      if (Topic* t = FindById(id)) t->conversations.insert(t->conversations.begin(), conv);
      return reinterpret_cast<HDDEDATA>(1);
    }
    case XTYP_DISCONNECT: {
      for (size_t i = 0; i < topic->conversations.size(); ++i)
        if (topic->conversations[i] == conv) {
          topic->conversations.erase(topic->conversations.begin() + static_cast<long>(i));
          break;
        }
      return owner_->Disconnect(conv, id) > 1 ? nullptr : reinterpret_cast<HDDEDATA>(1);
    }
    case XTYP_EXECUTE: {
      std::vector<char> bytes(DdeGetData(data, nullptr, 0, 0));
      if (!bytes.empty()) DdeGetData(data, reinterpret_cast<LPBYTE>(bytes.data()), static_cast<DWORD>(bytes.size()), 0);
      // The command ends at its terminating zero, which the data holds.
      AnsiStr command(bytes.data(), static_cast<unsigned>(strnlen(bytes.data(), bytes.size())));
      if (id == 0) {
        Trace("DdeServerImp::DdeServerCall: Could not execute system topic");
        return reinterpret_cast<HDDEDATA>(static_cast<uintptr_t>(DDE_FNOTPROCESSED));
      }
      const unsigned code = owner_->Execute(conv, id, command);
      return reinterpret_cast<HDDEDATA>(static_cast<uintptr_t>(code == 0 ? DDE_FACK : DDE_FNOTPROCESSED));
    }
    default:
      Trace("DdeServerImp::DdeServerCall: Format %u not supported", format);
      return nullptr;
  }
}

DdeServer::DdeServer(const AnsiStr& service) : imp_(nullptr) {
  void* block = QivGuiBase::AllocParticle(sizeof(DdeServerImp));
  if (block) imp_ = new (block) DdeServerImp(this, service);
}

DdeServer::~DdeServer() {
  if (!imp_) return;
  imp_->~DdeServerImp();
  QivGuiBase::FreeParticle(sizeof(DdeServerImp), imp_);
}

bool DdeServer::AddTopic(const ID& id, const AnsiStr& name) { return imp_ && imp_->AddTopic(id, name, true); }
bool DdeServer::DeleteTopic(const ID& id) { return imp_ && imp_->DeleteTopic(id, false); }
bool DdeServer::AdviseTopic(const ID& id) { return imp_ && imp_->AdviseTopic(id); }

ID DdeServer::FindTopic(const AnsiStr& name) const {
  if (!imp_) return 0;
  HSZ wanted = DdeCreateStringHandleA(imp_->instance_, name.GetStr(), CP_WINANSI);
  if (!wanted) return 0;
  ID found = 0;
  bool any = false;
  for (Topic* t = imp_->topics_; t; t = t->next)
    if (DdeCmpStringHandles(t->name, wanted) == 0) {
      found = t->id;
      any = true;
      break;
    }
  DdeFreeStringHandle(imp_->instance_, wanted);
  if (!any) Trace("DdeServerImp::FindTopic: Topic %s not found", name.GetStr());
  return found;
}

ID DdeServer::GetNextID() const {
  ID largest = 0;
  if (imp_)
    for (Topic* t = imp_->topics_; t; t = t->next)
      if (t->id > largest) largest = t->id;
  return largest + 1;
}

void DdeServer::Lock() {
  if (!imp_) return;
  if (imp_->locks_++ == 0) DdeEnableCallback(imp_->instance_, nullptr, EC_DISABLE);
}

void DdeServer::Unlock() {
  if (!imp_) return;
  if (--imp_->locks_ == 0) DdeEnableCallback(imp_->instance_, nullptr, EC_ENABLEALL);
}

bool DdeServer::IsLocked() const { return imp_ && imp_->locks_ > 0; }

unsigned DdeServer::ConnectConfirm(HCONV, const ID&) { return 1; }
unsigned DdeServer::Reserved1(HCONV, const ID&) { return 1; }
unsigned DdeServer::Reserved2(HCONV, const ID&) { return 1; }
unsigned DdeServer::Execute(HCONV, const ID&, AnsiStr&) { return 1; }
unsigned DdeServer::Disconnect(HCONV, const ID&) { return 1; }

}  // namespace QivGuiGui
