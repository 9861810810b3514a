// The run, application and document objects against the stand-in Word, Excel, PowerPoint and Visio:
// the members they call by number with their arguments, the run modes and macro security, saving by
// extension, Excel's overwrite and the comparison.
#include "qiv/etc/tp/source/tprunning/officeapps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "qiv/etc/tp/source/tpexcel/excelauto.h"
#include "qiv/etc/tp/source/tpppt/pptauto.h"
#include "qiv/etc/tp/source/tprunning/officetesting.h"
#include "qiv/etc/tp/source/tpvisio/visioauto.h"
#include "qiv/etc/tp/source/tpword/wordauto.h"
#include "qiv/gui/base/system/typewithoutinfo.h"

namespace {

using QivGuiBase::AnsiStr;
using QivPlat::Office::Host;
using QivTest::S;

class OfficeApps : public QivTest::OfficeFixture {};

// The security member of each application that has one, its kind in the call log and its quit.
struct SecurityRow {
  const char* application;
  DISPID alerts;
  // Written as the call log writes it, kind before value: "long:0" or "bool:false".
  const char* alertsValue;
  DISPID security;
  DISPID quit;
};

// Checks one application in two parts: a mode 2 run with its begin and end, then a mode 0 run. The
// run class comes as a template argument because each application has its own, while the expected
// numbers come in the row.
template <class Run>
void RunModes(const SecurityRow& row, QivPlat::Office::Hosts& hosts) {
  SCOPED_TRACE(row.application);
  {
    hosts.ClearCalls();
    Run run(2);
    run.Begin();
    ASSERT_TRUE(run.IsValid()) << S(run.GetMessage());
    EXPECT_EQ(run.GetSavedSecurity(), 1);
    run.End();
    EXPECT_EQ(run.GetStatus(), CO_E_RELEASED);
  }
  // Reduces the log to the three members of interest but keeps their order, since the order is
  // what is checked: the alerts go off first, each security put follows a get, and level 1 is back
  // before the quit.
  std::vector<std::string> seen;
  for (const auto& call : hosts.Calls()) {
    if (call.object != row.application) continue;
    if (call.dispid == row.alerts && (call.flags & DISPATCH_PROPERTYPUT)) seen.push_back("alerts " + call.arguments[0]);
    if (call.dispid == row.security)
      seen.push_back((call.flags & DISPATCH_PROPERTYPUT) ? "security put " + call.arguments[0] : "security get");
    if (call.dispid == row.quit) seen.push_back("quit");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{std::string("alerts ") + row.alertsValue, "security get",
                                            "security put long:3", "security get", "security put long:1", "quit"}));
  EXPECT_TRUE(QivTest::OfficeFixture::Traced("AutomationObject::ModifySecurity: 1 seen, 3 set"));

  // Mode 0 touches nothing and puts nothing back.
  hosts.ClearCalls();
  {
    // The inner scope runs the destructor, and with it End, before the log is read. A restore at
    // the end of a mode 0 run would be caught as well.
    Run run(0);
    run.Begin();
    ASSERT_TRUE(run.IsValid());
  }
  for (const auto& call : hosts.Calls())
    EXPECT_FALSE(call.object == row.application && (call.dispid == row.alerts || call.dispid == row.security))
        << call.dispid;
}

// Visio is not among them, as its row has no security member.
TEST_F(OfficeApps, RunModesSetAlertsAndMacroSecurityAndPutTheLevelBack) {
  RunModes<QivTP::WordRun>({"Word.Application", 0x5E, "long:0", 0x1C1, 0x451}, *hosts_);
  RunModes<QivTP::ExcelRun>({"Excel.Application", 0x157, "bool:false", 0x795, 0x12E}, *hosts_);
  RunModes<QivTP::PowerPointRun>({"PowerPoint.Application", 0x801, "long:1", 0x7FF, 0x7E5}, *hosts_);
}

