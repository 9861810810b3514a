// URL monikers against a loopback peer: what the callback hears, on which thread and in which order,
// what goes out, and how an abort ends the bind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/message.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/msgqueue.h"
#include "plat/shlwapi.h"
#include "plat/thread.h"
#include "plat/urlmon.h"
#include "plat/variant.h"
#include "platform/testing/uploadpeer.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

// The tests' texts are ASCII.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
// Keeps the low byte of each unit, which loses nothing for ASCII. A null pointer gives an empty
// string, so a callback's optional text can be passed straight in.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

// Records every call; the body is a file stream given in GetBindInfoEx.
class Recorder final : public IBindStatusCallbackEx, public IHttpNegotiate {
 public:
  // The event is manual-reset and starts unset. Once a stop sets it, it stays set, so the wait in
  // Pump() that wakes on it does not use up the signal that the loop's next check needs.
  explicit Recorder(std::u16string bodyFile) : bodyFile_(std::move(bodyFile)) {
    done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  // Drops the reference taken in OnStartBinding if the test still holds it. A test that releases
  // the binding itself must also null the field, or it would be released twice here.
  ~Recorder() {
    if (binding) binding->Release();
    CloseHandle(done);
  }

  // Both bases carry their own IUnknown, so a cast has to name one of them. IUnknown is answered
  // through the same base each time, which keeps the object's COM identity stable.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IBindStatusCallback || riid == IID_IBindStatusCallbackEx) {
      *object = static_cast<IBindStatusCallbackEx*>(this);
    } else if (riid == IID_IHttpNegotiate) {
      *object = static_cast<IHttpNegotiate*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // The count starts at zero and the test's own hold is not in it. Reaching zero therefore
  // destroys nothing and means only that everyone else has let go.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // lives on the test's stack

  // The binding is kept beyond this call, for Abort() and for the release at the end of a test, so
  // it needs a reference of its own.
  HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD, IBinding* b) override {
    Note("start");
    binding = b;
    binding->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPriority(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnLowResource(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG, ULONG, ULONG code, LPCWSTR) override {
    Note("progress");
    // Every code is kept here, while Note() folds repeats. Tests that count progress calls must
    // use this list and not the call names.
    codes.push_back(code);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT result, LPCWSTR) override {
    Note("stop");
    stopResult = result;
    // Counted rather than flagged, so that a second stop after an abort or a refusal shows up.
    ++stops;
    SetEvent(done);
    return S_OK;
  }
  // Opens a fresh stream on the body file at each call and hands it over inside the medium. The
  // stream is not released here: the cleared pUnkForRelease leaves that to whoever releases the
  // medium.
  HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* flags, BINDINFO* info) override {
    Note("info");
    *flags = BINDF_ASYNCHRONOUS | BINDF_ASYNCSTORAGE | BINDF_NOWRITECACHE | BINDF_PULLDATA;
    // The caller states the structure's size in cbSize. It bounds the clearing and has to be put
    // back afterwards, since the memset wipes it too.
    const ULONG size = info->cbSize;
    std::memset(info, 0, size);
    info->cbSize = size;
    IStream* stream = nullptr;
    if (FAILED(SHCreateStreamOnFileEx(bodyFile_.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, 0, FALSE, nullptr,
                                      &stream)))
      return E_FAIL;
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    info->stgmedData.tymed = TYMED_ISTREAM;
    info->stgmedData.pstm = stream;
    // The stream's size becomes the announced body length: the fixture's 18-byte file leads to
    // "Content-Length: 18" in the POST test.
    info->cbstgmedData = static_cast<DWORD>(stat.cbSize.QuadPart);
    // The medium is filled in for a GET as well, which is what lets a test show that the verb
    // alone decides whether a body is sent.
    info->dwBindVerb = verb;
    return S_OK;
  }
  // Drains the stream as far as it goes now, in pieces of 7 bytes so that even short bodies may
  // need several reads. Any answer but S_OK ends the loop, whether the data is at its end or
  // merely not there yet.
  HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD flags, DWORD size, FORMATETC*, STGMEDIUM* medium) override {
    Note("data");
    char piece[7];
    ULONG read = 0;
    HRESULT hr;
    // Marks where this notification's bytes begin. With 1000 bytes already received and 500 read
    // now, the piece stored below is the last 500.
    const size_t before = received.size();
    while ((hr = medium->pstm->Read(piece, sizeof piece, &read)) == S_OK) received.append(piece, read);
    // The read that ended the loop may still have delivered a few bytes, so they are added as
    // well. This relies on Read setting the count at every call; a stale count would add the
    // previous bytes twice.
    received.append(piece, read);
    dataFlags.push_back(flags);
    dataSizes.push_back(size);
    pieces.push_back(received.substr(before));
    // Written only after the bytes were read, and closed at the end of the statement. A peer
    // waiting for this file thus sends on only when the callback has really seen data.
    if (!touchOnData.empty()) std::ofstream(touchOnData) << "seen";
    return dataAnswer;
  }
  HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetBindInfoEx(DWORD* flags, BINDINFO* info, DWORD* flags2, DWORD*) override {
    *flags2 = 0;
    // Shares the plain version's answer and its "info" note, so the recorded order does not tell
    // which of the two was asked.
    return GetBindInfo(flags, info);
  }
  // The extra headers go back in task memory, which the caller frees, so a pointer into the local
  // string would not do. Each header line carries its own CRLF.
  HRESULT STDMETHODCALLTYPE BeginningTransaction(LPCWSTR, LPCWSTR, DWORD, LPWSTR* additional) override {
    Note("begin");
    const std::u16string extra = u"Content-Type: text/plain\r\nX-Extra: one\r\n";
    *additional = static_cast<LPWSTR>(CoTaskMemAlloc((extra.size() + 1) * sizeof(char16_t)));
    // One unit more than the text's length is copied, to bring the terminating null along.
    std::memcpy(*additional, extra.c_str(), (extra.size() + 1) * sizeof(char16_t));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnResponse(DWORD code, LPCWSTR head, LPCWSTR, LPWSTR* additional) override {
    Note("response");
    status = code;
    responseHead = Narrow(head);
    *additional = nullptr;
    return S_OK;
  }

  // Pumps the thread's messages until the bind stopped.
  void Pump() {
    // The event is checked before blocking, so a bind that has already stopped returns at once
    // without waiting for another message.
    while (WaitForSingleObject(done, 0) != WAIT_OBJECT_0) {
      // Wakes for the event or for a message. Waiting for the event alone would hang, because the
      // stop that sets it is itself dispatched from this thread's queue. There is no time limit: a
      // bind that never stops hangs the test.
      MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_ALLINPUT);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
  }

  // A call on a foreign thread sets a flag that is never cleared, so one check at the end of a
  // test covers the whole bind.
  void Note(const char* what) {
    if (GetCurrentThreadId() != thread) wrongThread = true;
    // Folds any direct repeat, not just progress: "data", "data" is recorded once, but "data",
    // "progress", "data" keeps all three. Use pieces to count data notifications.
    if (calls.empty() || calls.back() != what) calls.push_back(what);  // progress may repeat
  }

  ULONG refs = 0;
  DWORD verb = BINDVERB_POST;
  std::vector<ULONG> codes;
  // Taken when the recorder is built, so it must be built on the thread that binds and pumps.
  DWORD thread = GetCurrentThreadId();
  bool wrongThread = false;
  std::vector<std::string> calls;
  IBinding* binding = nullptr;
  HANDLE done;
  // No test expects S_FALSE, so a stop that never came cannot pass for a successful one.
  HRESULT stopResult = S_FALSE;
  int stops = 0;
  DWORD status = 0;
  std::string responseHead;
  std::string received;
  // Each data notification: its flags, its size and the bytes read from its stream.
  std::vector<DWORD> dataFlags;
  std::vector<DWORD> dataSizes;
  std::vector<std::string> pieces;
  std::string touchOnData;  // a file made on every data notification
  HRESULT dataAnswer = S_OK;

 private:
  std::u16string bodyFile_;
};

class UrlMonikerTest : public ::testing::Test {
 protected:
  // Only S_OK will do: S_FALSE would mean that the thread was already initialized, for instance by
  // an earlier test that did not undo its own call.
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // A writable array, because mkdtemp puts the directory's final name over the X's in place.
    char pattern[] = "/tmp/qiv_urlmon_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    body_ = dir_ + "/body.bin";
    // The length is given because the text has a null in the middle. It is 8 letters and spaces, 2
    // for the CRLF, the null and 6 letters, 17 in all; the 18th byte is the literal's own
    // terminator.
    std::ofstream(body_, std::ios::binary) << std::string("line one\r\n\0binary", 18);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    CoUninitialize();
  }

