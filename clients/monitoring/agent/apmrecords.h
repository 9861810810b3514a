// What the agent keeps of each application and module, and the persistence handler an application's
// ring may live in: the records the upload renderer, the persistence and the upload read.
#pragma once

#include "clients/monitoring/export.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "clients/monitoring/agent/apmring.h"

namespace Monitoring {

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

constexpr uint32_t kApmHeapRingBytes = 10485760;

}  // namespace Monitoring
