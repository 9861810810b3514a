// What the document-operation and PDF tests share: the stand-in hosts in a private home, one add-in
// object per host connected on the hosts' thread, requests sent to its notification window as the
// desktop client sends them, documents opened through the host's own collection, and the
// active-documents entries of the desktop client.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "clients/office/extension/officeextension.h"
#include "clients/office/seams/later.h"
#include "clients/scope/kt/scope.h"
#include "plat/addin.h"
#include "plat/hostpath.h"
#include "plat/office.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/system/varobj.h"

namespace optest {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;
using QivPlat::Office::Host;

inline std::string OpS(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }

inline std::vector<std::string>& OpLines() {
  static std::vector<std::string> lines;
  return lines;
}
inline bool OpRecord(const char* line) {
  OpLines().push_back(line);
  return true;
}
inline bool OpTraced(const std::string& part) {
  for (const std::string& l : OpLines())
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// The host path of a path the add-in wrote in its Windows form.
inline std::string OnHost(const std::string& path) {
  std::string host(4096, '\0');
  const DWORD n = GetHostPathA(path.c_str(), host.data(), static_cast<DWORD>(host.size()));
  if (n == 0 || n >= host.size()) return std::string();
  host.resize(n);
  return host;
}

inline Registry EntriesRoot() {
  return Registry(AnsiStr("HKEY_CURRENT_USER\\Software\\Quendrix\\WebClient\\ActiveDocuments"));
}

// The desktop client's entry of a downloaded document; its key.
inline Registry AddEntry(const std::string& name, const std::string& file) {
  Registry entry = EntriesRoot();
  entry.Append(AnsiStr(name.c_str()));
  EXPECT_TRUE(entry.Write(AnsiStr("Scope"), AnsiStr(scope_techname)));
  EXPECT_TRUE(entry.Write(AnsiStr("File"), AnsiStr(file.c_str())));
  EXPECT_TRUE(entry.Write(AnsiStr("Url"), AnsiStr("https://srv.example/mx/QOZ.1.1001.2.3")));
  return entry;
}

inline std::string Item(const Registry& entry, const char* item) { return OpS(entry.Read(AnsiStr(item), AnsiStr())); }

// The answer of the last request, as the window's procedure got it.
class Answers final : public OxAddIn::Later {
 public:
  std::string answer;
  bool DocumentOperation(OxAddIn::OfficeExtension& addIn, uint32_t code, const AnsiStr& text,
                         AnsiStr& out) override {
    const bool taken = OxAddIn::DocumentOperationOf(addIn, code, text, out);
    answer = OpS(out);
    return taken;
  }
  // The ribbon has no window here.
  void InvalidateRibbon(OxAddIn::OfficeExtension&, const char*) override {}
};

class HostedAddIns : public ::testing::Test {
 protected:
  static constexpr const char* kDomain = "https://srv.example/";
  static constexpr const char* kUser = "anna";

  void SetUp() override {
    plattest::PrivatePlaces();
    OpLines().clear();
    QivGuiTrace::TraceSetStrHandler(&OpRecord);
    OxAddIn::SetLater(&answers_);
    char pattern[] = "/tmp/oxops-XXXXXX";
    folder_ = mkdtemp(pattern);
    std::filesystem::create_directories(folder_ + "/ribbon");
    EntriesRoot().RemoveKey();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    std::string error;
    hosts_ = QivPlat::Office::Hosts::Start(error);
    ASSERT_NE(hosts_, nullptr) << error;
    ASSERT_TRUE(OxAddIn::OfficeExtension::RegisterSink());
  }
  void TearDown() override {
    if (hosts_ != nullptr) ReleaseDocuments();
    if (hosts_ != nullptr) {
      hosts_->Run([&] {
        for (auto& [host, addIn] : addIns_) {
          addIn->OnDisconnection(ext_dm_UserClosed, nullptr);
          addIn->Release();
        }
      });
    }
    addIns_.clear();
    hosts_.reset();
    CoUninitialize();
    OxAddIn::OfficeExtension::UnregisterSink();
    EntriesRoot().RemoveKey();
    OxAddIn::SetLater(nullptr);
    QivGuiTrace::TraceSetStrHandler(nullptr);
    std::filesystem::remove_all(folder_);
  }

  // The host's add-in object, connected at its first use.
  OxAddIn::OfficeExtension* AddIn(Host host) {
    auto found = addIns_.find(host);
    if (found != addIns_.end()) return found->second;
    OxAddIn::OfficeExtension* addIn = nullptr;
    hosts_->Run([&] {
      addIn = new OxAddIn::OfficeExtension(KroBase::WsContext(AnsiStr(kDomain), AnsiStr(kUser)),
                                           QivGuiBase::Directory(AnsiStr((folder_ + "/ribbon").c_str())),
                                           KroBase::WsContext());
      IDispatch* application = hosts_->Application(host);
      EXPECT_EQ(addIn->OnConnection(application, ext_cm_AfterStartup, nullptr, nullptr), S_OK);
      application->Release();
    });
    EXPECT_NE(addIn->GetWindow(), nullptr);
    addIns_[host] = addIn;
    return addIn;
  }

  // A request to the host's add-in window; its result (1 not taken, 2 done, -1 failed).
  LRESULT Request(Host host, uint32_t code, const std::string& text) {
    OxAddIn::OfficeExtension* addIn = AddIn(host);
    LRESULT result = 0;
    hosts_->Run([&] {
      COPYDATASTRUCT block{code, static_cast<DWORD>(text.size() + 1), const_cast<char*>(text.c_str())};
      result = SendMessageW(addIn->GetWindow(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block));
    });
    return result;
  }

  // A file of the folder opened by the host's document collection; the document, held by the test.
  IDispatch* Open(Host host, const std::string& name, const std::string& content = "text\n") {
    static const struct {
      Host host;
      DISPID collection, open;
      unsigned declared;
    } kOpen[] = {{Host::Word, 0x6, 0x13, 16}, {Host::Excel, 0x23C, 0x783, 15}, {Host::PowerPoint, 0x7D1, 0x7D8, 5},
                 {Host::Visio, 0x4, 0x6, 2}};
    AddIn(host);
    const std::string path = folder_ + "/" + name;
    if (!std::filesystem::exists(path)) {
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".docx") == 0)
        std::filesystem::copy_file(WordTemplate(), path);
      else
        std::ofstream(path) << content;
    }
    IDispatch* document = nullptr;
    for (const auto& o : kOpen) {
      if (o.host != host) continue;
      hosts_->Run([&] {
        IDispatch* application = hosts_->Application(host);
        IDispatch* documents = nullptr;
        QivGuiBase::Invocation(application, o.collection, nullptr, 0, false, 1024).Get(&documents);
        QivGuiBase::Invocation(documents, o.open, nullptr, o.declared, false, 1024)
            .Arg(1, AnsiStr(path.c_str()))
            .Call()
            .Res(&document);
        QivGuiBase::Drop(documents);
        application->Release();
      });
    }
    EXPECT_NE(document, nullptr) << name;
    held_.push_back(document);
    return document;
  }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  // A Word document of one paragraph, made once per test.
  const std::string& WordTemplate() {
    if (template_.empty()) {
      const std::string path = folder_ + "/template.docx";
      const std::string command = "/usr/bin/python3 -c 'import docx,sys; d=docx.Document(); "
                                  "d.add_paragraph(\"Quarterly report\"); d.save(sys.argv[1])' " + path;
      EXPECT_EQ(system(command.c_str()), 0);
      template_ = path;
    }
    return template_;
  }
  static std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

  void ReleaseDocuments() {
    hosts_->Run([&] {
      for (IDispatch* d : held_)
        if (d != nullptr) d->Release();
    });
    held_.clear();
  }

  Answers answers_;
  std::string folder_;
  std::unique_ptr<QivPlat::Office::Hosts> hosts_;
  std::map<Host, OxAddIn::OfficeExtension*> addIns_;
  std::vector<IDispatch*> held_;
  std::string template_;
};

}  // namespace optest