  // Binds the URL with the recorder; the bind's answer.
  HRESULT Bind(Recorder& recorder, const std::string& url) {
    // The context carries the recorder to the bind. Checks here are EXPECT because ASSERT cannot
    // be used in a function that returns a value.
    IBindCtx* context = nullptr;
    EXPECT_EQ(CreateAsyncBindCtx(0, &recorder, nullptr, &context), S_OK);
    IMoniker* moniker = nullptr;
    EXPECT_EQ(CreateURLMonikerEx(nullptr, Wide(url).c_str(), &moniker, URL_MK_UNIFORM), S_OK);
    void* object = nullptr;
    const HRESULT hr = moniker->BindToStorage(context, nullptr, IID_IStream, &object);
    // An asynchronous bind has no stream to return yet; the data comes later through
    // OnDataAvailable.
    EXPECT_EQ(object, nullptr);
    // Both are released while the transfer may still be running, so the bind has to live on
    // without the caller's references. The recorder is different: it is on the stack and must
    // outlast the bind.
    moniker->Release();
    context->Release();
    return hr;
  }

  std::string dir_;
  std::string body_;
};

TEST_F(UrlMonikerTest, APostDeliversEveryCallbackOnTheBindingThreadInOrder) {
  QivTest::UploadPeer peer(R"([{"status":201,"reason":"Made","headers":[["X-Mine","yes"]],"body":"answer"}])");
  Recorder recorder(Wide(body_));
  ASSERT_EQ(Bind(recorder, peer.Url("/up?x=1")), MK_S_ASYNCHRONOUS);
  recorder.Pump();
  EXPECT_FALSE(recorder.wrongThread);
  // The two "data" entries stay apart only because a progress call falls between them; Note()
  // would otherwise fold them into one.
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{"info", "start", "begin", "progress", "response", "data", "progress", "data", "stop"}));
  EXPECT_EQ(recorder.stopResult, S_OK);
  EXPECT_EQ(recorder.status, 201u);
  // A backward search from position 0 can match only at position 0, so this is a "starts with"
  // check.
  EXPECT_EQ(recorder.responseHead.rfind("HTTP/1.1 201 Made\r\n", 0), 0u);
  EXPECT_NE(recorder.responseHead.find("X-Mine: yes\r\n"), std::string::npos);
  EXPECT_EQ(recorder.received, "answer");
  EXPECT_EQ(recorder.refs, 0u);  // the layer kept no reference on the callback
  recorder.binding->Release();
  recorder.binding = nullptr;

  const std::vector<std::string> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& request = requests[0];
  EXPECT_EQ(request.rfind("POST /up?x=1 HTTP/1.1\r\n", 0), 0u);
  // The leading CRLF ties the match to the start of a header line.
  EXPECT_NE(request.find("\r\nContent-Length: 18\r\n"), std::string::npos);
  EXPECT_NE(request.find("\r\nContent-Type: text/plain\r\n"), std::string::npos);
  EXPECT_NE(request.find("\r\nX-Extra: one\r\n"), std::string::npos);
  // Skips the 4 bytes of the blank line to reach the body. The explicit length makes the
  // comparison cover the embedded null and the final one.
  EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), std::string("line one\r\n\0binary", 18));
  while (QivPlat::ActiveUrlBindings() != 0) std::this_thread::yield();
}

