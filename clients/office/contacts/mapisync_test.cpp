// The contact-sync object on the manual clock: its hidden window, the one cycle timer, the message
// table and the requests its contexts post to a desktop client's window in this process.
#include "clients/office/contacts/mapisync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/common/testing/frozenclock.h"
#include "clients/common/testing/toolprocess.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/current/currentcx.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/office/counters/counters.h"
#include "clients/office/extension/sinkclasses.h"
#include "plat/addin.h"
#include "plat/variant.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/time/clocks.h"

using namespace OxAddIn;
using QivGuiBase::AnsiStr;

namespace {

// The comma expression runs PrivatePlaces() during static initialization, before a fixture or test
// body executes; the constant exists to carry that call.
const bool g_symaPlaces = (plattest::PrivatePlaces(), true);

// A function-local static is built on first use, so a trace line that arrives early still finds a
// constructed vector.
std::vector<std::string>& SyLines() {
  static std::vector<std::string> lines;
  return lines;
}
// Installed as the trace string handler by SetUp. It copies the line into the vector, so the
// caller's buffer need not outlive the call.
bool SyRecord(const char* line) {
  SyLines().push_back(line);
  return true;
}
// Counts lines, not occurrences: a line that holds the part twice adds one. The match may sit
// anywhere in the line, so callers pass enough of the prefix to be unambiguous.
size_t SyTraced(const std::string& part) {
  size_t n = 0;
  for (const std::string& l : SyLines())
    if (l.find(part) != std::string::npos) ++n;
  return n;
}

// Empties this thread's queue without blocking. The null window takes messages for all windows of
// the thread, so timer messages that are due run here as well as posted ones.
void SyPump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// The later parts of the contact sync, recorded; each answer is set by the test.
class SyLater final : public ContactSyncLater {
 public:
  // Names of the parts in the order they were entered. ConnectFolders, DisconnectContext and the
  // two sink factories leave no entry, so a test may compare the whole vector.
  std::vector<std::string> calls;
  bool rootFolder = true;
  bool download = true;
  // False by default, so a cycle's remote pass stops at the folder access. Tests that want a
  // context to get as far as its request set it to true.
  bool access = false;
  bool race = true;
  // Moves the manual clock inside ProcessDownload, so the message being handled appears to take
  // that long without any real waiting.
  uint64_t downloadTakesMs = 0;
  std::vector<ContactSink*> made;
  std::vector<bool> loaded;  // per serial from 1: whether the sink's item stays loaded

  // Compares whole names, unlike SyTraced, which looks for a substring.
  size_t Count(const std::string& call) const {
    size_t n = 0;
    for (const std::string& c : calls) n += c == call;
    return n;
  }
  bool ConnectFolders(MapiSync&, ContactContext&) override { return true; }
  void DisconnectContext(MapiSync&, ContactContext&) override {}
  void ProcessLocal(MapiSync&) override { calls.push_back("local"); }
  bool ProcessDownload(MapiSync&, ContactContext&) override {
    calls.push_back("download");
    if (downloadTakesMs != 0) QivPlat::ManualClock::AdvanceMilliseconds(downloadTakesMs);
    return download;
  }
  bool ProcessRaceCheck(MapiSync&, ContactContext&) override {
    calls.push_back("race");
    return race;
  }
  // Reports the upload as finished within the same call, so the context has already left it when
  // the caller goes on.
  void ProcessUpload(MapiSync&, ContactContext& context) override {
    calls.push_back("upload");
    context.UploadFinished(AnsiStr());
  }
  bool SyncRootFolder(MapiSync&, ContactContext&, bool) override {
    calls.push_back("root");
    return rootFolder;
  }
  void InvalidateState(MapiSync&) override { calls.push_back("invalidate"); }
  // The out pointer is nulled whatever the answer is, so with access set to true the contexts go
  // on without a folder object.
  bool AccessRootFolder(MapiSync&, ContactContext&, IDispatch** folder) override {
    calls.push_back("access");
    *folder = nullptr;
    return access;
  }
  // Defined after SySink, because the body creates one and needs the complete type.
  ContactSink* CreateItemSink(HWND, uint32_t serial, IDispatch*) override;
  ContactSink* CreateFolderUiSink(uint32_t, IDispatch*) override;
};

// Sink whose loaded state is fixed when it is made. Release deletes it, so it must come from new
// and must not be used afterwards; the counter it increments is held by reference and has to
// outlive it.
class SySink final : public ContactSink {
 public:
  explicit SySink(bool stays, int& released) : stays_(stays), released_(released) {}
  bool IsLoaded() const override { return stays_; }
  bool HasPendingChange() const override { return false; }
  void Disconnect() override {}
  void Release() override {
    ++released_;
    delete this;
  }

