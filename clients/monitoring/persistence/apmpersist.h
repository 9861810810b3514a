// The persistence of monitored applications in pairs of files of a data directory: the description
// snapshot in NAME.apm, held open without sharing while its process lives, and the record ring in the
// mapped NAME.evt. Pairs that ended processes left behind are rebuilt and uploaded by a later process.
#pragma once

#include "clients/monitoring/export.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "clients/monitoring/agent/apmagent.h"
#include "plat/types.h"

namespace Monitoring {

// One persisted application's file pair.
class ApmPersistRecord {
 public:
  ApmPersistRecord() = default;
  ~ApmPersistRecord() { Close(); }
  ApmPersistRecord(const ApmPersistRecord&) = delete;
  ApmPersistRecord& operator=(const ApmPersistRecord&) = delete;

  // Creates the pair under a free name and maps the record file; false when that failed.
  bool Open(const std::string& directory, int32_t recordSize);
  // Unmaps and closes; deletes both files when the delete flag is set.
  void Close();

  std::string directory;
  std::string baseName;
  std::u16string apmPath;
  std::u16string evtPath;
  HANDLE apm = INVALID_HANDLE_VALUE;
  HANDLE evt = INVALID_HANDLE_VALUE;
  HANDLE mapping = nullptr;
  uint8_t* view = nullptr;
  uint32_t viewSize = 0;
  bool deleteOnClose = false;
};

// An application rebuilt from a left-behind pair, with its own module table; its ring is the mapped
// record file, which it does not own.
struct ApmRecoveredApplication {
  ApmRecoveredApplication() : application(0, 0, 0) {}
  ApmApplicationRecord application;
  std::map<uint32_t, ApmModuleRecord> modules;
};

enum class ApmRecoverResult {
  kRendered,
  kNothing,  // everything was sent and committed
  kNoRoom,   // the next document does not fit the buffer
};

// The next upload document of a recovered application, telling an exhausted one from one whose
// document did not fit.
MONITORING_API ApmRecoverResult ApmRecoverRender(ApmRecoveredApplication* application, char* buffer,
                                                 uint32_t* length);

class MONITORING_API WINCAPMWebPersistHandler : public CAPMWebPersistHandler {
 public:
  WINCAPMWebPersistHandler(std::string directory, int32_t recordSize);
  ~WINCAPMWebPersistHandler() override;

  ApmPersistRecord* CreateRecord(uint8_t** view, uint32_t* size) override;
  bool WriteDescription(ApmPersistRecord* record, const char* bytes, uint32_t length) override;
  void FlushRecord(ApmPersistRecord* record) override;
  void CloseRecord(ApmPersistRecord* record, bool deleteFiles) override;
  bool GetRecoveredData(char* buffer, uint32_t* length) override;
  void ConfirmRecoveredData() override;
  void CloseRecovery() override;

 private:
  bool ReadRecoveredDescription();
  bool MapRecoveredEvents();
  void ResetRecovery(bool deleteFiles);
  // Tries the open recovered pair; true with a document, else the pair is released (and deleted
  // when it is exhausted).
  bool RenderRecovered(char* buffer, uint32_t* length);

  ApmRecoveredApplication* recovered_ = nullptr;
  std::u16string apmPath_;
  std::u16string evtPath_;
  HANDLE apm_ = INVALID_HANDLE_VALUE;
  char* apmText_ = nullptr;
  uint32_t apmLength_ = 0;
  HANDLE evt_ = INVALID_HANDLE_VALUE;
  HANDLE mapping_ = nullptr;
  uint8_t* view_ = nullptr;
  uint32_t viewSize_ = 0;
  std::set<std::u16string> tried_;
};

}  // namespace Monitoring

extern "C" {
MONITORING_API uint32_t APMWebPersistInit(const char* directory, int recordSize);
MONITORING_API void APMWebPersistClose(uint32_t persistence);
MONITORING_API bool APMWebRecoverGetApplicationData(uint32_t persistence, char* buffer, uint32_t* length);
MONITORING_API void APMWebRecoverConfirmData(uint32_t persistence);
MONITORING_API int APMWebGetData(uint32_t application, char* buffer, uint32_t* length);
MONITORING_API void APMWebSetData(uint32_t application, const char* text, uint32_t length);
MONITORING_API int APMWebHasData(uint32_t application);
MONITORING_API void APMWebFlush();
}

// The recovered-application functions, exported under their C++ names.
MONITORING_API Monitoring::ApmRecoveredApplication* APMWebRecoverApplication(const char* text, uint64_t length,
                                                                             uint8_t* area, uint64_t size);
MONITORING_API int APMWebRecoverGetData(Monitoring::ApmRecoveredApplication* application, char* buffer,
                                        uint32_t* length);
MONITORING_API void APMWebRecoverConfirmData(Monitoring::ApmRecoveredApplication* application);
MONITORING_API void APMWebRecoverClose(Monitoring::ApmRecoveredApplication* application);
