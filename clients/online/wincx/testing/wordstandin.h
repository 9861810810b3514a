// Test helper: the mail merge of the platform's stand-in Word, for the comparison and mail-merge
// tests. Word itself is the stand-in host; this adds what it has no model of: a merge makes a new
// active document holding "letter n" (or "all letters") by opening such a file in Word, a test may
// have the user keep documents of their own open, and every step, Word's and the merge's, lands in
// one timeline of short words ("start", "open <file>", "prepare <name> <data source>", "merge f c",
// "save", "save as <file>", "close", "end", "leave", "leave word", "compare").
#pragma once

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "clients/online/wincx/opening/wordauto.h"
#include "plat/office.h"
#include "platform/testing/hostfiles.h"
#include "qiv/gui/base/system/varobj.h"

namespace cxtest {

class WordStandIn : public QivTP::IWordAutomation {
 public:
  using AnsiStr = QivGuiBase::AnsiStr;
  virtual ~WordStandIn() = default;

  // The hosts whose Word is driven, and a folder for the letters the merges make.
  void Bind(QivPlat::Office::Hosts* hosts, const std::string& folder) {
    hosts_ = hosts;
    folder_ = folder;
    seen_ = 0;
    calls.clear();
  }

  HRESULT PrepareMailMerge(IDispatch* document, const AnsiStr& datasource, uint32_t, AnsiStr&) override {
    Catch();
    AnsiStr name;
    QivGuiBase::Invocation(document, 0x0, nullptr, 0, true, 0x400).Get(name);
    Skip();
    calls.push_back("prepare " + Text(name) + " [" + Text(datasource) + "]");
    Prepared(document);
    Skip();
    return S_OK;
  }
  HRESULT ExecuteMailMerge(IDispatch* document, uint32_t first, uint32_t count, AnsiStr& message) override {
    Catch();
    calls.push_back("merge " + std::to_string(first) + " " + std::to_string(count));
    for (; userDocuments > opened_; ++opened_)
      if (!Open(document, "user-" + std::to_string(opened_) + ".txt", "the user's own\n", message)) return E_FAIL;
    const std::string text = count == 0 ? std::string("all letters") : "letter " + std::to_string(first + 1);
    if (!Open(document, "merged-" + std::to_string(++made_) + ".txt", text + "\n", message)) return E_FAIL;
    return S_OK;
  }
  HRESULT GetMailMergeRecordCount(IDispatch*, uint32_t& count, AnsiStr&) override {
    count = records;
    return S_OK;
  }

  // Word's calls so far are kept; no further ones are looked at.
  void Unbind() {
    Catch();
    hosts_ = nullptr;
  }

  // The timeline up to now.
  const std::vector<std::string>& Steps() {
    Catch();
    return calls;
  }

  uint32_t records = 0;
  // Documents the user has open besides the automation's, opened at the first merge.
  uint32_t userDocuments = 0;
  std::vector<std::string> calls;

 protected:
  // After a preparation was noted: what a test's Word does besides.
  virtual void Prepared(IDispatch*) {}
  static std::string Text(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

 private:

  // Word's calls since the last look, in the timeline's words.
  void Catch() {
    if (hosts_ == nullptr) return;
    const std::vector<QivPlat::Office::AutomationCall> all = hosts_->Calls();
    for (; seen_ < all.size(); ++seen_) {
      const QivPlat::Office::AutomationCall& c = all[seen_];
      const bool put = (c.flags & DISPATCH_PROPERTYPUT) != 0;
      const std::string first = c.arguments.empty() ? std::string() : c.arguments[0];
      const std::string path = first.rfind("text:", 0) == 0 ? QivTest::HostPathOf(first.substr(5)) : first;
      if (c.object == "Word.Application") {
        if (c.dispid == 0x5E && put) calls.push_back("start");
        if (c.dispid == 0x451) {
          calls.push_back("end");
          opened_ = 0;  // the user's documents went with Word
        }
        if (c.dispid == 0x17 && put) calls.push_back("leave word");
        if (c.dispid == 0x1D6 || c.dispid == 0x1D7) calls.push_back("compare");
      } else if (c.object == "Word.Documents" && c.dispid == 0x13) {
        calls.push_back("open " + path);
      } else if (c.object == "Word.Document") {
        if (c.dispid == 0x6C) calls.push_back("save");
        if (c.dispid == 0x178) calls.push_back("save as " + path);
        if (c.dispid == 0x451) calls.push_back("close");
        if (c.dispid == 0x71) calls.push_back("leave");
      }
    }
  }
  // Passes over the calls the helper made itself.
  void Skip() {
    if (hosts_ != nullptr) seen_ = hosts_->Calls().size();
  }
  // Opens a file of that text in the document's Word, which makes it the active document.
  bool Open(IDispatch* document, const std::string& name, const std::string& text, AnsiStr& message) {
    const std::string file = folder_ + "/" + name;
    std::ofstream(file, std::ios::binary) << text;
    IDispatch* application = nullptr;
    QivGuiBase::Invocation(document, 0x1, nullptr, 0, true, 0x400).Get(&application);
    IDispatch* documents = nullptr;
    QivGuiBase::Invocation(application, 0x6, nullptr, 0, true, 0x400).Get(&documents);
    IDispatch* opened = nullptr;
    QivGuiBase::Invocation open(documents, 0x13, nullptr, 16, true, 0x400);
    open.Arg(1, AnsiStr(file.c_str())).Call().Res(&opened).Msg(message);
    const bool ok = opened != nullptr;
    for (IDispatch* held : {opened, documents, application})
      if (held != nullptr) held->Release();
    Skip();
    return ok;
  }

  QivPlat::Office::Hosts* hosts_ = nullptr;
  std::string folder_;
  size_t seen_ = 0;
  uint32_t opened_ = 0;
  unsigned made_ = 0;
};

// A Word document (python3-docx) at a host path, one paragraph of text.
inline bool WriteDocx(const std::string& host, const std::string& text) {
  const std::string command = "/usr/bin/python3 -c \"import docx,sys; d=docx.Document(); d.add_paragraph(sys.argv[2]); "
                              "d.save(sys.argv[1])\" '" + host + "' '" + text + "'";
  return std::system(command.c_str()) == 0;
}

// The stand-in hosts with their Word's mail merge plugged in, for one test.
class StandInWord {
 public:
  explicit StandInWord(const std::string& folder, WordStandIn* automation = nullptr)
      : automation_(automation != nullptr ? automation : &own_) {
    std::string error;
    hosts_ = QivPlat::Office::Hosts::Start(error);
    automation_->Bind(hosts_.get(), folder);
    QivTP::SetWordAutomation(automation_);
  }
  ~StandInWord() { Stop(); }
  StandInWord(const StandInWord&) = delete;
  StandInWord& operator=(const StandInWord&) = delete;
  bool Running() const { return hosts_ != nullptr; }
  // Word is gone from here on.
  void Stop() {
    QivTP::SetWordAutomation(nullptr);
    automation_->Unbind();
    hosts_.reset();
  }
  QivPlat::Office::Hosts& Hosts() { return *hosts_; }
  WordStandIn& Automation() { return *automation_; }

 private:
  WordStandIn own_;
  WordStandIn* automation_;
  std::unique_ptr<QivPlat::Office::Hosts> hosts_;
};

}  // namespace cxtest
