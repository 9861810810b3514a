// Test helper of the add-in server's tests: a server that writes every hook and callback it receives
// into its log (answering as the server does unless told otherwise), registered as an in-process
// class that the layer's add-in harness loads into the stand-in hosts.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "plat/addin.h"
#include "plat/com.h"
#include "plat/office.h"
#include "platform/testing/privatehome.h"
#include "qiv/etc/tp/source/tpoffice/comaddin.h"
#include "qiv/etc/tp/source/tpword/wordtesting.h"
#include "qiv/etc/tp/testing/traces.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/system/varobj.h"

namespace tpoffice {

using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;
using QivTP::ComAddIn::Server;

inline std::string S(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }
inline std::string Ptr(IDispatch* p) { return p != nullptr ? "object" : "null"; }

inline std::atomic<int>& RecordersAlive() {
  static std::atomic<int> alive{0};
  return alive;
}

class Recorder final : public Server {
 public:
  Recorder() { ++RecordersAlive(); }

  std::vector<std::string> log;
  long hookAnswer = 0;
  bool actionAnswer = true;

  // The protected reads a derived add-in makes.
  bool Interactive() const { return IsInteractive(); }
  void Save(IDispatch* document, AnsiStr& error, const AnsiStr& path) { SaveDocument(document, error, path); }
  void UnTouch(IDispatch* document, AnsiStr& error) { UnTouchDocument(document, error); }
  bool DocumentCounts(unsigned& windows, unsigned& documents) { return GetDocumentCounts(windows, documents); }
  bool SpecificDocument(IDispatch** document, const QivGuiBase::File& file, const AnsiStr& name) {
    return GetSpecificDocument(document, file, name);
  }
  // The document requests as a derived add-in calls them.
  using Server::AttachBinary;
  using Server::CompareNodeProperties;
  using Server::CreateDocumentNode;
  using Server::EmbedBinary;
  using Server::EmbedControl;
  using Server::EmbedFormatted;
  using Server::EmbedPlain;
  using Server::EmbedShape;
  using Server::ExportDocument;
  using Server::GetActiveDocument;
  using Server::GetActiveDocumentNode;
  using Server::GetActiveHwnd;
  using Server::GetActiveName;
  using Server::GetContextDesc;
  using Server::GetDocumentFile;
  using Server::GetDocumentHwnd;
  using Server::GetDocumentName;
  using Server::GetItemCounts;
  using Server::GetSpecificDocumentNode;
  using Server::LinkFragment;
  using Server::ModifyNodeProperties;
  using Server::ModifyProperties;
  using Server::RangeAssignBinary;
  using Server::RangeAssignFormatted;
  using Server::RangeAssignPlain;
  using Server::RemoveAttachments;
  using Server::RemoveDocumentNode;
  using Server::ReplaceRange;
  using Server::SaveDocumentPart;
  using Server::SavePropertyDefs;
  using Server::SavePropertyVals;
  using Server::SelectionAssignBinary;
  using Server::SelectionAssignFormatted;
  using Server::SelectionAssignPlain;
  using Server::UnprotectRange;
  using Server::WalkControls;
  using Server::WalkHyperlinks;
  using Server::WalkLinks;

 protected:
  ~Recorder() override { --RecordersAlive(); }

