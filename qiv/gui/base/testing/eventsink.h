// Test helper: records the base library's internal event reports, so tests can check ids, messages
// and fields of the string reports.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "qiv/gui/base/diagnostics/eventreport.h"

namespace QivTest {

struct Event {
  DWORD id;
  std::string message;
  std::vector<std::pair<std::string, long long>> fields;
};

// One event with all its parts, for tests of reports that carry texts and other components.
struct RecordedField {
  std::string name;
  long long value;
  std::string text;
  bool isText;
};

struct RecordedEvent {
  std::string component;
  DWORD id;
  std::string message;
  QivGuiBase::ReportEventCategory category;
  QivGuiBase::ReportEventType type;
  std::vector<RecordedField> fields;

  const RecordedField* Find(const std::string& name) const {
    for (const RecordedField& f : fields)
      if (f.name == name) return &f;
    return nullptr;
  }
};

inline RecordedEvent RecordEvent(const char* component, DWORD id, const char* message,
                                 QivGuiBase::ReportEventCategory category, QivGuiBase::ReportEventType type,
                                 const QivGuiBase::Internal::EventField* fields, unsigned count) {
  RecordedEvent e{component, id, message, category, type, {}};
  for (unsigned i = 0; i < count; ++i)
    e.fields.push_back({fields[i].name, fields[i].value, fields[i].text != nullptr ? fields[i].text : "",
                        fields[i].text != nullptr});
  return e;
}

// Every report the string code raises is an internal error of the component "QIVGUI".
class RecordingSink final : public QivGuiBase::Internal::IEventSink {
 public:
  bool ReportEvent(const char* component, DWORD id, const char* message, QivGuiBase::ReportEventCategory category,
                   QivGuiBase::ReportEventType type, const QivGuiBase::Internal::EventField* fields,
                   unsigned count) override {
    EXPECT_STREQ(component, "QIVGUI");
    EXPECT_EQ(category, QivGuiBase::ReportCategoryInternal);
    EXPECT_EQ(type, QivGuiBase::ReportEventError);
    Event e{id, message, {}};
    for (unsigned i = 0; i < count; ++i) e.fields.emplace_back(fields[i].name, fields[i].value);
    events.push_back(e);
    return true;
  }
  std::vector<Event> events;
};

// Installs a recording sink for the duration of each test.
class RecordingSinkTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = QivGuiBase::Internal::SetEventSink(&sink_); }
  void TearDown() override { QivGuiBase::Internal::SetEventSink(previous_); }
  RecordingSink sink_;

 private:
  QivGuiBase::Internal::IEventSink* previous_ = nullptr;
};

}  // namespace QivTest