 private:
  bool stays_;
  int& released_;
};

// Shared by all sinks of the process and not reset by the fixture, so a test that checks it sets
// it to zero first.
int g_syReleased = 0;

ContactSink* SyLater::CreateItemSink(HWND, uint32_t serial, IDispatch*) {
  // Serial 5 reads loaded[4]. A serial beyond the vector counts as not loaded, so with the default
  // empty vector a prune may drop every item sink.
  const bool stays = serial <= loaded.size() && loaded[serial - 1];
  return new SySink(stays, g_syReleased);
}
ContactSink* SyLater::CreateFolderUiSink(uint32_t, IDispatch*) { return new SySink(true, g_syReleased); }

// The desktop client's user-context windows, recorded; the starts are counted.
class SyClient final : public ContactClient {
 public:
  // While false, Notify records nothing and fails. Start does not change it, so even a successful
  // start is followed by a failed notification.
  bool window = false;
  HRESULT startResult = E_FAIL;
  int starts = 0;
  // Message code and load code of each notification that was accepted; refused ones leave no trace
  // here.
  std::vector<std::pair<UINT, LPARAM>> posts;
  bool Notify(const AnsiStr&, const AnsiStr&, UINT code, LPARAM loadCode) override {
    if (!window) return false;
    posts.emplace_back(code, loadCode);
    return true;
  }
  bool HasWindow(const AnsiStr&, const AnsiStr&) override { return window; }
  HRESULT Start(const AnsiStr&, const AnsiStr&) override {
    ++starts;
    return startResult;
  }
};

// Makes the two connection hooks callable from the tests; behaviour is unchanged.
class SyObject final : public MapiSync {
 public:
  using MapiSync::OnEnter;
  using MapiSync::OnLeave;
};

// A dispatch object whose Parent (0xF001) and Name (0x3001) are set by the test; an optional User2.
class SyFolder final : public IDispatch {
 public:
  // Not owned. The test keeps the parent alive, and Invoke adds a reference each time it hands the
  // pointer out.
  SyFolder* parent = nullptr;
  std::u16string name;
  std::u16string user2;
  int visible = -1;  // a Visible property (id 23) when not negative
  // One further interface id that QueryInterface accepts, which lets the same class pose as an
  // explorer or as a host application.
  IID answers = IID_NULL;
  // Starts at one for the test's own hold. Release does not delete, since the objects are locals
  // or statics, so a test can check that the count is back at one afterwards.
  LONG references = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == answers) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT*) override {
    if (id == MapiSync::kDispParent && (flags & DISPATCH_PROPERTYGET) != 0) {
      // An object without a parent answers with an error, which ends a climb through the Parent
      // chain.
      if (parent == nullptr) return DISP_E_MEMBERNOTFOUND;
      // The caller owns the returned pointer under COM rules and will release it, so the reference
      // is added before the pointer leaves.
      parent->AddRef();
      result->vt = VT_DISPATCH;
      result->pdispVal = parent;
      return S_OK;
    }
    // With a negative value this branch is skipped and the id ends in DISP_E_MEMBERNOTFOUND below,
    // as for a host that has no such property.
    if (id == 23 && visible >= 0 && (flags & DISPATCH_PROPERTYGET) != 0) {
      result->vt = VT_BOOL;
      result->boolVal = visible != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
    // Name and User2 share the code below: a put overwrites the string, anything else reads it.
    // Other ids give a null pointer and an error.
    const std::u16string* text = id == MapiSync::kDispName ? &name : id == MapiSync::kDispUser2 ? &user2 : nullptr;
    if (text == nullptr) return DISP_E_MEMBERNOTFOUND;
    if ((flags & DISPATCH_PROPERTYPUT) != 0) {
      *const_cast<std::u16string*>(text) = params->rgvarg[0].bstrVal;
      return S_OK;
    }
    result->vt = VT_BSTR;
    // A fresh BSTR for each read, which the caller has to free.
    result->bstrVal = SysAllocString(text->c_str());
    return S_OK;
  }
};

const char* const kSyHrefs[] = {"https://one.example.test/", "https://two.example.test/"};
const char* const kSyUsers[] = {"anna", "bert"};