  long OnEnter(Transition t) override { return Note("OnEnter " + std::to_string(t), hookAnswer); }
  long OnLeave(Transition t) override { return Note("OnLeave " + std::to_string(t), hookAnswer); }
  void BackstageEnter() override { log.push_back("BackstageEnter"); }
  void BackstageLeave() override { log.push_back("BackstageLeave"); }
  bool ButtonAction(const AnsiStr& id, IDispatch* context) override {
    return Note("ButtonAction " + S(id) + " " + Ptr(context), actionAnswer);
  }
  bool ButtonAction(const AnsiStr& id, const AnsiStr& tag, IDispatch* context) override {
    return Note("ButtonAction " + S(id) + " tag=" + S(tag) + " " + Ptr(context), actionAnswer);
  }
  bool ToggleAction(const AnsiStr& id, const AnsiStr& tag, IDispatch* context, bool pressed) override {
    return Note("ToggleAction " + S(id) + " tag=" + S(tag) + " " + Ptr(context) + " pressed=" + std::to_string(pressed),
                actionAnswer);
  }
  void ChangeAction(const AnsiStr& id, const AnsiStr& text) override { log.push_back("ChangeAction " + S(id) + " " + S(text)); }
  void ChooseAction(const AnsiStr& id, const AnsiStr& selected, int32_t index) override {
    log.push_back("ChooseAction " + S(id) + " " + S(selected) + " " + std::to_string(index));
  }
  WideStr GetMenuUi(const AnsiStr& id, IDispatch* context) override {
    log.push_back("GetMenuUi " + S(id) + " " + Ptr(context));
    return WideStr("<menu/>");
  }
  WideStr GetUi(unsigned kind, unsigned position) override {
    log.push_back("GetUi " + std::to_string(kind) + " " + std::to_string(position));
    return WideStr(("<customUI position=\"" + std::to_string(position) + "\"/>").c_str());
  }
  void OnRenderUi() override { log.push_back("OnRenderUi"); }
  unsigned GetItemCount(const AnsiStr& id) override { return Note("GetItemCount " + S(id), Server::GetItemCount(id)); }
  WideStr GetSelectionID(const AnsiStr& id) override {
    log.push_back("GetSelectionID " + S(id));
    return Server::GetSelectionID(id);
  }
  WideStr GetItemID(const AnsiStr& id, int32_t index) override {
    log.push_back("GetItemID " + S(id) + " " + std::to_string(index));
    return Server::GetItemID(id, index);
  }
  bool GetControlState(const AnsiStr& id, const AnsiStr& tag, IDispatch* context,
                       QivTP::ComAddIn::RibbonControlState state) override {
    log.push_back("GetControlState " + S(id) + " tag=" + S(tag) + " " + Ptr(context) + " " + std::to_string(state));
    return Server::GetControlState(id, tag, context, state);
  }
  bool GetToggleState(const AnsiStr& id, const AnsiStr& tag, IDispatch* context) override {
    return Note("GetToggleState " + S(id) + " tag=" + S(tag) + " " + Ptr(context), true);
  }
  WideStr GetControlText(const AnsiStr& id, const AnsiStr& tag, IDispatch* context,
                         QivTP::ComAddIn::RibbonControlText kind) override {
    log.push_back("GetControlText " + S(id) + " tag=" + S(tag) + " " + Ptr(context) + " " + std::to_string(kind));
    return Server::GetControlText(id, tag, context, kind);
  }
  WideStr GetItemText(const AnsiStr& id, QivTP::ComAddIn::RibbonItemText kind, int32_t index) override {
    log.push_back("GetItemText " + S(id) + " " + std::to_string(kind) + " " + std::to_string(index));
    return Server::GetItemText(id, kind, index);
  }
  long GetControlPict(const AnsiStr& id, IDispatch** picture) override {
    log.push_back("GetControlPict " + S(id));
    return Server::GetControlPict(id, picture);
  }
  long GetControlPict(const AnsiStr& id, const AnsiStr& tag, IDispatch* context, IDispatch** picture) override {
    log.push_back("GetControlPict " + S(id) + " tag=" + S(tag) + " " + Ptr(context));
    return Server::GetControlPict(id, tag, context, picture);
  }
  long GetItemPict(const AnsiStr& id, int32_t index, IDispatch** picture) override {
    log.push_back("GetItemPict " + S(id) + " " + std::to_string(index));
    return Server::GetItemPict(id, index, picture);
  }
  long GetPict(const AnsiStr& imageId, IDispatch** picture) override {
    log.push_back("GetPict " + S(imageId));
    return Server::GetPict(imageId, picture);
  }

