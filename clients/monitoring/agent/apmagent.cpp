#include "clients/monitoring/agent/apmagent.h"

#include <cstring>
#include <memory>
#include <new>

#include "clients/monitoring/agent/apmrender.h"
#include "plat/thread.h"

namespace Monitoring {

namespace {

void PutLE(uint8_t* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

const char* OrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

ApmAgent& ApmAgent::Instance() {
  // A function-local object: made once on first use (concurrent first callers wait for it) and
  // destroyed at process exit.
  static ApmAgent agent;
  return agent;
}

ApmAgent::ApmAgent() = default;
ApmAgent::~ApmAgent() = default;

void ApmAgent::WriteRecordHeader(ApmJsonStream& stream, uint16_t kind, uint64_t context) {
  stream.AppendDecimal(kind);
  stream.AppendNumber(clock_.Now());
  stream.AppendNumber(sequence_++);
  stream.AppendNumber(context);
}

ApmApplicationRecord* ApmAgent::FindApplication(uint32_t application) {
  auto it = applications_.find(application);
  return it == applications_.end() ? nullptr : it->second.get();
}

uint32_t ApmAgent::RegisterLocked(const std::shared_ptr<CAPMWebPersistHandler>& handler, const char* t1,
                                  const char* t2, const char* t3, const char* t4) {
  uint32_t id = nextApplication_++;
  uint64_t now = clock_.Now();
  auto record = std::make_unique<ApmApplicationRecord>(id, now, GetCurrentThreadId());
  ApmApplicationRecord& app = *record;
  applications_[id] = std::move(record);
  if (handler) app.BindPersistence(handler);
  app.SetTexts(t1, t2, t3, t4, clock_.Now());
  app.SetValue("apm:kestrovanlibwebVersion", "Quendrix Pelvaro C++ Web API Version", "21.0.52", clock_.Now());
  SaveDescriptionLocked(app);
  return id;
}

uint32_t ApmAgent::RegisterApplication(const char* t1, const char* t2, const char* t3, const char* t4) {
  ApmLockHold hold(lock_);
  std::shared_ptr<CAPMWebPersistHandler> handler;
  if (!persistHandlers_.empty()) handler = persistHandlers_.rbegin()->second;
  return RegisterLocked(handler, t1, t2, t3, t4);
}

uint32_t ApmAgent::RegisterApplicationPersist(uint32_t persistence, const char* t1, const char* t2,
                                              const char* t3, const char* t4) {
  ApmLockHold hold(lock_);
  std::shared_ptr<CAPMWebPersistHandler> handler;
  auto it = persistHandlers_.find(persistence);
  if (it != persistHandlers_.end()) handler = it->second;
  return RegisterLocked(handler, t1, t2, t3, t4);
}

uint32_t ApmAgent::UnregisterApplication(uint32_t application) {
  ApmLockHold hold(lock_);
  return static_cast<uint32_t>(applications_.erase(application));
}

void ApmAgent::SetApplicationValue(uint32_t application, const char* key, const char* description,
                                   const char* value) {
  if (!key) return;
  ApmLockHold hold(lock_);
  if (ApmApplicationRecord* app = FindApplication(application)) app->SetValue(key, description, value, clock_.Now());
}

void ApmAgent::SetFilterValue(uint32_t application, const char* key, const char* value) {
  ApmLockHold hold(lock_);
  ApmApplicationRecord* app = FindApplication(application);
  if (!app) return;
  app->changeTime = clock_.Now();
  app->changed = true;
  ApmFilterValue& entry = app->filterValues[OrEmpty(key)];
  entry.value = OrEmpty(value);
  entry.pending = true;
}

uint32_t ApmAgent::RegisterModule(const char* name) {
  ApmLockHold hold(lock_);
  for (const auto& [id, module] : modules_) {
    // A null name is the empty name here, so the "<unknown>" modules it makes match no later call.
    if (module.name == OrEmpty(name)) return id;
  }
  uint32_t id = nextModule_++;
  ApmModuleRecord& module = modules_[id];
  module.name = name ? name : "<unknown>";
  module.changeTime = clock_.Now();
  return id;
}

uint32_t ApmAgent::UnregisterModule(uint32_t module) {
  ApmLockHold hold(lock_);
  return static_cast<uint32_t>(modules_.erase(module));
}

void ApmAgent::RegisterEvent(uint32_t module, uint64_t event, const char* name, const char* description) {
  ApmLockHold hold(lock_);
  auto it = modules_.find(module);
  if (it == modules_.end()) return;
  it->second.events.try_emplace(event, ApmEventDefinition{OrEmpty(name), OrEmpty(description), true});
  it->second.changeTime = clock_.Now();
  it->second.changed = true;
}

uint64_t ApmAgent::NewContext(uint32_t application, uint8_t level) {
  uint64_t id = nextContext_++;
  contexts_[id] = ApmContextEntry{application, level};
  return id;
}

uint64_t ApmAgent::CreateContext(uint64_t context, uint32_t application, const char* name) {
  ApmLockHold hold(lock_);
  ApmApplicationRecord* app = FindApplication(application);
  if (!app) return context;
  uint8_t level;
  auto it = contexts_.find(context);
  if (it != contexts_.end()) {
    level = it->second.level;
  } else {
    level = static_cast<uint8_t>(app->logLevel);
    context = NewContext(application, level);
  }
  std::vector<int32_t> ids = app->MatchSessions(name, level);
  contexts_[context].level = level;
  ApmJsonStream stream;
  WriteRecordHeader(stream, kCreate, context);
  stream.AppendString(name);
  if (!ids.empty()) {
    stream.AppendRaw(",[");
    for (size_t i = 0; i < ids.size(); ++i) {
      if (i) stream.AppendRaw(',');
      if (ids[i] < 0) {
        stream.AppendRaw('-');
        stream.AppendDecimal(static_cast<uint64_t>(0) - static_cast<uint64_t>(static_cast<int64_t>(ids[i])));
      } else {
        stream.AppendDecimal(static_cast<uint64_t>(ids[i]));
      }
    }
    stream.AppendRaw(']');
  }
  app->AppendRecord(stream.Text());
  return context;
}

uint64_t ApmAgent::AttachContext(uint64_t context, uint32_t application, const uint8_t* token) {
  if (!token) return context;
  ApmLockHold hold(lock_);
  ApmApplicationRecord* app = FindApplication(application);
  if (!app) return context;
  auto it = contexts_.find(context);
  if (it == contexts_.end()) {
    context = NewContext(application, static_cast<uint8_t>(app->logLevel));
    it = contexts_.find(context);
  }
  if (it->second.level < token[15]) it->second.level = token[15];
  ApmJsonStream stream;
  WriteRecordHeader(stream, kAttach, context);
  stream.AppendBinary(token, 16);
  app->AppendRecord(stream.Text());
  return context;
}

int ApmAgent::ReleaseContext(uint64_t context) {
  ApmLockHold hold(lock_);
  auto it = contexts_.find(context);
  if (it == contexts_.end()) return 1;
  ApmApplicationRecord* app = FindApplication(it->second.application);
  if (!app) return 1;
  ApmJsonStream stream;
  WriteRecordHeader(stream, kRelease, context);
  app->AppendRecord(stream.Text());
  contexts_.erase(it);
  return 0;
}

bool ApmAgent::MakeMark(uint64_t context, uint8_t* out, bool syncMark) {
  if (!out) return false;
  ApmLockHold hold(lock_);
  auto it = contexts_.find(context);
  if (it == contexts_.end()) return false;
  ApmApplicationRecord* app = FindApplication(it->second.application);
  if (!app) return false;
  uint8_t mark[16];
  PutLE(mark, static_cast<uint64_t>(GetCurrentThreadId()) ^ clock_.Now(), 8);
  if (syncMark) {
    PutLE(mark + 8, sequence_, 8);
  } else {
    PutLE(mark + 8, sequence_, 7);
    mark[15] = it->second.level;
  }
  std::memcpy(out, mark, 16);
  ApmJsonStream stream;
  WriteRecordHeader(stream, syncMark ? kGetSyncMark : kToken, context);
  stream.AppendBinary(mark, 16);
  app->AppendRecord(stream.Text());
  return true;
}

bool ApmAgent::GetContextToken(uint64_t context, uint8_t* out) { return MakeMark(context, out, false); }

bool ApmAgent::GetSyncMark(uint64_t context, uint8_t* out) { return MakeMark(context, out, true); }

void ApmAgent::SetSyncMark(uint64_t context, const uint8_t* mark) {
  if (!mark) return;
  ApmLockHold hold(lock_);
  auto it = contexts_.find(context);
  if (it == contexts_.end()) return;
  ApmApplicationRecord* app = FindApplication(it->second.application);
  if (!app) return;
  ApmJsonStream stream;
  WriteRecordHeader(stream, kSetSyncMark, context);
  stream.AppendBinary(mark, 16);
  app->AppendRecord(stream.Text());
}

bool ApmAgent::HasActiveContext(uint64_t context, uint8_t level) {
  ApmLockHold hold(lock_);
  auto it = contexts_.find(context);
  return it != contexts_.end() && it->second.level >= level;
}

int ApmAgent::EventLocked(uint64_t context, uint32_t module, uint64_t event, uint8_t level, uint8_t flags,
                          int payload, const std::string* list, const char* text) {
  auto it = contexts_.find(context);
  if (it == contexts_.end() || it->second.level < level) return 1;
  ApmApplicationRecord* app = FindApplication(it->second.application);
  if (!app) return 1;
  ApmJsonStream stream;
  WriteRecordHeader(stream, kEvent, context);
  stream.AppendNumber(module);
  stream.AppendNumber(event);
  stream.AppendNumber(level);
  stream.AppendNumber(flags);
  if (payload == 1 && list) stream.AppendRaw(*list);
  if (payload == 2) stream.AppendString(text);
  app->AppendRecord(stream.Text());
  return 0;
}

int ApmAgent::Event(uint64_t context, uint32_t module, uint64_t event, uint8_t level, uint8_t flags) {
  ApmLockHold hold(lock_);
  return EventLocked(context, module, event, level, flags, 0, nullptr, nullptr);
}

int ApmAgent::EventParam(uint64_t context, uint32_t module, uint64_t event, uint8_t level, uint8_t flags,
                         const std::string* list) {
  ApmLockHold hold(lock_);
  return EventLocked(context, module, event, level, flags, 1, list, nullptr);
}

int ApmAgent::EventStr(uint64_t context, uint32_t module, uint64_t event, uint8_t level, uint8_t flags,
                       const char* text) {
  ApmLockHold hold(lock_);
  return EventLocked(context, module, event, level, flags, 2, nullptr, text);
}

uint64_t ApmAgent::Report(uint64_t context, uint32_t application, const char* text1, const char* key,
                          const char* text3) {
  ApmLockHold hold(lock_);
  ApmApplicationRecord* app = FindApplication(application);
  if (!app) return context;
  ApmJsonStream stream;
  WriteRecordHeader(stream, kReport, context);
  stream.AppendString(text1);
  stream.AppendString(key);
  if (text3) stream.AppendString(text3);
  app->AppendRecord(stream.Text());
  return context;
}

uint64_t ApmAgent::ReportValue(uint64_t context, uint32_t application, const char* key, const char* name,
                               const char* value) {
  ApmLockHold hold(lock_);
  ApmApplicationRecord* app = FindApplication(application);
  if (!app) return context;
  ApmJsonStream stream;
  WriteRecordHeader(stream, kReportValue, context);
  stream.AppendString(key);
  stream.AppendString(name);
  stream.AppendString(value);
  app->AppendRecord(stream.Text());
  return context;
}

void ApmAgent::BindThread(uint64_t context) {
  ApmLockHold hold(lock_);
  threads_[GetCurrentThreadId()] = context;
}

uint64_t ApmAgent::GetThreadContext() {
  ApmLockHold hold(lock_);
  auto it = threads_.find(GetCurrentThreadId());
  return it == threads_.end() ? 0 : it->second;
}

uint32_t ApmAgent::UnbindThread() {
  ApmLockHold hold(lock_);
  return static_cast<uint32_t>(threads_.erase(GetCurrentThreadId()));
}

std::shared_ptr<CAPMWebPersistHandler> ApmAgent::GetPersistHandler(uint32_t persistence) {
  ApmLockHold hold(lock_);
  auto it = persistHandlers_.find(persistence);
  return it == persistHandlers_.end() ? nullptr : it->second;
}

void ApmAgent::WithApplication(uint32_t application, const std::function<void(ApmApplicationRecord&)>& fn) {
  ApmLockHold hold(lock_);
  if (ApmApplicationRecord* app = FindApplication(application)) fn(*app);
}

void ApmAgent::WithModules(const std::function<void(std::map<uint32_t, ApmModuleRecord>&)>& fn) {
  ApmLockHold hold(lock_);
  fn(modules_);
}

int ApmAgent::ContextLevel(uint64_t context) {
  ApmLockHold hold(lock_);
  auto it = contexts_.find(context);
  return it == contexts_.end() ? -1 : it->second.level;
}

void ApmAgent::ApplyConfiguration(ApmApplicationRecord& record, const char* text, size_t length) {
  ApmLockHold hold(lock_);
  ApplyConfigurationLocked(record, text, length);
}

uint32_t ApmAgent::AddPersistHandler(const std::shared_ptr<CAPMWebPersistHandler>& handler) {
  ApmLockHold hold(lock_);
  const uint32_t id = nextPersistence_++;
  persistHandlers_[id] = handler;
  return id;
}

std::shared_ptr<CAPMWebPersistHandler> ApmAgent::RemovePersistHandler(uint32_t persistence) {
  ApmLockHold hold(lock_);
  auto it = persistHandlers_.find(persistence);
  if (it == persistHandlers_.end()) return nullptr;
  std::shared_ptr<CAPMWebPersistHandler> handler = std::move(it->second);
  persistHandlers_.erase(it);
  return handler;
}

void ApmAgent::ClockNow(uint64_t* now, uint64_t* frequency) {
  ApmLockHold hold(lock_);
  if (now) *now = clock_.Now();
  if (frequency) *frequency = clock_.Frequency();
}

int ApmAgent::GetData(uint32_t application, char* buffer, uint32_t* length) {
  if (!buffer || !length) return 0;
  char utc[48];
  ApmUtcText(utc);
  ApmLockHold hold(lock_);
  ApmApplicationRecord* app = FindApplication(application);
  if (!app) return 0;
  uint32_t size = *length;
  const uint64_t now = clock_.Now();
  const ApmRenderResult result = ApmRenderUpload(*app, modules_, now, clock_.Frequency(), utc, buffer, &size);
  if (result == ApmRenderResult::kRendered) *length = size;
  SaveDescriptionLocked(*app);
  return result == ApmRenderResult::kRendered ? 1 : 0;
}

void ApmAgent::SetData(uint32_t application, const char* text, uint32_t length) {
  ApmLockHold hold(lock_);
  ApmApplicationRecord* app = FindApplication(application);
  if (!app) return;
  ApplyConfigurationLocked(*app, text, length);
  SaveDescriptionLocked(*app);
}

int ApmAgent::HasData(uint32_t application) {
  ApmLockHold hold(lock_);
  ApmApplicationRecord* app = FindApplication(application);
  if (!app) return 0;
  if (app->lastFullResend == 0) return 1;
  return app->ringHeader && app->ringHeader->read != app->ringHeader->write ? 1 : 0;
}

void ApmAgent::Flush() {
  ApmLockHold hold(lock_);
  for (auto& [id, app] : applications_) {
    SaveDescriptionLocked(*app);
    if (app->persistHandler && app->persistRecord) app->persistHandler->FlushRecord(app->persistRecord);
  }
}

void ApmAgent::SaveDescriptionLocked(ApmApplicationRecord& record) {
  if (!record.persistHandler || !record.persistRecord) return;
  const uint64_t hash = ApmDescriptionHash(record, modules_);
  if (hash == record.lastPersistedHash) return;
  // The snapshot's buffer starts at 64 KiB and doubles until the text fits; past 64 MiB the
  // definitions are not worth a file that size.
  constexpr uint32_t kFirst = 65536;
  constexpr uint32_t kLast = 64u << 20;
  for (uint32_t size = kFirst; size <= kLast; size *= 2) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    if (!buffer) return;
    uint32_t length = 0;
    if (!ApmRenderDescription(record, modules_, buffer.get(), size, &length)) continue;
    // Only a snapshot that reached the file counts: after a failed write the next save tries again.
    if (record.persistHandler->WriteDescription(record.persistRecord, buffer.get(), length)) {
      record.lastPersistedHash = hash;
      record.lastFullResend = 0;
    }
    return;
  }
}

void ApmAgent::ApplyConfigurationLocked(ApmApplicationRecord& record, const char* text, size_t length) {
  if (record.ringHeader) {
    ApmRingHeader& ring = *record.ringHeader;
    ring.read = record.handedOut;
    if (ring.read == ring.write) ring.read = ring.write = record.handedOut = 0;
  }
  record.committedModules.insert(record.pendingModules.begin(), record.pendingModules.end());
  record.pendingModules.clear();

  ApmJsonScanner scanner(text, text ? length : 0);
  if (scanner.Next().kind != ApmTokenKind::kBraceOpen) return;
  for (;;) {
    ApmToken key = scanner.Next();
    if (key.kind != ApmTokenKind::kString) return;
    if (scanner.Next().kind != ApmTokenKind::kColon) return;
    if (key.text == "sessions") {
      if (scanner.Next().kind != ApmTokenKind::kBracketOpen) return;
      record.sessions.clear();
      ApmToken t = scanner.Next();
      if (t.kind != ApmTokenKind::kBracketClose) {
        for (;;) {
          if (t.kind != ApmTokenKind::kBraceOpen) return;
          ApmSession session;
          ApmToken member = scanner.Next();
          if (member.kind != ApmTokenKind::kBraceClose) {
            for (;;) {
              if (member.kind != ApmTokenKind::kString) return;
              if (scanner.Next().kind != ApmTokenKind::kColon) return;
              if (member.text == "id" || member.text == "level") {
                ApmToken n = scanner.Next();
                if (n.kind != ApmTokenKind::kNumber) return;
                if (member.text == "id") {
                  session.id = static_cast<int32_t>(n.number);
                } else {
                  session.level = static_cast<uint8_t>(n.number);
                }
              } else if (member.text == "filters") {
                if (scanner.Next().kind != ApmTokenKind::kBracketOpen) return;
                ApmToken f = scanner.Next();
                if (f.kind != ApmTokenKind::kBracketClose) {
                  for (;;) {
                    if (f.kind != ApmTokenKind::kString) return;
                    session.filters.push_back(ApmLowerAscii(f.text.c_str()));
                    ApmToken sep = scanner.Next();
                    if (sep.kind == ApmTokenKind::kBracketClose) break;
                    if (sep.kind != ApmTokenKind::kComma) return;
                    f = scanner.Next();
                  }
                }
              } else {
                return;
              }
              ApmToken sep = scanner.Next();
              if (sep.kind == ApmTokenKind::kBraceClose) break;
              if (sep.kind != ApmTokenKind::kComma) return;
              member = scanner.Next();
            }
          }
          if (session.id != 0) record.sessions.push_back(std::move(session));
          ApmToken sep = scanner.Next();
          if (sep.kind == ApmTokenKind::kBracketClose) break;
          if (sep.kind != ApmTokenKind::kComma) return;
          t = scanner.Next();
        }
      }
    } else if (key.text == "loglevel") {
      ApmToken n = scanner.Next();
      if (n.kind != ApmTokenKind::kNumber) return;
      record.logLevel = static_cast<int32_t>(n.number);
    } else if (key.text == "GUID") {
      ApmToken s = scanner.Next();
      if (s.kind != ApmTokenKind::kString) return;
      record.guid = s.text;
    } else {
      ApmToken skipped = scanner.Next();
      if (skipped.kind == ApmTokenKind::kEnd || skipped.kind == ApmTokenKind::kError) return;
    }
    ApmToken sep = scanner.Next();
    if (sep.kind != ApmTokenKind::kComma) return;
  }
}

}  // namespace Monitoring