TEST_F(UrlMonikerTest, AGetSendsNoBodyWhateverTheMedium) {
  QivTest::UploadPeer peer(R"([{"status":200,"body":"got"}])");
  Recorder recorder(Wide(body_));
  recorder.verb = BINDVERB_GET;
  ASSERT_EQ(Bind(recorder, peer.Url("/get")), MK_S_ASYNCHRONOUS);
  recorder.Pump();
  EXPECT_EQ(recorder.received, "got");
  const std::vector<std::string> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("GET /get HTTP/1.1\r\n", 0), 0u);
  // Not even an empty body is announced: the header is absent rather than zero.
  EXPECT_EQ(requests[0].find("Content-Length"), std::string::npos);
  EXPECT_EQ(requests[0].substr(requests[0].find("\r\n\r\n") + 4), "");
  if (recorder.binding) recorder.binding->Release();
  recorder.binding = nullptr;
  while (QivPlat::ActiveUrlBindings() != 0) std::this_thread::yield();
}

TEST_F(UrlMonikerTest, MovingDataIsToldFirstAndThenOncePerTwoSecondsOfTheLayersClock) {
  // The body arrives in 20 pieces over about a second of real time while the manual clock stands:
  // the first bytes are told, the later ones within the same two seconds are not.
  QivTest::UploadPeer peer(R"([{"status":200,"body":"0123456789012345678901234567890123456789","trickle":0.05}])");
  // Installed before the bind, so that the binding never sees real time pass and the two seconds
  // cannot run out on a slow machine.
  QivPlat::ManualClock::Install();
  Recorder recorder(Wide(body_));
  recorder.verb = BINDVERB_GET;
  ASSERT_EQ(Bind(recorder, peer.Url("/slow")), MK_S_ASYNCHRONOUS);
  recorder.Pump();
  QivPlat::ManualClock::Uninstall();
  EXPECT_EQ(recorder.received, "0123456789012345678901234567890123456789");
  EXPECT_EQ(std::count(recorder.codes.begin(), recorder.codes.end(), BINDSTATUS_DOWNLOADINGDATA), 1);
  // A GET has nothing to send, so no upload progress is expected.
  EXPECT_EQ(std::count(recorder.codes.begin(), recorder.codes.end(), BINDSTATUS_UPLOADINGDATA), 0);
  if (recorder.binding) recorder.binding->Release();
  recorder.binding = nullptr;
  while (QivPlat::ActiveUrlBindings() != 0) std::this_thread::yield();
}