TEST_F(OfficeApps, ALevelAlreadyAtThreeIsLeftAlone) {
  {
    QivTP::WordRun first(0);
    first.Begin();
    // Sets level 3 by hand. The run is in mode 0, so it has no level to put back, and Leave does
    // not quit, so Word still stands at 3 when the next run begins.
    QivGuiBase::Invocation(first, 0x1C1, nullptr, 1, false, 0x400).Put(3L);
    first.Leave(0);
  }
  hosts_->ClearCalls();
  {
    QivTP::WordRun run(2);
    run.Begin();
    ASSERT_TRUE(run.IsValid());
    EXPECT_EQ(run.GetSavedSecurity(), 0);
  }
  const auto security = Calls("Word.Application", 0x1C1);
  // A single get and no put: the run looked at the level, found 3 and changed nothing, so its end
  // had nothing to restore. The one quit below comes from the destructor.
  ASSERT_EQ(security.size(), 1u);
  EXPECT_EQ(security[0].flags & DISPATCH_PROPERTYPUT, 0);
  EXPECT_EQ(Calls("Word.Application", 0x451).size(), 1u);
}

TEST_F(OfficeApps, ARefusedMacroSecurityEndsTheRun) {
  // The member refuses with E_ACCESSDENIED, so level 3 cannot be forced.
  hosts_->Fail("Word.Application", 0x1C1, E_ACCESSDENIED, nullptr);
  QivTP::WordRun run(2);
  run.Begin();
  EXPECT_EQ(run.GetStatus(), E_ACCESSDENIED);
  EXPECT_EQ(static_cast<IDispatch*>(run), nullptr);
  // Word was quit again rather than left running with macros live.
  const auto quit = Calls("Word.Application", 0x451);
  ASSERT_EQ(quit.size(), 1u);
  // Word's quit declares three arguments and passes only the first.
  EXPECT_EQ(Args(quit[0]), "bool:false,missing,missing");
  EXPECT_TRUE(Traced("seen, 3 required"));
  // A document opened on the failed run takes over its status.
  QivTP::WordDoc document;
  document.Open(run, AnsiStr(Docx("a.docx", {"A"}).c_str()), false);
  EXPECT_EQ(document.GetStatus(), E_ACCESSDENIED);
}

TEST_F(OfficeApps, VersionsNamesAndCounts) {
  struct Case {
    const char16_t* version;
    unsigned expected;
  };
  // A full version, an empty text, a leading letter and a bare number: only digits at the very
  // start count, so "x16" gives 0.
  const Case cases[] = {{u"16.0.1234", 16}, {u"", 0}, {u"x16", 0}, {u"15", 15}};
  QivTP::WordRun run(0);
  run.Begin();
  for (const Case& c : cases) {
    // The version is changed while the run is held, which works because GetVersion asks the
    // application each time.
    hosts_->SetVersion(Host::Word, c.version);
    EXPECT_EQ(run.GetVersion(), c.expected) << S(AnsiStr(QivGuiBase::WideStr(c.version)));
  }
  EXPECT_EQ(S(run.GetName()), "Microsoft Word");
  EXPECT_EQ(run.GetDocCount(), 0u);
  QivTP::WordDoc document;
  document.Open(run, AnsiStr(Docx("a.docx", {"A"}).c_str()), false);
  ASSERT_TRUE(document.IsValid()) << S(document.GetMessage());
  EXPECT_EQ(run.GetDocCount(), 1u);
  // A name that cannot be read falls back to the fixed one; the run keeps the failure.
  hosts_->Fail("Word.Application", 0x0, E_FAIL, nullptr);
  EXPECT_EQ(S(run.GetName()), "Microsoft Word");
  EXPECT_EQ(run.GetStatus(), E_FAIL);
  // The run is invalid since the failed name, so this 0 comes without a call, although the version
  // last set was 15.
  EXPECT_EQ(run.GetVersion(), 0u);
  // Never attached to an application: the count is 0 and the name comes from the table alone.
  QivTP::VisioApp none;
  EXPECT_EQ(none.GetDocCount(), 0u);
  EXPECT_EQ(S(none.GetName()), "Microsoft Visio");
}