class ContactSyncObject : public ::testing::Test {
 protected:
  void SetUp() override {
    SyLines().clear();
    QivGuiTrace::TraceSetStrHandler(&SyRecord);
    SetContactSyncLater(&later_);
    SetContactClient(&client_);
    ASSERT_TRUE(MapiSync::RegisterSink());
    for (const char* href : kSyHrefs)
      for (const char* user : kSyUsers) {
        // The key opens at the user's level, where UserId is written. Reduce then moves it up to
        // the domain, where DomainHref belongs; the second user of a domain writes the same value
        // again.
        QivGuiBase::Registry key = KroBase::GetCXRegistry(AnsiStr(href), AnsiStr(user));
        ASSERT_TRUE(key.Write(AnsiStr(), AnsiStr("UserId"), AnsiStr(user)));
        key.Reduce();
        ASSERT_TRUE(key.Write(AnsiStr(), AnsiStr("DomainHref"), AnsiStr(href)));
      }
    // Makes the first user of the second domain current. Its index among the contexts depends on
    // the registry's order, so tests ask Current() instead of assuming one.
    ASSERT_TRUE(KroBase::PersistCurrentCX(KroBase::CurrentDomainExternal, AnsiStr(kSyHrefs[1]), AnsiStr(kSyUsers[0])));
    sync_ = new SyObject;
  }
  void TearDown() override {
    sync_->StopSequence();
    static_cast<IDTExtensibility2*>(sync_)->Release();
    // Removes the keys written by SetUp, so the next test starts from its own four users.
    QivGuiBase::Registry(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName()).RemoveKey();
    SetContactClient(nullptr);
    SetContactSyncLater(nullptr);
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  // Starts the sequence directly, without a host connection. Two domains with two users each give
  // the four contexts. A failed assertion leaves this helper, not the calling test.
  void Start() {
    sync_->StartSequence();
    ASSERT_NE(sync_->GetSinkWindow(), nullptr);
    ASSERT_EQ(sync_->GetContexts().size(), 4u);
  }
  // Posts and then drains the queue, so the message has been handled when the call returns.
  void Post(UINT message, LPARAM lParam = 0) {
    ASSERT_TRUE(PostMessageA(sync_->GetSinkWindow(), message, 0, lParam));
    SyPump();
  }
  // Index of the context the client names current.
  uint32_t Current() {
    uint32_t index = 0;
    EXPECT_TRUE(sync_->LookupCurrentContext(false, index));
    return index;
  }
  // Whether a cycle runs exactly when the timer's wait has passed, not a millisecond before.
  bool CycleAfter(uint64_t ms) {
    // A cycle shows either as a folder access or as the local part, so the sum detects both kinds.
    // The wait must have begun at the clock's present time. False means that a cycle ran too early
    // or that none had run by the end; unless it was early, the clock has then moved the full
    // wait.
    const size_t before = later_.Count("access") + later_.Count("local");
    QivPlat::ManualClock::AdvanceMilliseconds(ms - 1);
    SyPump();
    if (later_.Count("access") + later_.Count("local") != before) return false;
    QivPlat::ManualClock::AdvanceMilliseconds(1);
    SyPump();
    return later_.Count("access") + later_.Count("local") != before;
  }

  // Declared first, so the time is already frozen when the other members and, in SetUp, the object
  // are created.
  CXTest::FrozenClock clock_{datetime{2026, 12, 29, 10, 30, 15}};
  SyLater later_;
  SyClient client_;
  // Reference counted: created in SetUp and given up with Release in TearDown, not deleted.
  SyObject* sync_ = nullptr;
};

TEST_F(ContactSyncObject, TheLoadCodeBaseCountsLocalSecondsSince2021) {
  const datetime local = CXTest::FrozenClock::LocalNow();
  const FILETIME now = QivGuiBase::DateTime2FileTime(local);
  const FILETIME start = QivGuiBase::DateTime2FileTime(datetime{2021, 1, 1, 0, 0, 0});
  const uint64_t a = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  const uint64_t b = (static_cast<uint64_t>(start.dwHighDateTime) << 32) | start.dwLowDateTime;
  // FILETIME counts units of 100 ns, hence the division by 10,000,000. For a local time of
  // 2026-12-29 10:30:15 that is 2188 days and 37,815 seconds, or 189,081,015.
  EXPECT_EQ(sync_->GetLoadCodeBase(), static_cast<int64_t>((a - b) / 10000000ull));
}

TEST_F(ContactSyncObject, TwoDomainsOfTwoUsersGiveFourContextsWithTheirLoadCodesAndAQuarterHourTimer) {
  Start();
  const int64_t base = sync_->GetLoadCodeBase();
  std::vector<std::string> expected;
  // The registry's own enumeration order, domain by domain.
  QivGuiBase::Registry client(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName());
  for (unsigned d = 0; d < client.GetKeyCount(); ++d) {
    // A copy for each domain, so that Append leaves the outer key at its own level for the next
    // round.
    QivGuiBase::Registry domain(client);
    domain.Append(client.GetKey(d));
    for (unsigned u = 0; u < domain.GetKeyCount(); ++u)
      expected.push_back(std::string(domain.Read(AnsiStr(), AnsiStr("DomainHref"), AnsiStr()).GetStr()) + "|" +
                         domain.Read(domain.GetKey(u), AnsiStr("UserId"), AnsiStr()).GetStr());
  }
  ASSERT_EQ(expected.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    const ContactContext& c = sync_->GetContexts()[i];
    EXPECT_EQ(std::string(c.GetHref().GetStr()) + "|" + c.GetUser().GetStr(), expected[i]);
    EXPECT_EQ(c.GetIndex(), i);
    // Consecutive codes let an answer name its context by subtraction: base + 2 belongs to index
    // 2.
    EXPECT_EQ(c.GetLoadCode(), base + i);
    EXPECT_EQ(std::string(c.GetName().GetStr()),
              std::string(KroBase::MakeDomainKey(c.GetHref()).GetStr()) + "[" + c.GetUser().GetStr() + "]");
  }
  EXPECT_NE(sync_->GetCycleTimer(), 0u);
  EXPECT_TRUE(CycleAfter(MapiSync::kIdleMs));
}

TEST_F(ContactSyncObject, KnownContextCodeTakesTheBaseAsFirstAndRejectsBothSidesWithTheirTraces) {
  Start();
  const int64_t base = sync_->GetLoadCodeBase();
  // A start value no context has, so the zero expected for the base code must really have been
  // written.
  uint32_t index = 99;
  EXPECT_TRUE(sync_->KnownContextCode(base, index));
  EXPECT_EQ(index, 0u);
  EXPECT_TRUE(sync_->KnownContextCode(base + 3, index));
  EXPECT_EQ(index, 3u);
  EXPECT_FALSE(sync_->KnownContextCode(base - 1, index));
  EXPECT_EQ(SyTraced("|SYMA|   loadcode|"), 1u);
  // With four contexts base + 3 is the last valid code. base + 4 gives index 4, which is refused
  // as 4 >= 4, while base - 1 is refused before an index is formed and has its own trace.
  EXPECT_FALSE(sync_->KnownContextCode(base + 4, index));
  EXPECT_EQ(SyTraced("|SYMA|   cx index|4 >= 4|"), 1u);

  // A rejected answer only schedules the next cycle in a quarter of an hour.
  for (const LPARAM code : {static_cast<LPARAM>(base - 1), static_cast<LPARAM>(base + 4)}) {
    for (const UINT message : {MapiSync::kDownloadDone, MapiSync::kUploadDone}) {
      // The timer left by Start or by the previous round has to go first; otherwise a timer seen
      // afterwards would not prove that the message set it.
      sync_->CancelNextCycle();
      later_.calls.clear();
      Post(message, code);
      EXPECT_EQ(later_.Count("download") + later_.Count("upload"), 0u);
      EXPECT_NE(sync_->GetCycleTimer(), 0u);
      EXPECT_TRUE(CycleAfter(MapiSync::kIdleMs)) << message;
    }
  }
  EXPECT_EQ(SyTraced("<< [0] download"), 0u);
}

TEST_F(ContactSyncObject, OpenPostsTheDownloadRequestWithTheCurrentContextsLoadCode) {
  Start();
  client_.window = true;
  const uint32_t current = Current();
  Post(MapiSync::kOpen);
  // Opening goes through the root folder sync, whose default answer is true. The access flag is
  // still false here, and the request is posted all the same.
  EXPECT_EQ(later_.Count("root"), 1u);
  ASSERT_EQ(client_.posts.size(), 1u);
  EXPECT_EQ(client_.posts[0].first, ContactContext::kDownloadRequest);
  EXPECT_EQ(client_.posts[0].second, static_cast<LPARAM>(sync_->GetContexts()[current].GetLoadCode()));
  EXPECT_TRUE(sync_->GetContexts()[current].IsRequestOutstanding());
  // One handled message writes one opening and one closing line, so these counts also show that
  // nothing else was handled.
  EXPECT_EQ(SyTraced("|SYMA|>>>>>>>>>>>>"), 1u);
  EXPECT_EQ(SyTraced("|SYMA|<<<<<<<<<<<< "), 1u);
}

TEST_F(ContactSyncObject, DownloadAnswersRunTheRemotePassOrOnlyTheQuarterHourTimer) {
  Start();
  client_.window = true;
  const uint32_t current = Current();
  const LPARAM code = static_cast<LPARAM>(sync_->GetContexts()[current].GetLoadCode());
  Post(MapiSync::kOpen);
  Post(MapiSync::kDownloadDone, code);
  EXPECT_EQ(later_.Count("download"), 1u);
  ASSERT_EQ(client_.posts.size(), 2u);
  EXPECT_EQ(client_.posts[1].first, ContactContext::kUploadRequest);
  // The upload request carries the same load code as the answer that led to it, so the whole
  // exchange stays with one context.
  EXPECT_EQ(client_.posts[1].second, code);

  sync_->GetContexts()[current].DownloadFinished();
  sync_->CancelNextCycle();
  later_.calls.clear();
  Post(MapiSync::kDownloadFailed, code);
  // A failed answer runs no download part and posts no further request; the count stays at the two
  // posts from before.
  EXPECT_EQ(later_.Count("download"), 0u);
  EXPECT_EQ(client_.posts.size(), 2u);
  EXPECT_TRUE(CycleAfter(MapiSync::kIdleMs));
}

TEST_F(ContactSyncObject, AFailedUploadIsHandledAsAFinishedOne) {
  Start();
  // The load code in the message selects the context, here the third one, whichever context is
  // current.
  const LPARAM code = static_cast<LPARAM>(sync_->GetContexts()[2].GetLoadCode());
  for (const UINT message : {MapiSync::kUploadDone, MapiSync::kUploadFailed}) {
    sync_->CancelNextCycle();
    later_.calls.clear();
    Post(message, code);
    // Comparing the whole vector checks the order too: the upload part runs before the state is
    // invalidated.
    EXPECT_EQ(later_.calls, (std::vector<std::string>{"upload", "invalidate"})) << message;
    EXPECT_TRUE(CycleAfter(MapiSync::kIdleMs)) << message;
  }
}

TEST_F(ContactSyncObject, OnlyALocalChangeShortensASetQuarterHourTimer) {
  Start();
  // Start has already set the long timer, and a plain request for the short wait does not replace
  // it, so no cycle runs within kBusyMs.
  sync_->ScheduleNextCycle(MapiSync::kBusyMs);
  EXPECT_FALSE(CycleAfter(MapiSync::kBusyMs));
  // The check above has used up part of the long wait, so the timer is set afresh before the local
  // change arrives.
  sync_->CancelNextCycle();
  sync_->ScheduleNextCycle(MapiSync::kIdleMs);
  Post(MapiSync::kItemChanged);
  EXPECT_TRUE(sync_->IsLocalChangePending());
  EXPECT_TRUE(CycleAfter(MapiSync::kBusyMs));
  EXPECT_EQ(later_.Count("local"), 1u);
  // The cycle that processes the change clears the flag, so later cycles are not shortened by it.
  EXPECT_FALSE(sync_->IsLocalChangePending());
}

TEST_F(ContactSyncObject, MessagesItDoesNotHandleGoStraightToTheDefaultProcedure) {
  Start();
  std::vector<UINT> passed;
  // 1063 lies directly below the open message, 1064. The two request codes added below are meant
  // for the client's windows, not for this one.
  for (UINT m = 1043; m <= 1063; ++m) passed.push_back(m);
  passed.push_back(ContactContext::kUploadRequest);
  passed.push_back(ContactContext::kDownloadRequest);
  for (const UINT m : passed) Post(m, static_cast<LPARAM>(sync_->GetLoadCodeBase()));
  EXPECT_EQ(SyTraced("|SYMA|>>>>>>>>>>>>"), 0u);
  EXPECT_EQ(SyTraced("|SYMA|<<<<"), 0u);
  EXPECT_TRUE(later_.calls.empty());
  // Without the object in the window's user data a handled message is not taken either.
  SetWindowLongPtrW(sync_->GetSinkWindow(), GWLP_USERDATA, 0);
  Post(MapiSync::kItemAdded);
  EXPECT_EQ(SyTraced("|SYMA|>>>>>>>>>>>>"), 0u);
  // Puts the pointer back, so that TearDown stops the sequence with the window as the object set
  // it up.
  SetWindowLongPtrW(sync_->GetSinkWindow(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(sync_));
}

TEST_F(ContactSyncObject, AMessageHandledInMoreThanHalfASecondIsTracedHot) {
  Start();
  client_.window = true;
  const LPARAM code = static_cast<LPARAM>(sync_->GetContexts()[Current()].GetLoadCode());
  // The manual clock moves only inside the download here, so the measured time is exact: 500 ms
  // still gives the plain line and 501 ms the hot one.
  later_.downloadTakesMs = 500;
  Post(MapiSync::kDownloadDone, code);
  EXPECT_EQ(SyTraced("|SYMA|<<<<<<hot<<<"), 0u);
  EXPECT_EQ(SyTraced("|SYMA|<<<<<<<<<<<< 500 ms"), 1u);
  later_.downloadTakesMs = 501;
  Post(MapiSync::kDownloadDone, code);
  EXPECT_EQ(SyTraced("|SYMA|<<<<<<hot<<< 501 ms"), 1u);
}

TEST_F(ContactSyncObject, WithoutTheClientAndWithoutLocalChangesAContextOnlyTracesAndNothingPolls) {
  Start();
  later_.access = true;  // every context reaches its download request
  ASSERT_TRUE(CycleAfter(MapiSync::kIdleMs));
  EXPECT_EQ(SyTraced("|unable to notify context|"), 4u);
  // No context has local changes, so the absent client is not started, and with no timer left
  // nothing asks again by itself.
  EXPECT_EQ(client_.starts, 0);
  EXPECT_EQ(sync_->GetCycleTimer(), 0u);
}

TEST_F(ContactSyncObject, TheCyclesRemotePassTakesEachContextsPhase) {
  // One row per phase. The flags give the context's state and the later parts' answers; the
  // remaining fields give the calls, the post and the timer that must follow. For example, remote
  // and race check with a good download but a failed race check runs both parts, posts nothing and
  // retries after the short wait.
  struct Case {
    bool remote, raceCheck, download, race;
    std::vector<std::string> calls;  // of the later parts, for context 0
    UINT posted;                     // 0 for none
    bool shortWait;
  };
  const Case cases[] = {
      {false, false, true, true, {}, ContactContext::kDownloadRequest, false},
      {true, false, true, true, {"download"}, ContactContext::kUploadRequest, false},
      {true, false, false, true, {"download"}, 0, true},
      {true, true, true, false, {"download", "race"}, 0, true},
      {false, true, true, true, {"race"}, ContactContext::kUploadRequest, false},
      {false, true, true, false, {"race"}, 0, true},
  };
  Start();
  client_.window = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.remote << c.raceCheck << c.download << c.race);
    // A single context keeps calls and posts attributable to the row. It is replaced by a new one
    // each time, because the phase left by the previous row would otherwise carry over.
    sync_->GetContexts().resize(1);
    ContactContext& context = sync_->GetContexts()[0];
    context = ContactContext();
    context.Initialize(AnsiStr(kSyHrefs[0]), AnsiStr(kSyUsers[0]), sync_->GetLoadCodeBase(), 0);
    if (c.remote) context.RemoteEnter();
    if (c.raceCheck) context.RaceCheckEnter();
    later_.access = true;
    later_.download = c.download;
    later_.race = c.race;
    sync_->CancelNextCycle();
    client_.posts.clear();
    later_.calls.clear();
    sync_->ProcessRemote();
    std::vector<std::string> calls = later_.calls;
    // Access is true and the remote pass opens the folder before anything else, so the first entry
    // exists and is the same in every row.
    calls.erase(calls.begin());  // the folder access
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(client_.posts.size(), c.posted != 0 ? 1u : 0u);
    if (c.posted != 0 && !client_.posts.empty()) {
      EXPECT_EQ(client_.posts[0].first, c.posted);
    }
    // Only the rows whose part failed set a timer. Where a request was posted, the client's answer
    // drives the next step.
    EXPECT_EQ(sync_->GetCycleTimer() != 0, c.shortWait);
    if (c.shortWait) {
      EXPECT_TRUE(CycleAfter(MapiSync::kBusyMs));
    }
  }
}

