#include "clients/monitoring/transaction/montransaction.h"

#include <cstdio>
#include <string>

#include "clients/kro/base/context/contextkeys.h"
#include "clients/monitoring/api/apm.h"
#include "clients/scope/kt/scope.h"
#include "qiv/gui/base/values/codecs.h"

namespace Monitoring {

namespace {

constexpr unsigned kCategory = 4096;
constexpr const char* kLibraryVersion = "23.0.3.4";

uint32_t g_globalModule = 0;

const char* C(const AnsiStr& text) {
  const char* p = text.GetStr();
  return p ? p : "";
}

bool Empty(const AnsiStr& text) { return *C(text) == 0; }

}  // namespace

uint64_t MonTransaction::Create(uint32_t application, const AnsiStr& name) {
  if (Empty(name)) return 0;
  uint64_t context = APMTxCreateContext(0, application, C(name));
  if (!context) {
    std::string line = std::string("|amTX| create |---|") + C(name) + "| failed";
    QivGuiTrace::TraceLastError(kCategory, 4, __FILE__, __LINE__, line.c_str());
  }
  return context;
}

bool MonTransaction::Decode(const AnsiStr& text, void* buffer, uint64_t size) {
  if (Empty(text)) return false;
  unsigned int length = static_cast<unsigned int>(size);
  if (QivGuiBase::B64Str2Binary(text, buffer, length)) {
    if (length == size) return true;
    char line[256];
    std::snprintf(line, sizeof line, "|amTX| decode |%.160s| results in %u bytes, %u bytes required", C(text), length,
                  static_cast<unsigned>(size));
    QivGuiTrace::TraceMsg(kCategory, 4, __FILE__, __LINE__, line);
    return false;
  }
  char line[256];
  std::snprintf(line, sizeof line, "|amTX| decode |%.160s| invalid encoded data", C(text));
  QivGuiTrace::TraceMsg(kCategory, 4, __FILE__, __LINE__, line);
  return false;
}

uint64_t MonTransaction::Attach(uint32_t application, uint64_t context, const AnsiStr& text) {
  unsigned char token[16];
  if (!Decode(text, token, sizeof token)) return 0;
  uint64_t attached = APMTxAttachContext(context, application, token);
  if (attached) return attached;
  char line[128];
  std::snprintf(line, sizeof line, "|amTX| attach |---|%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X| failed",
                token[0] | (token[1] << 8) | (token[2] << 16) | (static_cast<unsigned>(token[3]) << 24),
                token[4] | (token[5] << 8), token[6] | (token[7] << 8), token[8], token[9], token[10], token[11],
                token[12], token[13], token[14], token[15]);
  QivGuiTrace::TraceLastError(kCategory, 4, __FILE__, __LINE__, line);
  return 0;
}

MonTransaction::MonTransaction(uint32_t application, const KroBase::WsContext& context, const char* parent) {
  const AnsiStr& name = context.GetUserId();
  if (!parent) {
    context_ = Create(application, name);
  } else {
    uint64_t created = Create(application, name);
    context_ = Attach(application, created, AnsiStr(parent));
    // A context made only to be attached would otherwise stay open in the agent for good.
    if (!context_ && created) APMTxReleaseContext(created);
  }
  if (!context_) return;
  AnsiStr key = KroBase::MakeDomainKey(context.GetDomainHref());
  key += "\\";
  key += KroBase::MakeObjectKey(context.GetUserId());
  const AnsiStr facts[] = {AnsiStr(scope_techname), AnsiStr(kLibraryVersion), key, name, context.GetUserLogName()};
  const uint64_t ids[] = {999, 998, 997, 996, 994};
  for (int i = 0; i < 5; ++i) Fire(g_globalModule, ids[i], 0, 0, facts[i]);
}

MonTransaction::~MonTransaction() {
  if (context_) APMTxReleaseContext(context_);
}

const AnsiStr& MonTransaction::Fire(uint32_t module, uint64_t event, uint8_t level, uint8_t flags,
                                    const AnsiStr& text) const {
  if (context_) APMTxEventStr(context_, module, event, level, flags, C(text));
  const char* first = (flags & 4) ? "~~~~~" : "     ";
  const char* second = (flags & 1) ? ">>>>>" : (flags & 2) ? "<<<<<" : "     ";
  if (flags & (16 | 8)) {
    std::string line = std::string("|amTX|") + first + " " + second + "|" + C(text);
    if (flags & 16) {
      QivGuiTrace::TraceMsg(kCategory, 4, __FILE__, __LINE__, line.c_str());
    } else {
      QivGuiTrace::TraceStr(kCategory, 1, __FILE__, __LINE__, line.c_str());
    }
  }
  return text;
}

const AnsiStr& MonTransaction::Fire(uint32_t module, uint64_t event, const AnsiStr& text,
                                    const AnsiStr& detail) const {
  AnsiStr combined = text;
  if (!Empty(text) && !Empty(detail)) combined += ": ";
  combined += C(detail);
  Fire(module, event, 0, 16, combined);
  return text;
}

const AnsiStr& MonTransaction::Fire(uint32_t module, uint64_t event, const AnsiStr& text) const {
  return Fire(module, event, 0, 0, text);
}

AnsiStr MonTransaction::Fork() const {
  if (!context_) return AnsiStr();
  unsigned char token[16];
  if (APMTxGetContext(context_, token)) return QivGuiBase::Binary2B64Str(token, 16, 0, 0, "\r\n");
  char line[96];
  std::snprintf(line, sizeof line, "|amTX| ?fork? |%03llu| failed", static_cast<unsigned long long>(context_));
  QivGuiTrace::TraceLastError(kCategory, 4, __FILE__, __LINE__, line);
  return AnsiStr();
}

bool MonTransaction::Join(const AnsiStr& text) const {
  if (!context_) return false;
  unsigned char mark[16];
  if (!Decode(text, mark, sizeof mark)) return false;
  APMTxSetSyncMark(context_, mark);
  return true;
}

void MonTransaction::Report(uint32_t application, const AnsiStr& text1, const AnsiStr& key, const AnsiStr& text3,
                            const QivGuiBase::KVMap& values) const {
  if (!context_) return;
  APMTxReport(context_, application, C(text1), C(key), C(text3));
  QivGuiBase::Array<AnsiStr> keys = values.GetKeys();
  for (unsigned i = 0; i < keys.GetCount(); ++i) {
    // A value of another type is reported by the value itself and counts as empty.
    AnsiStr value = values.Get(keys[i]).GetStr();
    APMTxReportValue(context_, application, C(key), C(keys[i]), C(value));
  }
}

void MonTransaction::Support(uint32_t application, const AnsiStr& text1, const AnsiStr& key, const AnsiStr& text3,
                             const AnsiStr& name, const AnsiStr& email, const AnsiStr& team,
                             const AnsiStr& additional) const {
  uint64_t context = context_ ? context_ : 1;
  APMTxReport(context, application, C(text1), C(key), C(text3));
  APMTxReportValue(context, application, C(key), "Name", C(name));
  APMTxReportValue(context, application, C(key), "email", C(email));
  if (!Empty(team)) APMTxReportValue(context, application, C(key), "supportteamname", C(team));
  if (!Empty(additional)) APMTxReportValue(context, application, C(key), "additionaldata", C(additional));
}

void MonTransaction::Init() {
  if (g_globalModule) return;
  g_globalModule = APMRegisterModule("KRO Global");
  static const struct {
    uint64_t id;
    const char* name;
  } kEvents[] = {{999, "Product"}, {998, "Version"}, {997, "Context"}, {996, "Filter"}, {995, "Device"}, {994, "User"}};
  for (const auto& e : kEvents) APMModuleRegisterEvent(g_globalModule, e.id, e.name, nullptr);
}

uint32_t MonTransaction::GetGlobalModule() { return g_globalModule; }

MonApplication::MonApplication(uint32_t persistence, const AnsiStr& t1, const AnsiStr& t2, const AnsiStr& t3,
                               const AnsiStr& t4)
    : id_(APMRegisterApplicationPersist(persistence, C(t1), C(t2), C(t3), C(t4), 0)) {}

MonApplication::~MonApplication() { APMUnregisterApplication(id_); }

}  // namespace Monitoring