// The peer sends the body's second half only once the callback has seen data: a binding that held the
// body until its end would hand it over whole, after the peer gave up waiting.
TEST_F(UrlMonikerTest, TheBodyReachesTheCallbackInPiecesAsItArrives) {
  std::string body;
  // The letters run through a cycle of 26, so a piece that is lost, repeated or out of place would
  // normally change the text.
  for (int i = 0; i < 3000; ++i) body += static_cast<char>('a' + i % 26);
  const std::string gate = dir_ + "/seen";
  QivTest::UploadPeer peer(R"([{"status":200,"body":")" + body + R"(","split":")" + gate + R"("}])");
  Recorder recorder(Wide(body_));
  recorder.verb = BINDVERB_GET;
  recorder.touchOnData = gate;
  ASSERT_EQ(Bind(recorder, peer.Url("/pieces")), MK_S_ASYNCHRONOUS);
  recorder.Pump();
  EXPECT_EQ(recorder.stopResult, S_OK);
  EXPECT_EQ(recorder.received, body);
  ASSERT_GE(recorder.pieces.size(), 3u);  // a part of the first half, the rest, the last word
  EXPECT_FALSE(recorder.pieces[0].empty());
  // The peer holds back the second 1500 of the 3000 bytes until the gate file exists, and that
  // file is made only after the first read.
  EXPECT_LE(recorder.pieces[0].size(), body.size() / 2);
  EXPECT_EQ(recorder.dataFlags.front(), static_cast<DWORD>(BSCF_FIRSTDATANOTIFICATION));
  EXPECT_EQ(recorder.dataFlags.back(), static_cast<DWORD>(BSCF_LASTDATANOTIFICATION | BSCF_DATAFULLYAVAILABLE));
  // Sizes are running totals, not piece lengths: pieces of 1000, 500 and 1500 bytes would be
  // announced as 1000, 1500 and 3000.
  size_t sofar = 0;
  for (size_t i = 0; i < recorder.pieces.size(); ++i) {
    sofar += recorder.pieces[i].size();
    EXPECT_EQ(recorder.dataSizes[i], sofar) << i;  // what arrived so far
    // The first and last notifications have flags of their own, checked above; everything between
    // must be marked as intermediate.
    if (i != 0 && i + 1 != recorder.pieces.size()) {
      EXPECT_EQ(recorder.dataFlags[i], static_cast<DWORD>(BSCF_INTERMEDIATEDATANOTIFICATION)) << i;
    }
  }
  EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), "response"), 1);
  // The entry just before the first "data" must be the response: the callback knows the status
  // before it gets any of the body.
  EXPECT_EQ(recorder.calls[std::find(recorder.calls.begin(), recorder.calls.end(), "data") - recorder.calls.begin() - 1],
            "response");
  if (recorder.binding) recorder.binding->Release();
  recorder.binding = nullptr;
  while (QivPlat::ActiveUrlBindings() != 0) std::this_thread::yield();
}