TEST_F(ContactSyncObject, AContextAskedToStartStartsTheClientOnceAndAfterAFailedStartNoMore) {
  Start();
  ContactContext& context = sync_->GetContexts()[1];
  // Pending local changes are what justify starting the client; with a count of zero the context
  // would only trace.
  context.SetLocalChangeCount(3);
  context.Download();
  EXPECT_EQ(client_.starts, 1);
  EXPECT_EQ(SyTraced("|SYMA|      <01> |failed to start context|"), 1u);
  EXPECT_EQ(context.GetLocalChangeCount(), 0u);
  // The failed attempt reset the count, so it is raised again. The missing second start is then
  // due to the earlier failure and not to a lack of changes.
  context.SetLocalChangeCount(2);
  context.Download();
  EXPECT_EQ(client_.starts, 1);

  // A started client is notified once more.
  ContactContext& other = sync_->GetContexts()[2];
  client_.startResult = S_OK;
  other.SetLocalChangeCount(1);
  other.Download();
  // The failure remembered by context 1 does not hold back context 2. The start succeeds, but the
  // window flag is still false, so the repeated notification fails and no request is outstanding.
  EXPECT_EQ(client_.starts, 2);
  EXPECT_FALSE(other.IsRequestOutstanding());
  EXPECT_EQ(SyTraced("|SYMA|      <02> |failed to notify context|"), 1u);
  // An upload never starts it.
  sync_->GetContexts()[3].Upload();
  EXPECT_EQ(client_.starts, 2);
}

