/*
 * Drives the flat interface against the real process-wide agent and checks what ends up in an
 * application's record ring. Helpers copy the records out and cut their comma-separated fields:
 * the first is the record type, the third the sequence, the fourth the context id, and the body
 * follows. Tests that look at records register an application of their own and expect its ring to
 * start empty, so exact record counts can be compared. Thread bindings are shared state, which is
 * why a fixture clears them around every test.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/monitoring/agent/apmagent.h"
#include "clients/monitoring/api/apm.h"

using namespace Monitoring;

namespace {

// The records are copied inside the callback, so no pointer into the ring is kept after the agent
// has finished with the application.
std::vector<std::string> Records(uint32_t app) {
  std::vector<std::string> out;
  ApmAgent::Instance().WithApplication(
      app, [&](ApmApplicationRecord& r) { out = ApmRingRecords(*r.ringHeader, r.ringData); });
  return out;
}

// Skips four commas and returns the body: a record "9,1,5,7,2,4,0,0" gives "2,4,0,0". The record
// must have at least four commas, because a failed search would wrap p to 0 and start again.
std::string Tail(const std::string& record) {
  size_t p = 0;
  for (int i = 0; i < 4; ++i) p = record.find(',', p) + 1;
  return record.substr(p);
}

// Starts behind the third comma; stoull stops at the next comma by itself, so the field need not
// be cut out. In "9,1,5,7,2" it reads 7.
uint64_t ContextOf(const std::string& record) {
  size_t p = 0;
  for (int i = 0; i < 3; ++i) p = record.find(',', p) + 1;
  return std::stoull(record.substr(p));
}

// The thread's context binding lives in the process-wide agent: each test starts and ends unbound,
// whatever another test of the same program left bound.
class ApmFunctions : public ::testing::Test {
 protected:
  void SetUp() override { ApmAgent::Instance().UnbindThread(); }
  void TearDown() override { ApmAgent::Instance().UnbindThread(); }
};

// Writes the lowest byte first, the order APMEventArgs reads: the value 5 in 4 bytes becomes 05 00
// 00 00.
void PutLE(std::vector<unsigned char>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

TEST_F(ApmFunctions, StatusIsAlwaysConnected) {
  EXPECT_EQ(APMIsConnected(), 1);
  EXPECT_EQ(APMIsCompatible(), 1);
  EXPECT_EQ(APMGetCurrentApplication(), 0u);
}

TEST_F(ApmFunctions, ThreadContextIsKeptAndReused) {
  uint32_t app = APMRegisterApplication("P", "d", "k", "CX", 0);
  APMCreateContext(app, "user");
  uint64_t first = 0;
  ASSERT_EQ(APMDetachThread(&first), 1);
  // The thread is already bound, so the second create must return the same context instead of a
  // new one.
  APMCreateContext(app, "user");
  uint64_t second = 0;
  APMDetachThread(&second);
  EXPECT_EQ(first, second);
  // With context 0 each call has to make a context of its own, even for the same application and
  // name.
  EXPECT_NE(APMTxCreateContext(0, app, "a"), APMTxCreateContext(0, app, "a"));
  auto records = Records(app);
  // Two creates through the thread and two with an explicit id: the repeated one wrote a record
  // too, although it reused its context.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(ContextOf(records[0]), first);
  EXPECT_EQ(ContextOf(records[1]), first);

  EXPECT_EQ(APMReleaseContext(), 1u);
  // second still holds the old id here, so the next check proves that the call overwrites it with
  // 0.
  EXPECT_EQ(APMDetachThread(&second), 0);
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(Records(app).back().substr(0, 2), "9,");
  // Nothing is bound any more, so the release has no binding to remove.
  EXPECT_EQ(APMReleaseContext(), 0u);
}

TEST_F(ApmFunctions, AttachThreadBindsAnUncheckedId) {
  uint32_t app = APMRegisterApplication("P", "d", "k", "CX", 0);
  uint64_t c = APMTxCreateContext(0, app, "u");
  // No context 7 was created; the binding must be stored all the same and fail at the first use
  // that needs the context.
  APMAttachThread(7);
  uint64_t bound = 0;
  EXPECT_EQ(APMDetachThread(&bound), 1);
  EXPECT_EQ(bound, 7u);
  unsigned char token[16];
  EXPECT_EQ(APMGetContext(token), 0);  // 7 is no context
  APMAttachThread(c);
  EXPECT_EQ(APMGetContext(token), 1);
  // The context is valid at this point, so the 0 comes from the null buffer alone.
  EXPECT_EQ(APMGetContext(nullptr), 0);
  EXPECT_EQ(ContextOf(Records(app).back()), c);
}

TEST_F(ApmFunctions, AttachContextBindsTheThread) {
  uint32_t app = APMRegisterApplication("P", "d", "k", "CX", 0);
  unsigned char token[16] = {};
  // Byte 15 of the token is the level the attached context gets, which the two checks with 3 and 4
  // below rely on.
  token[15] = 3;
  // Without a token there is no context to attach, and the thread must stay unbound.
  APMAttachContext(app, nullptr);
  uint64_t bound = 0;
  EXPECT_EQ(APMDetachThread(&bound), 0);
  APMAttachContext(app, token);
  ASSERT_EQ(APMDetachThread(&bound), 1);
  EXPECT_EQ(APMHasActiveContext(3), 1);
  EXPECT_EQ(APMHasActiveContext(4), 0);
  // The same token attached again has to lead to the context already bound, not to a second one.
  APMAttachContext(app, token);
  uint64_t again = 0;
  APMDetachThread(&again);
  EXPECT_EQ(again, bound);
  auto records = Records(app);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].substr(0, 2), "6,");
  EXPECT_EQ(ContextOf(records[1]), bound);
  // app + 1 stands for an application that is not registered, so the id passed in comes back
  // unchanged.
  EXPECT_EQ(APMTxAttachContext(99, app + 1, token), 99u);
}

TEST_F(ApmFunctions, EventArgsWalkATypedBuffer) {
  uint32_t app = APMRegisterApplication("P", "d", "k", "CX", 0);
  APMCreateContext(app, "u");
  // The string sits between the two numbers, so a wrong step over it would spoil the last value.
  const unsigned char types[] = {1, 3, 2};
  struct Case {
    uint16_t stringLength;
    size_t stringBytes;
    const char* expected;
  } cases[] = {
      {3, 3, "9,42,0,0,4000000000,\"abc\",18446744073709551615"},
      {40000, 3, "9,42,0,0,4000000000,\"\""},
  };
  // Both buffers hold 4 + 2 + 3 + 8 = 17 bytes. In the second case 13 bytes are left at the
  // string, its claimed 40000 bytes are too many, and 13 - 40002 is negative: an empty string is
  // added and the 64-bit number is not read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stringLength);
    std::vector<unsigned char> data;
    PutLE(data, 4000000000u, 4);
    PutLE(data, c.stringLength, 2);
    for (size_t i = 0; i < c.stringBytes; ++i) data.push_back(static_cast<unsigned char>('a' + i));
    PutLE(data, UINT64_MAX, 8);
    EXPECT_EQ(APMEventArgs(9, 42, 0, 0, 3, types, data.data(), static_cast<uint32_t>(data.size())), 0);
    EXPECT_EQ(Tail(Records(app).back()), c.expected);
  }
  // A string cut off by the end of the buffer gives an empty string and ends the walk.
  std::vector<unsigned char> shortData;
  PutLE(shortData, 5, 4);
  PutLE(shortData, 10, 2);
  shortData.push_back('z');
  EXPECT_EQ(APMEventArgs(9, 42, 0, 0, 3, types, shortData.data(), static_cast<uint32_t>(shortData.size())), 0);
  EXPECT_EQ(Tail(Records(app).back()), "9,42,0,0,5,\"\"");
  // Null data means no decoding at all, yet the event is written, without any parameter behind its
  // flags.
  EXPECT_EQ(APMEventArgs(9, 42, 0, 0, 3, types, nullptr, 5), 0);
  EXPECT_EQ(Tail(Records(app).back()), "9,42,0,0");
}

TEST_F(ApmFunctions, ParameterListsAndEventForms) {
  uint32_t app = APMRegisterApplication("P", "d", "k", "CX", 0);
  uint64_t c = APMTxCreateContext(0, app, "u");
  APMPARAMS list = APMParamInit();
  APMParamAdd32(list, 1);
  APMParamAdd64(list, 1ull << 40);
  // A null text must count as an empty string and not drop out of the list.
  APMParamAddString(list, nullptr);
  APMParamAddString(list, "q\"");
  EXPECT_EQ(APMTxEventParam(c, 2, 3, 0, 1, list), 0);
  APMParamFree(list);
  APMParamAdd32(nullptr, 1);
  APMParamFree(nullptr);
  // Sent without a list, the same event has to end right after its flags.
  EXPECT_EQ(APMTxEventParam(c, 2, 3, 0, 1, nullptr), 0);
  EXPECT_EQ(APMTxEvent(c, 2, 4, 0, 0), 0);
  EXPECT_EQ(APMTxEventStr(c, 2, 5, 0, 0, nullptr), 0);
  // The context has level 0, so an event of level 1 is refused and leaves no record.
  EXPECT_NE(APMTxEventStr(c, 2, 5, 1, 0, "too high"), 0);
  EXPECT_NE(APMEvent(2, 6, 0, 0), 0);  // the thread has no context
  auto records = Records(app);
  // One record for the create and four for the accepted events; the two refused ones are not
  // counted.
  ASSERT_EQ(records.size(), 5u);
  // Numbers are written plainly, 1 << 40 as 1099511627776, while texts are quoted and a quote
  // inside gets a backslash.
  EXPECT_EQ(Tail(records[1]), "2,3,0,1,1,1099511627776,\"\",\"q\\\"\"");
  EXPECT_EQ(Tail(records[2]), "2,3,0,1");
  EXPECT_EQ(Tail(records[3]), "2,4,0,0");
  EXPECT_EQ(Tail(records[4]), "2,5,0,0,\"\"");
  EXPECT_EQ(APMTxHasActiveContext(c, 0), 1);
  EXPECT_EQ(APMTxHasActiveContext(c, 1), 0);
}

TEST_F(ApmFunctions, ReportsWriteTheGivenContext) {
  uint32_t app = APMRegisterApplication("P", "d", "k", "CX", 0);
  // Context 0 is accepted for a report and comes back as 0. The null third text is left out of the
  // record instead of being written as an empty string.
  EXPECT_EQ(APMTxReport(0, app, "one", "key", nullptr), 0u);
  // 55 was never created: reports write the id they are given without looking it up.
  EXPECT_EQ(APMTxReport(55, app, "one", "key", "three"), 55u);
  EXPECT_EQ(APMTxReportValue(55, app, "key", "Name", "n"), 55u);
  // The application is unknown and the thread has no context, so the result is 0 and no record is
  // added.
  EXPECT_EQ(APMReport(app + 1, "x", "y", "z"), 0u);
  auto records = Records(app);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].substr(0, 3), "18,");
  EXPECT_EQ(Tail(records[0]), "\"one\",\"key\"");
  EXPECT_EQ(Tail(records[1]), "\"one\",\"key\",\"three\"");
  EXPECT_EQ(ContextOf(records[1]), 55u);
  EXPECT_EQ(Tail(records[2]), "\"key\",\"Name\",\"n\"");
}

TEST_F(ApmFunctions, SyncMarksCarryTheirWholeSequence) {
  uint32_t app = APMRegisterApplication("P", "d", "k", "CX", 0);
  uint64_t c = APMTxCreateContext(0, app, "u");
  unsigned char mark[16];
  ASSERT_EQ(APMTxGetSyncMark(c, mark), 1);
  uint64_t seq = 0;
  // Bytes 8 to 15 of the mark hold the sequence, lowest byte first.
  for (int i = 0; i < 8; ++i) seq |= static_cast<uint64_t>(mark[8 + i]) << (8 * i);
  // The mark carries the process's record sequence: the one after the context's create record.
  const std::string created = Records(app).at(0);
  // Finds the start of the third field, behind the second comma; the next search for a comma gives
  // its end.
  const size_t from = created.find(',', created.find(',') + 1) + 1;
  EXPECT_EQ(seq, std::stoull(created.substr(from, created.find(',', from) - from)) + 1);
  APMTxSetSyncMark(c, mark);
  // A null mark is expected to add nothing: the three records counted are the create, the mark
  // taken and the mark set, and the last two carry the same mark.
  APMTxSetSyncMark(c, nullptr);
  auto records = Records(app);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].substr(0, 3), "15,");
  EXPECT_EQ(records[2].substr(0, 3), "16,");
  EXPECT_EQ(Tail(records[1]), Tail(records[2]));
  EXPECT_EQ(APMTxGetSyncMark(c + 1, mark), 0);
}

TEST_F(ApmFunctions, UnregisteringRemovesOnce) {
  uint32_t app = APMRegisterApplication("P", "d", "k", "CX", 0);
  uint32_t module = APMRegisterModule("M");
  // Registering a name again returns the existing id, so the module is there once and the first
  // unregister removes it.
  EXPECT_EQ(APMRegisterModule("M"), module);
  APMModuleRegisterEvent(module, 1, "e", nullptr);
  EXPECT_EQ(APMUnregisterModule(module), 1u);
  EXPECT_EQ(APMUnregisterModule(module), 0u);
  EXPECT_EQ(APMUnregisterApplication(app), 1u);
  EXPECT_EQ(APMUnregisterApplication(app), 0u);
  // The application is gone, so the create hands back the 12 it was given.
  EXPECT_EQ(APMTxCreateContext(12, app, "u"), 12u);
}

}  // namespace