// A callback that cannot take a piece ends the transfer there: the rest is never waited for.
TEST_F(UrlMonikerTest, ARefusedPieceEndsTheTransferWithItsReason) {
  // No one creates this file, as touchOnData stays empty, so the second half is withheld for as
  // long as the peer is willing to wait.
  const std::string never = dir_ + "/never";
  QivTest::UploadPeer peer(R"([{"status":200,"body":"first half, second half","split":")" + never + R"("}])");
  Recorder recorder(Wide(body_));
  recorder.verb = BINDVERB_GET;
  recorder.dataAnswer = STG_E_MEDIUMFULL;
  ASSERT_EQ(Bind(recorder, peer.Url("/refused")), MK_S_ASYNCHRONOUS);
  recorder.Pump();
  // The callback's own error code comes back as the result of the stop, not a general failure.
  EXPECT_EQ(recorder.stopResult, STG_E_MEDIUMFULL);
  EXPECT_EQ(recorder.stops, 1);
  EXPECT_EQ(recorder.pieces.size(), 1u);
  EXPECT_EQ(recorder.calls.back(), "stop");
  if (recorder.binding) recorder.binding->Release();
  recorder.binding = nullptr;
  // The worker stops within a second of the refusal, long before the peer would send the rest.
  while (QivPlat::ActiveUrlBindings() != 0) std::this_thread::yield();
  // Dispatches what was still queued once the binding was gone, to show that no second stop was
  // waiting there.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(recorder.stops, 1);
}

// An HTTP error is still a completed transfer, so the bind stops with S_OK and only the status
// tells of the 404. A failed connection is the opposite: an error at the stop and no status.
TEST_F(UrlMonikerTest, AnErrorStatusIsHeardInTheResponseAndAMissingPeerEndsTheBind) {
  QivTest::UploadPeer peer(R"([{"status":404,"reason":"Gone"}])");
  Recorder recorder(Wide(body_));
  ASSERT_EQ(Bind(recorder, peer.Url("/")), MK_S_ASYNCHRONOUS);
  recorder.Pump();
  EXPECT_EQ(recorder.status, 404u);
  EXPECT_EQ(recorder.stopResult, S_OK);

  // Nobody listens on port 1: no response, the bind ends with the connection's error.
  Recorder unanswered(Wide(body_));
  // The bind still answers that it is running. The failure to connect is told only at the stop.
  ASSERT_EQ(Bind(unanswered, "http://127.0.0.1:1/"), MK_S_ASYNCHRONOUS);
  unanswered.Pump();
  EXPECT_EQ(unanswered.stopResult, INET_E_CANNOT_CONNECT);
  EXPECT_EQ(unanswered.status, 0u);
  EXPECT_EQ(std::count(unanswered.calls.begin(), unanswered.calls.end(), "response"), 0);
  if (unanswered.binding) unanswered.binding->Release();
  unanswered.binding = nullptr;
  if (recorder.binding) recorder.binding->Release();
  recorder.binding = nullptr;
}