TEST_F(ContactSyncObject, ADownloadResetsTheLocalCountAndTheErrorTextEvenWhenThePostFails) {
  Start();
  ContactContext& context = sync_->GetContexts()[0];
  context.SetLocalChangeCount(5);
  context.SetErrorText(AnsiStr("upload refused"));
  client_.startResult = E_FAIL;
  // There is no window and the start fails, so no post gets through, yet the count and the error
  // text are cleared.
  context.Download();
  EXPECT_EQ(context.GetLocalChangeCount(), 0u);
  EXPECT_FALSE(context.GetErrorText().IsValid());
  EXPECT_FALSE(context.IsRequestOutstanding());
}

TEST_F(ContactSyncObject, LookupContextObjectIsTrueOnlyBelowTheRootCollectionFolder) {
  Start();
  const ContactContext& context = sync_->GetContexts()[1];
  // Builds the chain inside, collection, root, contacts through the parent pointers. The root
  // carries the name of context 1, which is how the climb recognises it.
  SyFolder contacts, root, inside;
  contacts.name = u"Contacts";
  root.name = QivGuiBase::WideStr(context.GetName()).GetStr();
  root.parent = &contacts;
  SyFolder collection;
  collection.name = u"Address book";
  collection.parent = &root;
  inside.name = u"Friends";
  inside.parent = &collection;
  uint32_t index = 0;
  // The collection is one level below the root and is refused although its context is found. The
  // folder inside it is two levels below and gives index 1.
  EXPECT_FALSE(sync_->LookupContextObject(&collection, index));
  EXPECT_EQ(SyTraced("|found|depth 1|"), 1u);
  EXPECT_TRUE(sync_->LookupContextObject(&inside, index));
  EXPECT_EQ(index, 1u);
  EXPECT_FALSE(sync_->LookupContextObject(&contacts, index));
  // Without a match the index ends at the number of contexts, so it must not be used when the
  // result is false.
  EXPECT_EQ(index, 4u);
  for (SyFolder* f : {&contacts, &root, &collection, &inside}) EXPECT_EQ(f->references, 1) << "every object released";
}

