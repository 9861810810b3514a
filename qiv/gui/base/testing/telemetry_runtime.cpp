// A stand-in telemetry runtime for the tests: every entry appends one line with its arguments to a
// log that the tests read through KestrovanTestLog.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#define RUNTIME_API extern "C" __attribute__((visibility("default")))

namespace {

// Built in static storage and never destroyed, since the tests read the log from exit handlers too
// (and not on the heap, which would be a leak once the library is unloaded).
template <typename T, int Which>
T& Immortal() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* object = new (storage) T();
  return *object;
}

std::mutex& g_lock = Immortal<std::mutex, 0>();
std::string& g_log = Immortal<std::string, 1>();
unsigned g_nextModule = 1;

void Log(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_log += line;
  g_log += '\n';
}

std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string("(null)"); }
std::string Num(long long value) { return std::to_string(value); }

struct ParamList {
  std::string values;
};

}  // namespace

RUNTIME_API const char* KestrovanTestLog() {
  static std::string& copy = Immortal<std::string, 2>();
  std::lock_guard<std::mutex> hold(g_lock);
  copy = g_log;
  return copy.c_str();
}

RUNTIME_API void KestrovanTestReset() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_log.clear();
}

RUNTIME_API int APMConnect() { Log("APMConnect()"); return 1; }
RUNTIME_API int APMDisconnect() { Log("APMDisconnect()"); return 1; }
RUNTIME_API unsigned APMRegisterApplication(const char* name, const char* version) {
  const unsigned id = Text(name) == "none" ? 0 : 42;
  Log("APMRegisterApplication(" + Text(name) + "," + Text(version) + ")=" + Num(id));
  return id;
}
RUNTIME_API int APMRegisterApplicationProperty(unsigned app, const char* name, const char* value) {
  Log("APMRegisterApplicationProperty(" + Num(app) + "," + Text(name) + "," + Text(value) + ")");
  return 1;
}
RUNTIME_API int APMRegisterApplicationValue(unsigned app, const char* name, const char* description,
                                            const char* value) {
  Log("APMRegisterApplicationValue(" + Num(app) + "," + Text(name) + "," + Text(description) + "," + Text(value) + ")");
  return 1;
}
RUNTIME_API int APMUnregisterApplication(unsigned app) { Log("APMUnregisterApplication(" + Num(app) + ")"); return 1; }
RUNTIME_API unsigned APMRegisterModule(const char* name) {
  unsigned id;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    id = g_nextModule++;
  }
  Log("APMRegisterModule(" + Text(name) + ")=" + Num(id));
  return id;
}
RUNTIME_API int APMUnregisterModule(unsigned module) { Log("APMUnregisterModule(" + Num(module) + ")"); return 1; }
RUNTIME_API int APMRegisterFilterValue(unsigned module, const char* name, const char* value) {
  Log("APMRegisterFilterValue(" + Num(module) + "," + Text(name) + "," + Text(value) + ")");
  return 1;
}
RUNTIME_API int APMModuleRegisterEvent(unsigned module, unsigned event, const char* name, const char* parameters) {
  Log("APMModuleRegisterEvent(" + Num(module) + "," + Num(event) + "," + Text(name) + "," + Text(parameters) + ")");
  return 1;
}
RUNTIME_API unsigned APMRegisterCounter(unsigned module, const char* name, const char* description) {
  Log("APMRegisterCounter(" + Num(module) + "," + Text(name) + "," + Text(description) + ")");
  return 9;
}
RUNTIME_API int APMUpdateCounterAttributes(unsigned counter, const char* attributes) {
  Log("APMUpdateCounterAttributes(" + Num(counter) + "," + Text(attributes) + ")");
  return 1;
}
RUNTIME_API int APMUnregisterCounter(unsigned counter) { Log("APMUnregisterCounter(" + Num(counter) + ")"); return 1; }
RUNTIME_API unsigned APMGetCurrentApplication() { Log("APMGetCurrentApplication()"); return 42; }
RUNTIME_API void* APMCreateContext() {
  static int context;
  Log("APMCreateContext()");
  return &context;
}
RUNTIME_API int APMAttachContext(void*) { Log("APMAttachContext()"); return 1; }
RUNTIME_API int APMReleaseContext(void*) { Log("APMReleaseContext()"); return 1; }
RUNTIME_API int APMGetContext(unsigned char* context) {
  memset(context, 0xAB, 16);
  Log("APMGetContext()");
  return 1;
}
RUNTIME_API uint64_t APMGetSyncMark() { Log("APMGetSyncMark()"); return 77; }
RUNTIME_API int APMSetSyncMark(uint64_t mark) { Log("APMSetSyncMark(" + Num(static_cast<long long>(mark)) + ")"); return 1; }
// Level 60 is active from the start; a test may make one more level active.
static int g_extraActiveLevel = 60;
RUNTIME_API void KestrovanTestActivateLevel(int level) { g_extraActiveLevel = level; }
RUNTIME_API bool APMHasActiveContext(int level) {
  Log("APMHasActiveContext(" + Num(level) + ")");
  return level == 60 || level == g_extraActiveLevel;
}
RUNTIME_API int APMReport(unsigned module, int level, const char* text) {
  Log("APMReport(" + Num(module) + "," + Num(level) + "," + Text(text) + ")");
  return 1;
}
RUNTIME_API int APMReportValue(unsigned module, int level, const char* name, int64_t value) {
  Log("APMReportValue(" + Num(module) + "," + Num(level) + "," + Text(name) + "," + Num(value) + ")");
  return 1;
}
RUNTIME_API int APMReportContent(unsigned module, int level, const void*, unsigned size) {
  Log("APMReportContent(" + Num(module) + "," + Num(level) + "," + Num(size) + ")");
  return 1;
}
RUNTIME_API int APMReportFileHandle(unsigned module, int level, void*) {
  Log("APMReportFileHandle(" + Num(module) + "," + Num(level) + ")");
  return 1;
}
RUNTIME_API bool APMIsConnected() { Log("APMIsConnected()"); return true; }
RUNTIME_API int APMEvent(unsigned module, unsigned event, int level, int flags) {
  Log("APMEvent(" + Num(module) + "," + Num(event) + "," + Num(level) + "," + Num(flags) + ")");
  return 1;
}
RUNTIME_API int APMEventStr(unsigned module, unsigned event, int level, int flags, const char* text) {
  Log("APMEventStr(" + Num(module) + "," + Num(event) + "," + Num(level) + "," + Num(flags) + "," + Text(text) + ")");
  return 1;
}
#ifndef TELEMETRY_RUNTIME_WITHOUT_EVENT_ARGS
RUNTIME_API int APMEventArgs(unsigned module, unsigned event, int level, int flags, unsigned count, const int* types,
                             const int64_t* values, unsigned size) {
  std::string typeList, valueList;
  for (unsigned i = 0; i < count; ++i) {
    typeList.append(i > 0 ? "," : "").append(Num(types[i]));
    valueList.append(i > 0 ? "," : "").append(Num(values[i]));
  }
  Log("APMEventArgs(" + Num(module) + "," + Num(event) + "," + Num(level) + "," + Num(flags) + "," + Num(count) +
      ",[" + typeList + "],[" + valueList + "]," + Num(size) + ")");
  return 1;
}
#endif
RUNTIME_API void* APMParamInit() {
  Log("APMParamInit()");
  return new ParamList;
}
RUNTIME_API int APMParamAdd32(void* list, int32_t value) {
  static_cast<ParamList*>(list)->values.append("|").append(Num(value));
  return 1;
}
RUNTIME_API int APMParamAdd64(void* list, int64_t value) {
  static_cast<ParamList*>(list)->values.append("|").append(Num(value));
  return 1;
}
RUNTIME_API int APMParamAddString(void* list, const char* text) {
  static_cast<ParamList*>(list)->values.append("|").append(Text(text));
  return 1;
}
RUNTIME_API int APMParamFree(void* list) {
  Log("APMParamFree()");
  delete static_cast<ParamList*>(list);
  return 1;
}
RUNTIME_API int APMEventParam(unsigned module, unsigned event, int level, int flags, void* list) {
  Log("APMEventParam(" + Num(module) + "," + Num(event) + "," + Num(level) + "," + Num(flags) + "," +
      static_cast<ParamList*>(list)->values + ")");
  return 1;
}
RUNTIME_API int APMAttachThread(uint64_t thread) { Log("APMAttachThread(" + Num(static_cast<long long>(thread)) + ")"); return 1; }
RUNTIME_API int APMDetachThread(uint64_t* thread) {
  *thread = 7;
  Log("APMDetachThread()");
  return 1;
}
RUNTIME_API bool APMGetApplicationLogLevel(unsigned app, int* level) {
  *level = 3;
  Log("APMGetApplicationLogLevel(" + Num(app) + ")");
  return true;
}
RUNTIME_API int APMIsCompatible(unsigned size, char* buffer) {
  snprintf(buffer, size, "ok");
  Log("APMIsCompatible(" + Num(size) + ")");
  return 1;
}