// The abort is made only after the peer has the request, so it hits a transfer under way that is
// waiting for an answer.
TEST_F(UrlMonikerTest, AbortStopsTheBindAtOnceAndNothingFollows) {
  QivTest::UploadPeer peer(R"([{"stall":true}])");
  Recorder recorder(Wide(body_));
  ASSERT_EQ(Bind(recorder, peer.Url("/")), MK_S_ASYNCHRONOUS);
  while (peer.Requests().empty()) std::this_thread::yield();
  // Nothing has pumped messages yet, so this also shows that OnStartBinding is called within the
  // bind call itself.
  ASSERT_NE(recorder.binding, nullptr);
  // The stop is delivered inside Abort(): the checks below find it, and no active binding, without
  // a message being dispatched.
  EXPECT_EQ(recorder.binding->Abort(), S_OK);
  EXPECT_EQ(recorder.stops, 1);
  EXPECT_EQ(recorder.stopResult, E_ABORT);
  EXPECT_EQ(QivPlat::ActiveUrlBindings(), 0u);
  // Whatever was queued before the abort is dropped.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(recorder.stops, 1);
  EXPECT_EQ(recorder.calls.back(), "stop");
}

TEST_F(UrlMonikerTest, APeerWithAnUntrustedCertificateIsRefused) {
  const std::string cert = dir_ + "/cert.pem";
  const std::string key = dir_ + "/key.pem";
  // The self-signed certificate names the peer's address and is in date, so its missing root is
  // the reason left to refuse it. The key is unencrypted so that the peer can load it without a
  // passphrase. Needs the openssl command.
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -addext "
                           "subjectAltName=IP:127.0.0.1 -days 1 -keyout " + key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  QivTest::UploadPeer peer(R"([{"body":"secret answer"}])", cert, key);
  Recorder recorder(Wide(body_));
  ASSERT_EQ(Bind(recorder, peer.SecureUrl("/")), MK_S_ASYNCHRONOUS);
  recorder.Pump();
  EXPECT_EQ(recorder.stopResult, INET_E_INVALID_CERTIFICATE);
  EXPECT_EQ(recorder.received, "");
  EXPECT_TRUE(peer.Requests().empty());  // the body never went out
}

// The peer's chain ends in the tests' root: trusted exactly where the layer's roots hold it.
TEST_F(UrlMonikerTest, APeerIsTrustedWhenItsRootIsAmongTheLayersRoots) {
  const std::string& certs = httptest::TestCerts();
  QivTest::UploadPeer peer(R"([{"body":"trusted answer"}])", certs + "/chain.pem", certs + "/server.key");
  // A peer that failed to start would make the refused case fail for the wrong reason.
  ASSERT_GT(peer.port, 0);
  struct Case {
    const char* name;
    bool rootNamed;
    HRESULT stop;
    const char* body;
  } const cases[] = {
      {"the named roots hold the tests' root", true, S_OK, "trusted answer"},
      {"the named roots lack it", false, INET_E_INVALID_CERTIFICATE, ""},
  };
  // Both cases run in one process with the same peer, the trusted one first. If the roots were
  // kept from the first bind, the second would wrongly succeed.
  for (const Case& c : cases) {
    const std::string roots = dir_ + "/roots";
    std::filesystem::remove_all(roots);
    // The directory exists in both cases; without the root it is empty rather than missing.
    std::filesystem::create_directories(roots);
    if (c.rootNamed) std::filesystem::copy_file(certs + "/root.pem", roots + "/root.pem");
    ASSERT_EQ(setenv("QIVPLAT_CERT_ROOTS", roots.c_str(), 1), 0);
    Recorder recorder(Wide(body_));
    recorder.verb = BINDVERB_GET;
    ASSERT_EQ(Bind(recorder, peer.SecureUrl("/")), MK_S_ASYNCHRONOUS);
    recorder.Pump();
    // Cleared only after the bind stopped, so the setting holds for the whole handshake.
    unsetenv("QIVPLAT_CERT_ROOTS");
    EXPECT_EQ(recorder.stopResult, c.stop) << c.name;
    EXPECT_EQ(recorder.received, c.body) << c.name;
    if (recorder.binding) recorder.binding->Release();
    recorder.binding = nullptr;
    while (QivPlat::ActiveUrlBindings() != 0) std::this_thread::yield();
  }
}

