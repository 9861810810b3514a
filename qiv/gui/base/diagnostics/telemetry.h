// Telemetry: the maker's application-telemetry runtime, bound when it is installed.
//
// The runtime is the library "kestrovan64.dll" (on this system the file libkestrovan64.so). It is
// loaded on the first telemetry call through LoadLibraryW, which looks in the program's own
// directory and then on the system's library path, never in the current directory. Each of its "APM"
// entries is looked up through the load handle on its own first use (the monitoring library of the
// suite exports entries of the same names, so nothing is ever bound by name across the process).
// Without the runtime, or with a runtime too old to have an entry, that entry does nothing and gives
// 0 (false, null); the runtime is never reported missing except by CallAPMIsCompatible. The load is
// tried once per process, and an entry once bound stays bound.
//
// The meaning of levels, flags, value type codes and parameter descriptions is the runtime's.
#pragma once

#include <cstdint>

#include "qiv/gui/base/export.h"

namespace QivGuiBase {
class AnsiStr;
}

// Handles of the runtime's own objects.
typedef void* APMParamList;
typedef void* APMContextHandle;
// A context as the runtime hands it out.
struct APMContext {
  unsigned char bytes[16];
};

// The runtime's entries, each forwarded unchanged. Listed with what they give without the runtime.
QIVGUI_API int CallAPMConnect();                                                            // 0
QIVGUI_API int CallAPMDisconnect();                                                         // 0
// The first registration that gets an application id also records the telemetry SDK's version with
// the application ("apm:kvnlibVersion", "22.0.33").
QIVGUI_API unsigned CallAPMRegisterApplication(const char* name, const char* version);      // 0
QIVGUI_API int CallAPMRegisterApplicationProperty(unsigned application, const char* name,
                                                  const char* value);                       // 0
QIVGUI_API int CallAPMRegisterApplicationValue(unsigned application, const char* name, const char* description,
                                               const char* value);                          // 0
QIVGUI_API int CallAPMUnregisterApplication(unsigned application);                          // 0
QIVGUI_API unsigned CallAPMRegisterModule(const char* name);                                // 0
QIVGUI_API int CallAPMUnregisterModule(unsigned module);                                    // 0
QIVGUI_API int CallAPMRegisterFilterValue(unsigned module, const char* name, const char* value);  // 0
// The parameters may be null.
QIVGUI_API int CallAPMModuleRegisterEvent(unsigned module, unsigned event, const char* name,
                                          const char* parameters);                          // 0
QIVGUI_API unsigned CallAPMRegisterCounter(unsigned module, const char* name, const char* description);  // 0
QIVGUI_API int CallAPMUpdateCounterAttributes(unsigned counter, const char* attributes);    // 0
QIVGUI_API int CallAPMUnregisterCounter(unsigned counter);                                  // 0
QIVGUI_API unsigned CallAPMGetCurrentApplication();                                         // 0
QIVGUI_API APMContextHandle CallAPMCreateContext();                                         // null
QIVGUI_API int CallAPMAttachContext(APMContextHandle context);                              // 0
QIVGUI_API int CallAPMReleaseContext(APMContextHandle context);                             // 0
QIVGUI_API int CallAPMGetContext(APMContext* context);                       // 0, *context cleared
QIVGUI_API uint64_t CallAPMGetSyncMark();                                                   // 0
QIVGUI_API int CallAPMSetSyncMark(uint64_t mark);                                           // 0
// Callers ask with level 60 and send their events only when it is true.
QIVGUI_API bool CallAPMHasActiveContext(int level);                                         // false
QIVGUI_API int CallAPMReport(unsigned module, int level, const char* text);                 // 0
QIVGUI_API int CallAPMReportValue(unsigned module, int level, const char* name, int64_t value);  // 0
QIVGUI_API int CallAPMReportContent(unsigned module, int level, const void* data, unsigned size);  // 0
QIVGUI_API int CallAPMReportFileHandle(unsigned module, int level, void* file);             // 0
QIVGUI_API bool CallAPMIsConnected();                                                       // false
QIVGUI_API int CallAPMEvent(unsigned module, unsigned event, int level, int flags);         // 0
QIVGUI_API int CallAPMEventStr(unsigned module, unsigned event, int level, int flags, const char* text);  // 0
// count values: types holds one type code per value (2: a 64-bit integer), values one 64-bit slot
// per value, size the byte size of values.
QIVGUI_API int CallAPMEventArgs(unsigned module, unsigned event, int level, int flags, unsigned count,
                                const int* types, const int64_t* values, unsigned size);    // 0
QIVGUI_API APMParamList CallAPMParamInit();                                                 // null
QIVGUI_API int CallAPMParamAdd32(APMParamList list, int32_t value);                         // 0
QIVGUI_API int CallAPMParamAdd64(APMParamList list, int64_t value);                         // 0
QIVGUI_API int CallAPMParamAddString(APMParamList list, const char* text);                  // 0
QIVGUI_API int CallAPMParamFree(APMParamList list);                                         // 0
QIVGUI_API int CallAPMEventParam(unsigned module, unsigned event, int level, int flags, APMParamList list);  // 0
QIVGUI_API int CallAPMAttachThread(uint64_t thread);                                        // 0
QIVGUI_API int CallAPMDetachThread(uint64_t* thread);                        // 0, *thread cleared
QIVGUI_API bool CallAPMGetApplicationLogLevel(unsigned application, int* level);            // false
// Whether the runtime can be used; when it cannot, the buffer (size counts the terminator and is at
// least 1) gets "The library could not be loaded or is too old.", cut to fit.
QIVGUI_API int CallAPMIsCompatible(unsigned size, char* buffer);                            // 0

