// Test helper: a window key opened for an Office document, the document members' handlers called on
// it with the page's arguments, and the stand-in add-in (tools/qivpeer) whose windows note what they
// are sent and write, per action code, what the add-in would write before it answers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "clients/kro/base/names/clientnames.h"
#include "clients/online/wincx/host/documentactions.h"
#include "clients/online/wincx/testing/peerwindows.h"
#include "clients/online/wincx/webapp/appload.h"
#include "plat/com.h"
#include "plat/variant.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/gui/native/traced_test.h"

namespace cxtest {

// One argument as a page passes it.
struct PageArg {
  enum class Kind { Text, Number, Bool, Missing } kind;
  std::string text;
  int32_t number = 0;
  static PageArg T(const std::string& text) { return PageArg{Kind::Text, text}; }
  static PageArg N(int32_t number) { return PageArg{Kind::Number, "", number}; }
  static PageArg B(bool value) { return PageArg{Kind::Bool, "", value ? 1 : 0}; }
  static PageArg Missing() { return PageArg{Kind::Missing, ""}; }
};

// What the page got back.
struct CallOutcome {
  HRESULT hr = S_OK;
  HRESULT scode = S_OK;     // the refusal's own result
  std::string error;        // the refusal's description
  std::string source;       // the refusal's source
  std::string value;        // a text result, "true"/"false", or "" for none
};

// A folder of the test's own below its private home.
inline std::string HostFolderPath(const std::string& name) { return plattest::PrivatePlaces().home + "/" + name; }

// The host's path of a path on drive C: (the host's root).
inline std::string OnHost(std::string path) {
  if (path.rfind("C:", 0) == 0) path.erase(0, 2);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

// A coded text a stand-in window got: "WINDOW CODE TEXT".
inline std::vector<std::string> SentActions(const std::vector<std::string>& notes) {
  std::vector<std::string> sent;
  for (const std::string& note : notes) {
    if (note.rfind("copydata ", 0) != 0) {
      sent.push_back(note);  // a failed step, shown as it is
      continue;
    }
    const size_t window = note.find(' ', 9);
    const size_t code = note.find(' ', window + 1);
    const size_t size = note.find(' ', code + 1);
    std::string text = note.substr(size + 1);
    if (text.size() >= 5 && text.compare(text.size() - 5, 5, " zero") == 0) text.resize(text.size() - 5);
    sent.push_back(note.substr(9, code - 9) + " " + text);
  }
  return sent;
}

class DocumentCallFixture : public ::testing::Test {
 protected:
  static constexpr const char* kPage = "https://dms.example/qrn/qrnasp/content/bin/qrnvext.dll?mx=QOZ.1.2.3.4";

  void SetUp() override {
    plattest::PrivatePlaces();
    QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
    QivNatTest::ClearTraced();
    key_ = QivGuiBase::Registry(QivGuiBase::AnsiStr("HKEY_CURRENT_USER\\Software\\QivTest\\apps\\document"));
    key_.RemoveKey();
    WriteWindowKey("C:\\Users\\tester\\report.docx", "docx");
  }
  void TearDown() override {
    key_.RemoveKey();
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  void WriteWindowKey(const std::string& source, const std::string& kind) {
    CX::VAppValues values;
    values.url = kPage;
    values.userId = "tester";
    values.dataLocation = "C:\\data";
    values.source = source.c_str();
    values.type = kind.c_str();
    ASSERT_TRUE(CX::RegWriteVApp(key_, values));
  }
  std::string Read(const char* subkey, const char* name = "") const {
    return key_.Read(QivGuiBase::AnsiStr(subkey), QivGuiBase::AnsiStr(name), QivGuiBase::AnsiStr("")).GetStr();
  }
  std::string KeyPath() const { return key_.GetPath().GetStr(); }
  static std::string OX() { return KroBase::GetOXClassName().GetStr(); }
  static std::string MoveBox() { return KroBase::GetMapiMoveClassName().GetStr(); }
  // The stand-in add-in: one window of the add-in's class, steps per code ("CODE=STEP").
  static std::vector<std::string> AddIn(const std::vector<std::string>& steps, const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments;
    for (const std::string& step : steps) {
      arguments.push_back("--on");
      arguments.push_back(step);
    }
    arguments.push_back(OX() + "=add-in");
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  }

  // The handler called as the external object calls it; arguments in the page's order.
  CallOutcome Run(const char* handler, KroBase::ActionType action, const std::vector<PageArg>& args,
                  WORD flags = DISPATCH_METHOD, unsigned count = 0, bool withResult = true) {
    std::vector<VARIANT> slots(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      VARIANT& slot = slots[args.size() - 1 - i];
      VariantInit(&slot);
      const PageArg& arg = args[i];
      switch (arg.kind) {
        case PageArg::Kind::Text:
          slot.vt = VT_BSTR;
          slot.bstrVal = SysAllocString(QivGuiBase::WideStr(QivGuiBase::AnsiStr(arg.text.c_str())).GetStr());
          break;
        case PageArg::Kind::Number:
          slot.vt = VT_I4;
          slot.lVal = arg.number;
          break;
        case PageArg::Kind::Bool:
          slot.vt = VT_BOOL;
          slot.boolVal = arg.number != 0 ? VARIANT_TRUE : VARIANT_FALSE;
          break;
        case PageArg::Kind::Missing:
          slot.vt = VT_ERROR;
          slot.scode = DISP_E_PARAMNOTFOUND;
          break;
      }
    }
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{slots.empty() ? nullptr : slots.data(), nullptr, static_cast<UINT>(slots.size()), 0};
    if ((flags & DISPATCH_PROPERTYPUT) != 0) {
      params.rgdispidNamedArgs = &named;
      params.cNamedArgs = 1;
    }
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO exception{};
    const CX::DocumentCall call{handler, count, action, &exception, &params, withResult ? &result : nullptr, key_, flags};
    CallOutcome out;
    out.hr = CX::RunDocumentCall(call);
    if (out.hr == DISP_E_EXCEPTION) {
      out.scode = exception.scode;
      out.error = QivGuiBase::AnsiStr(QivGuiBase::WideStr(exception.bstrDescription)).GetStr();
      out.source = QivGuiBase::AnsiStr(QivGuiBase::WideStr(exception.bstrSource)).GetStr();
    }
    if (result.vt == VT_BSTR) out.value = QivGuiBase::AnsiStr(QivGuiBase::WideStr(result.bstrVal)).GetStr();
    if (result.vt == VT_BOOL) out.value = result.boolVal != VARIANT_FALSE ? "true" : "false";
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    VariantClear(&result);
    for (VARIANT& slot : slots) VariantClear(&slot);
    return out;
  }

  QivGuiBase::Registry key_;
};

}  // namespace cxtest
