// The process's monitoring agent: applications, modules, contexts and thread bindings, and the
// record rings that every monitoring call writes one short text record into.
#pragma once

#include "clients/monitoring/export.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "clients/monitoring/agent/apmclock.h"
#include "clients/monitoring/agent/apmjson.h"
#include "clients/monitoring/agent/apmlock.h"
#include "clients/monitoring/agent/apmring.h"

namespace Monitoring {

class ApmApplicationRecord;

// The persistence record of one application in a persistence handler's mapped file.
class ApmPersistRecord;

// A persistence handler: a pair of files per application, the definitions in one and the record
// ring mapped from the other, so that what was not sent survives the process. The slot order is part
// of the interface.
class MONITORING_API CAPMWebPersistHandler {
 public:
  CAPMWebPersistHandler(std::string directory, int32_t recordSize)
      : directory_(std::move(directory)), recordSize_(recordSize) {}
  virtual ~CAPMWebPersistHandler() = default;
  // A new record, and its mapped area only when both address and size are not zero; null when none
  // could be made.
  virtual ApmPersistRecord* CreateRecord(uint8_t** view, uint32_t* size) = 0;
  // Replaces the definitions file's content; false unless all of it was written.
  virtual bool WriteDescription(ApmPersistRecord* record, const char* bytes, uint32_t length) = 0;
  virtual void FlushRecord(ApmPersistRecord* record) = 0;
  // Closes and frees the record, deleting both files when asked.
  virtual void CloseRecord(ApmPersistRecord* record, bool deleteFiles) = 0;
  // The next upload document of data left behind by ended processes.
  virtual bool GetRecoveredData(char* buffer, uint32_t* length) = 0;
  virtual void ConfirmRecoveredData() = 0;
  virtual void CloseRecovery() = 0;

  const std::string& Directory() const { return directory_; }
  int32_t RecordSize() const { return recordSize_; }

 private:
  std::string directory_;  // ends in a backslash unless empty
  int32_t recordSize_;
};

struct ApmSession {
  int32_t id = 0;
  uint8_t level = 0;
  std::vector<std::string> filters;  // lower case
};

struct ApmFilterValue {
  std::string value;
  bool pending = false;
};

struct ApmApplicationValue {
  std::string key;
  std::string description;
  std::string value;
};

class MONITORING_API ApmApplicationRecord {
 public:
  ApmApplicationRecord(uint32_t id, uint64_t now, uint32_t threadId);
  ~ApmApplicationRecord();
  ApmApplicationRecord(const ApmApplicationRecord&) = delete;
  ApmApplicationRecord& operator=(const ApmApplicationRecord&) = delete;

  void BindPersistence(const std::shared_ptr<CAPMWebPersistHandler>& handler);
  void SetTexts(const char* t1, const char* t2, const char* t3, const char* t4, uint64_t now);
  void SetValue(const char* key, const char* description, const char* value, uint64_t now);
  // The ids of the matching sessions in list order; level raised to the highest of their levels.
  std::vector<int32_t> MatchSessions(const char* name, uint8_t& level) const;
  void AppendRecord(const std::string& record);

  uint32_t id;
  std::string instanceToken;
  std::string texts[4];
  bool changed = false;
  uint64_t changeTime;
  uint64_t lastPersistedHash = 0;
  std::map<std::string, ApmFilterValue> filterValues;
  std::map<std::string, ApmApplicationValue> values;
  std::vector<ApmSession> sessions;
  std::string guid;
  int32_t logLevel = 0;
  ApmRingHeader* ringHeader = nullptr;
  uint8_t* ringData = nullptr;
  uint32_t handedOut = 0;
  std::set<uint32_t> committedModules;
  std::set<uint32_t> pendingModules;
  uint64_t lastFullResend = 0;
  std::shared_ptr<CAPMWebPersistHandler> persistHandler;
  ApmPersistRecord* persistRecord = nullptr;

 private:
  ApmRingHeader heapHeader_{};
  std::unique_ptr<uint8_t[]> heapRing_;
};

struct ApmEventDefinition {
  std::string name;
  std::string description;
  bool changed = true;
};

struct ApmModuleRecord {
  std::string name;
  std::map<uint64_t, ApmEventDefinition> events;
  bool changed = true;
  uint64_t changeTime = 0;
};

struct ApmContextEntry {
  uint32_t application = 0;
  uint8_t level = 0;
};

constexpr uint32_t kApmHeapRingBytes = 10485760;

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