 private:
  template <class T>
  T Note(const std::string& line, T answer) {
    log.push_back(line);
    return answer;
  }
};

// {8A41C2D7-6B1E-4F0A-9C3D-5E27B14F6A90}
inline constexpr CLSID kRecorderClass = {0x8A41C2D7u, 0x6B1Eu, 0x4F0Au, {0x9C, 0x3D, 0x5E, 0x27, 0xB1, 0x4F, 0x6A, 0x90}};
inline constexpr char16_t kRecorderClassText[] = u"{8A41C2D7-6B1E-4F0A-9C3D-5E27B14F6A90}";

// The recorder the class made last, with a reference of the test's own.
inline Recorder*& MadeRecorder() {
  static Recorder* made = nullptr;
  return made;
}

inline HRESULT MakeRecorder(REFIID riid, void** object) {
  auto* made = new Recorder();
  const HRESULT hr = made->QueryInterface(riid, object);
  // The creation reference goes to the test, which reads the recorder after the harness let it go.
  if (SUCCEEDED(hr)) MadeRecorder() = made;
  else made->Release();
  return hr;
}

// Hosts started in a private home, the recorder's class registered, trace lines caught.
class HostsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    plattest::PrivatePlaces();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    std::string error;
    hosts_ = QivPlat::Office::Hosts::Start(error);
    ASSERT_NE(hosts_, nullptr) << error;
    ASSERT_TRUE(QivPlat::RegisterBuiltInClass(kRecorderClass, &MakeRecorder));
    QivTest::TraceLines().clear();
    QivGuiTrace::TraceSetStrHandler(&QivTest::RecordTrace);
  }
  void TearDown() override {
    QivGuiTrace::TraceSetStrHandler(nullptr);
    harness_.reset();
    Drop();
    hosts_.reset();
    QivPlat::RemoveBuiltInClass(kRecorderClass);
    CoUninitialize();
    EXPECT_EQ(RecordersAlive().load(), 0);
  }

  // The recorder loaded into the host's application.
  Recorder* Load(QivPlat::Office::Host host) {
    Drop();
    harness_.reset();
    std::string error;
    harness_ = QivPlat::Office::AddInHarness::Load(*hosts_, host, kRecorderClassText, error);
    EXPECT_NE(harness_, nullptr) << error;
    return MadeRecorder();
  }
  // Lets go of the test's reference to the recorder, on the hosts' thread where it lives.
  void Drop() {
    Recorder* made = MadeRecorder();
    MadeRecorder() = nullptr;
    if (made != nullptr) hosts_->Run([made] { made->Release(); });
  }
  template <class F>
  void OnHosts(F work) {
    hosts_->Run(work);
  }
  // The version lines the server traced, from the server's prefix on.
  static std::vector<std::string> VersionLines() {
    std::vector<std::string> out;
    for (const std::string& line : QivTest::TraceLines()) {
      const size_t at = line.find("ComAddIn::Server: host version string");
      if (at != std::string::npos) out.push_back(line.substr(at));
    }
    return out;
  }
  std::vector<QivPlat::Office::AutomationCall> CallsOf(const std::string& object) const {
    std::vector<QivPlat::Office::AutomationCall> out;
    for (const auto& c : hosts_->Calls())
      if (c.object == object) out.push_back(c);
    return out;
  }

  std::unique_ptr<QivPlat::Office::Hosts> hosts_;
  std::unique_ptr<QivPlat::Office::AddInHarness> harness_;
};

// A recorder connected to the application of a Word document built from a picture, as the add-in
// is connected to Word, without the hosts.
class WordServerFixture : public QivTest::WordTextFixture {
 protected:
  void TearDown() override {
    Disconnect();
    WordTextFixture::TearDown();
    EXPECT_EQ(RecordersAlive().load(), 0);
  }
  void Disconnect() {
    if (server_ == nullptr) return;
    server_->OnDisconnection(ext_dm_HostShutdown, nullptr);
    server_->Release();
    server_ = nullptr;
  }
  // A new document and a recorder connected to it (the one before let go).
  Recorder* Connect(const std::string& picture) {
    Disconnect();
    Build(picture);
    server_ = new Recorder();
    IDispatch* application = word_->Application();
    server_->OnConnection(application, ext_cm_Startup, nullptr, nullptr);
    application->Release();
    EXPECT_EQ(server_->GetHostType(), Server::kHostWord);
    return server_;
  }
  // The numeric or Boolean property of an object (a Boolean as 0 or 1).
  static long Read(IDispatch* object, long dispid) {
    QivGuiBase::Invocation get(object, dispid, nullptr, 0, true, 1024);
    get.Get();
    VARIANT& v = get.Res();
    if (v.vt == VT_BOOL) return v.boolVal != VARIANT_FALSE ? 1 : 0;
    long value = 0;
    get.Res(value);
    return value;
  }
  static ULONG References(IDispatch* object) {
    object->AddRef();
    return object->Release();
  }

  Recorder* server_ = nullptr;
};

}  // namespace tpoffice
