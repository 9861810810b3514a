// The WebDAV interface: lock and unlock against Apache's mod_dav_fs and the loopback server on both
// the request engine and the fallback client, and the verbs over HTTP operations.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/online/wincx/server/httpoperation.h"
#include "clients/online/wincx/transfers/ioobjects.h"
#include "clients/online/wincx/testing/apachedav.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/testing/servercontext.h"
#include "clients/online/wincx/context/usercontext.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

const AnsiStr kUser("davtester");
// The body a lock request must carry, byte for byte: the loopback tests compare it whole, while
// the Apache test sees only its length in the log.
const std::string kLockBody =
    "<?xml version=\"1.0\"?><lockinfo xmlns=\"DAV:\"><locktype><write/></locktype><lockscope><exclusive/></lockscope>"
    "<owner></owner></lockinfo>";

// What one lock or unlock call gave back. The status starts at -5, which no server answers, so a
// call that never sets it shows up in the status checks.
struct LockOutcome {
  HRESULT hr = E_UNEXPECTED;
  LONG status = -5;
  std::string error, token;
};

// The requests go to the servers each test starts; the context's own address answers nothing.
class ContextDav : public cxtest::ServerContextTest<::testing::TestWithParam<bool>> {
 protected:
  // The test parameter decides which client carries every request of the test: true for the
  // request engine, false for the fallback client.
  void SetUp() override { OpenContext(AnsiStr("http://127.0.0.1:9/"), kUser, CurlOn()); }
  bool CurlOn() const { return GetParam(); }

  // Makes one lock call and gathers its out-parameters. The expected text is the object address
  // the answer is checked against; left empty, it still takes part in the check, as the identity
  // test shows.
  LockOutcome Lock(const std::string& url, const std::string& expected = "") {
    LockOutcome o;
    AnsiStr error, token;
    KVMap headers;
    o.hr = cx_->HttpLock(error, *transaction_, AnsiStr(url.c_str()), AnsiStr(expected.c_str()), headers, token, o.status);
    o.error = error.GetStr();
    o.token = token.GetStr();
    return o;
  }
  // Makes one unlock call. The token in the outcome is the one passed in, not something the server
  // returned.
  LockOutcome Unlock(const std::string& url, const std::string& token) {
    LockOutcome o;
    AnsiStr error;
    KVMap headers;
    o.hr = cx_->HttpUnlock(error, *transaction_, AnsiStr(url.c_str()), AnsiStr(""), headers, AnsiStr(token.c_str()),
                           o.status);
    o.error = error.GetStr();
    o.token = token;
    return o;
  }
};

