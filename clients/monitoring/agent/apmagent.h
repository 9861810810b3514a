// The process's monitoring agent: applications, modules, contexts and thread bindings, and the
// record rings that every monitoring call writes one short text record into.
#pragma once

#include "clients/monitoring/export.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "clients/monitoring/agent/apmclock.h"
#include "clients/monitoring/agent/apmjson.h"
#include "clients/monitoring/agent/apmlock.h"
#include "clients/monitoring/agent/apmrecords.h"

namespace Monitoring {

struct ApmContextEntry {
  uint32_t application = 0;
  uint8_t level = 0;
};

class MONITORING_API ApmAgent {
 public:
  static ApmAgent& Instance();

  uint32_t RegisterApplication(const char* t1, const char* t2, const char* t3, const char* t4);
  uint32_t RegisterApplicationPersist(uint32_t persistence, const char* t1, const char* t2, const char* t3,
                                      const char* t4);
  uint32_t UnregisterApplication(uint32_t application);
  void SetApplicationValue(uint32_t application, const char* key, const char* description, const char* value);
  void SetFilterValue(uint32_t application, const char* key, const char* value);
  uint32_t RegisterModule(const char* name);
  uint32_t UnregisterModule(uint32_t module);
  void RegisterEvent(uint32_t module, uint64_t event, const char* name, const char* description);
  uint64_t CreateContext(uint64_t context, uint32_t application, const char* name);
  uint64_t AttachContext(uint64_t context, uint32_t application, const uint8_t* token);
  int ReleaseContext(uint64_t context);
  bool GetContextToken(uint64_t context, uint8_t* out);
  bool GetSyncMark(uint64_t context, uint8_t* out);
  void SetSyncMark(uint64_t context, const uint8_t* mark);
  bool HasActiveContext(uint64_t context, uint8_t level);
  int Event(uint64_t context, uint32_t module, uint64_t event, uint8_t level, uint8_t flags);
  int EventParam(uint64_t context, uint32_t module, uint64_t event, uint8_t level, uint8_t flags,
                 const std::string* list);
  int EventStr(uint64_t context, uint32_t module, uint64_t event, uint8_t level, uint8_t flags, const char* text);
  uint64_t Report(uint64_t context, uint32_t application, const char* text1, const char* key, const char* text3);
  uint64_t ReportValue(uint64_t context, uint32_t application, const char* key, const char* name,
                       const char* value);
  void BindThread(uint64_t context);
  uint64_t GetThreadContext();
  uint32_t UnbindThread();
  std::shared_ptr<CAPMWebPersistHandler> GetPersistHandler(uint32_t persistence);
  // Takes the lock itself; the caller holds it not.
  void ApplyConfiguration(ApmApplicationRecord& record, const char* text, size_t length);

  // Runs fn on the application's record under the lock (nothing when it is unknown); for the
  // persistence and upload code, which read rings and definitions.
  void WithApplication(uint32_t application, const std::function<void(ApmApplicationRecord&)>& fn);
  void WithModules(const std::function<void(std::map<uint32_t, ApmModuleRecord>&)>& fn);
  // The context's level, or -1 when it does not exist.
  int ContextLevel(uint64_t context);

  // Persistence and upload (each takes the lock).
  uint32_t AddPersistHandler(const std::shared_ptr<CAPMWebPersistHandler>& handler);
  // The handler taken out of the map (empty when the id is unknown).
  std::shared_ptr<CAPMWebPersistHandler> RemovePersistHandler(uint32_t persistence);
  // 1 with the application's next upload document in the buffer, else 0 with length unchanged.
  int GetData(uint32_t application, char* buffer, uint32_t* length);
  void SetData(uint32_t application, const char* text, uint32_t length);
  int HasData(uint32_t application);
  // Saves every application's snapshot and flushes its mapped records.
  void Flush();
  // The agent's clock, for renderers that run outside the lock.
  void ClockNow(uint64_t* now, uint64_t* frequency);

  ApmAgent();
  ~ApmAgent();

 private:
  enum RecordKind : uint16_t {
    kToken = 5,
    kAttach = 6,
    kEvent = 7,
    kCreate = 8,
    kRelease = 9,
    kGetSyncMark = 15,
    kSetSyncMark = 16,
    kReport = 18,
    kReportValue = 19,
  };

  void WriteRecordHeader(ApmJsonStream& stream, uint16_t kind, uint64_t context);
  uint32_t RegisterLocked(const std::shared_ptr<CAPMWebPersistHandler>& handler, const char* t1, const char* t2,
                          const char* t3, const char* t4);
  ApmApplicationRecord* FindApplication(uint32_t application);
  uint64_t NewContext(uint32_t application, uint8_t level);
  bool MakeMark(uint64_t context, uint8_t* out, bool syncMark);
  int EventLocked(uint64_t context, uint32_t module, uint64_t event, uint8_t level, uint8_t flags, int payload,
                  const std::string* list, const char* text);
  void ApplyConfigurationLocked(ApmApplicationRecord& record, const char* text, size_t length);
  void SaveDescriptionLocked(ApmApplicationRecord& record);

  ApmSpinLock lock_;
  ApmClock clock_;
  std::map<uint32_t, std::unique_ptr<ApmApplicationRecord>> applications_;
  std::map<uint32_t, ApmModuleRecord> modules_;
  uint32_t nextModule_ = 1;
  uint32_t nextApplication_ = 1;
  uint64_t nextContext_ = 1;
  uint64_t sequence_ = 0;
  std::map<uint32_t, uint64_t> threads_;
  std::map<uint64_t, ApmContextEntry> contexts_;
  // Persistence handlers by id; ids only grow.
  std::map<uint32_t, std::shared_ptr<CAPMWebPersistHandler>> persistHandlers_;
  uint32_t nextPersistence_ = 1;
};

}  // namespace Monitoring