TEST_F(ContactSyncObject, DelayedActionsAndAssignedContexts) {
  Start();
  ContactContext& context = sync_->GetContexts()[0];
  // An idle context delays nothing and the caller acts at once; after RemoteEnter the same request
  // is remembered.
  EXPECT_FALSE(context.DelayAction(MapiSync::kSync));
  EXPECT_FALSE(context.IsSyncDelayed());
  context.RemoteEnter();
  EXPECT_TRUE(context.DelayAction(MapiSync::kSync));
  EXPECT_TRUE(context.DelayAction(MapiSync::kOpen));
  UINT message = 0;
  // Open takes precedence over sync, and one catch clears both, so the next one finds nothing.
  EXPECT_TRUE(context.CatchDelayedAction(message));
  EXPECT_EQ(message, MapiSync::kOpen);
  EXPECT_FALSE(context.IsOpenDelayed());
  EXPECT_FALSE(context.IsSyncDelayed());
  EXPECT_FALSE(context.CatchDelayedAction(message));

  SyFolder item;
  item.user2 = u"[other]";
  // A User2 that already names something else is left alone; an empty one takes the context's
  // name.
  EXPECT_FALSE(MapiSync::AssignContext(context.GetName(), &item));
  EXPECT_EQ(item.user2, u"[other]");
  item.user2.clear();
  EXPECT_TRUE(MapiSync::AssignContext(context.GetName(), &item));
  EXPECT_EQ(item.user2, std::u16string(QivGuiBase::WideStr(context.GetName()).GetStr()));
}

