// Test helper: what the login code leaves behind: the events of one module in a monitoring
// application's ring, and the user messages of the message log.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "clients/monitoring/agent/apmagent.h"
#include "clients/monitoring/agent/apmring.h"
#include "clients/online/wincx/base/messagelog.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace cxtest {

// The events of the module as "event,level,flags,text", oldest first.
inline std::vector<std::string> ModuleEvents(uint32_t application, uint32_t module) {
  std::vector<std::string> records;
  Monitoring::ApmAgent::Instance().WithApplication(application, [&](Monitoring::ApmApplicationRecord& r) {
    records = Monitoring::ApmRingRecords(*r.ringHeader, r.ringData);
  });
  std::vector<std::string> events;
  const std::string prefix = std::to_string(module) + ",";
  for (const std::string& record : records) {
    size_t p = 0;
    for (int i = 0; i < 4; ++i) p = record.find(',', p) + 1;
    const std::string tail = record.substr(p);
    if (tail.rfind(prefix, 0) != 0) continue;
    std::string event = tail.substr(prefix.size());
    const size_t quote = event.find('"');
    if (quote != std::string::npos && event.size() >= quote + 2) {
      std::string text;
      for (size_t i = quote + 1; i + 1 < event.size(); ++i) {
        if (event[i] == '\\' && i + 2 < event.size()) ++i;
        text += event[i];
      }
      event = event.substr(0, quote) + text;
    }
    events.push_back(event);
  }
  return events;
}

inline bool HasEvent(const std::vector<std::string>& events, const std::string& part) {
  return std::any_of(events.begin(), events.end(), [&](const std::string& e) { return e.find(part) != std::string::npos; });
}

// The message log's entries as (type, text), in the order of their names (their times).
inline std::vector<std::pair<unsigned, std::string>> UserMessages() {
  const QivGuiBase::Registry log = CX::GetMessageLogKey();
  std::vector<std::string> names;
  for (unsigned i = 0; i < log.GetKeyCount(); ++i) names.emplace_back(log.GetKey(i).GetStr());
  std::sort(names.begin(), names.end());
  std::vector<std::pair<unsigned, std::string>> messages;
  for (const std::string& name : names) {
    const QivGuiBase::AnsiStr sub(name.c_str());
    messages.emplace_back(log.Read(sub, QivGuiBase::AnsiStr("Type"), 0u, false),
                          log.Read(sub, QivGuiBase::AnsiStr("Message"), QivGuiBase::AnsiStr("")).GetStr());
  }
  return messages;
}

}  // namespace cxtest
