// Word's mail merge against the stand-in Word, whose data sources are text files (a line of field
// names, then a record a line) and whose merges open one new document of the merged records: the
// calls and their arguments, the record ranges, the documents made, the refusals that must merge
// nothing, and the sink that keeps a merge's result until Word quits.
#include "qiv/etc/tp/source/tpword/wordmailing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "qiv/etc/tp/source/tprunning/officetesting.h"
#include "qiv/etc/tp/source/tpword/wordauto.h"

namespace {

using QivGuiBase::AnsiStr;
using QivPlat::Office::EventSource;
using QivPlat::Office::Host;
using QivTest::S;

constexpr HRESULT kRefused = static_cast<HRESULT>(0x800A1066L);

class WordMailing : public QivTest::OfficeFixture {
 protected:
  void SetUp() override {
    OfficeFixture::SetUp();
    run_.Begin();
    document_.Open(run_, AnsiStr(Docx("letter.docx", {"Dear reader"}).c_str()), false);
    ASSERT_TRUE(document_.IsValid()) << S(document_.GetMessage());
  }
  void TearDown() override {
    document_.Close();
    run_.End();
    OfficeFixture::TearDown();
  }
  // A data source of these records under a line of field names.
  std::string Records(const std::string& name, const std::vector<std::string>& records) {
    std::string text = "Name\n";
    for (const std::string& r : records) text += r + "\n";
    return File(name, text);
  }
  // The text of the document Word made active last, saved to a file of that name; closed after.
  std::string Merged(const std::string& name) {
    QivTP::WordDoc active;
    active.FromActive(run_);
    active.Save(AnsiStr(Path(name).c_str()));
    EXPECT_TRUE(active.IsValid()) << S(active.GetMessage());
    active.Close();
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> RangePuts() const {
    std::vector<std::string> out;
    for (DISPID id : {8, 9})
      for (const auto& c : Calls("Word.MailMergeDataSource", id)) out.push_back(std::to_string(id) + " " + Args(c));
    return out;
  }

  QivTP::WordRun run_{2};
  QivTP::WordDoc document_;
};

TEST_F(WordMailing, PrepareOpensTheDataFileAsEncodedTextReadOnly) {
  const std::string data = Records("addresses.txt", {"Alice", "Bob", "Carol"});
  QivTP::WordMailing mailing;
  mailing.Prepare(document_, data.c_str(), true);
  ASSERT_EQ(mailing.GetStatus(), S_OK) << S(mailing.GetMessage());
  const auto opened = Calls("Word.MailMerge", 112);
  ASSERT_EQ(opened.size(), 1u);
  const std::string full = S(QivGuiBase::File(AnsiStr(data.c_str())).GetName());
  EXPECT_EQ(Args(opened[0]), "text:" + full +
                                 ",long:5,bool:false,bool:true,missing,bool:false,missing,missing,missing,missing,"
                                 "missing,missing,missing,missing,missing,missing");
  struct stat info{};
  ASSERT_EQ(stat(data.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0222, 0u) << "the data file was made read-only";
  EXPECT_TRUE(Traced("WordMailing: data from [" + full + "]"));
  EXPECT_EQ(mailing.GetRecordCount(), 3u);
  EXPECT_TRUE(Traced("WordMailing: last record = 3"));
  const auto active = Calls("Word.MailMergeDataSource", 7);
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(Args(active[0]), "long:-7");

  // A file Word cannot open hands on Word's failure and its text; later steps do nothing.
  QivTP::WordMailing missing;
  missing.Prepare(document_, Path("none.txt").c_str(), false);
  EXPECT_LT(missing.GetStatus(), 0);
  EXPECT_NE(S(missing.GetMessage()).find("Word could not open the data source"), std::string::npos) << S(missing.GetMessage());
  hosts_->ClearCalls();
  EXPECT_EQ(missing.GetRecordCount(), 0u);
  missing.Execute(0, 0);
  EXPECT_TRUE(Calls("Word.MailMerge", 105).empty());
}

TEST_F(WordMailing, PrepareWithoutDataFileMakesANormalDocumentAndReportsThatPut) {
  QivTP::WordMailing mailing;
  mailing.Prepare(document_, Records("list.txt", {"Alice"}).c_str(), false);
  ASSERT_EQ(mailing.GetStatus(), S_OK);
  mailing.Prepare(document_, "", false);
  EXPECT_EQ(mailing.GetStatus(), S_OK);
  const auto puts = Calls("Word.MailMerge", 1);
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(Args(puts[0]), "long:-1");
  EXPECT_EQ(mailing.GetRecordCount(), 0u) << "a normal document has no data source";
  hosts_->FailNext("Word.MailMerge", 1, kRefused, nullptr, 1);
  mailing.Prepare(document_, nullptr, false);
  EXPECT_EQ(mailing.GetStatus(), kRefused);

  // A document that is not open hands on its own status.
  QivTP::WordDoc closed;
  QivTP::WordMailing none;
  none.Prepare(closed, "", false);
  EXPECT_EQ(none.GetStatus(), closed.GetStatus());
  EXPECT_LT(none.GetStatus(), 0);
}

TEST_F(WordMailing, ASourceWithoutRecordsCountsNone) {
  QivTP::WordMailing mailing;
  mailing.Prepare(document_, Records("empty.txt", {}).c_str(), false);
  ASSERT_EQ(mailing.GetStatus(), S_OK);
  EXPECT_EQ(mailing.GetRecordCount(), 0u);
  EXPECT_EQ(mailing.GetStatus(), S_OK);
}

TEST_F(WordMailing, ExecuteMergesTheRangeOrEverything) {
  QivTP::WordMailing mailing;
  mailing.Prepare(document_, Records("six.txt", {"r1", "r2", "r3", "r4", "r5", "r6"}).c_str(), false);
  ASSERT_EQ(mailing.GetRecordCount(), 6u);
  hosts_->ClearCalls();
  mailing.Execute(4, 1);
  ASSERT_EQ(mailing.GetStatus(), S_OK) << S(mailing.GetMessage());
  EXPECT_EQ(RangePuts(), (std::vector<std::string>{"8 long:5", "9 long:5"}));
  const auto executed = Calls("Word.MailMerge", 105);
  ASSERT_EQ(executed.size(), 1u);
  EXPECT_EQ(Args(executed[0]), "bool:false");
  EXPECT_EQ(run_.GetDocCount(), 2u);
  EXPECT_EQ(Merged("fifth.txt"), "r5\n");

  mailing.Execute(1, 3);
  EXPECT_EQ(Merged("three.txt"), "r2\nr3\nr4\n");

  QivTP::WordMailing all;
  all.Prepare(document_, Path("six.txt").c_str(), false);
  hosts_->ClearCalls();
  all.Execute(0, 0);
  ASSERT_EQ(all.GetStatus(), S_OK) << S(all.GetMessage());
  EXPECT_TRUE(RangePuts().empty()) << "merging all leaves the record range alone";
  EXPECT_EQ(Merged("all.txt"), "r1\nr2\nr3\nr4\nr5\nr6\n");
}

TEST_F(WordMailing, ARangeThatCannotBeSetMergesNothing) {
  QivTP::WordMailing mailing;
  mailing.Prepare(document_, Records("three.txt", {"a", "b", "c"}).c_str(), false);
  ASSERT_EQ(mailing.GetStatus(), S_OK);
  struct Case {
    const char* object;
    DISPID member;
  };
  for (const Case& c : {Case{"Word.MailMerge", 4}, Case{"Word.MailMergeDataSource", 8}, Case{"Word.MailMergeDataSource", 9}}) {
    QivTP::WordMailing again;
    again.Prepare(document_, Path("three.txt").c_str(), false);
    hosts_->ClearCalls();
    hosts_->FailNext(c.object, c.member, kRefused, nullptr, 1);
    again.Execute(1, 1);
    EXPECT_EQ(again.GetStatus(), kRefused) << c.object << " " << c.member;
    EXPECT_TRUE(Calls("Word.MailMerge", 105).empty()) << c.object << " " << c.member;
    EXPECT_EQ(run_.GetDocCount(), 1u);
  }
  // A document that is no merge document any more has no data source at all.
  mailing.Prepare(document_, "", false);
  hosts_->ClearCalls();
  mailing.Execute(0, 1);
  EXPECT_EQ(mailing.GetStatus(), OLE_E_BLANK);
  EXPECT_EQ(S(mailing.GetMessage()), "The document has no mail merge data source");
  EXPECT_TRUE(Calls("Word.MailMerge", 105).empty());
  EXPECT_EQ(run_.GetDocCount(), 1u);
}

TEST_F(WordMailing, TheSinkKeepsTheResultUntilWordQuits) {
  // The sink lives in Word's apartment, as an add-in's would: the layer carries only IDispatch
  // between apartments, no connection points.
  QivTP::WordMailingSink* sink = nullptr;
  IDispatch* word = nullptr;
  hosts_->Run([&] {
    word = hosts_->Application(Host::Word);
    sink = new QivTP::WordMailingSink(nullptr);
    EXPECT_EQ(sink->GetApplication(), nullptr);
    EXPECT_EQ(sink->Connect(word), S_OK);
  });
  EXPECT_EQ(sink->GetApplication(), word);
  QivTP::WordMailing mailing;
  mailing.Prepare(document_, Records("two.txt", {"x", "y"}).c_str(), false);
  QivTest::TraceLines().clear();
  mailing.Execute(0, 0);
  ASSERT_EQ(mailing.GetStatus(), S_OK);
  EXPECT_NE(sink->GetMergeResult(), nullptr);
  EXPECT_TRUE(Traced("|WORD| MailMergeAfterMerge"));
  Merged("result.txt");

  // Events outside the table, or a merge without its result, as Word could call them.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(sink->Invoke(5, IID_NULL, 0x400, DISPATCH_METHOD, &none, &result, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(sink->Invoke(26, IID_NULL, 0x400, DISPATCH_METHOD, &none, &result, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(sink->Invoke(17, IID_NULL, 0x400, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(sink->Invoke(12, IID_NULL, 0x400, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_TRUE(Traced("|WORD| WindowSelectionChange"));

  ASSERT_TRUE(hosts_->FireEvent(Host::Word, EventSource::Application, 2, {}));
  EXPECT_TRUE(Traced("|WORD| Quit"));
  EXPECT_EQ(sink->GetApplication(), nullptr);
  EXPECT_EQ(sink->GetMergeResult(), nullptr);
  hosts_->Run([&] {
    EXPECT_EQ(sink->Disconnect(), S_FALSE);
    EXPECT_EQ(sink->Release(), 0u);
    word->Release();
  });
}

}  // namespace
