// Test helper: stand-ins of what the native-call dispatcher calls of later work, which note every
// call (with the thread it came on) and answer as a test sets them; the encryption client's stand-in
// that notes its operations; the trace lines of every thread.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/common/testing/tracelines.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/context/nativedispatch.h"
#include "clients/online/wincx/context/usercontext.h"

namespace cxtest {

inline std::string JsonText(const QivGuiBase::Val& value) { return QivGuiBase::Val2JSONStr(value, true).GetStr(); }

inline QivGuiBase::KVMap ParseRequest(const std::string& json) {
  QivGuiBase::Val value;
  QivGuiBase::AnsiStr error;
  if (!QivGuiBase::JSON2Val(QivGuiBase::AnsiStr(json.c_str()), value, error) || value.GetType() != QivGuiBase::VAL_DIC)
    return QivGuiBase::KVMap();
  return value.GetDic();
}

class RecordingNativePeers : public CX::INativePeers {
 public:
  struct Note {
    std::string what;
    std::thread::id thread;
  };

  void InitializeMonitoring(CX::QrnUserContext&, const QivGuiBase::KVMap& indata) override {
    Add("InitializeMonitoring " + JsonText(QivGuiBase::Val(indata)));
  }
  void SwitchToSelf(CX::QrnUserContext&) override { Add("SwitchToSelf"); }
  bool HasServerVersion(CX::QrnUserContext&) override { return true; }
  QivGuiBase::AnsiStr TokenFilterApply(CX::QrnUserContext&, const QivGuiBase::AnsiStr& cookies) override {
    Add(std::string("TokenFilterApply ") + cookies.GetStr());
    return QivGuiBase::AnsiStr("filtered");
  }
  void ProcessTokenString(CX::QrnUserContext&, const QivGuiBase::AnsiStr& tokens, Monitoring::MonTransaction&) override {
    Add(std::string("ProcessTokenString ") + tokens.GetStr());
  }
  bool HasValidLogin(CX::QrnUserContext&) override { return validLogin; }
  bool HasToken(CX::QrnUserContext&) override { return token; }
  bool LoginStateRefresh(CX::QrnUserContext&, Monitoring::MonTransaction&) override {
    Add("LoginStateRefresh");
    return credentials;
  }
  void ResumeDocManagement(CX::QrnUserContext&) override { Add("ResumeDocManagement"); }
  HRESULT OpenFolderAndSelectItems(const QivGuiBase::Directory& folder,
                                   const QivGuiBase::Array<QivGuiBase::AnsiStr>& paths) override {
    QivGuiBase::Array<QivGuiBase::AnsiStr> items = paths;
    std::string text = std::string("OpenFolderAndSelectItems ") + folder.GetName().GetStr();
    for (unsigned i = 0; i < items.GetCount(); ++i) text += std::string(" ") + items[i].GetStr();
    Add(text);
    return S_OK;
  }
  bool TestRibbonConfig(const QivGuiBase::AnsiStr& mark, const QivGuiBase::Directory& location) override {
    Add(std::string("TestRibbonConfig ") + mark.GetStr() + " " + location.GetName().GetStr());
    return currentMark == mark.GetStr();
  }
  HRESULT ResetRibbonConfig(QivGuiBase::AnsiStr& error, const KroBase::ValSource& json,
                            const QivGuiBase::Directory& location) override {
    Add("ResetRibbonConfig " + JsonText(json.value) + " " + location.GetName().GetStr());
    if (resetError.empty()) return S_OK;
    error = QivGuiBase::AnsiStr(resetError.c_str());
    return E_FAIL;
  }
  void MarkRibbonConfig(const QivGuiBase::AnsiStr& mark, const QivGuiBase::Directory&) override {
    Add(std::string("MarkRibbonConfig ") + mark.GetStr());
  }
  void RunHandler(CX::NativeHandler handler, CX::NativeMethodIdentifier id, CX::QrnUserContext&, CX::NativeArgs& args,
                  Monitoring::MonTransaction* transaction) override {
    Add(std::string(CX::NativeHandlerName(handler, id).GetStr()) + " " + std::to_string(id) +
        (transaction != nullptr ? " tx" : ""));
    if (!handlerOutput.empty()) args.outdata = QivGuiBase::Val(ParseRequest(handlerOutput));
  }

  std::vector<Note> Notes() {
    std::lock_guard<std::mutex> hold(lock_);
    return notes_;
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const Note& note : Notes()) texts.push_back(note.what);
    return texts;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    notes_.clear();
  }

  bool validLogin = false;
  bool token = false;
  bool credentials = true;
  std::string currentMark;
  std::string resetError;
  std::string handlerOutput;  // a JSON object the handlers put out

 private:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> hold(lock_);
    notes_.push_back({what, std::this_thread::get_id()});
  }
  std::mutex lock_;
  std::vector<Note> notes_;
};

class RecordingCryptClient final : public CX::INativeCryptClient {
 public:
  HRESULT PerformOperation(CX::QrnUserContext&, const QivGuiBase::AnsiStr& domain, const QivGuiBase::AnsiStr& user,
                           const QivGuiBase::AnsiStr& operation, const QivGuiBase::KVMap& input, QivGuiBase::Val& output,
                           QivGuiBase::AnsiStr& error) override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      calls_.push_back(std::string(operation.GetStr()) + " " + domain.GetStr() + " " + user.GetStr() + " " +
                       JsonText(QivGuiBase::Val(input)));
    }
    if (!failure.empty()) {
      error = QivGuiBase::AnsiStr(failure.c_str());
      return E_FAIL;
    }
    if (!result.empty()) output = QivGuiBase::Val(ParseRequest(result));
    return S_OK;
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  std::string failure;  // the error text of a failing operation
  std::string result;   // a JSON object the operation puts out

 private:
  std::mutex lock_;
  std::vector<std::string> calls_;
};

}  // namespace cxtest
