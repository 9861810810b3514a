// Operation records: stamps in both places, the state table, "recent", and the predicates.
#include "clients/base/documents/iooperation.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "clients/base/documents/doctests.h"
#include "clients/base/documents/predicates.h"
#include "platform/testing/earlyplaces.h"

namespace {

using namespace doctest;
using CX::IOOperation;

const AnsiStr kNone;

Registry ObjectKey() { return Registry(UserKey()).Append(AnsiStr("objs")).Append(AnsiStr("QOZ-1-1001-1-115747")); }

void Stamp(const Registry& key, const char* operation, const char* stamp, const datetime& moment, uint64_t process) {
  Registry place(key);
  place.Append(AnsiStr(operation)).Append(AnsiStr(stamp));
  ASSERT_TRUE(place.Write(kNone, AnsiStr(Iso(moment).c_str())));
  ASSERT_TRUE(place.Write(kNone, AnsiStr("process"), static_cast<unsigned long long>(process), true));
}

class OperationRecords : public DocumentsTest {
 protected:
  // An active-documents key "file_0" that exists.
  void MakeDocumentKey() { ASSERT_TRUE(CX::ActiveDocumentsRoot().CreateKey(AnsiStr("file_0"))); }
  Registry DocumentKey() const { return CX::ActiveDocumentsRoot().Append(AnsiStr("file_0")); }
};

TEST_F(OperationRecords, TheStateFollowsTheDatesOfTheStamps) {
  MakeDocumentKey();
  struct Case {
    const char* what;
    int succeeded;  // seconds from the start; 99 for none
    int failed;
    int expected;
  } cases[] = {
      {"failed one second before the start", 99, -1, IOOperation::NOT_STOPPED},
      {"failed at the start", 99, 0, IOOperation::HAS_FAILED},
      {"succeeded at the start", 0, 99, IOOperation::HAS_SUCCEEDED},
      {"succeeded before, failed after", -5, 3, IOOperation::HAS_FAILED},
      {"both after: success wins", 4, 2, IOOperation::HAS_SUCCEEDED},
      {"neither", 99, 99, IOOperation::NOT_STOPPED},
  };
  const datetime start = At(-60);
  for (const Case& c : cases) {
    for (const Registry& key : {ObjectKey(), DocumentKey()}) {
      key.RemoveKey(AnsiStr("upload"));
      Stamp(key, "upload", "Started", start, 7);
      datetime when = start;
      if (c.succeeded != 99) Stamp(key, "upload", "Succeeded", QivGuiBase::AddSeconds(when, c.succeeded), 8);
      when = start;
      if (c.failed != 99) Stamp(key, "upload", "Failed", QivGuiBase::AddSeconds(when, c.failed), 9);
    }
    datetime date{};
    uint64_t process = 0;
    EXPECT_EQ(CX::GetCurrentActionState(ObjectKey(), AnsiStr("upload"), date, &process), c.expected) << c.what;
    const uint64_t decider = c.expected == IOOperation::HAS_SUCCEEDED ? 8 : c.expected == IOOperation::HAS_FAILED ? 9 : 7;
    EXPECT_EQ(process, decider) << c.what;
    const IOOperation operation(AnsiStr("upload"), AnsiStr("file_0"), ObjectKey().GetPath());
    EXPECT_EQ(operation.GetState(date, process, true), c.expected) << c.what;
    EXPECT_EQ(process, 7u) << c.what;  // the document place reports the starter
  }
  datetime date{};
  uint64_t process = 1;
  EXPECT_EQ(CX::GetCurrentActionState(ObjectKey(), AnsiStr("download"), date, &process), IOOperation::NOT_STARTED);
  EXPECT_EQ(process, 0u);
  EXPECT_FALSE(QivGuiBase::IsValidDateTime(date));
  // An undated "Started" is no stamp.
  Registry(ObjectKey()).Append(AnsiStr("lock")).Write(AnsiStr("Started"), AnsiStr("yesterday"));
  EXPECT_EQ(CX::GetCurrentActionState(ObjectKey(), AnsiStr("lock"), date, nullptr), IOOperation::NOT_STARTED);
}

TEST_F(OperationRecords, FinishWritesBothPlacesAndTheRecentText) {
  MakeDocumentKey();
  const IOOperation upload(AnsiStr("upload"), AnsiStr("file_0"), ObjectKey().GetPath());
  EXPECT_EQ(upload.Start(), 1);
  const std::string now = Iso(CXTest::FrozenClock::LocalNow());
  EXPECT_EQ(upload.Finish(E_FAIL, AnsiStr("server said no")), 1);
  for (const Registry& key : {ObjectKey(), DocumentKey()}) {
    const Registry failed = Registry(key).Append(AnsiStr("upload")).Append(AnsiStr("Failed"));
    EXPECT_EQ(S(failed.Read(kNone, kNone, kNone)), now);
    EXPECT_EQ(failed.Read(kNone, AnsiStr("process"), 0ull, true), static_cast<unsigned long long>(GetCurrentProcessId()));
    EXPECT_EQ(failed.Read(kNone, AnsiStr("count"), 0u, true), 1u);
    EXPECT_EQ(S(failed.Read(kNone, AnsiStr("message"), kNone)), "server said no");
    EXPECT_EQ(S(Registry(key).Append(AnsiStr("upload")).Append(AnsiStr("Started")).Read(kNone, kNone, kNone)), now);
  }
  EXPECT_EQ(S(ObjectKey().Read(kNone, AnsiStr("recent"), kNone)), "!upload " + now);
  EXPECT_FALSE(DocumentKey().IsValueName(AnsiStr("recent")));

  // A success: no "!"; an empty message leaves the older one in place.
  EXPECT_EQ(upload.Finish(S_OK, AnsiStr("first")), 1);
  EXPECT_EQ(upload.Finish(S_OK, kNone), 2);
  const Registry succeeded = Registry(ObjectKey()).Append(AnsiStr("upload")).Append(AnsiStr("Succeeded"));
  EXPECT_EQ(S(succeeded.Read(kNone, AnsiStr("message"), kNone)), "first");
  EXPECT_EQ(S(ObjectKey().Read(kNone, AnsiStr("recent"), kNone)), "upload " + now);
  EXPECT_EQ(upload.GetStartCount(), 1u);
}

TEST_F(OperationRecords, WithoutTheDocumentKeyOnlyTheObjectPlaceIsWritten) {
  const IOOperation lock(AnsiStr("lock"), AnsiStr("file_0"), ObjectKey().GetPath());
  EXPECT_EQ(lock.Start(), 0);
  EXPECT_FALSE(DocumentKey().IsKey());
  EXPECT_EQ(Registry(ObjectKey()).Append(AnsiStr("lock")).Read(AnsiStr("Started"), AnsiStr("count"), 0u, true), 1u);
  EXPECT_EQ(lock.Finish(S_OK, kNone), 0);
  datetime date{};
  EXPECT_EQ(CX::GetCurrentActionState(ObjectKey(), AnsiStr("lock"), date, nullptr), IOOperation::HAS_SUCCEEDED);
  // Without object key only the document place is written.
  MakeDocumentKey();
  const IOOperation unlock(AnsiStr("unlock"), AnsiStr("file_0"), kNone);
  EXPECT_EQ(unlock.Start(), 1);
  EXPECT_EQ(unlock.Start(), 2);
  EXPECT_FALSE(Registry(ObjectKey()).Append(AnsiStr("unlock")).IsKey());
  EXPECT_EQ(unlock.GetStartCount(), 2u);
}

// Stamps of one operation written by many threads at once: the lock keeps each count whole.
TEST_F(OperationRecords, ThreadsStampingAtOnceLoseNoCount) {
  MakeDocumentKey();
  constexpr int kThreads = 4, kRounds = 24;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([] {
      const IOOperation relock(AnsiStr("relock"), AnsiStr("file_0"), ObjectKey().GetPath());
      for (int i = 0; i < kRounds; ++i) {
        relock.Start();
        relock.Finish(i % 2 == 0 ? S_OK : E_FAIL, AnsiStr("round"));
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (const Registry& key : {ObjectKey(), DocumentKey()}) {
    const Registry operation = Registry(key).Append(AnsiStr("relock"));
    EXPECT_EQ(operation.Read(AnsiStr("Started"), AnsiStr("count"), 0u, true), unsigned{kThreads * kRounds});
    EXPECT_EQ(operation.Read(AnsiStr("Succeeded"), AnsiStr("count"), 0u, true), unsigned{kThreads * kRounds / 2});
    EXPECT_EQ(operation.Read(AnsiStr("Failed"), AnsiStr("count"), 0u, true), unsigned{kThreads * kRounds / 2});
  }
}

TEST_F(OperationRecords, TrackStateCountsOnFromTheStoredCount) {
  const Registry key = Registry(ObjectKey()).Append(AnsiStr("viewtracking")).Append(AnsiStr("Started"));
  EXPECT_EQ(IOOperation::TrackState(key, AnsiStr("2026-03-10T12:00:00"), kNone), 1);
  ASSERT_TRUE(key.Write(kNone, AnsiStr("count"), 4u, true));
  EXPECT_EQ(IOOperation::TrackState(key, AnsiStr("2026-03-10T12:00:01"), kNone), 5);
  EXPECT_EQ(S(key.Read(kNone, kNone, kNone)), "2026-03-10T12:00:01");
}

TEST_F(OperationRecords, TrackedAndPregnantKeys) {
  const Registry key = ObjectKey();
  Stamp(key, "tooltracking", "Started", At(-100), 5);
  Stamp(key, "tooltracking", "Succeeded", At(-50), 5);
  EXPECT_FALSE(CX::IsTracked(key));
  Stamp(key, "viewtracking", "Started", At(-10), 5);
  EXPECT_TRUE(CX::IsTracked(key));

  EXPECT_FALSE(CX::IsPregnant(Registry()));
  ASSERT_TRUE(key.Write(AnsiStr("tasks"), AnsiStr("activate"), AnsiStr("pending")));
  EXPECT_FALSE(CX::IsPregnant(key));
  ASSERT_TRUE(key.Write(AnsiStr("tasks"), AnsiStr("walk"), AnsiStr("x")));
  EXPECT_TRUE(CX::IsPregnant(key));
}

TEST_F(OperationRecords, TheFileTimeOfAnOperation) {
  MakeDocumentKey();
  const IOOperation suppressed(AnsiStr("suppressedupload"), AnsiStr("file_0"), kNone);
  const datetime moment = At(-30);
  EXPECT_TRUE(CX::RegWriteOperationFileTime(suppressed, moment));
  datetime read{};
  ASSERT_TRUE(suppressed.GetFileDate(read));
  EXPECT_EQ(QivGuiBase::CompareDateTime(read, moment), 0);
  EXPECT_FALSE(CX::RegWriteOperationFileTime(IOOperation(AnsiStr("upload"), AnsiStr("file_9"), kNone), moment));
}

TEST_F(OperationRecords, TheOperationLockSpinsOnMoreThanOneProcessor) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  EXPECT_EQ(CX::GetOperationLockSpinCount(), info.dwNumberOfProcessors > 1 ? 4000u : 0u);
}

TEST_F(OperationRecords, PredicatesChangeOnlyTheirMaskAndTraceByName) {
  const Registry key = ObjectKey();
  ASSERT_TRUE(key.Write(kNone, AnsiStr("predicates"), 0x80000002u | 0x100u, true));
  CX::ObjPredicateUpdate{0xC0000000u, 0}.Register(key);
  EXPECT_EQ(key.Read(kNone, AnsiStr("predicates"), 0u, true), 0x102u);
  EXPECT_EQ(cxtest::CountTraceLines("[PREDICATES] [Locked][Secret] >> [Locked]"), 1u);
  cxtest::ClearTraceLines();
  CX::ObjPredicateUpdate{0xC0000000u, 0}.Register(key);
  CX::ObjPredicateUpdate{0, 0x1}.Register(key);
  EXPECT_EQ(cxtest::CountTraceLines("[PREDICATES]"), 0u);
  // A missing value is 0; the names follow the table's order.
  const Registry fresh = Registry(UserKey()).Append(AnsiStr("objs")).Append(AnsiStr("other"));
  CX::ObjPredicateUpdate{0xC0000000u, 0x40000000u}.Register(fresh);
  EXPECT_EQ(fresh.Read(kNone, AnsiStr("predicates"), 0u, true), 0x40000000u);
  EXPECT_EQ(cxtest::CountTraceLines("[PREDICATES] none >> [Vornhold]"), 1u);
  EXPECT_EQ(S(CX::PredicateNames(0x7F | 0xC0000000u)), "[Error][Locked][Parent][LAN][Warning][Conflict][Export][Secret][Vornhold]");
}

// An operation of the object key alone (a printout's): both stamps below the object key, none in
// the active documents, and its tracking key as a BSTR naming the object key's subkey.
TEST_F(OperationRecords, AnOperationWithoutTargetRecordsBelowItsKeyAndGivesItsTrackingKey) {
  MakeDocumentKey();
  const Registry object = ObjectKey();
  const IOOperation printing(AnsiStr("printtracking"), object.GetPath());
  EXPECT_EQ(S(printing.GetDocumentKey()), "");
  EXPECT_EQ(printing.Start(), 0);
  EXPECT_EQ(printing.Finish(S_OK, AnsiStr()), 0);
  datetime date{};
  uint64_t process = 0;
  EXPECT_EQ(printing.GetState(date, process, false), IOOperation::HAS_SUCCEEDED);
  EXPECT_EQ(process, GetCurrentProcessId());
  EXPECT_FALSE(Registry(DocumentKey()).Append(AnsiStr("printtracking")).IsKey());
  EXPECT_EQ(S(Registry(object).Read(kNone, AnsiStr("recent"), kNone)).rfind("printtracking ", 0), 0u);

  VARIANT value;
  VariantInit(&value);
  printing.GetTrackingKey(&value);
  ASSERT_EQ(value.vt, VT_BSTR);
  EXPECT_EQ(S(AnsiStr(QivGuiBase::GetTextFromValue(&value))), S(object.GetPath()) + "\\printtracking");
  VariantClear(&value);

  struct Case {
    const char* what;
    const char* name;
    const char* key;
    unsigned failedAllocations;
  } cases[] = {{"no name", "", "HKEY_CURRENT_USER\\x", 0},
               {"no key", "printtracking", "", 0},
               {"no memory", "printtracking", "HKEY_CURRENT_USER\\x", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VARIANT untouched;
    VariantInit(&untouched);
    untouched.vt = VT_I4;
    untouched.lVal = 7;
    QivPlat::FailNextStringAllocations(c.failedAllocations);
    IOOperation(AnsiStr(c.name), AnsiStr(c.key)).GetTrackingKey(&untouched);
    QivPlat::FailNextStringAllocations(0);
    EXPECT_EQ(untouched.vt, VT_I4);
    EXPECT_EQ(untouched.lVal, 7);
  }
}

}  // namespace
