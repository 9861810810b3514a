// Binding the telemetry runtime, the base library's telemetry modules, the diagnostics interface and
// the telemetry application records.
#include "qiv/gui/base/diagnostics/telemetry.h"

#include <cxxabi.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "plat/error.h"
#include "plat/module.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/memory/array.h"
#include "qiv/gui/base/diagnostics/lockwait_internal.h"
#include "qiv/gui/base/diagnostics/osreport_internal.h"
#include "qiv/gui/base/system/startup.h"

// Identifies the program or shared library that this code is linked into. MakeModule passes its
// address to __cxa_atexit, so the unregistering handlers run when that library is unloaded, or
// else at process end.
extern "C" void* __dso_handle;

namespace {

// ---------------------------------------------------------------------------------------------------
// Binding

// The runtime's file. LoadLibraryW finds it as libkestrovan64.so beside the program or on the
// system's library path; a copy in the current directory is never taken.
const WCHAR kRuntimeName[] = u"kestrovan64.dll";

// One word for all binders: 0 free, -1 taken.
std::atomic<int> g_bindLock{0};
// Set after the first attempt whether or not it succeeded, so a missing runtime costs one search
// and is not looked for again.
bool g_loadTried = false;  // guarded by g_bindLock
// Stays null when the load fails. Once loaded, the library is kept, since bound slots hold
// addresses inside it.
HMODULE g_runtime = nullptr;

// One lock serves every entry because they share the load state above. It is not recursive: a
// thread that bound a second entry while holding it would wait for ever.
class BindLock {
 public:
  // The exchange returns the old value: 0 means this thread has just taken the lock, -1 that
  // another holds it, and writing -1 again then changes nothing. The acquire order makes the
  // previous holder's writes to g_loadTried and g_runtime visible here.
  BindLock() {
    // The pause is real time, never the layer's clock, which a test's manual clock holds still.
    while (g_bindLock.exchange(-1, std::memory_order_acquire) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The release order pairs with the acquire in the constructor and hands the load state to the
  // next holder.
  ~BindLock() { g_bindLock.store(0, std::memory_order_release); }
  BindLock(const BindLock&) = delete;
  BindLock& operator=(const BindLock&) = delete;
};

// Under the bind lock.
void (*Resolve(const char* name))() {
  // Loading waits for the first entry that is used, so a process that makes no telemetry call does
  // not load the runtime.
  if (!g_loadTried) {
    g_runtime = LoadLibraryW(kRuntimeName);
    g_loadTried = true;
  }
  if (g_runtime == nullptr) return nullptr;
  // GetProcAddress gives null for a name the library does not export, so a runtime that lacks one
  // entry still serves the others.
  return reinterpret_cast<void (*)()>(GetProcAddress(g_runtime, name));
}

// One runtime entry: a slot that is empty until the first call binds it, to the runtime's entry or,
// when there is none, to the entry's missing-entry behaviour.
template <typename Fn>
class Entry {
 public:
  // Being constexpr lets the constinit entries below be ready before any static's constructor
  // runs, so telemetry can be called from there. The name is kept as a pointer and must outlive
  // the entry, as a literal does.
  constexpr Entry(const char* name, Fn missing) : name_(name), missing_(missing) {}

  // A slot goes from null to its final value and does not change again, so the common path is one
  // atomic load without the lock.
  Fn Get() {
    Fn bound = slot_.load(std::memory_order_acquire);
    return bound != nullptr ? bound : Bind();
  }

 private:
  Fn Bind() {
    // Declared before the lock guard and so destroyed after it, which puts the waiting, the
    // loading and the lookup all inside its span. Swapping the two lines would leave the unlocking
    // outside.
    QivPlat::LastErrorKeeper keepLastError;
    BindLock hold;
    // Another thread may have bound the slot while this one waited for the lock, so it is read
    // again before any lookup.
    Fn bound = slot_.load(std::memory_order_acquire);
    if (bound == nullptr) {
      void (*found)() = Resolve(name_);
      // The missing-entry function is stored as well, so the slot is not null after this and a
      // failed lookup is not repeated.
      bound = found != nullptr ? reinterpret_cast<Fn>(found) : missing_;
      slot_.store(bound, std::memory_order_release);
    }
    return bound;
  }

  const char* name_;
  Fn missing_;
  std::atomic<Fn> slot_{nullptr};
};

// Missing-entry behaviours.
template <typename R, typename... A>
R Nothing(A...) {
  // The value-initialised result is 0 for numbers, false for bool and null for pointers. For
  // example, APMHasActiveContext then answers false, and BeginContextOsCall reports nothing.
  return R();
}

// Nothing would leave the output as it was. Zeroing it keeps a caller that ignores the result from
// reading leftover bytes.
int MissingGetContext(APMContext* context) {
  if (context != nullptr) memset(context, 0, sizeof(*context));
  return 0;
}

// Has its own function for the same reason as MissingGetContext: the caller's variable must get a
// defined value.
int MissingDetachThread(uint64_t* thread) {
  if (thread != nullptr) *thread = 0;
  return 0;
}

// Cuts the message to the buffer and ends it with a NUL. The message has 46 characters, so a
// buffer of 48 bytes takes it whole, while one of 10 gets the 9 characters "The libra" and the
// NUL. A null buffer or a size of 0 gets nothing.
int MissingIsCompatible(unsigned size, char* buffer) {
  static const char kMessage[] = "The library could not be loaded or is too old.";
  if (buffer == nullptr || size == 0) return 0;
  size_t length = sizeof(kMessage) - 1;
  if (length > 47) length = 47;
  // Size 0 has been turned away above; here it would make size - 1 wrap to the largest unsigned
  // value and lift the limit.
  if (length > size - 1) length = size - 1;
  memcpy(buffer, kMessage, length);
  buffer[length] = '\0';
  return 0;
}

// Defines the slot g_name, looks it up under the name itself and pairs it with a Nothing of the
// same signature. The parameter types come in parentheses so that their commas do not split the
// macro's arguments. For example (APMRegisterModule, unsigned, (const char*)) gives an
// Entry<unsigned(*)(const char*)> named g_APMRegisterModule whose fallback is Nothing<unsigned,
// const char*>.
#define QIV_APM_ENTRY(name, R, params) \
  constinit Entry<R(*) params> g_##name(#name, &Nothing<R, QIV_APM_UNPACK params>);
// Strips those parentheses again, because the template arguments of Nothing need a bare list of
// types.
#define QIV_APM_UNPACK(...) __VA_ARGS__

// Entries without parameters are written out, because an empty list would make the macro produce
// Nothing<int, >, which does not compile.
constinit Entry<int (*)()> g_APMConnect("APMConnect", &Nothing<int>);
constinit Entry<int (*)()> g_APMDisconnect("APMDisconnect", &Nothing<int>);
QIV_APM_ENTRY(APMRegisterApplication, unsigned, (const char*, const char*))
QIV_APM_ENTRY(APMRegisterApplicationProperty, int, (unsigned, const char*, const char*))
QIV_APM_ENTRY(APMRegisterApplicationValue, int, (unsigned, const char*, const char*, const char*))
QIV_APM_ENTRY(APMUnregisterApplication, int, (unsigned))
QIV_APM_ENTRY(APMRegisterModule, unsigned, (const char*))
QIV_APM_ENTRY(APMUnregisterModule, int, (unsigned))
QIV_APM_ENTRY(APMRegisterFilterValue, int, (unsigned, const char*, const char*))
QIV_APM_ENTRY(APMModuleRegisterEvent, int, (unsigned, unsigned, const char*, const char*))
QIV_APM_ENTRY(APMRegisterCounter, unsigned, (unsigned, const char*, const char*))
QIV_APM_ENTRY(APMUpdateCounterAttributes, int, (unsigned, const char*))
QIV_APM_ENTRY(APMUnregisterCounter, int, (unsigned))
constinit Entry<unsigned (*)()> g_APMGetCurrentApplication("APMGetCurrentApplication", &Nothing<unsigned>);
constinit Entry<APMContextHandle (*)()> g_APMCreateContext("APMCreateContext", &Nothing<APMContextHandle>);
QIV_APM_ENTRY(APMAttachContext, int, (APMContextHandle))
QIV_APM_ENTRY(APMReleaseContext, int, (APMContextHandle))
constinit Entry<int (*)(APMContext*)> g_APMGetContext("APMGetContext", &MissingGetContext);
constinit Entry<uint64_t (*)()> g_APMGetSyncMark("APMGetSyncMark", &Nothing<uint64_t>);
QIV_APM_ENTRY(APMSetSyncMark, int, (uint64_t))
QIV_APM_ENTRY(APMHasActiveContext, bool, (int))
QIV_APM_ENTRY(APMReport, int, (unsigned, int, const char*))
QIV_APM_ENTRY(APMReportValue, int, (unsigned, int, const char*, int64_t))
QIV_APM_ENTRY(APMReportContent, int, (unsigned, int, const void*, unsigned))
QIV_APM_ENTRY(APMReportFileHandle, int, (unsigned, int, void*))
constinit Entry<bool (*)()> g_APMIsConnected("APMIsConnected", &Nothing<bool>);
QIV_APM_ENTRY(APMEvent, int, (unsigned, unsigned, int, int))
QIV_APM_ENTRY(APMEventStr, int, (unsigned, unsigned, int, int, const char*))
QIV_APM_ENTRY(APMEventArgs, int, (unsigned, unsigned, int, int, unsigned, const int*, const int64_t*, unsigned))
constinit Entry<APMParamList (*)()> g_APMParamInit("APMParamInit", &Nothing<APMParamList>);
QIV_APM_ENTRY(APMParamAdd32, int, (APMParamList, int32_t))
QIV_APM_ENTRY(APMParamAdd64, int, (APMParamList, int64_t))
QIV_APM_ENTRY(APMParamAddString, int, (APMParamList, const char*))
QIV_APM_ENTRY(APMParamFree, int, (APMParamList))
QIV_APM_ENTRY(APMEventParam, int, (unsigned, unsigned, int, int, APMParamList))
QIV_APM_ENTRY(APMAttachThread, int, (uint64_t))
constinit Entry<int (*)(uint64_t*)> g_APMDetachThread("APMDetachThread", &MissingDetachThread);
QIV_APM_ENTRY(APMGetApplicationLogLevel, bool, (unsigned, int*))
constinit Entry<int (*)(unsigned, char*)> g_APMIsCompatible("APMIsCompatible", &MissingIsCompatible);

#undef QIV_APM_ENTRY
#undef QIV_APM_UNPACK

// Set once the first registration of an application has been answered.
std::atomic<bool> g_sdkVersionSent{false};

}  // namespace

// The wrappers from here on share one pattern: Get binds the entry on its first use, then the
// arguments are passed on unchanged. Without the runtime they return what the missing-entry
// function gives. Only CallAPMRegisterApplication adds a step of its own.
int CallAPMConnect() { return g_APMConnect.Get()(); }
int CallAPMDisconnect() { return g_APMDisconnect.Get()(); }

unsigned CallAPMRegisterApplication(const char* name, const char* version) {
  // An id of 0 does not touch the flag, because the test of the id comes first. If two calls get 0
  // and the third gets 7, the version goes out under 7, and later registrations send none. The
  // exchange lets just one of several racing threads send it.
  const unsigned id = g_APMRegisterApplication.Get()(name, version);
  // The first registration that the runtime answers with an id carries the SDK's version along.
  if (id != 0 && !g_sdkVersionSent.exchange(true))
    CallAPMRegisterApplicationValue(id, "apm:kvnlibVersion", "Kestrovan SDK Version", "22.0.33");
  return id;
}

int CallAPMRegisterApplicationProperty(unsigned application, const char* name, const char* value) {
  return g_APMRegisterApplicationProperty.Get()(application, name, value);
}
int CallAPMRegisterApplicationValue(unsigned application, const char* name, const char* description,
                                    const char* value) {
  return g_APMRegisterApplicationValue.Get()(application, name, description, value);
}
int CallAPMUnregisterApplication(unsigned application) { return g_APMUnregisterApplication.Get()(application); }
unsigned CallAPMRegisterModule(const char* name) { return g_APMRegisterModule.Get()(name); }
int CallAPMUnregisterModule(unsigned module) { return g_APMUnregisterModule.Get()(module); }
int CallAPMRegisterFilterValue(unsigned module, const char* name, const char* value) {
  return g_APMRegisterFilterValue.Get()(module, name, value);
}
int CallAPMModuleRegisterEvent(unsigned module, unsigned event, const char* name, const char* parameters) {
  return g_APMModuleRegisterEvent.Get()(module, event, name, parameters);
}
unsigned CallAPMRegisterCounter(unsigned module, const char* name, const char* description) {
  return g_APMRegisterCounter.Get()(module, name, description);
}
int CallAPMUpdateCounterAttributes(unsigned counter, const char* attributes) {
  return g_APMUpdateCounterAttributes.Get()(counter, attributes);
}
int CallAPMUnregisterCounter(unsigned counter) { return g_APMUnregisterCounter.Get()(counter); }
unsigned CallAPMGetCurrentApplication() { return g_APMGetCurrentApplication.Get()(); }
APMContextHandle CallAPMCreateContext() { return g_APMCreateContext.Get()(); }
int CallAPMAttachContext(APMContextHandle context) { return g_APMAttachContext.Get()(context); }
int CallAPMReleaseContext(APMContextHandle context) { return g_APMReleaseContext.Get()(context); }
int CallAPMGetContext(APMContext* context) { return g_APMGetContext.Get()(context); }
uint64_t CallAPMGetSyncMark() { return g_APMGetSyncMark.Get()(); }
int CallAPMSetSyncMark(uint64_t mark) { return g_APMSetSyncMark.Get()(mark); }
bool CallAPMHasActiveContext(int level) { return g_APMHasActiveContext.Get()(level); }
int CallAPMReport(unsigned module, int level, const char* text) { return g_APMReport.Get()(module, level, text); }
int CallAPMReportValue(unsigned module, int level, const char* name, int64_t value) {
  return g_APMReportValue.Get()(module, level, name, value);
}
int CallAPMReportContent(unsigned module, int level, const void* data, unsigned size) {
  return g_APMReportContent.Get()(module, level, data, size);
}
int CallAPMReportFileHandle(unsigned module, int level, void* file) {
  return g_APMReportFileHandle.Get()(module, level, file);
}
bool CallAPMIsConnected() { return g_APMIsConnected.Get()(); }
int CallAPMEvent(unsigned module, unsigned event, int level, int flags) {
  return g_APMEvent.Get()(module, event, level, flags);
}
int CallAPMEventStr(unsigned module, unsigned event, int level, int flags, const char* text) {
  return g_APMEventStr.Get()(module, event, level, flags, text);
}
int CallAPMEventArgs(unsigned module, unsigned event, int level, int flags, unsigned count, const int* types,
                     const int64_t* values, unsigned size) {
  return g_APMEventArgs.Get()(module, event, level, flags, count, types, values, size);
}
// Without the runtime the list is a value-initialised handle, and the add, send and free calls
// made with it end in Nothing too, so callers need not test it.
APMParamList CallAPMParamInit() { return g_APMParamInit.Get()(); }
int CallAPMParamAdd32(APMParamList list, int32_t value) { return g_APMParamAdd32.Get()(list, value); }
int CallAPMParamAdd64(APMParamList list, int64_t value) { return g_APMParamAdd64.Get()(list, value); }
int CallAPMParamAddString(APMParamList list, const char* text) { return g_APMParamAddString.Get()(list, text); }
int CallAPMParamFree(APMParamList list) { return g_APMParamFree.Get()(list); }
int CallAPMEventParam(unsigned module, unsigned event, int level, int flags, APMParamList list) {
  return g_APMEventParam.Get()(module, event, level, flags, list);
}
int CallAPMAttachThread(uint64_t thread) { return g_APMAttachThread.Get()(thread); }
int CallAPMDetachThread(uint64_t* thread) { return g_APMDetachThread.Get()(thread); }
// Without the runtime this returns false and does not write the level, unlike CallAPMGetContext,
// which clears its output. The level must be read only after a true result.
bool CallAPMGetApplicationLogLevel(unsigned application, int* level) {
  return g_APMGetApplicationLogLevel.Get()(application, level);
}
int CallAPMIsCompatible(unsigned size, char* buffer) { return g_APMIsCompatible.Get()(size, buffer); }

// ---------------------------------------------------------------------------------------------------
// Modules

TelemetryModule::TelemetryModule(const char* name, const TelemetryEventDef* events, unsigned count)
    : registered_(true), id_(CallAPMRegisterModule(name)) {
  // The events are announced after the module, since each one goes under its id. With count 0, as
  // for "Operating System", the loop does not run and a null table is not read.
  for (unsigned i = 0; i < count && registered_; ++i)
    CallAPMModuleRegisterEvent(id_, events[i].id, events[i].name, events[i].parameters);
}

void TelemetryModule::Unregister() {
  // The flag drops before the runtime is told, so that events checked from here on are turned away
  // while the id is being given up.
  registered_ = false;
  CallAPMUnregisterModule(id_);
  id_ = 0;
}

// Null texts become empty strings, so the list holds two entries and the second text keeps its
// position even when the first is absent.
void TelemetryModule::EventStrings(unsigned event, int level, int flags, const char* first,
                                   const char* second) const {
  if (!registered_) return;
  APMParamList list = CallAPMParamInit();
  CallAPMParamAddString(list, first != nullptr ? first : "");
  CallAPMParamAddString(list, second != nullptr ? second : "");
  CallAPMEventParam(id_, event, level, flags, list);
  // The list is made and freed in this method, and must stay alive until the event has been sent.
  CallAPMParamFree(list);
}

// Sends three texts under the same rules of order and ownership as the pointer version; an AnsiStr
// is an object, so there is no null to replace.
void TelemetryModule::EventStrings(unsigned event, int level, int flags, const QivGuiBase::AnsiStr& first,
                                   const QivGuiBase::AnsiStr& second, const QivGuiBase::AnsiStr& third) const {
  if (!registered_) return;
  APMParamList list = CallAPMParamInit();
  CallAPMParamAddString(list, first.GetStr());
  CallAPMParamAddString(list, second.GetStr());
  CallAPMParamAddString(list, third.GetStr());
  CallAPMEventParam(id_, event, level, flags, list);
  CallAPMParamFree(list);
}

namespace {

#include "qiv/gui/base/diagnostics/telemetry_tables.inc"

// Takes the array by reference so that the compiler supplies N. A plain pointer would not compile,
// which keeps the count passed to MakeModule in step with its table.
template <size_t N>
constexpr unsigned CountOf(const TelemetryEventDef (&)[N]) {
  return static_cast<unsigned>(N);
}

// Has the void(void*) form that __cxa_atexit calls. It unregisters the module but does not delete
// it, so references handed out earlier still point to an object.
void UnregisterAtExit(void* module) { static_cast<TelemetryModule*>(module)->Unregister(); }

// A module that lives for the rest of the process (threads may still fire events while statics go
// down); it is unregistered at process end, in the reverse order of creation. When it cannot be
// made, a module that is not registered stands in, so every event call does nothing.
TelemetryModule& MakeModule(const char* name, const TelemetryEventDef* events, unsigned count) {
  auto* module = new (std::nothrow) TelemetryModule(name, events, count);
  if (module == nullptr || abi::__cxa_atexit(&UnregisterAtExit, module, &__dso_handle) != 0) {
    // With no exit handler in place nothing would unregister this module later, so it is done at
    // once. A null module means the handler was not even tried.
    if (module != nullptr) module->Unregister();
    static TelemetryModule unregistered;
    return unregistered;
  }
  return *module;
}

}  // namespace

TelemetryModule& GetQIVGUITelemetryModule() {
  // The static reference is set up on the first call, and threads arriving meanwhile wait for it,
  // so the module is registered once. The other getters work the same way.
  static TelemetryModule& module = MakeModule("Quendrix Base Library", kTableA, CountOf(kTableA));
  return module;
}
TelemetryModule& GetOSTelemetryModule() {
  // No event table is given, so the events of ReportOsCall and its companions are sent under ids
  // that were not announced with names.
  static TelemetryModule& module = MakeModule("Operating System", nullptr, 0);
  return module;
}
TelemetryModule& GetQIVServerSystemCallTelemetryModule() {
  static TelemetryModule& module = MakeModule("System Call", kTableB, CountOf(kTableB));
  return module;
}
TelemetryModule& GetQIVDBTelemetryModule() {
  static TelemetryModule& module = MakeModule("Database Library", kTableC, CountOf(kTableC));
  return module;
}
TelemetryModule& GetQIVDCExecutionTelemetryModule() {
  static TelemetryModule& module = MakeModule("Network Execution", kTableD, CountOf(kTableD));
  return module;
}
TelemetryModule& GetQIVDCRequestTelemetryModule() {
  // Shares its table with the execution module, so the same event ids and names exist under both
  // modules and only the module id tells them apart.
  static TelemetryModule& module = MakeModule("Network Request", kTableD, CountOf(kTableD));
  return module;
}
TelemetryModule& GetHTTPRequestTelemetryModule() {
  static TelemetryModule& module = MakeModule("HTTP Request", kTableE, CountOf(kTableE));
  return module;
}
TelemetryModule& GetHTTPTelemetryModule() {
  static TelemetryModule& module = MakeModule("HttpRequest", nullptr, 0);
  return module;
}

// ---------------------------------------------------------------------------------------------------
// Diagnostics interface

extern "C" {

// The caller chooses the event id here, while DI_BackendRpcExecutionEnd sends the fixed id 20000.
// The flags 1 and 2 are the same pair that ReportOsCall uses for begin and end.
void DI_BackendRpcExecutionRequest(unsigned event) {
  const TelemetryModule& module = GetQIVDCExecutionTelemetryModule();
  if (module.IsRegistered()) CallAPMEvent(module.GetId(), event, 50, 1);
}

void DI_BackendRpcExecutionEnd() {
  const TelemetryModule& module = GetQIVDCExecutionTelemetryModule();
  if (module.IsRegistered()) CallAPMEvent(module.GetId(), 20000, 50, 2);
}

// The text is handed to the runtime as it comes; a null is not replaced here, in contrast to
// TelemetryModule::EventStrings.
void DI_BackendRpcError(const char* text) {
  const TelemetryModule& module = GetQIVDCExecutionTelemetryModule();
  if (module.IsRegistered()) CallAPMEventStr(module.GetId(), 20002, 60, 16, text);
}

// Start and end carry the flags 5 and 6 here, not 1 and 2 as in the execution pair above, and must
// be changed together.
void DI_MicrokernelRpcCallStart(unsigned event) {
  const TelemetryModule& module = GetQIVDCRequestTelemetryModule();
  if (module.IsRegistered()) CallAPMEvent(module.GetId(), event, 50, 5);
}

void DI_MicrokernelRpcCallEnd() {
  const TelemetryModule& module = GetQIVDCRequestTelemetryModule();
  if (module.IsRegistered()) CallAPMEvent(module.GetId(), 20000, 50, 6);
}

void DI_MicrokernelRpcCallBeginReceive() {
  const TelemetryModule& module = GetQIVDCRequestTelemetryModule();
  if (module.IsRegistered()) CallAPMEvent(module.GetId(), 20001, 60, 0);
}

// The bool does not travel as a value: it selects flags 1 or 0, and only the two integers go into
// the argument arrays.
void DI_MicrokernelRpcConnect(int netdes, int openphys, bool flag) {
  const TelemetryModule& module = GetQIVDCRequestTelemetryModule();
  if (!module.IsRegistered()) return;
  const int types[2] = {2, 2};
  const int64_t values[2] = {netdes, openphys};
  // The arrays run in parallel, one type for each value, and the last argument is the size of the
  // values in bytes: two of 8 bytes make 16.
  CallAPMEventArgs(module.GetId(), 20003, 70, flag ? 1 : 0, 2, types, values, sizeof(values));
}

void DI_MicrokernelRpcCallStatistics(unsigned secs, unsigned sentbytes, unsigned recvbytes) {
  const TelemetryModule& module = GetQIVDCRequestTelemetryModule();
  if (!module.IsRegistered()) return;
  const int types[3] = {2, 2, 2};
  // Widening from unsigned keeps large counts positive: 4294967295 stays 4294967295 in the 64-bit
  // slot.
  const int64_t values[3] = {secs, sentbytes, recvbytes};
  CallAPMEventArgs(module.GetId(), 20004, 60, 0, 3, types, values, sizeof(values));
}

void DI_SystemCallStart(unsigned event) {
  const TelemetryModule& module = GetQIVServerSystemCallTelemetryModule();
  if (module.IsRegistered()) CallAPMEvent(module.GetId(), event, 60, 5);
}

// Does the same as DI_SystemCallStart with a text added; DI_SystemCallEnd closes either one.
void DI_SystemCallExStart(unsigned event, const char* text) {
  const TelemetryModule& module = GetQIVServerSystemCallTelemetryModule();
  if (module.IsRegistered()) CallAPMEventStr(module.GetId(), event, 60, 5, text);
}

// The end is sent as event 0 whatever id the start had, so it does not itself say which call has
// ended.
void DI_SystemCallEnd() {
  const TelemetryModule& module = GetQIVServerSystemCallTelemetryModule();
  if (module.IsRegistered()) CallAPMEvent(module.GetId(), 0, 60, 6);
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------------
// Telemetry applications

namespace {

// The state of one application type. The callbacks are independent of valid: they can be added
// before an id is set, and they survive a Reset.
struct ApplicationRecord {
  bool valid = false;
  unsigned id = 0;
  QivGuiBase::Array<TelemetryApplicationBase::Callback> registerCallbacks;    // in the order added
  QivGuiBase::Array<TelemetryApplicationBase::Callback> unregisterCallbacks;  // in the order added
};

constinit QivGuiBase::LazyStatic<ApplicationRecord> g_applications[2];

ApplicationRecord* Record(TelemetryApplicationType type) {
  // Any other value gives null, which the callers treat as nothing to do. This test also keeps the
  // index below within the two records, which requires the two types to be 1 and 2.
  if (type != TelemetryApplicationFirst && type != TelemetryApplicationSecond) return nullptr;
  return g_applications[type - 1].Get();
}

void RemoveAll(QivGuiBase::Array<TelemetryApplicationBase::Callback>& list, TelemetryApplicationBase::Callback callback) {
  // Runs from the back so that a deletion shifts only elements already visited. Removing f from f,
  // g, f deletes index 2, keeps g at index 1, then deletes index 0 and leaves g. Counting i down
  // to 1 and using i - 1 avoids wrapping below 0.
  for (unsigned i = list.GetCount(); i > 0; --i)
    if (list[static_cast<int>(i - 1)] == callback) list.Delete(i - 1, 1);
}

}  // namespace

// On false the id is left as the caller had it, so the result must be tested before the id is
// used.
bool TelemetryApplicationBase::Get(TelemetryApplicationType type, unsigned& id) {
  ApplicationRecord* record = Record(type);
  if (record == nullptr || !record->valid) return false;
  id = record->id;
  return true;
}

bool TelemetryApplicationBase::IsValid(TelemetryApplicationType type) {
  ApplicationRecord* record = Record(type);
  return record != nullptr && record->valid;
}

// Only stores the id and does not run the callbacks; CallRegisterCallback is a separate step. A
// second Set replaces the first id.
void TelemetryApplicationBase::Set(TelemetryApplicationType type, unsigned id) {
  if (ApplicationRecord* record = Record(type)) {
    record->id = id;
    record->valid = true;
  }
}

void TelemetryApplicationBase::Reset(TelemetryApplicationType type) {
  // Only the flag is cleared. The old id stays in the record but Get no longer hands it out.
  if (ApplicationRecord* record = Record(type)) record->valid = false;
}

void TelemetryApplicationBase::AddRegisterCallback(TelemetryApplicationType type, Callback callback) {
  // There is no check for duplicates: a callback added twice runs twice, and one
  // RemoveRegisterCallback takes out both.
  if (ApplicationRecord* record = Record(type)) record->registerCallbacks.Append(callback);
}

void TelemetryApplicationBase::AddUnregisterCallback(TelemetryApplicationType type, Callback callback) {
  if (ApplicationRecord* record = Record(type)) record->unregisterCallbacks.Append(callback);
}

void TelemetryApplicationBase::RemoveRegisterCallback(TelemetryApplicationType type, Callback callback) {
  if (ApplicationRecord* record = Record(type)) RemoveAll(record->registerCallbacks, callback);
}

void TelemetryApplicationBase::RemoveUnregisterCallback(TelemetryApplicationType type, Callback callback) {
  if (ApplicationRecord* record = Record(type)) RemoveAll(record->unregisterCallbacks, callback);
}

void TelemetryApplicationBase::CallRegisterCallback(TelemetryApplicationType type) {
  ApplicationRecord* record = Record(type);
  if (record == nullptr) return;
  // The count is read anew on each round, so a callback that appends another one has it run in the
  // same pass.
  for (unsigned i = 0; i < record->registerCallbacks.GetCount(); ++i) {
    // Copied out before the call, so the call does not depend on the array element if the callback
    // changes the list.
    Callback callback = record->registerCallbacks[static_cast<int>(i)];
    if (callback != nullptr) callback();
  }
}

void TelemetryApplicationBase::CallUnregisterCallback(TelemetryApplicationType type) {
  ApplicationRecord* record = Record(type);
  if (record == nullptr) return;
  // Runs from the last added to the first, the reverse of registration, so that what was set up
  // last is taken down first: a, b, c run as c, b, a.
  for (unsigned i = record->unregisterCallbacks.GetCount(); i > 0; --i) {
    Callback callback = record->unregisterCallbacks[static_cast<int>(i - 1)];
    if (callback != nullptr) callback();
  }
}

namespace QivGuiBase {
namespace Internal {

void FireLockWaitTelemetry(const LockWaitEvent& event) {
  // One flag for each thread. If sending the event leads to another lock wait that is reported
  // here, the nested call returns at once instead of recursing, and that wait goes unreported.
  static thread_local bool firing = false;
  if (firing) return;
  firing = true;
  const TelemetryModule& module = GetQIVGUITelemetryModule();
  if (module.IsRegistered()) {
    // Flags of 1 send just the lock and the waiting site. Other flags also send the last holder's
    // site and how long it held the lock, as four parameters in fixed order.
    if (event.flags == 1) {
      module.EventStrings(event.id, static_cast<int>(event.level), 1, event.lockName, event.siteName);
    } else {
      APMParamList list = CallAPMParamInit();
      CallAPMParamAddString(list, event.lockName != nullptr ? event.lockName : "");
      CallAPMParamAddString(list, event.siteName != nullptr ? event.siteName : "");
      CallAPMParamAddString(list, event.lastHolderSite != nullptr ? event.lastHolderSite : "");
      // Added as a 64-bit number after the three strings; its position in the list is what
      // identifies it to the receiver.
      CallAPMParamAdd64(list, event.lastHoldMs);
      CallAPMEventParam(module.GetId(), event.id, static_cast<int>(event.level), static_cast<int>(event.flags), list);
      CallAPMParamFree(list);
    }
  }
  // No path may return between setting the flag and this line, or the thread would report no
  // further lock waits.
  firing = false;
}

}  // namespace Internal

void ReportOsCall(OsCallEvent event, bool begin, const AnsiStr& text) {
  const TelemetryModule& module = GetOSTelemetryModule();
  if (!module.IsRegistered()) return;
  // Begin and end share the event id and differ only in the flags, 1 and 2. OsCallScope sends both
  // with the same text.
  CallAPMEventStr(module.GetId(), event, 60, begin ? 1 : 2, text.GetStr());
}

void ReportOsCall(OsCallEvent event, bool begin, const AnsiStr& first, const AnsiStr& second) {
  const TelemetryModule& module = GetOSTelemetryModule();
  if (!module.IsRegistered()) return;
  // Two paths, as for a copy or a move, need a parameter list because CallAPMEventStr carries only
  // one text.
  APMParamList list = CallAPMParamInit();
  CallAPMParamAddString(list, first.GetStr());
  CallAPMParamAddString(list, second.GetStr());
  CallAPMEventParam(module.GetId(), event, 60, begin ? 1 : 2, list);
  CallAPMParamFree(list);
}

// The result must be kept and decides whether EndContextOsCall is called, as ContextOsCallScope
// does. False means that nothing was sent.
bool BeginContextOsCall(OsCallEvent event, const AnsiStr* pathAtBegin) {
  const TelemetryModule& module = GetOSTelemetryModule();
  if (!module.IsRegistered()) return false;
  // Saved before the runtime is asked and put back after the report, so these calls do not change
  // what the caller reads next.
  const DWORD error = GetLastError();
  bool begun = CallAPMHasActiveContext(60);
  if (begun) {
    if (pathAtBegin != nullptr) CallAPMEventStr(module.GetId(), event, 60, 1, pathAtBegin->GetStr());
    else CallAPMEvent(module.GetId(), event, 60, 1);
  }
  SetLastError(error);
  return begun;
}

// Does not ask again whether a context is active: the answer may have changed during the system
// call, and a begin without its end would result. It must therefore be called only after
// BeginContextOsCall returned true.
void EndContextOsCall(OsCallEvent event) {
  const TelemetryModule& module = GetOSTelemetryModule();
  if (!module.IsRegistered()) return;
  // This matters most here, because the end is reported after the system call and often before its
  // caller has looked at the error it left.
  const DWORD error = GetLastError();
  CallAPMEvent(module.GetId(), event, 60, 2);
  SetLastError(error);
}

}  // namespace QivGuiBase
