// Test helper: the platform's stand-in Word as the comparison and mail-merge tests watch it. Word
// itself is the stand-in host, its mail merge included (data sources are text files: a line of field
// names, then a record a line; a merge opens one new document of the merged records' lines). This
// adds what a test may want besides: the user keeping documents of their own open in the same Word,
// and one timeline of Word's calls in short words ("start", "open <file>", "prepare [<data source>]",
// "merge f c" for records f..f+c-1 counted from 0, "merge 0 0" for all, "save", "save as <file>",
// "close", "end", "leave", "leave word", "compare").
#pragma once

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "plat/office.h"
#include "platform/testing/hostfiles.h"
#include "qiv/gui/base/system/varobj.h"

namespace cxtest {

class WordStandIn {
 public:
  using AnsiStr = QivGuiBase::AnsiStr;
  virtual ~WordStandIn() = default;

  // The hosts whose Word is watched, and a folder for the user's own documents.
  void Bind(QivPlat::Office::Hosts* hosts, const std::string& folder) {
    hosts_ = hosts;
    folder_ = folder;
    seen_ = 0;
    calls.clear();
    // At a merge, the user has opened the documents asked for in the meantime.
    hosts_->Before("Word.MailMerge", 0x69, [this] { OpenUserDocuments(); });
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

  // Documents the user has open besides the automation's, opened at the first merge.
  uint32_t userDocuments = 0;
  std::vector<std::string> calls;

 protected:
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
        if (path.rfind(folder_ + "/user-", 0) != 0) calls.push_back("open " + path);
      } else if (c.object == "Word.Document") {
        if (c.dispid == 0x6C) calls.push_back("save");
        if (c.dispid == 0x178) calls.push_back("save as " + path);
        if (c.dispid == 0x451) calls.push_back("close");
        if (c.dispid == 0x71) calls.push_back("leave");
      } else if (c.object == "Word.MailMerge") {
        if (c.dispid == 0x70) calls.push_back("prepare [" + path + "]");
        if (c.dispid == 0x1 && put) calls.push_back("prepare []");
        if (c.dispid == 0x69) {
          calls.push_back(last_ < 0 ? std::string("merge 0 0")
                                    : "merge " + std::to_string(first_ - 1) + " " + std::to_string(last_ - first_ + 1));
          first_ = last_ = -1;
        }
      } else if (c.object == "Word.MailMergeDataSource" && put && first.rfind("long:", 0) == 0) {
        if (c.dispid == 0x8) first_ = std::stol(first.substr(5));
        if (c.dispid == 0x9) last_ = std::stol(first.substr(5));
      }
    }
  }
  // In the merging Word, on the hosts' thread: the user's documents not open yet.
  void OpenUserDocuments() {
    if (hosts_ == nullptr || userDocuments <= opened_) return;
    hosts_->Run([this] { OpenUserDocumentsThere(); });
  }
  void OpenUserDocumentsThere() {
    IDispatch* word = hosts_->Application(QivPlat::Office::Host::Word);
    IDispatch* documents = nullptr;
    QivGuiBase::Invocation(word, 0x6, nullptr, 0, true, 0x400).Get(&documents);
    for (; userDocuments > opened_; ++opened_) {
      const std::string file = folder_ + "/user-" + std::to_string(opened_) + ".txt";
      std::ofstream(file, std::ios::binary) << "the user's own\n";
      IDispatch* opened = nullptr;
      QivGuiBase::Invocation(documents, 0x13, nullptr, 16, true, 0x400).Arg(1, AnsiStr(file.c_str())).Call().Res(&opened);
      if (opened != nullptr) opened->Release();
    }
    if (documents != nullptr) documents->Release();
    word->Release();
  }

  QivPlat::Office::Hosts* hosts_ = nullptr;
  std::string folder_;
  size_t seen_ = 0;
  uint32_t opened_ = 0;
  long first_ = -1;
  long last_ = -1;
};

// A Word document (python3-docx) at a host path, one paragraph of text.
inline bool WriteDocx(const std::string& host, const std::string& text) {
  const std::string command = "/usr/bin/python3 -c \"import docx,sys; d=docx.Document(); d.add_paragraph(sys.argv[2]); "
                              "d.save(sys.argv[1])\" '" + host + "' '" + text + "'";
  return std::system(command.c_str()) == 0;
}

// The stand-in hosts with their Word watched, for one test.
class StandInWord {
 public:
  explicit StandInWord(const std::string& folder, WordStandIn* automation = nullptr)
      : automation_(automation != nullptr ? automation : &own_) {
    std::string error;
    hosts_ = QivPlat::Office::Hosts::Start(error);
    if (hosts_ != nullptr) automation_->Bind(hosts_.get(), folder);
  }
  ~StandInWord() { Stop(); }
  StandInWord(const StandInWord&) = delete;
  StandInWord& operator=(const StandInWord&) = delete;
  bool Running() const { return hosts_ != nullptr; }
  // Word is gone from here on.
  void Stop() {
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
