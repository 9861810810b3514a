// What the document-event and field-guard tests share beside the hosted add-ins of the document
// operations: hosts a user sees, a Word document with a fields part whose fields are shown by bound
// content controls, the ribbon invalidations and injected switches the add-in asks for, and a user
// who answers every message box the add-in shows, reading it first.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "clients/office/operations/operationstesting.h"
#include "plat/commctrl.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "qiv/etc/tp/source/tpmetadata/schemas.h"
#include "qiv/etc/tp/source/tpxmlstore/customxmlstore.h"

namespace evtest {

using optest::AnsiStr;
using optest::Host;

// The reasons of the ribbon invalidations, and the add-in's own document operations and switch.
class EventLater final : public OxAddIn::Later {
 public:
  std::vector<std::string> invalidations;
  unsigned injected = 0;
  bool DocumentOperation(OxAddIn::OfficeExtension& addIn, uint32_t code, const AnsiStr& text, AnsiStr& out) override {
    return OxAddIn::DocumentOperationOf(addIn, code, text, out);
  }
  void InvalidateRibbon(OxAddIn::OfficeExtension&, const char* reason) override { invalidations.push_back(reason); }
  void InjectDocumentSwitch(OxAddIn::OfficeExtension& addIn) override {
    ++injected;
    OxAddIn::InjectDocumentSwitchOf(addIn);
  }
  size_t Count(const std::string& reason) const {
    size_t n = 0;
    for (const std::string& r : invalidations) n += r == reason ? 1 : 0;
    return n;
  }
};

// The add-in's trace lines so far, for a failure's message.
inline std::string EvTraces() {
  std::string all;
  for (const std::string& line : optest::OpLines())
    if (line.find("| OX |") != std::string::npos || line.find("|OUTL|") != std::string::npos) all += line + "\n";
  return all;
}

inline std::string EvUtf8(const std::u16string& text) {
  return std::string(AnsiStr(QivGuiBase::WideStr(text.c_str(), static_cast<unsigned>(text.size()))).GetStr());
}

// A user at the screen: every message box is read ("caption|text|text...", its static texts and
// links in window order) and answered with OK; with links on, a box's link is clicked first and the
// box answered once the box the link opened has gone.
class BoxUser {
 public:
  explicit BoxUser(bool clickLinks) : clickLinks_(clickLinks), thread_([this] { Run(); }) {}
  ~BoxUser() {
    stop_ = true;
    thread_.join();
  }
  std::vector<std::string> Boxes() {
    std::lock_guard<std::mutex> hold(lock_);
    return boxes_;
  }

 private:
  static BOOL CALLBACK Collect(HWND window, LPARAM param) {
    char16_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (std::u16string(name) == u"#32770" && IsWindowVisible(window))
      reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
    return TRUE;
  }
  static BOOL CALLBACK Texts(HWND window, LPARAM param) {
    char16_t name[64] = {};
    GetClassNameW(window, name, 64);
    const std::u16string kind(name);
    if (kind == u"Static" || kind == WC_LINK) {
      char16_t text[2048] = {};
      GetWindowTextW(window, text, 2048);
      if (text[0] != 0) *reinterpret_cast<std::string*>(param) += "|" + EvUtf8(text);
    }
    return TRUE;
  }
  void Record(HWND box) {
    char16_t caption[512] = {};
    GetWindowTextW(box, caption, 512);
    std::string line = EvUtf8(caption);
    EnumChildWindows(box, &Texts, reinterpret_cast<LPARAM>(&line));
    std::lock_guard<std::mutex> hold(lock_);
    boxes_.push_back(line);
  }
  static void Answer(HWND box) {
    HWND ok = FindWindowExW(box, nullptr, u"Button", u"OK");
    if (ok != nullptr) PostMessageW(ok, BM_CLICK, 0, 0);
  }
  void Run() {
    std::set<HWND> recorded;
    std::set<HWND> answered;
    HWND linked = nullptr;
    while (!stop_) {
      std::vector<HWND> open;
      EnumWindows(&Collect, reinterpret_cast<LPARAM>(&open));
      for (HWND box : open)
        if (recorded.insert(box).second) Record(box);
      for (HWND box : open) {
        if (answered.count(box) != 0) continue;
        if (box == linked) {
          if (open.size() == 1) {
            answered.insert(box);
            Answer(box);
          }
          continue;
        }
        HWND link = FindWindowExW(box, nullptr, WC_LINK, nullptr);
        if (clickLinks_ && link != nullptr && linked == nullptr) {
          linked = box;
          PostMessageW(link, LM_CLICKLINK, 0, 0);
          continue;
        }
        answered.insert(box);
        Answer(box);
      }
      if (linked != nullptr && !IsWindow(linked)) linked = nullptr;
      Sleep(1);
    }
  }

