// The running document against the stand-in hosts: the operations each host type chooses, what an
// unknown type does (nothing), Outlook's saving into a directory and its attachment removal.
#include "qiv/etc/tp/source/tprunning/runningdoc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qiv/etc/tp/source/tpppt/pptauto.h"
#include "qiv/etc/tp/source/tprunning/officetesting.h"
#include "qiv/etc/tp/source/tpvisio/visioauto.h"
#include "qiv/etc/tp/source/tpword/wordauto.h"
#include "qiv/gui/base/strings/widestr.h"

namespace {

using QivGuiBase::AnsiStr;
using QivPlat::Office::Host;
using QivTest::S;

// The Windows form of a host path, as the suite names files.
std::string RunningWindowsPath(const std::string& host) {
  char16_t buffer[1024];
  const QivGuiBase::WideStr wide(AnsiStr(host.c_str()));
  const DWORD n = GetFullPathNameW(wide.GetStr(), 1024, buffer, nullptr);
  return n > 0 && n < 1024 ? S(AnsiStr(QivGuiBase::WideStr(buffer))) : host;
}

class RunningDocument : public QivTest::OfficeFixture {
 protected:
  size_t CallsOn(const std::string& object) const {
    size_t n = 0;
    for (const auto& call : hosts_->Calls()) n += call.object == object ? 1 : 0;
    return n;
  }
};

TEST_F(RunningDocument, WordIsSavedAsAndInPlaceWithTheRunningDocumentsTraces) {
  QivTP::WordRun run(2);
  run.Begin();
  QivTP::WordDoc opened;
  const std::string file = RunningWindowsPath(Docx("Report.docx", {"Open"}));
  opened.Open(run, AnsiStr(file.c_str()), false);
  ASSERT_TRUE(opened.IsValid()) << S(opened.GetMessage());
  QivTP::RunningDoc running;
  running.FromRunning(file.c_str());
  ASSERT_EQ(running.GetHostType(), 3) << S(running.GetMessage());
  EXPECT_FALSE(running.GetDirtyFlag());
  running.SetDirtyFlag(true);
  EXPECT_TRUE(running.GetDirtyFlag());
  size_t puts = 0;
  for (const auto& call : Calls("Word.Document", 0x28)) puts += Args(call) == "bool:false" ? 1 : 0;
  EXPECT_EQ(puts, 1u) << "dirty puts the saved flag false";
  hosts_->ClearCalls();
  running.Save(AnsiStr(Path("copy.doc").c_str()));
  EXPECT_TRUE(running.IsValid()) << S(running.GetMessage());
  EXPECT_TRUE(Traced("RunningDoc[Word]: saving as ["));
  ASSERT_EQ(Calls("Word.Document", 0x178).size(), 1u);
  EXPECT_EQ(Calls("Word.Document", 0x178)[0].arguments[1], "long:0");
  running.Save(AnsiStr());
  EXPECT_EQ(Calls("Word.Document", 0x6C).size(), 1u);
  EXPECT_EQ(S(running.GetName()), S(opened.GetName()));
  IDispatch* application = nullptr;
  EXPECT_TRUE(running.GetApplication(&application));
  application->Release();
  // The fragment link goes to Word's own routine, which starts at the document's window.
  AnsiStr out;
  running.LinkFragment(out, AnsiStr("https://dms.example/fragment"), false);
  EXPECT_FALSE(Calls("Word.Document", 42).empty());
  running.Leave(0);
  EXPECT_EQ(running.GetStatus(), CO_E_RELEASED);
  EXPECT_EQ(run.GetDocCount(), 1u) << "leaving keeps the user's document open";
  opened.Close();
  run.End();
}

TEST_F(RunningDocument, AFailingSavedFlagReadLeavesTheRunningDocumentFailed) {
  QivTP::WordRun run(2);
  run.Begin();
  QivTP::WordDoc opened;
  const std::string file = RunningWindowsPath(Docx("Report.docx", {"Open"}));
  opened.Open(run, AnsiStr(file.c_str()), false);
  QivTP::RunningDoc running;
  running.FromRunning(file.c_str());
  ASSERT_TRUE(running.IsValid()) << S(running.GetMessage());
  hosts_->Fail("Word.Document", 0x28, E_FAIL, nullptr);
  EXPECT_TRUE(opened.GetDirtyFlag());
  EXPECT_TRUE(opened.IsValid()) << "the document class keeps its status";
  EXPECT_TRUE(running.GetDirtyFlag());
  EXPECT_EQ(running.GetStatus(), E_FAIL);
  hosts_->ClearFailures();
  hosts_->ClearCalls();
  running.Save(AnsiStr(Path("copy.docx").c_str()));
  running.SetDirtyFlag(false);
  EXPECT_EQ(CallsOn("Word.Document"), 0u) << "a failed object does nothing";
  running.Leave(0);
  opened.Close();
  run.End();
}

TEST_F(RunningDocument, PowerPointsSavedFlagIsALongAndVisioSavesAsWithThePathAlone) {
  QivTP::PowerPointRun slides(2);
  slides.Begin();
  QivTP::PowerPointDoc talk;
  const std::string file = RunningWindowsPath(File("talk.pptx", "slides"));
  talk.Open(slides, AnsiStr(file.c_str()), false);
  ASSERT_TRUE(talk.IsValid()) << S(talk.GetMessage());
  QivTP::RunningDoc running;
  running.FromRunning(file.c_str());
  ASSERT_EQ(running.GetHostType(), 5) << S(running.GetMessage());
  hosts_->ClearCalls();
  running.SetDirtyFlag(true).SetDirtyFlag(false);
  const auto puts = Calls("PowerPoint.Presentation", 0x7EB);
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(Args(puts[0]), "long:0");
  EXPECT_EQ(Args(puts[1]), "long:-1");
  running.Save(AnsiStr(Path("copy.pptx").c_str()));
  EXPECT_TRUE(Traced("RunningDoc[PowerPoint]: saving as ["));
  running.Leave(0);
  talk.Close();
  slides.End();
  QivTP::VisioRun visio(2);
  visio.Begin();
  QivTP::VisioDoc plan;
  const std::string drawing = RunningWindowsPath(File("plan.vsdx", "drawing"));
  plan.Open(visio, AnsiStr(drawing.c_str()), false);
  ASSERT_TRUE(plan.IsValid()) << S(plan.GetMessage());
  QivTP::RunningDoc shown;
  shown.FromRunning(drawing.c_str());
  ASSERT_EQ(shown.GetHostType(), 6) << S(shown.GetMessage());
  hosts_->ClearCalls();
  shown.Save(AnsiStr(Path("copy.vsdx").c_str()));
  EXPECT_TRUE(Traced("RunningDoc[Visio]: saving as ["));
  const auto saves = Calls("Visio.Document", 0xD);
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0].arguments.size(), 1u) << "the path alone, no format";
  shown.Save(AnsiStr());
  ASSERT_EQ(Calls("Visio.Document", 0x60020072).size(), 1u);
  EXPECT_EQ(Args(Calls("Visio.Document", 0x60020072)[0]), "bool:false");
  EXPECT_EQ(Calls("Visio.Document", 0xC).size(), 1u);
  shown.Leave(0);
  plan.Close();
  visio.End();
}