// Each TEST_P below runs twice, once per client, with "Curl" or "Fallback" as the suffix of its
// name.
INSTANTIATE_TEST_SUITE_P(CurlOnAndOff, ContextDav, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Curl" : "Fallback"; });

TEST_P(ContextDav, ApacheGrantsTheLockOfThe134CharacterBodyAndTheUnlockOfItsToken) {
  // The log lines below tell the body only by its length, so the 134 in them means this body only
  // while this holds.
  ASSERT_EQ(kLockBody.size(), 134u);
  cxtest::ApacheDavServer apache;
  ASSERT_TRUE(apache.Running()) << apache.Error();
  const LockOutcome locked = Lock(apache.Url("/doc.txt"));
  ASSERT_EQ(locked.hr, S_OK) << locked.error;
  EXPECT_EQ(locked.status, 200);
  // A reverse search limited to position 0 is a test for the prefix. The token keeps its angle
  // brackets, because the unlock has to send it back in that form.
  ASSERT_EQ(locked.token.rfind("<opaquelocktoken:", 0), 0u) << locked.token;
  EXPECT_EQ(locked.token.back(), '>');
  // A second exclusive lock is refused while the first holds.
  const LockOutcome refused = Lock(apache.Url("/doc.txt"));
  EXPECT_EQ(refused.hr, E_FAIL);
  EXPECT_EQ(refused.status, 423);
  EXPECT_FALSE(refused.error.empty());
  const LockOutcome unlocked = Unlock(apache.Url("/doc.txt"), locked.token);
  EXPECT_EQ(unlocked.hr, S_OK) << unlocked.error;
  EXPECT_EQ(unlocked.status, 204);
  // A new lock succeeds only if the unlock really released the first one; after the 423 above, the
  // 204 alone would not show that.
  EXPECT_EQ(Lock(apache.Url("/doc.txt")).hr, S_OK);
  const std::vector<std::string> events = Events();
  if (CurlOn()) {
    // Each request of the engine leaves three events: 5 with the path, 2 with the status, then 0
    // for success or 16 with the error text. Four requests make the twelve entries, and the
    // refused lock is the one that ends in 16.
    const std::vector<std::string> expected = {
        "3153,0,5,/doc.txt", "3153,0,2,200", "3153,0,0,",
        "3153,0,5,/doc.txt", "3153,0,2,423", "3153,0,16," + refused.error,
        "3153,0,5,/doc.txt", "3153,0,2,204", "3153,0,0,",
        "3153,0,5,/doc.txt", "3153,0,2,200", "3153,0,0,"};
    EXPECT_EQ(events, expected);
  } else {
    // The fallback client's requests tell only that libcurl is off.
    ASSERT_EQ(events.size(), 4u);
    for (const std::string& event : events) EXPECT_EQ(event, "3998,0,8," + apache.Url("/doc.txt"));
  }
  // The four lines stand in the order of the calls: lock, refused lock, unlock, lock again. A "-"
  // in the brackets is Apache's mark for a value the request did not have.
  const std::vector<std::string> lines = apache.LogLines(4);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "LOCK /doc.txt body=[134] token=[-] 200");
  EXPECT_EQ(lines[1], "LOCK /doc.txt body=[134] token=[-] 423");
  // The engine sends "Content-Length: 0", the fallback client none.
  EXPECT_TRUE(lines[2] == "UNLOCK /doc.txt body=[-] token=[" + locked.token + "] 204" ||
              lines[2] == "UNLOCK /doc.txt body=[0] token=[" + locked.token + "] 204")
      << lines[2];
  EXPECT_EQ(lines[3], "LOCK /doc.txt body=[134] token=[-] 200");
}

TEST_P(ContextDav, TheIdentityCheckComparesTheAddressesBeforeTheirFirstDollar) {
  // The cases cover both directions. An empty or absent returned address passes whatever was
  // expected, but an empty expected address does not accept a returned one. "A17$1" against
  // "A17$2" compares A17 with A17 and passes; against "B18$1" it compares A17 with B18 and fails
  // with both names in the text.
  struct Case {
    const char* expected;
    const char* returned;  // null: no header
    HRESULT hr;
    const char* error;
  } const cases[] = {
      {"A17$1", "A17$2", S_OK, ""},
      {"A17$1", "A17", S_OK, ""},
      {"A17", "A17$9", S_OK, ""},
      {"A17$1", "", S_OK, ""},
      {"A17$1", nullptr, S_OK, ""},
      {"", "", S_OK, ""},
      {"A17$1", "B18$1", E_UNEXPECTED, "Identity changed from [A17] to [B18]"},
      {"", "B18$1", E_UNEXPECTED, "Identity changed from [] to [B18]"},
  };
  for (const Case& c : cases) {
    // The address is spliced into the server's JSON, so a missing header must be the bare word
    // null and any other value, even the empty one, a quoted string.
    const std::string address = c.returned == nullptr ? "null" : "\"" + std::string(c.returned) + "\"";
    cxtest::LoopbackServer server(R"({"answers": {"/doc": {"objaddress": )" + address + "}}}");
    const LockOutcome o = Lock(server.Url("/doc"), c.expected);
    EXPECT_EQ(o.hr, c.hr) << c.expected << " " << address;
    EXPECT_EQ(o.error, c.error) << c.expected << " " << address;
    // A failed identity check does not touch the status: the server did grant the lock, so 200
    // goes with E_UNEXPECTED.
    EXPECT_EQ(o.status, 200);
    // The token is read and returned whatever the check gave.
    EXPECT_EQ(o.token.rfind("<opaquelocktoken:", 0), 0u);
    const std::vector<cxtest::LoopbackRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "LOCK");
    EXPECT_EQ(requests[0].body, kLockBody);
  }
}