TEST_F(UrlMonikerTest, OnlyHttpAndHttpsAreMonikers) {
  IMoniker* moniker = nullptr;
  // "http:" has an accepted scheme but no host, and the empty text has neither; both are syntax
  // errors like the foreign schemes.
  for (const char16_t* url : {u"file:///etc/passwd", u"ftp://host/x", u"http:", u""}) {
    EXPECT_EQ(CreateURLMonikerEx(nullptr, url, &moniker, URL_MK_UNIFORM), MK_E_SYNTAX);
    EXPECT_EQ(moniker, nullptr);
  }
  // The scheme is matched without regard to case. Creating the moniker connects to nothing, so the
  // host need not exist.
  ASSERT_EQ(CreateURLMonikerEx(nullptr, u"HTTPS://host/", &moniker, URL_MK_UNIFORM), S_OK);
  moniker->Release();
}

// The module of "urlmon.dll" is the layer's own, and its message table has a text for every error a
// bind ends with; a hidden module is not found, so no text is looked up there.
TEST(UrlMonikerModule, TheLayersModuleAnswersToUrlmonWithTheTextsOfTheBindErrors) {
  // Clears a setting inherited from the environment, which could hide the module from the lookups
  // below.
  unsetenv("QIVPLAT_HIDDEN_MODULES");
  HMODULE urlmon = GetModuleHandleW(u"urlmon.dll");
  ASSERT_NE(urlmon, nullptr);
  EXPECT_EQ(urlmon, GetModuleHandleW(u"kernel32.dll"));
  // The name is found in any case and without its extension.
  EXPECT_EQ(GetModuleHandleW(u"URLMON"), urlmon);
  const struct {
    HRESULT code;
    const char* text;
  } cases[] = {
      {INET_E_INVALID_URL, "The URL is not valid.\r\n"},
      {INET_E_CANNOT_CONNECT, "Cannot connect to the server.\r\n"},
      {INET_E_RESOURCE_NOT_FOUND, "The server or proxy was not found.\r\n"},
      {INET_E_DOWNLOAD_FAILURE, "The download failed.\r\n"},
      {INET_E_CONNECTION_TIMEOUT, "The connection timed out.\r\n"},
      {INET_E_UNKNOWN_PROTOCOL, "The protocol is not known.\r\n"},
      {INET_E_INVALID_CERTIFICATE, "The security certificate is not valid.\r\n"},
  };
  for (const auto& c : cases) {
    LPWSTR text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is the address of a pointer to fill,
    // hence the cast. The text then belongs to the caller and goes back through LocalFree.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                             urlmon, static_cast<DWORD>(c.code), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    // Fatal, because a failed lookup leaves no text to compare or free.
    ASSERT_NE(n, 0u) << std::hex << c.code;
    EXPECT_EQ(Narrow(text), c.text);
    LocalFree(text);
  }
  // A code the table does not have.
  LPWSTR text = nullptr;
  // On failure nothing is allocated, so there is no text to free.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER, urlmon, 5, 0,
                           reinterpret_cast<LPWSTR>(&text), 0, nullptr),
            0u);
  // Hiding goes by name, not by handle: kernel32.dll is still found although both names gave the
  // same module above.
  setenv("QIVPLAT_HIDDEN_MODULES", "urlmon.dll", 1);
  EXPECT_EQ(GetModuleHandleW(u"urlmon.dll"), nullptr);
  EXPECT_NE(GetModuleHandleW(u"kernel32.dll"), nullptr);
  unsetenv("QIVPLAT_HIDDEN_MODULES");
}

}  // namespace
