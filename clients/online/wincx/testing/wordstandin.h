// Test helper: Word for the comparison and mail-merge tests. It records every call, holds its open
// documents by number, makes a merge result the active document, counts its open documents (a test
// may add one that the user opened), and writes a saved document's file with a line that names it.
#pragma once

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "clients/online/wincx/opening/wordauto.h"
#include "platform/testing/hostfiles.h"

namespace cxtest {

class WordStandIn final : public QivTP::IWordAutomation {
 public:
  using AnsiStr = QivGuiBase::AnsiStr;

  HRESULT StartWord(AnsiStr&) override {
    calls.push_back("start");
    return S_OK;
  }
  void LeaveWord() override { calls.push_back("leave word"); }
  void EndWord() override { calls.push_back("end"); }
  HRESULT OpenDocument(const AnsiStr& file, uint32_t, uint32_t& document, AnsiStr&) override {
    document = ++last_;
    open_[document] = Text(file);
    calls.push_back("open " + Text(file));
    return S_OK;
  }
  HRESULT PrepareMailMerge(uint32_t document, const AnsiStr& datasource, uint32_t, AnsiStr&) override {
    calls.push_back("prepare " + std::to_string(document) + " " + Text(datasource));
    return S_OK;
  }
  HRESULT SaveDocument(uint32_t document, const AnsiStr& path, AnsiStr&) override {
    calls.push_back("save " + std::to_string(document) + (path.GetLen() != 0 ? " " + Text(path) : std::string()));
    if (path.GetLen() != 0) QivTest::WriteHostFile(QivTest::HostPathOf(Text(path)), open_[document] + "\n");
    return S_OK;
  }
  void LeaveDocument(uint32_t document) override { calls.push_back("leave " + std::to_string(document)); }
  void CloseDocument(uint32_t document) override {
    calls.push_back("close " + std::to_string(document));
    open_.erase(document);
  }
  HRESULT OpenComparison(const AnsiStr& original, const AnsiStr& revised, const AnsiStr& originalAuthor,
                         const AnsiStr& revisedAuthor, uint32_t& document, AnsiStr&) override {
    document = ++last_;
    open_[document] = "comparison";
    calls.push_back("compare " + Text(original) + " [" + Text(originalAuthor) + "] " + Text(revised) + " [" +
                    Text(revisedAuthor) + "]");
    return S_OK;
  }
  HRESULT ExecuteMailMerge(uint32_t document, uint32_t first, uint32_t count, AnsiStr&) override {
    calls.push_back("merge " + std::to_string(document) + " " + std::to_string(first) + " " + std::to_string(count));
    active_ = ++last_;
    open_[active_] = count == 0 ? std::string("all letters") : "letter " + std::to_string(first + 1);
    return S_OK;
  }
  HRESULT GetMailMergeRecordCount(uint32_t, uint32_t& count, AnsiStr&) override {
    count = records;
    return S_OK;
  }
  HRESULT GetActiveDocument(uint32_t& document, AnsiStr&) override {
    document = active_;
    calls.push_back("active " + std::to_string(document));
    return S_OK;
  }
  uint32_t GetDocumentCount() override { return static_cast<uint32_t>(open_.size()) + userDocuments; }
  AnsiStr GetApplicationName() override { return AnsiStr("Microsoft Word"); }

  uint32_t records = 0;
  // Documents the user has open besides the automation's.
  uint32_t userDocuments = 0;
  std::vector<std::string> calls;

 private:
  // Paths as the host names them.
  static std::string Text(const AnsiStr& text) { return QivTest::HostPathOf(std::string(text.GetStr(), text.GetLen())); }
  uint32_t last_ = 0;
  uint32_t active_ = 0;
  std::map<uint32_t, std::string> open_;
};

}  // namespace cxtest