// Only 200 or 201 with a lock token is a lock, on both paths.
TEST_P(ContextDav, AnyOtherAnswerToTheLockFails) {
  // Each path stands for one kind of answer. "/notoken" is a 200 whose token is empty, which shows
  // that the status alone does not make a lock.
  cxtest::LoopbackServer server(R"({"answers": {
      "/created": {"status": 201, "reason": "Created"},
      "/nocontent": {"status": 204, "reason": "No Content"},
      "/notoken": {"status": 200, "headers": {"Lock-Token": ""}},
      "/refused": {"status": 401, "reason": "Unauthorized"},
      "/loggedout": {"status": 200, "headers": {"X-QRN-ERRORID": "QOZ.1.1001.1.116758"}}}})");
  struct Case {
    const char* path;
    HRESULT hr;
    LONG status;
  } const cases[] = {{"/created", S_OK, 201},
                     {"/nocontent", E_FAIL, 204},
                     {"/notoken", E_FAIL, 200},
                     {"/refused", E_FAIL, 401}};
  for (const Case& c : cases) {
    const LockOutcome o = Lock(server.Url(c.path));
    EXPECT_EQ(o.hr, c.hr) << c.path;
    EXPECT_EQ(o.status, c.status) << c.path;
    // The error text must be empty on success and filled on failure, so this one comparison checks
    // both directions.
    EXPECT_EQ(o.error.empty(), SUCCEEDED(c.hr)) << c.path << ": " << o.error;
  }
  // The fallback client's answer that names the login error is a 401.
  if (!CurlOn()) {
    const LockOutcome o = Lock(server.Url("/loggedout"));
    EXPECT_EQ(o.hr, E_FAIL);
    EXPECT_EQ(o.status, 401);
    EXPECT_FALSE(o.error.empty());
  }
}

TEST_P(ContextDav, TheUnlockSendsTheTokenUnchanged) {
  cxtest::LoopbackServer server;
  const LockOutcome locked = Lock(server.Url("/doc"));
  ASSERT_EQ(locked.hr, S_OK) << locked.error;
  const LockOutcome unlocked = Unlock(server.Url("/doc"), locked.token);
  EXPECT_EQ(unlocked.hr, S_OK) << unlocked.error;
  EXPECT_EQ(unlocked.status, 204);
  // A token the server never gave out brings a 409, which shows that the server compares tokens
  // and that the success above was due to the right one.
  const LockOutcome unknown = Unlock(server.Url("/doc"), "<opaquelocktoken:unknown>");
  EXPECT_EQ(unknown.hr, E_FAIL);
  EXPECT_EQ(unknown.status, 409);
  EXPECT_EQ(unknown.error, "HTTP status 409: \"Conflict\"");
  const std::vector<cxtest::LoopbackRequest> requests = server.Requests();
  // Request 0 is the lock, so the two unlocks are at 1 and 2.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].method, "UNLOCK");
  EXPECT_EQ(requests[1].Header("Lock-Token"), locked.token);
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[2].Header("Lock-Token"), "<opaquelocktoken:unknown>");
}