// An application whose document collection counts -1, which no stand-in answers: its own collection.
class NegativeCount final : public QivGuiBase::TypeWithoutInfo {
 public:
  NegativeCount() : TypeWithoutInfo(kNames) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = riid == IID_IUnknown || riid == IID_IDispatch ? static_cast<IDispatch*>(this) : nullptr;
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  // Counts without ever deleting: the object lives on the test's stack, and the count must be
  // readable after the last release.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT Get(DISPID id, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    // 0x6 is the documents member in Word's row. The object answers as its own collection, with a
    // reference that GetDocCount has to release; other members, the count 0x2 among them, answer
    // -1.
    if (id == 0x6) {
      AddRef();
      result->vt = VT_DISPATCH;
      result->pdispVal = this;
      return S_OK;
    }
    result->vt = VT_I4;
    result->lVal = -1;
    return S_OK;
  }
  // The 1 stands for the test's own hold on the object.
  ULONG refs = 1;

 private:
  static constexpr Names kNames[] = {{0, u"", {}}};
};

TEST(OfficeCounts, ANegativeCountIsNone) {
  NegativeCount application;
  {
    QivTP::WordApp word;
    word.Init(&application);
    EXPECT_EQ(word.GetDocCount(), 0u);
    // The call itself succeeded, so an unusable count does not make the application object
    // invalid.
    EXPECT_TRUE(word.IsValid());
  }
  // Back to 1 once word is destroyed: the reference taken by Init and the one on the collection
  // have both been released.
  EXPECT_EQ(application.refs, 1u);
}

TEST_F(OfficeApps, WordSavesInTheFormatOfTheExtension) {
  QivTP::WordRun run(2);
  run.Begin();
  QivTP::WordDoc document;
  document.Open(run, AnsiStr(Docx("a.docx", {"Saved"}).c_str()), false);
  ASSERT_TRUE(document.IsValid()) << S(document.GetMessage());
  EXPECT_FALSE(document.GetDirtyFlag());
  // Word's name of a document is its full name.
  EXPECT_EQ(S(document.GetName()), Path("a.docx"));
  EXPECT_EQ(S(document.GetFile().GetName()), S(QivGuiBase::File(AnsiStr(Path("a.docx").c_str())).GetName()));
  hosts_->ClearCalls();
  struct Case {
    const char* name;
    const char* format;
  };
  // An upper-case extension still finds its row (13), an unknown one takes Word's default (12),
  // and "doc" shows that a format of 0 is passed on and not mistaken for a missing one.
  for (const Case& c : {Case{"b.DOCM", "long:13"}, Case{"c.rtf", "long:12"}, Case{"d.doc", "long:0"}}) {
    document.Save(AnsiStr(Path(c.name).c_str()));
    EXPECT_TRUE(document.IsValid()) << c.name << " " << S(document.GetMessage());
  }
  const auto saves = Calls("Word.Document", 0x178);
  ASSERT_EQ(saves.size(), 3u);
  EXPECT_EQ(saves[0].arguments[1], "long:13");
  EXPECT_EQ(saves[1].arguments[1], "long:12");
  EXPECT_EQ(saves[2].arguments[1], "long:0");
  EXPECT_TRUE(Traced("WordDoc: saving as ["));
  // In place: the saved flag goes false first, then the save.
  hosts_->ClearCalls();
  document.Save();
  std::vector<std::string> order;
  // The member numbers are written in decimal here: 40 is 0x28, the saved flag, and 108 is 0x6C,
  // the save.
  for (const auto& call : hosts_->Calls())
    if (call.object == "Word.Document") order.push_back(std::to_string(call.dispid) + " " + Args(call));
  EXPECT_EQ(order, (std::vector<std::string>{"40 bool:false", "108 "}));
  // A saved flag that cannot be read reads as unsaved; the status stays.
  hosts_->Fail("Word.Document", 0x28, E_FAIL, nullptr);
  EXPECT_TRUE(document.GetDirtyFlag());
  EXPECT_TRUE(document.IsValid());
}