  bool clickLinks_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::string> boxes_;
  std::thread thread_;
};

class EventAddIns : public optest::HostedAddIns {
 protected:
  void SetUp() override {
    HostedAddIns::SetUp();
    OxAddIn::SetLater(&later_);
    // The add-in's notices are real boxes, which BoxUser answers.
    setenv("QIVPLAT_INTERACTIVE", "1", 1);
  }
  void TearDown() override {
    HostedAddIns::TearDown();
    OxAddIn::SetLater(nullptr);
  }

  // The host's application shows itself: the add-in then takes its events.
  void Visible(Host host) {
    static const struct {
      Host host;
      DISPID visible;
      bool isLong;
    } kVisible[] = {{Host::Word, 23, false}, {Host::Excel, 558, false}, {Host::PowerPoint, 2030, true},
                    {Host::Visio, 67, false}};
    for (const auto& v : kVisible) {
      if (v.host != host) continue;
      hosts_->Run([&] {
        IDispatch* application = hosts_->Application(host);
        QivGuiBase::Invocation put(application, v.visible, nullptr, 1, false, 1024);
        if (v.isLong)
          put.Put(-1L);
        else
          put.Put(true);
        EXPECT_GE(static_cast<long>(put), 0);
        application->Release();
      });
    }
  }
  // A document closed by Word's Close, which first tells the document's own sinks.
  void CloseDocument(IDispatch* document) {
    hosts_->Run([&] { QivGuiBase::Invocation(document, 0x451, nullptr, 0, false, 1024).Call(); });
  }
  // Word's active document changed, as Word tells the add-in.
  void Switched() { ASSERT_TRUE(hosts_->FireEvent(Host::Word, QivPlat::Office::EventSource::Application, 3, {})); }

  // A Word document in the folder whose fields part holds the records and displays given (the root
  // with its attributes) and one bound plain-text control per display field, in the displays' order
  // (sorted by label).
  void FieldsDocument(const std::string& name, const std::string& rootAttributes, const std::string& body,
                      unsigned displayFields) {
    const std::string path = Path(name);
    std::filesystem::copy_file(WordTemplate(), path);
    std::string error;
    auto word = QivPlat::Office::WordDocumentStandIn::Open(path, error);
    ASSERT_NE(word, nullptr) << error;
    IDispatch* document = word->Document();
    IDispatch* application = word->Application();
    IDispatch* parts = nullptr;
    QivGuiBase::Invocation(document, 521, nullptr, 0, false, 1024).Get(&parts);
    IDispatch* part = nullptr;
    const std::string xml = std::string("<f:fields xmlns:f=\"") + QivTP::kFieldsNamespace + "\" " + rootAttributes +
                            ">" + body + "</f:fields>";
    QivGuiBase::Invocation(parts, 0x60030003, nullptr, 1, false, 1024).Arg(1, AnsiStr(xml.c_str())).Call().Res(&part);
    ASSERT_NE(part, nullptr);
    part->Release();
    parts->Release();
    {
      QivTP::CustomXmlStore store;
      QivGuiBase::KVMap attributes;
      store.OpenFields(document, QivTP::CustomXmlStore::kPartsDispid, attributes);
      for (unsigned f = 0; f < displayFields; ++f) {
        word->SelectEnd();
        EXPECT_EQ(store.Insert(application, 0, f), S_FALSE) << f;
      }
    }
    document->Release();
    application->Release();
    ASSERT_TRUE(word->Save(error)) << error;
  }
  // The custom XML parts of Word's active document.
  std::vector<std::string> ActiveParts() {
    std::vector<std::string> texts;
    hosts_->Run([&] {
      IDispatch* application = hosts_->Application(Host::Word);
      IDispatch* document = nullptr;
      QivGuiBase::Invocation(application, 3, nullptr, 0, false, 1024).Get(&document);
      IDispatch* parts = nullptr;
      QivGuiBase::Invocation(document, 521, nullptr, 0, false, 1024).Get(&parts);
      long count = 0;
      QivGuiBase::Invocation(parts, 0x60030001, nullptr, 0, true, 1024).Get(count);
      for (long i = 1; i <= count; ++i) {
        IDispatch* part = nullptr;
        QivGuiBase::Invocation(parts, 0, nullptr, 1, false, 1024).Arg(1, i).Get().Res(&part);
        AnsiStr text;
        QivGuiBase::Invocation(part, 0x60030007, nullptr, 0, true, 1024).Get(text);
        texts.push_back(optest::OpS(text));
        QivGuiBase::Drop(part);
      }
      QivGuiBase::Drop(parts);
      QivGuiBase::Drop(document);
      application->Release();
    });
    return texts;
  }

  EventLater later_;
};

}  // namespace evtest
