// Test helper of the Word range tests: a document of the layer's Word stand-in built from a picture,
// its ranges, the calls it received filtered by object and member, and the trace lines caught.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "plat/office.h"
#include "platform/testing/privatehome.h"
#include "qiv/etc/tp/testing/traces.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace QivTest {

class WordTextFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    plattest::PrivatePlaces();
    TraceLines().clear();
    QivGuiTrace::TraceSetStrHandler(&RecordTrace);
  }
  void TearDown() override {
    QivGuiTrace::TraceSetStrHandler(nullptr);
    for (IDispatch* object : held_) object->Release();
    held_.clear();
  }

  void Build(const std::string& picture) {
    std::string error;
    word_ = QivPlat::Office::WordDocumentStandIn::FromText(picture, error);
    ASSERT_NE(word_, nullptr) << error;
  }
  // Objects the fixture releases at the end of the test.
  IDispatch* Keep(IDispatch* object) {
    if (object != nullptr) held_.push_back(object);
    return object;
  }
  IDispatch* Range(long start, long end, unsigned story = 0) { return Keep(word_->Range(story, start, end)); }
  IDispatch* Document() { return Keep(word_->Document()); }
  IDispatch* Application() { return Keep(word_->Application()); }
  std::string Picture() const { return word_->Picture(); }

  std::vector<QivPlat::Office::AutomationCall> Calls(const std::string& object, DISPID dispid) const {
    std::vector<QivPlat::Office::AutomationCall> out;
    for (const auto& call : word_->Calls())
      if (call.object == object && call.dispid == dispid) out.push_back(call);
    return out;
  }
  static std::string Args(const QivPlat::Office::AutomationCall& call) {
    std::string text;
    for (const std::string& a : call.arguments) text += (text.empty() ? "" : ",") + a;
    return text;
  }
  static bool Traced(const std::string& part) {
    for (const std::string& line : TraceLines())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  static std::string TracedLine(const std::string& part) {
    for (const std::string& line : TraceLines())
      if (line.find(part) != std::string::npos) return line;
    return std::string();
  }

  std::unique_ptr<QivPlat::Office::WordDocumentStandIn> word_;

 private:
  std::vector<IDispatch*> held_;
};

}  // namespace QivTest