TEST_F(OfficeApps, ExcelRemovesTheFileItSavesOver) {
  const std::string book = File("a.csv", "a,b\n1,2\n");
  QivTP::ExcelRun run(2);
  run.Begin();
  QivTP::ExcelDoc workbook;
  workbook.Open(run, AnsiStr(book.c_str()), false);
  ASSERT_TRUE(workbook.IsValid()) << S(workbook.GetMessage());
  // The target exists before the save, which leads to the removal and the "overwriting" trace.
  const std::string target = File("b.xlsx", "old");
  workbook.Save(AnsiStr(target.c_str()));
  EXPECT_TRUE(workbook.IsValid()) << S(workbook.GetMessage());
  EXPECT_TRUE(Traced("ExcelDoc: overwriting ["));
  // A file that cannot be removed does not stop the save.
  const std::string kept = File("c.xlsx", "old");
  // The read-only attribute makes the removal fail; the single save-as call below shows that the
  // save was still tried.
  ASSERT_TRUE(SetFileAttributesW(QivGuiBase::WideStr(AnsiStr(kept.c_str())).GetStr(), FILE_ATTRIBUTE_READONLY));
  hosts_->ClearCalls();
  workbook.Save(AnsiStr(kept.c_str()));
  EXPECT_TRUE(Traced("ExcelDoc: removing ["));
  const auto saves = Calls("Excel.Workbook", 0x11C);
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].arguments[1], "long:51");
  // No such file exists yet, so this takes the branch without a removal. The log was not cleared
  // in between, hence the look at its last entry.
  workbook.Save(AnsiStr(Path("new.xlsm").c_str()));
  EXPECT_TRUE(Traced("ExcelDoc: saving as ["));
  EXPECT_EQ(Calls("Excel.Workbook", 0x11C).back().arguments[1], "long:52");
}

TEST_F(OfficeApps, TheComparisonClosesBothSourcesAndHoldsOnlyTheResult) {
  const std::string original = Docx("original.docx", {"First"});
  const std::string revised = Docx("revised.docx", {"Second"});
  QivTP::WordRun run(2);
  run.Begin();
  // Both variants must leave the same state behind: they differ in the member called and its last
  // arguments.
  for (bool merge : {false, true}) {
    SCOPED_TRACE(merge);
    hosts_->ClearCalls();
    QivTP::WordDoc document;
    document.Open(run, AnsiStr(original.c_str()), AnsiStr(revised.c_str()), AnsiStr("Ann"), AnsiStr("Bob"), merge);
    ASSERT_TRUE(document.IsValid()) << S(document.GetMessage());
    // Three documents were involved, and only the result is still open.
    EXPECT_EQ(run.GetDocCount(), 1u);
    const auto compared = Calls("Word.Application", merge ? 0x1D7 : 0x1D6);
    ASSERT_EQ(compared.size(), 1u);
    const auto& a = compared[0].arguments;
    EXPECT_EQ(a[0], "object");
    EXPECT_EQ(a[1], "object");
    EXPECT_EQ(a[3], "long:0");
    // Indexes count from 0, so a[14] is the fifteenth argument. The merge names both authors
    // there, the comparison only the second.
    if (merge) {
      EXPECT_EQ(a[14] + " " + a[15] + " " + a[16], "text:Ann text:Bob long:1");
    } else {
      EXPECT_EQ(a[14] + " " + a[15], "text:Bob bool:true");
    }
    // The sources were opened read-only and closed without saving.
    const auto opened = Calls("Word.Documents", 0x13);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].arguments[2], "bool:true");
    // In Word's row 0x451 is the close of a document as well as the quit of the application; the
    // object name tells them apart.
    EXPECT_EQ(Calls("Word.Document", 0x451).size(), 2u);
    // The result is a document of its own that saves.
    document.Save(AnsiStr(Path(merge ? "merged.docx" : "compared.docx").c_str()));
    EXPECT_TRUE(document.IsValid()) << S(document.GetMessage());
    document.Close();
    EXPECT_EQ(run.GetDocCount(), 0u);
  }
  // A revised file that does not open closes the original again and holds nothing.
  hosts_->ClearCalls();
  // Only the original was opened before the failure, so one close is expected and no document may
  // remain.
  QivTP::WordDoc failed;
  failed.Open(run, AnsiStr(original.c_str()), AnsiStr(Path("missing.docx").c_str()), AnsiStr("Ann"), AnsiStr("Bob"),
              false);
  EXPECT_FALSE(failed.IsValid());
  EXPECT_FALSE(S(failed.GetMessage()).empty());
  EXPECT_EQ(Calls("Word.Document", 0x451).size(), 1u);
  EXPECT_EQ(run.GetDocCount(), 0u);
}

}  // namespace