// A transfer that records what it is told: its body "<body/>" with the header "X-Provided: yes".
class Recorder final : public CX::IOPair<CX::IOTextReader, CX::IOTextWriter> {
 public:
  // The same object serves as request provider and response processor, so it holds both the body
  // to send and the text that comes back.
  Recorder() {
    SetSource(AnsiStr("<body/>"));
    IOTextReader::AddRequestHeader(AnsiStr("X-Provided: yes"));
  }
  // Called once when an operation is done, for an asynchronous verb on that operation's thread.
  // The base class runs first, so that the message and the text are complete before they are
  // copied. The result goes back unchanged, so recording does not alter the outcome.
  HRESULT ResponseLeave(const CX::MonTransaction* transaction, HRESULT result, AnsiStr& message) override {
    IOTextWriter::ResponseLeave(transaction, result, message);
    std::lock_guard<std::mutex> hold(lock);
    results.push_back(result);
    statuses.push_back(static_cast<LONG>(IOTextWriter::responseHead.status));
    errors.push_back(message.GetStr());
    bodies.push_back(GetText().GetStr());
    left.notify_all();
    return result;
  }
  // The predicate looks at the count under the lock, so a leave that came before the wait began is
  // not missed.
  void WaitForLeaves(size_t count) {
    std::unique_lock<std::mutex> hold(lock);
    left.wait(hold, [&] { return results.size() >= count; });
  }
  LONG Refs() const { return GetCount(); }
  // Guards the four vectors below, which get one entry each per leave and so share their indexes.
  // The tests read them without it, once the synchronous call has returned or the operation
  // threads have been waited for.
  std::mutex lock;
  std::condition_variable left;
  std::vector<std::string> errors, bodies;
  std::vector<HRESULT> results;
  std::vector<LONG> statuses;
};

// A copy of what the watch saw, kept because the operation itself may be gone when the test looks.
// The flag named second holds the operation's quiet flag, which comes from the verb's last
// argument.
struct Watched {
  std::string method;
  bool body, second;
};
// The watch is a plain function without a context pointer, so its records need a static home. They
// outlive a test, which is why the test clears them before it sets the watch.
std::vector<Watched>& WatchedOperations() {
  static std::vector<Watched> operations;
  return operations;
}
void Watch(const CX::HttpOperation& operation) {
  WatchedOperations().push_back({operation.GetMethod().GetStr(), operation.HasBody(), operation.IsQuiet()});
}

using Verb = HRESULT (STDMETHODCALLTYPE CX::IHttpDAV::*)(const Monitoring::MonTransaction&, const AnsiStr&,
                                                         CX::IHttpRequestProvider*, CX::IHttpResponseProcessor*, bool,
                                                         bool);

TEST_P(ContextDav, EachVerbHandsItsMethodTextAndBodyFlagToTheOperation) {
  // An unlock of an unknown token fails, which URL monikers would try again after a pre-authentication.
  cxtest::LoopbackServer server(R"({"answers": {"UNLOCK /verb4": {"status": 204, "reason": "No Content"}}})");
  WatchedOperations().clear();
  CX::SetHttpOperationWatch(&Watch);
  // GET and POST hand over an empty method text, the others their own name; the body flag is false
  // for GET alone. The text is also what the override header must hold, so it is empty for those
  // two.
  struct Case {
    Verb verb;
    const char* text;  // the method text the operation gets
    bool body;
    const char* sent;  // what reaches the server
  } const cases[] = {
      {&CX::IHttpDAV::Get, "", false, "GET"},         {&CX::IHttpDAV::Put, "PUT", true, "PUT"},
      {&CX::IHttpDAV::Post, "", true, "POST"},        {&CX::IHttpDAV::Lock, "LOCK", true, "LOCK"},
      {&CX::IHttpDAV::Unlock, "UNLOCK", true, "UNLOCK"}, {&CX::IHttpDAV::MkCol, "MKCOL", true, "MKCOL"},
      {&CX::IHttpDAV::PropFind, "PROPFIND", true, "PROPFIND"},
  };
  // Kept alive by the test's own reference (the stack object is never unlinked to zero).
  Recorder recorder;
  CX::IHttpDAV* dav = cx_;
  // Counts the verbs and also makes the path and the quiet flag. Unlock is the fifth case, so n is
  // 4, its path is "/verb4", and the server's special answer applies to it; the quiet flag is true
  // for even n.
  size_t n = 0;
  for (const Case& c : cases) {
    const std::string url = server.Url("/verb" + std::to_string(n));
    // The first flag asks for a synchronous run, so the operation is finished when the call
    // returns and the records below can be read at once.
    EXPECT_EQ((dav->*c.verb)(*transaction_, AnsiStr(url.c_str()), &recorder, &recorder, false, n % 2 == 0), S_OK);
    ASSERT_EQ(WatchedOperations().size(), n + 1);
    EXPECT_EQ(WatchedOperations()[n].method, c.text) << c.sent;
    EXPECT_EQ(WatchedOperations()[n].body, c.body) << c.sent;
    EXPECT_EQ(WatchedOperations()[n].second, n % 2 == 0) << c.sent;
    const std::vector<cxtest::LoopbackRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), n + 1);
    EXPECT_EQ(requests[n].method, c.sent);
    EXPECT_EQ(requests[n].Header("X-Provided"), "yes");
    EXPECT_EQ(requests[n].body, c.body ? "<body/>" : "");
    // The real method travels in the override; the request itself is a POST or a GET.
    EXPECT_EQ(requests[n].transport, c.body ? "POST" : "GET") << c.sent;
    EXPECT_EQ(requests[n].Header("X-HTTP-METHOD-OVERRIDE"), c.text) << c.sent;
    ++n;
  }
  // The watch is a global hook; left in place it would go on recording the operations of later
  // tests.
  CX::SetHttpOperationWatch(nullptr);
  EXPECT_EQ(recorder.results.size(), n);
  // The operations have let go of provider and processor.
  EXPECT_EQ(recorder.Refs(), 1);
}

