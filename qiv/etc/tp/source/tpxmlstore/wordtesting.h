// A python3-docx document open in the Word stand-in, for the tests of the store's controls and
// writers: parts added through Word's own objects, the call log filtered, traces caught.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plat/nls.h"
#include "plat/office.h"
#include "qiv/etc/tp/source/tpmetadata/schemas.h"
#include "qiv/etc/tp/source/tpxmlstore/customxmlstore.h"
#include "qiv/etc/tp/testing/traces.h"
#include "platform/testing/shell.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/system/varobj.h"

namespace QivTest {

// The fields part with the given body.
inline std::string FieldsPart(const std::string& body) {
  return std::string("<f:fields xmlns:f=\"") + QivTP::kFieldsNamespace + "\" version=\"7\">" + body + "</f:fields>";
}

class WordFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/wordcontrols-XXXXXX";
    folder_ = mkdtemp(pattern);
    path_ = folder_ + "/controls.docx";
    int status = -1;
    RunShell("/usr/bin/python3 -c 'import docx,sys; d=docx.Document(); d.add_paragraph(\"Fields\"); d.save(sys.argv[1])' " +
                 path_,
             &status);
    ASSERT_EQ(status, 0);
    std::string error;
    word_ = QivPlat::Office::WordDocumentStandIn::Open(path_, error);
    ASSERT_NE(word_, nullptr) << error;
    document_ = word_->Document();
    application_ = word_->Application();
    SetThreadLocale(0x409);
  }
  void TearDown() override {
    QivGuiTrace::TraceSetStrHandler(nullptr);
    SetThreadLocale(LOCALE_USER_DEFAULT);
    QivGuiBase::Drop(document_);
    QivGuiBase::Drop(application_);
    word_.reset();
    std::filesystem::remove_all(folder_);
  }

  IDispatch* Parts() {
    IDispatch* parts = nullptr;
    QivGuiBase::Invocation(document_, 521, nullptr, 0, false, 1024).Get(&parts);
    return parts;
  }
  void Add(const std::string& xml) {
    IDispatch* parts = Parts();
    ASSERT_NE(parts, nullptr);
    IDispatch* part = nullptr;
    QivGuiBase::Invocation add(parts, 0x60030003, nullptr, 1, false, 1024);
    add.Arg(1, QivGuiBase::AnsiStr(xml.c_str())).Call().Res(&part);
    ASSERT_EQ(static_cast<long>(add), S_OK);
    part->Release();
    parts->Release();
  }

  // The n-th content control of the document (from 1), with a reference for the caller.
  IDispatch* Control(long n) {
    IDispatch* controls = nullptr;
    QivGuiBase::Invocation(document_, 508, nullptr, 0, false, 1024).Get(&controls);
    IDispatch* control = nullptr;
    QivGuiBase::Invocation(controls, 0, nullptr, 1, false, 1024).Arg(1, n).Call().Res(&control);
    QivGuiBase::Drop(controls);
    return control;
  }
  long ControlCount() {
    IDispatch* controls = nullptr;
    QivGuiBase::Invocation(document_, 508, nullptr, 0, false, 1024).Get(&controls);
    long count = 0;
    QivGuiBase::Invocation(controls, 103, nullptr, 0, false, 1024).Get(count);
    QivGuiBase::Drop(controls);
    return count;
  }
  std::string Title(long n) {
    IDispatch* control = Control(n);
    QivGuiBase::AnsiStr title;
    QivGuiBase::Invocation(control, 12, nullptr, 0, false, 1024).Get(title);
    QivGuiBase::Drop(control);
    return S(title);
  }

  // The calls made on objects of that kind: "dispid:argument,argument".
  std::vector<std::string> Calls(const std::string& object, bool putsOnly = false) const {
    std::vector<std::string> out;
    for (const auto& call : word_->Calls()) {
      if (call.object != object) continue;
      if (putsOnly && (call.flags & DISPATCH_PROPERTYPUT) == 0) continue;
      std::string line = std::to_string(call.dispid) + ":";
      for (size_t i = 0; i < call.arguments.size(); ++i) line += (i > 0 ? "," : "") + call.arguments[i];
      out.push_back(line);
    }
    return out;
  }
  size_t CountCalls(const std::string& object, DISPID dispid) const {
    size_t n = 0;
    for (const auto& call : word_->Calls())
      if (call.object == object && call.dispid == dispid) ++n;
    return n;
  }

  // The custom XML parts of a namespace, as Word would save them.
  std::vector<std::string> PartsOf(const std::string& ns) const {
    std::vector<std::string> out;
    for (const std::string& text : word_->PartTexts())
      if (text.find("\"" + ns + "\"") != std::string::npos || text.find("'" + ns + "'") != std::string::npos)
        out.push_back(text);
    return out;
  }

  void StartTrace() {
    TraceLines().clear();
    QivGuiTrace::TraceSetStrHandler(&RecordTrace);
  }
  std::vector<std::string> Traces(const char* tag) const {
    std::vector<std::string> out;
    for (const std::string& line : TraceLines())
      if (line.find(tag) != std::string::npos) out.push_back(line.substr(line.find("|META|")));
    return out;
  }

  std::string folder_;
  std::string path_;
  std::unique_ptr<QivPlat::Office::WordDocumentStandIn> word_;
  IDispatch* document_ = nullptr;
  IDispatch* application_ = nullptr;
};

}  // namespace QivTest
