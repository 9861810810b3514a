// Activation keys, pending uploads and conflict records from the active-documents keys alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "clients/common/http/request/auth/servicecredential.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/base/documents/activekeys.h"
#include "clients/base/documents/docentry.h"
#include "clients/base/documents/docpeers.h"
#include "clients/base/documents/iooperation.h"
#include "clients/base/documents/worktests.h"
#include "clients/base/documents/doctests.h"
#include "clients/scope/kt/scope.h"
#include "plat/path.h"
#include "platform/testing/earlyplaces.h"

namespace {

using namespace doctest;
using CX::DocEntry;
using CX::IOOperation;
using worktest::Plus;
using worktest::Touch;
using worktest::UniversalNow;
using worktest::WorkFolder;

constexpr const char* kWsid = "QOZ.1.1001.1.115747";

class ActivationKeys : public DocumentsTest {
 protected:
  // A registered entry whose work file was downloaded 200 s ago and not changed since.
  DocEntry Registered() {
    DocEntry entry(AnsiStr("edit"), Reference());
    entry.file = work_.Write("report.docx");
    Touch(entry.file, Plus(UniversalNow(), -300));
    entry.readAt = At(-200);
    entry.RegisterActiveDocument();
    entry.SetFlags(CX::kDocGroupReadAt);
    EXPECT_GT(entry.keyName.GetLen(), 0u);
    return entry;
  }
  IOOperation Operation(const DocEntry& entry, const char* name) {
    return IOOperation(AnsiStr(name), entry.keyName, entry.objectKey);
  }
  std::string Find() { return S(CX::RegFindLegacyDocumentActivationKey(AnsiStr(kUser), AnsiStr(kWsid))); }