// One event of a module's table. A null parameter description means none.
struct TelemetryEventDef {
  unsigned id;
  const char* name;
  const char* parameters;
};

// A module registered with the runtime. It counts as registered from its creation until its
// unregistration at process end, also without the runtime (its id is then 0).
class QIVGUI_API TelemetryModule {
 public:
  // A module that is not registered: every event call on it does nothing.
  TelemetryModule() : registered_(false), id_(0) {}
  // Registers the module name, then each event of the table.
  TelemetryModule(const char* name, const TelemetryEventDef* events, unsigned count);
  TelemetryModule(const TelemetryModule&) = delete;
  TelemetryModule& operator=(const TelemetryModule&) = delete;

  bool IsRegistered() const { return registered_; }
  unsigned GetId() const { return id_; }
  // Clears the registered flag, unregisters the module from the runtime and sets the id to 0.
  void Unregister();

  // Fire the event with the texts as string parameters, in order; nothing when not registered.
  void EventStrings(unsigned event, int level, int flags, const char* first, const char* second) const;
  void EventStrings(unsigned event, int level, int flags, const QivGuiBase::AnsiStr& first,
                    const QivGuiBase::AnsiStr& second, const QivGuiBase::AnsiStr& third) const;

 private:
  bool registered_;
  unsigned id_;
};

// The modules of the base library, each created on first use and unregistered at process end in the
// reverse order of creation.
QIVGUI_API TelemetryModule& GetQIVGUITelemetryModule();               // "Quendrix Base Library"
QIVGUI_API TelemetryModule& GetOSTelemetryModule();                   // "Operating System"
QIVGUI_API TelemetryModule& GetQIVServerSystemCallTelemetryModule();  // "System Call"
QIVGUI_API TelemetryModule& GetQIVDBTelemetryModule();                // "Database Library"
QIVGUI_API TelemetryModule& GetQIVDCExecutionTelemetryModule();       // "Network Execution"
QIVGUI_API TelemetryModule& GetQIVDCRequestTelemetryModule();         // "Network Request"
QIVGUI_API TelemetryModule& GetHTTPRequestTelemetryModule();          // "HTTP Request"
QIVGUI_API TelemetryModule& GetHTTPTelemetryModule();                 // "HttpRequest"

// The diagnostics interface: events of the server calls and system calls. Each does nothing while
// its module is not registered.
extern "C" {
QIVGUI_API void DI_BackendRpcExecutionRequest(unsigned event);
QIVGUI_API void DI_BackendRpcExecutionEnd();
QIVGUI_API void DI_BackendRpcError(const char* text);
QIVGUI_API void DI_MicrokernelRpcCallStart(unsigned event);
QIVGUI_API void DI_MicrokernelRpcCallEnd();
QIVGUI_API void DI_MicrokernelRpcCallBeginReceive();
QIVGUI_API void DI_MicrokernelRpcConnect(int netdes, int openphys, bool flag);
QIVGUI_API void DI_MicrokernelRpcCallStatistics(unsigned secs, unsigned sentbytes, unsigned recvbytes);
QIVGUI_API void DI_SystemCallStart(unsigned event);
QIVGUI_API void DI_SystemCallExStart(unsigned event, const char* text);
QIVGUI_API void DI_SystemCallEnd();
}

enum TelemetryApplicationType : int {
  TelemetryApplicationFirst = 1,
  TelemetryApplicationSecond = 2,
};

// The telemetry applications of the process, one record per type (1 and 2; any other type has none,
// and every operation on it does nothing or gives false). Classes derived from it read the record and
// manage the callbacks; the application class of the monitoring library (its friend) sets the record
// and runs the callbacks. The callback lists are not locked: add and remove callbacks before other
// threads use them.
class TelemetryApplication;

class QIVGUI_API TelemetryApplicationBase {
 public:
  typedef void (*Callback)();

 protected:
  // True and the id when the record is valid.
  static bool Get(TelemetryApplicationType type, unsigned& id);
  static bool IsValid(TelemetryApplicationType type);
  // Register callbacks run in the order they were added, unregister callbacks the last added first.
  static void AddRegisterCallback(TelemetryApplicationType type, Callback callback);
  static void AddUnregisterCallback(TelemetryApplicationType type, Callback callback);
  // Remove every entry of that callback.
  static void RemoveRegisterCallback(TelemetryApplicationType type, Callback callback);
  static void RemoveUnregisterCallback(TelemetryApplicationType type, Callback callback);

 private:
  friend class TelemetryApplication;
  static void Set(TelemetryApplicationType type, unsigned id);
  static void Reset(TelemetryApplicationType type);
  static void CallRegisterCallback(TelemetryApplicationType type);
  static void CallUnregisterCallback(TelemetryApplicationType type);
};
