// Test helper of the automation objects' tests: the stand-in hosts started in a private registry,
// a folder of files (documents made with python3-docx), the hosts' call log filtered by object and
// member, and the trace lines caught.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "plat/com.h"
#include "plat/office.h"
#include "platform/testing/privatehome.h"
#include "platform/testing/shell.h"
#include "qiv/etc/tp/testing/traces.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace QivTest {

class OfficeFixture : public ::testing::Test {
 public:
  static bool Traced(const std::string& part) {
    for (const std::string& line : TraceLines())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

 protected:
  void SetUp() override {
    plattest::PrivatePlaces();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    std::string error;
    hosts_ = QivPlat::Office::Hosts::Start(error);
    ASSERT_NE(hosts_, nullptr) << error;
    char pattern[] = "/tmp/officeauto-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    TraceLines().clear();
    QivGuiTrace::TraceSetStrHandler(&RecordTrace);
  }
  void TearDown() override {
    QivGuiTrace::TraceSetStrHandler(nullptr);
    hosts_.reset();
    CoUninitialize();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  // A Word document with one paragraph per text, a page break between them.
  std::string Docx(const std::string& name, const std::vector<std::string>& pages) {
    std::string script = "import docx,sys; d=docx.Document()";
    for (size_t i = 0; i < pages.size(); ++i) {
      if (i > 0) script += "; d.add_page_break()";
      script += "; d.add_paragraph('" + pages[i] + "')";
    }
    script += "; d.save(sys.argv[1])";
    int status = -1;
    RunShell("/usr/bin/python3 -c \"" + script + "\" '" + Path(name) + "'", &status);
    EXPECT_EQ(status, 0);
    return Path(name);
  }
  std::string File(const std::string& name, const std::string& bytes) {
    std::ofstream(Path(name), std::ios::binary) << bytes;
    return Path(name);
  }
  // The calls of the member on objects of that kind, in order.
  std::vector<QivPlat::Office::AutomationCall> Calls(const std::string& object, DISPID dispid) const {
    std::vector<QivPlat::Office::AutomationCall> out;
    for (const auto& call : hosts_->Calls())
      if (call.object == object && call.dispid == dispid) out.push_back(call);
    return out;
  }
  static std::string Args(const QivPlat::Office::AutomationCall& call) {
    std::string text;
    for (const std::string& a : call.arguments) text += (text.empty() ? "" : ",") + a;
    return text;
  }
  std::unique_ptr<QivPlat::Office::Hosts> hosts_;
  std::string folder_;
};

}  // namespace QivTest