TEST_F(ContactSyncObject, RemoteLeaveWithMoreKeepsTheCountsForTheFinalLine) {
  Start();
  ContactContext& context = sync_->GetContexts()[0];
  context.RemoteEnter();
  // With more to come the context stays in the remote pass and keeps the sums. Over both calls the
  // first numbers add up to 1 + 0 + 0 + 1 + 0 + 1 = 3 and the second to 2 + 3 + 0 + 1 + 0 + 0 = 6,
  // hence [3/6].
  context.RemoteLeave({1, 2}, {0, 3}, {0, 0}, true);
  EXPECT_TRUE(context.IsRemotePending());
  context.RemoteLeave({1, 1}, {0, 0}, {1, 0}, false);
  EXPECT_FALSE(context.IsRemotePending());
  EXPECT_FALSE(context.IsBusy());
  EXPECT_EQ(SyTraced("<< [0] process remote [3/6]"), 1u);
}

TEST_F(ContactSyncObject, ForgettingWithoutStateOnlyDisconnectsAndMakesDormant) {
  Start();
  ContactContext& context = sync_->GetContexts()[0];
  // Guards the premise: with a state directory left over, the first half would test the wrong
  // path.
  ASSERT_FALSE(QivGuiBase::Directory(context.GetStateDirectory(), AnsiStr("dc")).ExistsAsDirectory());
  sync_->ForgetClientState(context);
  EXPECT_TRUE(context.IsDormant());
  EXPECT_EQ(SyTraced("|SYMA|nuked"), 0u);

  ContactContext& kept = sync_->GetContexts()[1];
  for (const char* part : {"ds", "dc", "uc", "us"})
    ASSERT_TRUE(QivGuiBase::Directory(kept.GetStateDirectory(), AnsiStr(part)).Create(true, false));
  // A neighbour of the four state directories, which shows that forgetting removes those by name
  // and not the whole parent.
  const QivGuiBase::Directory other(kept.GetStateDirectory(), AnsiStr("other"));
  ASSERT_TRUE(other.Create(true, false));
  sync_->ForgetClientState(kept);
  EXPECT_EQ(SyTraced("|SYMA|nuked      |forget  |context "), 1u);
  for (const char* part : {"ds", "dc", "uc", "us"})
    EXPECT_FALSE(QivGuiBase::Directory(kept.GetStateDirectory(), AnsiStr(part)).ExistsAsDirectory()) << part;
  EXPECT_TRUE(other.ExistsAsDirectory());
}

TEST_F(ContactSyncObject, EveryThirtySecondOpenedItemPrunesTheSinkList) {
  later_.loaded.assign(64, false);
  // Indexes 4 and 40 stand for serials 5 and 41, one in each batch of 32.
  later_.loaded[4] = true;
  later_.loaded[40] = true;
  g_syReleased = 0;
  SyFolder item;
  for (int i = 1; i <= 31; ++i) sync_->DocumentLoad(&item);
  EXPECT_EQ(sync_->GetItemSinks().size(), 31u);
  sync_->DocumentLoad(&item);
  // The 32nd load prunes after its own sink has been added: 32 made, 31 released, serial 5 kept.
  // Up to the 64th load the list grows to 33, and the second prune leaves serials 5 and 41.
  EXPECT_EQ(sync_->GetItemSinks().size(), 1u);
  EXPECT_EQ(g_syReleased, 31);
  EXPECT_EQ(SyTraced("|SYMA|           |leaf| loaded: 1"), 1u);
  for (int i = 33; i <= 64; ++i) sync_->DocumentLoad(&item);
  EXPECT_EQ(sync_->GetItemSinks().size(), 2u);
  EXPECT_EQ(SyTraced("|SYMA|           |leaf| loaded: 2"), 1u);

  // An inspector gets no sink, an explorer one.
  static const IID kExplorer = {0x00063003, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  SyFolder inspector, explorer;
  explorer.answers = kExplorer;
  sync_->WindowCreate(&inspector);
  EXPECT_EQ(sync_->GetExplorerSinks().size(), 0u);
  sync_->WindowCreate(&explorer);
  EXPECT_EQ(sync_->GetExplorerSinks().size(), 1u);
  // The query for the explorer interface added a reference, which must have been given back.
  EXPECT_EQ(explorer.references, 1);
}

// The application object is static because the connected object is released in TearDown, after the
// locals of this body are gone.
TEST_F(ContactSyncObject, AConnectionWhileTheHostRunsStartsOnlyWhereAUserSeesTheHost) {
  // A host with a Visible property (Word's id); Outlook itself has none and is always interactive.
  static SyFolder application;
  application.answers = {0x00020970, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  application.visible = 0;
  ASSERT_TRUE(SUCCEEDED(static_cast<IDTExtensibility2*>(sync_)->OnConnection(&application, ext_cm_Startup, nullptr,
                                                                               nullptr)));
  sync_->OnEnter(QivTP::ComAddIn::Server::kTransitionOther);
  // The host reports itself as not visible, so the connection leaves the sequence unstarted. The
  // same call succeeds once Visible is true.
  EXPECT_EQ(sync_->GetSinkWindow(), nullptr);
  application.visible = 1;
  sync_->OnEnter(QivTP::ComAddIn::Server::kTransitionOther);
  EXPECT_NE(sync_->GetSinkWindow(), nullptr);
  sync_->OnLeave(QivTP::ComAddIn::Server::kTransitionOther);
  EXPECT_EQ(sync_->GetSinkWindow(), nullptr);
}

TEST_F(ContactSyncObject, TheFactoryRefusesAggregationAndANullOutPointerAndCountsItsObjects) {
  // Taken first because the fixture's own object may already be included; the checks below rely on
  // differences. Factory and product count in the same family, hence one and then two more.
  const LONG before = CountOf(kFamilySync);
  auto* factory = new MapiSyncFactory;
  EXPECT_EQ(CountOf(kFamilySync), before + 1);
  // A pointer that is not null, so the check shows that a refused call clears the out parameter.
  void* object = reinterpret_cast<void*>(1);
  SyFolder outer;
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IDispatch, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, nullptr), E_POINTER);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &object), S_OK);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(CountOf(kFamilySync), before + 2);
  static_cast<IDispatch*>(object)->Release();
  EXPECT_EQ(CountOf(kFamilySync), before + 1);
  factory->Release();
  EXPECT_EQ(CountOf(kFamilySync), before);
}