TEST_F(RunningDocument, AnUnknownTypeDoesNothing) {
  QivTP::RunningDoc running;
  running.FromRunning(Path("missing.docx").c_str());
  EXPECT_EQ(running.GetHostType(), 1);
  const long status = running.GetStatus();
  hosts_->ClearCalls();
  running.Save(AnsiStr(Path("copy.docx").c_str())).SetDirtyFlag(true).Export(Path("a.pdf").c_str(), 0, 0);
  running.RemoveAttachments();
  AnsiStr out;
  running.LinkFragment(out, AnsiStr("x"), false);
  EXPECT_TRUE(running.GetDirtyFlag());
  IDispatch* application = nullptr;
  EXPECT_FALSE(running.GetApplication(&application));
  EXPECT_FALSE(running.GetFile().IsValid());
  EXPECT_EQ(S(running.GetName()), "");
  EXPECT_EQ(running.GetStatus(), status);
  EXPECT_TRUE(hosts_->Calls().empty());
  EXPECT_FALSE(std::filesystem::exists(Path("copy.docx")));
}

TEST_F(RunningDocument, OutlookSavesOnlyIntoADirectoryAndRemovesAttachments) {
  const std::string id = hosts_->AddMail(6, u"Filed");
  hosts_->AddAttachment(id, u"offer.pdf", "%PDF", 1, false, false);
  hosts_->Select({id});
  hosts_->Run([&] {
    IDispatch* outlook = hosts_->Application(Host::Outlook);
    {
      QivTP::RunningDoc window;
      window.FromRunning("/");
      ASSERT_EQ(window.GetHostType(), 2) << S(window.GetMessage());
      window.Save(AnsiStr());
      EXPECT_TRUE(std::filesystem::is_empty(folder_)) << "Outlook never saves in place";
      EXPECT_TRUE(window.GetDirtyFlag());
      EXPECT_EQ(S(window.GetName()), "");
      window.Save(AnsiStr(folder_.c_str()), false, -1);
      EXPECT_TRUE(window.IsValid()) << S(window.GetMessage());
      EXPECT_TRUE(Traced("RunningDoc[Outlook]: saving to ["));
      EXPECT_TRUE(std::filesystem::exists(Path("[000].defs.json")));
      EXPECT_TRUE(std::filesystem::is_directory(Path("classic")));
    }
    outlook->Release();
  });
  hosts_->Inspect(id);
  hosts_->Run([&] {
    IDispatch* outlook = hosts_->Application(Host::Outlook);
    QivTP::RunningDoc window;
    window.FromRunning("/");
    ASSERT_EQ(window.GetHostType(), 2) << S(window.GetMessage());
    window.RemoveAttachments();
    EXPECT_GE(window.GetStatus(), 0);
    window.Close();
    outlook->Release();
  });
  EXPECT_TRUE(hosts_->Attachments(id).empty());
}

}  // namespace