  WorkFolder work_{"activekeys"};
};

TEST_F(ActivationKeys, TrackedOrEndedWithChangesIsActiveEndedAndCleanIsShuttingDown) {
  struct Case {
    const char* name;
    bool tracked, ended, changed;
    bool active;
    const char* trace;
  };
  const Case cases[] = {
      {"tracked and clean", true, false, false, true, "|is active|"},
      {"ended with changes", true, true, true, true, "|is active|"},
      {"ended and clean", true, true, false, false, "|is shutting down, re-activation allowed|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CX::ActiveDocumentsRoot().RemoveKey();
    cxtest::ClearTraceLines();
    DocEntry entry = Registered();
    if (c.tracked) Operation(entry, "tooltracking").Start();
    if (c.ended) Operation(entry, "tooltracking").Finish(S_OK, AnsiStr());
    if (c.changed) Touch(entry.file, Plus(UniversalNow(), -10));
    EXPECT_EQ(Find(), c.active ? S(entry.keyName) : "");
    EXPECT_EQ(cxtest::CountTraceLines(std::string("|EXEC|           |") + kWsid + c.trace), 1u);
  }
}

TEST_F(ActivationKeys, NeverTrackedWithThisProcesssLockIsGoingToBeActiveAnotherProcesssLockIsNot) {
  DocEntry entry = Registered();
  EXPECT_EQ(Find(), S(entry.keyName));  // the lock not even started yet: this process's
  EXPECT_EQ(cxtest::CountTraceLines("|is going to be active|"), 1u);
  Operation(entry, "lock").Start();
  EXPECT_EQ(Find(), S(entry.keyName));
  EXPECT_EQ(cxtest::CountTraceLines("|is going to be active|"), 2u);

  Registry started = CX::ActiveDocumentsRoot();
  started.Append(AnsiStr((S(entry.keyName) + "\\lock\\Started").c_str()));
  ASSERT_TRUE(started.Write(AnsiStr(), AnsiStr("process"), static_cast<unsigned long long>(getpid()) + 1000000ull,
                            true));
  EXPECT_EQ(Find(), "");
  EXPECT_EQ(cxtest::CountTraceLines("|locked by previous process, activation allowed|"), 1u);
}

TEST_F(ActivationKeys, ADeletedWorkFileAllowsActivationAndAnotherScopeIsIgnored) {
  DocEntry entry = Registered();
  Operation(entry, "tooltracking").Start();
  std::filesystem::remove(worktest::HostOf(entry.file));
  EXPECT_EQ(Find(), "");
  EXPECT_EQ(cxtest::CountTraceLines(std::string("|EXEC|           |") + kWsid + "|no local document, activation allowed|"),
            1u);

  entry.file = work_.Write("report.docx");
  Registry key = entry.GetActiveKey();
  ASSERT_TRUE(key.Write(AnsiStr("Scope"), AnsiStr("OTHER")));
  EXPECT_EQ(Find(), "");
  ASSERT_TRUE(key.Write(AnsiStr("Scope"), AnsiStr(scope_techname)));
  EXPECT_EQ(Find(), S(entry.keyName));
  // Another user or object never matches.
  EXPECT_EQ(S(CX::RegFindLegacyDocumentActivationKey(AnsiStr("bob"), AnsiStr(kWsid))), "");
  EXPECT_EQ(S(CX::RegFindLegacyDocumentActivationKey(AnsiStr(kUser), AnsiStr("QOZ.1.1001.1.2"))), "");
}

TEST_F(ActivationKeys, TheEntrysSearchForItsActiveKeyGoesThroughTheRegistry) {
  CX::SetDocumentPeers(nullptr);
  DocEntry entry = Registered();
  Operation(entry, "tooltracking").Start();
  DocEntry again(AnsiStr("edit"), Reference());
  EXPECT_TRUE(again.FindActiveKey());
  EXPECT_EQ(S(again.keyName), S(entry.keyName));
}

TEST_F(ActivationKeys, PendingUploadsOfALocalFile) {
  const AnsiStr stray = work_.Write("stray.docx");
  EXPECT_FALSE(CX::RegDocumentHasPendingUploads(stray));
  EXPECT_EQ(cxtest::CountTraceLines("|EXEC|           |missing|legacy key|for|" + S(stray) + "|"), 1u);
  EXPECT_FALSE(CX::RegDocumentHasPendingUploads(AnsiStr()));

  DocEntry entry = Registered();
  EXPECT_FALSE(CX::RegDocumentHasPendingUploads(entry.file));
  Touch(entry.file, Plus(UniversalNow(), -10));
  EXPECT_TRUE(CX::RegDocumentHasPendingUploads(entry.file));
  entry.saveAt = At(-5);
  entry.SetFlags(CX::kDocGroupSaveAt);
  EXPECT_FALSE(CX::RegDocumentHasPendingUploads(entry.file));

  entry.GetActiveKey().Write(AnsiStr("UserId"), AnsiStr());
  EXPECT_FALSE(CX::RegDocumentHasPendingUploads(entry.file));
  EXPECT_EQ(cxtest::CountTraceLines("|missing|UserId key|for|"), 1u);
}

TEST_F(ActivationKeys, TheConflictRecordAndTheResolveAction) {
  const Registry key = UserKey();
  CX::SaveConflict(key.GetPath(), AnsiStr("2026-03-10T11:00:00"), AnsiStr("changed on the server"),
                   AnsiStr("2026-03-10T12:00:00"));
  CX::SaveResolveConflictAction(key.GetPath(), AnsiStr("2026-03-10T11:00:00"), AnsiStr("a|b"));
  EXPECT_EQ(S(key.Read(AnsiStr("conflict"), AnsiStr("cleanpoint"), AnsiStr())), "2026-03-10T11:00:00");
  EXPECT_EQ(S(key.Read(AnsiStr("conflict"), AnsiStr("message"), AnsiStr())), "changed on the server");
  EXPECT_EQ(S(key.Read(AnsiStr("conflict"), AnsiStr("time"), AnsiStr())), "2026-03-10T12:00:00");
  EXPECT_EQ(S(key.Read(AnsiStr(), AnsiStr("detailsaction"), AnsiStr())), "resconf");
  EXPECT_EQ(S(key.Read(AnsiStr(), AnsiStr("detailsactionargument"), AnsiStr())), "2026-03-10T11:00:00|a|b");
  // An empty path writes nothing anywhere.
  CX::SaveConflict(AnsiStr(), AnsiStr("x"), AnsiStr("y"), AnsiStr("z"));
  CX::SaveResolveConflictAction(AnsiStr(), AnsiStr("x"), AnsiStr("y"));
}

}  // namespace