TEST_P(ContextDav, ASynchronousVerbAnswersSuccessAndTheProcessorHearsTheFailure) {
  cxtest::LoopbackServer server(R"({"answers": {"/gone": {"status": 404, "reason": "Not Found"}}})");
  Recorder recorder;
  CX::IHttpDAV* dav = cx_;
  // The verb returns S_OK although the server answers 404: its return value tells that the
  // operation ran, and the outcome goes to the processor alone.
  EXPECT_EQ(dav->Get(*transaction_, AnsiStr(server.Url("/gone").c_str()), &recorder, &recorder, false, false), S_OK);
  ASSERT_EQ(recorder.results.size(), 1u);
  EXPECT_EQ(recorder.results[0], E_FAIL);
  EXPECT_EQ(recorder.statuses[0], 404);
  // URL monikers take the status line's reason as the first detail.
  EXPECT_EQ(recorder.errors[0], CurlOn() ? "HTTP status 404" : "Not Found");
  EXPECT_EQ(recorder.Refs(), 1);
}

TEST_P(ContextDav, AnAsynchronousVerbRunsOnItsThreadOrFailsWhenItCannotStart) {
  cxtest::LoopbackServer server(R"({"answers": {"/async": {"status": 200, "body": "done"}}})");
  Recorder recorder;
  CX::IHttpDAV* dav = cx_;
  // Tracking has to be on before the verb starts its thread, or the wait below would not know of
  // it.
  CX::TrackHttpOperationThreads(true);
  EXPECT_EQ(dav->PropFind(*transaction_, AnsiStr(server.Url("/async").c_str()), &recorder, &recorder, true, true), S_OK);
  recorder.WaitForLeaves(1);
  // The leave is reported while the operation still holds its references. Only when its thread has
  // ended is the reference count of 1 certain.
  CX::WaitForHttpOperationThreads();
  EXPECT_EQ(recorder.results[0], S_OK);
  EXPECT_EQ(recorder.bodies[0], "done");
  EXPECT_EQ(recorder.Refs(), 1);

  // Makes the next thread start fail, so the verb has to report the failure itself; with no thread
  // there is no later moment at which the processor could hear of it.
  CX::SetHttpOperationStartFails(true);
  EXPECT_EQ(dav->Lock(*transaction_, AnsiStr(server.Url("/async").c_str()), &recorder, &recorder, true, true),
            HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
  CX::SetHttpOperationStartFails(false);
  CX::WaitForHttpOperationThreads();
  CX::TrackHttpOperationThreads(false);
  // Neither provider nor processor was called; the operation let go of both.
  EXPECT_EQ(recorder.results.size(), 1u);
  EXPECT_EQ(recorder.Refs(), 1);
  // Still only the PROPFIND: the lock that could not start never reached the server.
  EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