TEST_F(ContactSyncObject, AConnectionDuringTheHostsStartOrEndOnlyCallsTheBase) {
  sync_->OnEnter(QivTP::ComAddIn::Server::kTransitionStartup);
  EXPECT_EQ(sync_->GetSinkWindow(), nullptr);
  EXPECT_TRUE(sync_->GetContexts().empty());
  sync_->OnEnter(QivTP::ComAddIn::Server::kTransitionComplete);
  EXPECT_NE(sync_->GetSinkWindow(), nullptr);
  EXPECT_EQ(sync_->GetContexts().size(), 4u);
  // Leaving with the startup transition keeps the running sequence; the complete transition is the
  // one that ends it.
  sync_->OnLeave(QivTP::ComAddIn::Server::kTransitionStartup);
  EXPECT_NE(sync_->GetSinkWindow(), nullptr);
  sync_->OnLeave(QivTP::ComAddIn::Server::kTransitionComplete);
  EXPECT_EQ(sync_->GetSinkWindow(), nullptr);
}

// Lines of the stand-in desktop client up to the first that starts with `part`; false when it ended first.
bool SyPeerLine(cxtest::ToolProcess& peer, const std::string& part) {
  // Reads and drops lines until one begins with the part, so lines must be awaited in the order
  // the peer writes them. ReadLine returning false means the output has ended.
  std::string line;
  while (peer.ReadLine(line))
    if (line.rfind(part, 0) == 0) return true;
  return false;
}

// Until the handling of a message from another process has been seen; that message comes over the
// session's socket, so the wait is for the message itself, not for a time.
template <typename Seen>
void SyPumpUntil(Seen seen) {
  // The condition is tested before each wait, so a message already handled does not leave
  // GetMessageW blocking. A quit message or an error also ends the loop, and the caller's next
  // check then has to notice it.
  MSG msg;
  while (!seen() && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
}

TEST_F(ContactSyncObject, TheDesktopClientsPostsReachTheWindowAndItsRequestsReachTheClientsWindow) {
  Start();
  SetContactClient(nullptr);  // the real user-context windows
  const ContactContext& context = sync_->GetContexts()[Current()];
  const std::string code = std::to_string(context.GetLoadCode());
  const std::string sink(KroBase::GetMapiSyncClassName().GetStr());
  // The tool is given the window class and the current context's href and user, so that the
  // object's lookup finds the tool's window for exactly this context.
  cxtest::ToolProcess peer(QIVPEER_TOOL, {std::string(KroBase::GetCXClassName().GetStr()) + "=" +
                                              context.GetHref().GetStr() + "|" + context.GetUser().GetStr()});
  // Waits until the peer has announced itself before the open message makes the object look for
  // its window.
  ASSERT_TRUE(SyPeerLine(peer, "ready"));

  // 1064 is the open message. The object answers with the download request, 1074, carrying the
  // context's load code.
  ASSERT_TRUE(peer.Send("post " + sink + " 1064 0"));
  ASSERT_TRUE(SyPeerLine(peer, "sent 1064 0"));
  SyPumpUntil([&] { return later_.Count("root") == 1; });
  ASSERT_TRUE(SyPeerLine(peer, "posted 0 1074 " + code));

  // 1075 reports the download as done. The load code must match the context, and the upload
  // request, 1071, follows.
  ASSERT_TRUE(peer.Send("post " + sink + " 1075 " + code));
  ASSERT_TRUE(SyPeerLine(peer, "sent 1075 " + code));
  SyPumpUntil([&] { return later_.Count("download") == 1; });
  ASSERT_TRUE(SyPeerLine(peer, "posted 0 1071 " + code));

  // Outside the range the tool posts nothing.
  ASSERT_TRUE(peer.Send("post " + sink + " 1063 0"));
  ASSERT_TRUE(SyPeerLine(peer, "failed post 1063"));
  ASSERT_TRUE(peer.Send("quit"));
  // Waits for the peer to end before the fixture tears down the window it was posting to.
  peer.Wait();
}

}  // namespace
