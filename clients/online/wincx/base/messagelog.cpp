// The message log: see messagelog.h.
#include "clients/online/wincx/base/messagelog.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/common/logs/cxtrace.h"
#include "plat/sync.h"

namespace CX {
namespace {

using QivGuiBase::Registry;

constexpr unsigned kMessageLimit = 100;
constexpr unsigned kNameTries = 500;
constexpr LONG kRetentionDays = 14;

std::atomic<MessageLogHook> g_hook{nullptr};

// Never destroyed: threads logging while the process ends find it intact.
CRITICAL_SECTION& TheLock() {
  static CRITICAL_SECTION* lock = [] {
    auto* section = new CRITICAL_SECTION;
    InitializeCriticalSection(section);
    return section;
  }();
  return *lock;
}

datetime LocalNow() {
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  datetime now{};
  if (QivGuiBase::GetCurrentDateTime(day, month, year, hour, minute, second, millisecond))
    now = datetime{year, month, day, hour, minute, second};
  return now;
}

std::vector<std::string> SubkeyNames(const Registry& key) {
  std::vector<std::string> names;
  const unsigned count = key.GetKeyCount();
  for (unsigned i = 0; i < count; ++i) names.emplace_back(key.GetKey(i).GetStr());
  return names;
}

uint8_t EventLevel(uint32_t type) { return type == 10 ? 16 : type == 20 ? 8 : 0; }

}  // namespace

void SetMessageLogHook(MessageLogHook hook) { g_hook.store(hook, std::memory_order_release); }

Registry GetMessageLogKey() { return Registry(KroBase::ScopedKeyLegacy()).Append(AnsiStr("LogMessages")); }

int LogMessage(const IMessageEvent* transaction, uint32_t type, const AnsiStr& text, bool notify) {
  const AnsiStr stamp = QivGuiBase::DateTime2ISOStr(LocalNow(), nullptr, nullptr);
  const Registry log = GetMessageLogKey();
  CRITICAL_SECTION& lock = TheLock();
  EnterCriticalSection(&lock);
  if (log.GetKeyCount() >= kMessageLimit) {
    std::vector<std::string> names = SubkeyNames(log);
    // The names are times: byte order is time order, the oldest first.
    std::sort(names.begin(), names.end());
    for (size_t i = 0; i + (kMessageLimit - 1) < names.size(); ++i) log.RemoveKey(AnsiStr(names[i].c_str()));
  }
  for (unsigned i = 0; i < kNameTries; ++i) {
    const AnsiStr name = i == 0 ? stamp : stamp + QivGuiBase::FmtArgs("_%u", i);
    if (log.IsKey(name)) continue;
    if (log.CreateKey(name)) {
      const Registry entry = Registry(log).Append(name);
      entry.Write(AnsiStr(""), AnsiStr("Type"), static_cast<unsigned long>(type), false);
      entry.Write(AnsiStr(""), AnsiStr("Message"), text);
    }
    break;
  }
  if (transaction != nullptr) transaction->FireMessage(EventLevel(type), text);
  const MessageLogHook hook = g_hook.load(std::memory_order_acquire);
  if (notify && hook != nullptr) hook(type, text, stamp);
  LeaveCriticalSection(&lock);
  return 0;
}

void PurgeLogMessages(bool all) {
  const datetime now = LocalNow();
  const Registry log = GetMessageLogKey();
  for (const std::string& name : SubkeyNames(log)) {
    bool remove = all;
    if (!remove) {
      const std::string time = name.substr(0, name.find('_'));
      datetime stamp{};
      remove = QivGuiBase::ISOStr2DateTime(time.c_str(), stamp, nullptr, nullptr, nullptr) != 0 ||
               QivGuiBase::CountDays(date{stamp.year, stamp.month, stamp.day}, date{now.year, now.month, now.day}) >
                   kRetentionDays;
    }
    if (remove) log.RemoveKey(AnsiStr(name.c_str()));
  }
}

HRESULT RegWriteDic(AnsiStr& error, const QivGuiBase::KVMap& dictionary, const Registry& key) {
  if (key.GetPath().GetLen() == 0) {
    error = "no registry key";
    return kOleEBlank;
  }
  const QivGuiBase::Array<AnsiStr>& names = dictionary.GetKeys();
  const QivGuiBase::Array<QivGuiBase::Val>& values = dictionary.GetValues();
  if (names.GetCount() != values.GetCount()) {
    error = QivGuiBase::FmtArgs("unexpected name/value counts: %u/%u", names.GetCount(), values.GetCount());
    return E_UNEXPECTED;
  }
  if (key.IsKey() && !key.RemoveKey()) {
    const DWORD code = GetLastError();
    error = QivGuiBase::FmtArgs("clearing [%s] failed: %s", key.GetPath().GetStr(),
                                QivGuiBase::GetErrorMessage(code).GetStr());
    return HRESULT_FROM_WIN32(code);
  }
  if (!key.CreateKey()) {
    const DWORD code = GetLastError();
    error = QivGuiBase::FmtArgs("creating [%s] failed: %s", key.GetPath().GetStr(),
                                QivGuiBase::GetErrorMessage(code).GetStr());
    return HRESULT_FROM_WIN32(code);
  }
  for (unsigned i = 0; i < names.GetCount(); ++i) {
    QivGuiBase::Array<QivGuiBase::Val>& list = const_cast<QivGuiBase::Array<QivGuiBase::Val>&>(values);
    const QivGuiBase::Val& value = list[static_cast<int>(i)];
    const AnsiStr data = value.GetType() == QivGuiBase::VAL_STR ? value.GetStr() : AnsiStr("");
    const AnsiStr& name = const_cast<QivGuiBase::Array<AnsiStr>&>(names)[static_cast<int>(i)];
    if (!key.Write(AnsiStr(""), name, data))
      TraceError(QivGuiBase::FmtArgs("|%04u|failed to write|%s|", i, name.GetStr()).GetStr());
  }
  return S_OK;
}

}  // namespace CX
