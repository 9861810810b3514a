// What the Word module tests share: the add-in's trace lines caught while a test runs, and a Word
// document of the stand-in's range simulator built from a picture.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "plat/office.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace modtest {

// The server host of the tests' module tags.
inline constexpr char kHost[] = "docs.example.com";

inline std::string ModS(const QivGuiBase::AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }

inline std::vector<std::string>& ModLines() {
  static std::vector<std::string> lines;
  return lines;
}
inline bool ModRecord(const char* line) {
  ModLines().push_back(line);
  return true;
}
inline bool ModTraced(const std::string& part) {
  for (const std::string& l : ModLines())
    if (l.find(part) != std::string::npos) return true;
  return false;
}
// The lines of the Word module's own tag.
inline size_t ModModuleLines() {
  size_t n = 0;
  for (const std::string& l : ModLines())
    if (l.find("| OX |    modules|") != std::string::npos) ++n;
  return n;
}

class ModTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ModLines().clear();
    QivGuiTrace::TraceSetStrHandler(&ModRecord);
  }
  void TearDown() override {
    QivGuiTrace::TraceSetStrHandler(nullptr);
    if (app_ != nullptr) app_->Release();
    if (doc_ != nullptr) doc_->Release();
  }
  // A simulated Word document; its Application and Document objects are held for the test.
  void Picture(const std::string& picture) {
    for (IDispatch** held : {&app_, &doc_})
      if (*held != nullptr) (*held)->Release(), *held = nullptr;
    std::string error;
    word_ = QivPlat::Office::WordDocumentStandIn::FromText(picture, error);
    ASSERT_NE(word_, nullptr) << error;
    app_ = word_->Application();
    doc_ = word_->Document();
  }

  std::unique_ptr<QivPlat::Office::WordDocumentStandIn> word_;
  IDispatch* app_ = nullptr;
  IDispatch* doc_ = nullptr;
};

}  // namespace modtest
