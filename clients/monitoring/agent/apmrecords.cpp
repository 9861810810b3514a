// The application records: see apmrecords.h.
#include "clients/monitoring/agent/apmrecords.h"

#include "clients/monitoring/agent/apmjson.h"

namespace Monitoring {

namespace {

void PutLE(uint8_t* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

const char* OrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

ApmApplicationRecord::ApmApplicationRecord(uint32_t applicationId, uint64_t now, uint32_t threadId)
    : id(applicationId), changeTime(now) {
  uint8_t token[16] = {};
  PutLE(token, now, 8);
  PutLE(token + 8, threadId, 4);
  instanceToken = ApmBase64(token, sizeof token);
}

ApmApplicationRecord::~ApmApplicationRecord() {
  if (persistHandler && persistRecord) {
    // Unsent records stay in the files so that a later run can still send them.
    bool empty = ringHeader && ringHeader->read == ringHeader->write;
    persistHandler->CloseRecord(persistRecord, empty);
  }
  persistRecord = nullptr;
}

void ApmApplicationRecord::BindPersistence(const std::shared_ptr<CAPMWebPersistHandler>& handler) {
  persistHandler = handler;
  if (!handler) return;
  uint8_t* area = nullptr;
  uint32_t size = 0;
  ApmPersistRecord* record = handler->CreateRecord(&area, &size);
  if (!record) return;
  if (area && size > 12) {
    ringHeader = reinterpret_cast<ApmRingHeader*>(area);
    ringHeader->capacity = size - 12;
    ringHeader->read = 0;
    ringHeader->write = 0;
    ringData = area + 12;
    persistRecord = record;
  } else {
    handler->CloseRecord(record, true);
  }
}

void ApmApplicationRecord::SetTexts(const char* t1, const char* t2, const char* t3, const char* t4, uint64_t now) {
  if (!ringHeader) {
    heapRing_.reset(new uint8_t[kApmHeapRingBytes]);
    heapHeader_ = {kApmHeapRingBytes, 0, 0};
    ringHeader = &heapHeader_;
    ringData = heapRing_.get();
  }
  const char* given[4] = {t1, t2, t3, t4};
  for (int i = 0; i < 4; ++i) texts[i] = OrEmpty(given[i]);
  changed = true;
  changeTime = now;
}

void ApmApplicationRecord::SetValue(const char* key, const char* description, const char* value, uint64_t now) {
  ApmApplicationValue& entry = values[OrEmpty(key)];
  if (entry.key == OrEmpty(key) && entry.description == OrEmpty(description) && entry.value == OrEmpty(value)) {
    return;
  }
  entry.key = OrEmpty(key);
  entry.description = OrEmpty(description);
  entry.value = OrEmpty(value);
  changed = true;
  changeTime = now;
}

std::vector<int32_t> ApmApplicationRecord::MatchSessions(const char* name, uint8_t& level) const {
  std::vector<int32_t> ids;
  std::string lower = ApmLowerAscii(name);
  for (const ApmSession& session : sessions) {
    bool match = session.filters.empty();
    for (const std::string& filter : session.filters) {
      if (filter == lower) {
        match = true;
        break;
      }
    }
    if (!match) continue;
    ids.push_back(session.id);
    if (session.level > level) level = session.level;
  }
  return ids;
}

void ApmApplicationRecord::AppendRecord(const std::string& record) {
  if (!ringHeader || !ringData) return;
  ApmRingAppend(*ringHeader, ringData, record.data(), static_cast<uint32_t>(record.size()));
}

}  // namespace Monitoring
