// The LAN messages of two user contexts with stand-in sync engines: directly through shared
// buffers, and through the UI stand-in's relay with its HTTPS endpoint on two loopback addresses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/common/http/request/engine/standardheaders.h"
#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/kro/base/KroBase.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/context/cxwindow.h"
#include "clients/online/wincx/lan/lanprotocol.h"
#include "clients/online/wincx/sync/wsstore.h"
#include "clients/online/wincx/testing/testengine.h"
#include "clients/common/invoke/sharedbuffer.h"
#include "clients/common/testing/toolprocess.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/sync/filesystem/async/iubase.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "plat/urlmon.h"
#include "qiv/gui/base/time/datetext.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/hostfiles.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using CX::LanTokenUse;
using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using Tyvo::MonTransaction;
using Tyvo::TextStore;
using Tyvo::IndexStore;

// S and A go by length and not by a terminator, so a text with a zero byte in it would keep its
// full size both ways.
std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }
AnsiStr A(const std::string& text) { return AnsiStr(text.c_str(), static_cast<unsigned>(text.size())); }

// One document version as the engine knows it. Pending work or an empty secret makes both look-ups
// fail; an empty path fails only the one that has to hand out the file.
struct Document {
  std::string date, secret, path;
  bool setFields = false;
  bool pendingWork = false;
};

// A sync engine that knows a few documents and answers the two look-ups of the LAN handlers.
class StandInEngine final : public Tyvo::IUBase<Tyvo::ISyncEngine> {
 public:
  // Filled before the context thread starts and only read afterwards. That order takes the place
  // of a lock, because the handlers look documents up on the window's thread while the test body
  // runs on another.
  std::map<std::string, Document> documents;
  // Atomic, as the window's thread raises it and the test's thread reads it.
  std::atomic<int> lookups{0};

  // Shared by both look-ups. The date is compared as text, so the same instant written with
  // another offset is another version. On failure secret and found stay as they were; on success
  // found points into the map and holds as long as the entry does.
  HRESULT Look(const AnsiStr& wsid, const AnsiStr& date, AnsiStr& secret, const Document** found) {
    // Counted before any check, so a refused look-up is seen too; a test can then tell a handler
    // that never asked the engine from one whose question was turned down.
    ++lookups;
    auto it = documents.find(S(wsid));
    if (it == documents.end() || it->second.date != S(date) || it->second.pendingWork || it->second.secret.empty())
      return E_FAIL;
    secret = A(it->second.secret);
    *found = &it->second;
    return S_OK;
  }
  // Passes over the path: a document without a file can still be acknowledged here, while
  // GetPathInfo would refuse it.
  HRESULT STDMETHODCALLTYPE GetPathInfoShort(MonTransaction*, const AnsiStr& wsid, const AnsiStr& date,
                                             AnsiStr& secret) override {
    const Document* found = nullptr;
    return Look(wsid, date, secret, &found);
  }
  HRESULT STDMETHODCALLTYPE GetPathInfo(MonTransaction*, const AnsiStr& wsid, const AnsiStr& date, AnsiStr& secret,
                                        bool& flag, AnsiStr& path) override {
    const Document* found = nullptr;
    const HRESULT hr = Look(wsid, date, secret, &found);
    if (FAILED(hr)) return hr;
    // The secret is already filled at this point, but flag and path are not touched, so a caller
    // has to go by the result and not by the texts.
    if (found->path.empty()) return E_FAIL;
    flag = found->setFields;
    path = A(found->path);
    return S_OK;
  }

  // From here on the members just make the class complete. The LAN handlers ask for the two
  // look-ups above, so these answer E_NOTIMPL or a neutral value.
  HRESULT STDMETHODCALLTYPE IsAlive() override { return S_OK; }
  bool STDMETHODCALLTYPE IsCancelled() override { return false; }
  HRESULT STDMETHODCALLTYPE Start(MonTransaction*, AnsiStr&, const KroBase::SyncDirContext&, uint32_t&) override {
    return E_NOTIMPL;
  }
  // One chained assignment clears all three outputs and returns the same false.
  bool STDMETHODCALLTYPE GetLifeState(bool& a, bool& b, bool& c) override { return a = b = c = false; }
  HRESULT STDMETHODCALLTYPE GetWorkState(int32_t&, int32_t&, uint32_t&) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Shutdown(MonTransaction*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE ForceTouch(const AnsiStr&) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ForcePin(const AnsiStr&) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ForceUnpin(const AnsiStr&) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ResolveWsid(MonTransaction*, const AnsiStr&, const AnsiStr&, const AnsiStr&,
                                        bool&) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ResolveWsidPath(MonTransaction*, const AnsiStr&, const AnsiStr&, const AnsiStr&, bool&,
                                            bool&) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetRedEntries(uint32_t, TextStore&, TextStore&, TextStore&, TextStore*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetFsidInfo(const IndexStore&, TextStore&, TextStore&, TextStore*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetWsidInfo(MonTransaction*, bool, bool, const TextStore&, TextStore&) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetWsidNames(const TextStore&, TextStore&) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTransferState(uint32_t, uint64_t, AnsiStr&, uint32_t&, bool&, bool&,
                                             AnsiStr&) override {
    return E_NOTIMPL;
  }
  const uint64_t* STDMETHODCALLTYPE GetRootInformation() override { return nullptr; }
  HRESULT STDMETHODCALLTYPE FsAssign(uint32_t, const AnsiStr&, const AnsiStr&, uint64_t, uint64_t, uint32_t,
                                     uint32_t&, AnsiStr&) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetProgressRange(int32_t&, int32_t&) override { return E_NOTIMPL; }
  void STDMETHODCALLTYPE CheckUntrash() override {}
  bool STDMETHODCALLTYPE GoOffline(uint32_t) override { return false; }
  uint32_t STDMETHODCALLTYPE GetOfflineState() override { return 0; }
  uint32_t STDMETHODCALLTYPE GetMonitoringApplication() override { return 0; }
  bool STDMETHODCALLTYPE IsUntracked() override { return false; }
  bool STDMETHODCALLTYPE IsUserRoot() override { return false; }
  bool STDMETHODCALLTYPE IsObjectRoot() override { return false; }
  uint32_t STDMETHODCALLTYPE GetMaxPath() override { return 0; }
  uint32_t STDMETHODCALLTYPE GetMinTail() override { return 0; }
};

// A user context with its main window on a thread of its own, pumping its messages, as in a
// process of its own.
class ContextThread {
 public:
  // Returns only when the context, its window and the thread's message queue exist, so a test can
  // use cx() and window() and send messages at once.
  ContextThread(const std::string& url, const std::string& user, StandInEngine* engine)
      : url_(url), user_(user), engine_(engine) {
    // Started in the body and not in the initializer list: thread_ is declared before the lock,
    // the condition and the fields that Run uses, so an earlier start could reach them before they
    // are constructed.
    thread_ = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> hold(lock_);
    // The predicate covers a thread that was ready before the wait began, and a spurious wake-up.
    ready_.wait(hold, [this] { return started_; });
  }
  ~ContextThread() {
    // WM_QUIT makes GetMessageW return 0, which ends the loop in Run; the clean-up behind the loop
    // then runs on the window's own thread, and join waits for it. After that the pointers from
    // cx() and window() are no longer valid.
    if (threadId_ != 0) PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    thread_.join();
  }
  // Null when the context could not be created. The thread keeps the reference, so callers must
  // not release the pointer.
  CX::QrnUserContext* cx() const { return cx_; }
  HWND window() const { return window_; }

 private:
  // The window is created on the same thread that pumps, since Windows delivers a window's
  // messages to the thread that created it. A SendMessageW from the test is thus handled here,
  // inside GetMessageW.
  void Run() {
    cx_ = CX::QrnUserContext::Create(A(url_), A(user_));
    if (cx_ != nullptr) {
      static std::once_flag registered;
      const QivGuiBase::WideStr className(KroBase::GetCXClassName());
      // A window class belongs to the process, while several of these threads can live at once;
      // registering the name a second time would fail, so the first thread does it for all.
      std::call_once(registered, [&className] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &CX::RunCX;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = className.GetStr();
        RegisterClassW(&wc);
      });
      // The contexts share one class name, so the title, the URL and the user joined by "|", is
      // what tells their windows apart.
      const QivGuiBase::WideStr title(A(url_ + "|" + user_));
      // The last argument reaches the window procedure as the creation parameter, which ties the
      // window to its context from the first message on.
      window_ = CreateWindowExW(0, className.GetStr(), title.GetStr(), 0, 0, 0, 10, 10, nullptr, nullptr,
                                GetModuleHandleW(nullptr), cx_);
      cx_->SetMainWindow(window_);
      cx_->SetLifeState(CX::LifeRunning);
      // A null engine is left out on purpose: the context then runs without one, the state in
      // which the handlers must refuse.
      if (engine_ != nullptr) cx_->SetSyncEngine(engine_);
    }
    MSG msg{};
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists before anyone posts
    {
      // The window and context pointers were written before this lock is taken, so the
      // constructor, waking under the same lock, sees them together with the thread's id.
      std::lock_guard<std::mutex> hold(lock_);
      threadId_ = GetCurrentThreadId();
      started_ = true;
    }
    ready_.notify_all();
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    if (cx_ != nullptr) {
      // The engine is detached before the close, so the context lets go of it while the fixture's
      // own reference still keeps it alive.
      cx_->SetSyncEngine(nullptr);
      // The window's close ends the context as the process's end does, and lets go of its reference.
      if (window_ != nullptr && IsWindow(window_) && GetWindowLongPtrW(window_, GWLP_USERDATA) != 0)
        SendMessageW(window_, WM_CLOSE, 0, 0);
      // Works off what the close has posted. PeekMessageW does not wait, so the loop ends when the
      // queue is empty, or earlier at a WM_QUIT.
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) break;
        DispatchMessageW(&msg);
      }
      // For a window that survived the close. DestroyWindow works only on the thread that created
      // the window, so this cannot move to the destructor.
      if (window_ != nullptr && IsWindow(window_)) DestroyWindow(window_);
      // Gives back the reference that Create returned, last of all, because closing and destroying
      // the window still use the context.
      cx_->Release();
    }
  }

  std::string url_, user_;
  // Borrowed. The fixtures delete this object, and so join the thread, before they release the
  // engine.
  StandInEngine* engine_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable ready_;
  bool started_ = false;
  DWORD threadId_ = 0;
  CX::QrnUserContext* cx_ = nullptr;
  HWND window_ = nullptr;
};

// One JSON object in the form of one command line argument. A message with several arguments, such
// as the reset, is made by joining such texts with a space.
AnsiStr Arguments(std::initializer_list<std::pair<const char*, std::string>> fields) {
  KVMap map;
  for (const auto& [name, value] : fields) map.Set(AnsiStr(name), QivGuiBase::Val(A(value)));
  AnsiStr text;
  CX::AppendCommandLineValue(text, QivGuiBase::Val(map));
  return text;
}

// A LAN message through a shared buffer as the UI process sends it: the window's answer, and what
// the buffer holds afterwards.
struct Sent {
  LRESULT answer = -1;
  std::string buffer;
};
// When the buffer cannot be set up, the answer stays -1, which neither the 0 of a refusal nor the
// 1 of a success can be taken for.
Sent SendLan(HWND window, unsigned code, const AnsiStr& text) {
  Sent sent;
  CX::ZorelSharedBuffer sender;
  if (sender.InitBuffer() != S_OK || sender.Reset() != S_OK || sender.Write(text) != S_OK) return sent;
  // The message carries no fields, only "!" and the path of the buffer. The handler opens the
  // buffer by that path, so sender has to live until the answer is in.
  const std::string message = std::string("!") + sender.GetPath().GetStr();
  // The size counts the closing zero, hence the + 1.
  COPYDATASTRUCT copy{code, static_cast<DWORD>(message.size() + 1), const_cast<char*>(message.c_str())};
  // SendMessageW comes back only after the window's thread has handled the message, so the local
  // text and structure may be passed by address, and the buffer can be read right behind this
  // line.
  sent.answer = SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
  AnsiStr answer;
  // Without an answer from the handler this reads the request again, since both directions share
  // the one buffer.
  if (sender.Reset() == S_OK && sender.Refresh() == S_OK && sender.Read(answer) == S_OK) sent.buffer = S(answer);
  return sent;
}

const std::string kUrl = "https://srv.example.test/";
// The colons and the plus sign make the escaping visible in peer URLs: 08:00:00+01:00 has to
// appear there as 08%3A00%3A00%2B01%3A00.
const std::string kDate = "2026-12-19T08:00:00+01:00";
const std::string kSecret = "00112233445566778899AABBCCDDEEFF";

class LanContext : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's directory; the
    // rm clears what an earlier process with the same id left.
    dir_ = testing::TempDir() + "lanctx" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str()), 0);
    std::ofstream(dir_ + "/report.docx") << "the holder's content";
    engine_ = new StandInEngine;
    engine_->documents["W1"] = Document{kDate, kSecret, dir_ + "/report.docx", false, false};
    engine_->documents["W2"] = Document{kDate, kSecret, dir_ + "/report.docx", true, false};
    engine_->documents["W3"] = Document{kDate, kSecret, dir_ + "/report.docx", false, true};
    holder_ = new ContextThread(kUrl, "bob", engine_);
    ASSERT_NE(holder_->cx(), nullptr);
    // "CX-LANReset" is answered 0 whatever it did.
    EXPECT_EQ(SendLan(holder_->window(), 1220,
                      Arguments({{"port", "6789"}}) + " " + Arguments({{"addr", "127.0.0.2"}}) + " " +
                          Arguments({{"addr", "fe80::2"}}))
                  .answer,
              0);
  }
  void TearDown() override {
    // The thread goes first: it holds a plain pointer to the engine until it is joined, and the
    // Release below may be the last one.
    delete holder_;
    engine_->Release();
    ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  // The requester's address comes before the holder's, the order in which the handler passes
  // "addr" and "selfaddr"; the other order gives another token.
  AnsiStr GetToken(const std::string& wsid, const std::string& requester, const std::string& holder,
                   LanTokenUse use = LanTokenUse::Get) {
    return CX::MakeLanToken(use, A(kSecret), A(wsid), A(kDate), A(requester), A(holder));
  }
  // Builds the request of a peer at 127.0.0.1. The token is passed in and not made here, so a test
  // can send one that does not fit the other fields.
  Sent Get(const std::string& wsid, const AnsiStr& token, const std::string& self = "127.0.0.2") {
    return SendLan(holder_->window(), 1224,
                   Arguments({{"wsid", wsid}, {"date", kDate}, {"token", S(token)}, {"addr", "127.0.0.1"},
                              {"selfaddr", self}}));
  }

  std::string dir_;
  StandInEngine* engine_ = nullptr;
  ContextThread* holder_ = nullptr;
};

// The answer object's headers in their order.
std::vector<std::pair<std::string, std::string>> AnswerHeaders(const std::string& buffer, std::string& file) {
  std::vector<std::pair<std::string, std::string>> headers;
  AnsiStr rest = A(buffer);
  KVMap answer;
  // An answer that cannot be parsed gives no headers and leaves file as it was, so a caller that
  // reuses its file text must look at the headers too.
  if (!CX::NextJsonArgument(rest, answer)) return headers;
  file = S(CX::LanField(answer, "responsefile"));
  const KVMap map = answer.Get(AnsiStr("responseheaders")).GetDic();
  QivGuiBase::Array<AnsiStr> keys = map.GetKeys();
  QivGuiBase::Array<QivGuiBase::Val> values = map.GetValues();
  // Keys and values are parallel arrays; pairing them by index keeps the order of the map, which
  // the tests compare as well.
  for (unsigned i = 0; i < keys.GetCount(); ++i)
    headers.emplace_back(S(keys[static_cast<int>(i)]), S(values[static_cast<int>(i)].GetStr()));
  return headers;
}

TEST_F(LanContext, TheResetGivesThePortAndTheLocalAddresses) {
  CX::LanPeerTable& table = holder_->cx()->GetLanPeers();
  EXPECT_EQ(S(table.GetPort()), "6789");
  EXPECT_TRUE(table.IsLocalAddress(AnsiStr("127.0.0.2")));
  EXPECT_TRUE(table.IsLocalAddress(AnsiStr("fe80::2")));
  EXPECT_FALSE(table.IsLocalAddress(AnsiStr("127.0.0.1")));
  // A buffer that cannot be read changes nothing and is answered 0 too.
  COPYDATASTRUCT copy{1220, 6, const_cast<char*>("!/etc")};
  // The handler returns before it touches the peer table when the buffer cannot be resolved, so
  // the port of the SetUp reset must still be there. The size 6 is the five characters and the
  // closing zero.
  EXPECT_EQ(SendMessageW(holder_->window(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy)), 0);
  EXPECT_EQ(S(table.GetPort()), "6789");
  // Without any argument: no port and no addresses.
  EXPECT_EQ(SendLan(holder_->window(), 1220, AnsiStr("")).answer, 0);
  // A buffer that opens but holds no argument is another case: the handler goes on to reset the
  // table with an empty port and no addresses, which wipes the earlier ones.
  EXPECT_EQ(table.GetPort().GetLen(), 0u);
  EXPECT_FALSE(table.IsLocalAddress(AnsiStr("127.0.0.2")));
}

TEST_F(LanContext, AGetAnswersTheFileWithExactlyTheDateAndTheETag) {
  const Sent sent = Get("W1", GetToken("W1", "127.0.0.1", "127.0.0.2"));
  EXPECT_EQ(sent.answer, 1);
  std::string file;
  const auto headers = AnswerHeaders(sent.buffer, file);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"X-QRN-CONTENTDATE", kDate}, {"ETag", S(CX::MakeLanETag(AnsiStr("W1"), A(kDate)))}};
  // Compared as a whole list, so an additional header, such as X-QRN-SETFIELDS for a document that
  // did not ask for it, fails as much as a missing one.
  EXPECT_EQ(headers, expected) << sent.buffer;
  EXPECT_EQ(file, dir_ + "/report.docx");
  // The engine asks for the document fields: the third header.
  const Sent fields = Get("W2", GetToken("W2", "127.0.0.1", "127.0.0.2"));
  EXPECT_EQ(fields.answer, 1);
  const auto more = AnswerHeaders(fields.buffer, file);
  ASSERT_EQ(more.size(), 3u) << fields.buffer;
  EXPECT_EQ(more[2], (std::pair<std::string, std::string>("X-QRN-SETFIELDS", "true")));
}

TEST_F(LanContext, AWrongGetTokenIsUnexpectedAndWritesNothing) {
  // Each token is wrong in one respect: the order of the addresses, the use it was made for, or
  // having no text. Document, date and addresses of the request are right, so the look-up succeeds
  // and the refusal comes from the token comparison.
  const struct {
    const char* what;
    AnsiStr token;
  } cases[] = {
      {"addresses swapped", GetToken("W1", "127.0.0.2", "127.0.0.1")},
      {"the acknowledgement's token", GetToken("W1", "127.0.0.1", "127.0.0.2", LanTokenUse::Ack)},
      {"empty", AnsiStr("")},
  };
  for (const auto& c : cases) {
    // Built here and not through Get, because the text is needed again to compare it with what the
    // buffer holds afterwards.
    const AnsiStr request = Arguments({{"wsid", "W1"}, {"date", kDate}, {"token", S(c.token)}, {"addr", "127.0.0.1"},
                                       {"selfaddr", "127.0.0.2"}});
    const Sent sent = SendLan(holder_->window(), 1224, request);
    EXPECT_EQ(sent.answer, 0) << c.what;
    // The buffer still holds the request: no answer object was written.
    EXPECT_EQ(sent.buffer, S(request)) << c.what;
  }
}

TEST_F(LanContext, TheEngineRefusesAVersionItDoesNotHoldExactly) {
  // Pending local work, another date, an unknown document.
  EXPECT_EQ(Get("W3", GetToken("W3", "127.0.0.1", "127.0.0.2")).answer, 0);
  // The date is one second off. The handler looks the version up before it compares tokens, so the
  // token "x" is not reached and need not be a real one.
  EXPECT_EQ(SendLan(holder_->window(), 1224,
                    Arguments({{"wsid", "W1"}, {"date", "2026-12-19T08:00:01+01:00"}, {"token", "x"},
                               {"addr", "127.0.0.1"}, {"selfaddr", "127.0.0.2"}}))
                .answer,
            0);
  // The token fits the request, as it does for W3, so the 0 can only come from the engine's
  // look-up.
  EXPECT_EQ(Get("W9", GetToken("W9", "127.0.0.1", "127.0.0.2")).answer, 0);
}

TEST_F(LanContext, AMessageToAnAddressThatIsNotLocalOrBeforeTheEngineFails) {
  const int before = engine_->lookups;
  // The token is made for the very address the message names, which leaves the address check as
  // the only reason to refuse.
  EXPECT_EQ(Get("W1", GetToken("W1", "127.0.0.1", "127.0.0.3"), "127.0.0.3").answer, 0);
  for (unsigned code : {1222u, 1223u, 1225u}) {
    EXPECT_EQ(SendLan(holder_->window(), code,
                      Arguments({{"wsid", "W1"}, {"date", kDate}, {"addr", "127.0.0.1"}, {"selfaddr", "10.9.9.9"},
                                 {"peer", "p"}, {"clientid", "c"}}))
                  .answer,
              0)
        << code;
  }
  // An unchanged count shows that the address check came first: no refused message got as far as
  // the engine.
  EXPECT_EQ(engine_->lookups, before);
  // A context without an engine refuses before anything else.
  ContextThread bare(kUrl, "carol", nullptr);
  EXPECT_EQ(SendLan(bare.window(), 1220, Arguments({{"port", "1"}}) + " " + Arguments({{"addr", "127.0.0.2"}})).answer,
            0);
  EXPECT_EQ(SendLan(bare.window(), 1224,
                    Arguments({{"wsid", "W1"}, {"date", kDate}, {"token", S(GetToken("W1", "127.0.0.1", "127.0.0.2"))},
                               {"addr", "127.0.0.1"}, {"selfaddr", "127.0.0.2"}}))
                .answer,
            0);
  // A text without "!" and a buffer without an argument.
  COPYDATASTRUCT copy{1224, 3, const_cast<char*>("ab")};
  // Size 3 is "ab" with its closing zero; the text lacks the "!" that announces a buffer path.
  EXPECT_EQ(SendMessageW(holder_->window(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy)), 0);
  // This buffer opens, but it holds no JSON object to take the fields from.
  EXPECT_EQ(SendLan(holder_->window(), 1224, AnsiStr("")).answer, 0);
}

TEST(LanHeaders, APeerRequestCarriesNoLoginHeaders) {
  KVMap map, extra, out;
  // These two headers are all that sets the first call apart from the server request further down,
  // so the different treatment of the login headers must come from them.
  map.Set(AnsiStr("X-QRN-LANVERSION"), QivGuiBase::Val(AnsiStr(CX::kLanVersion)));
  map.Set(AnsiStr("X-QRN-LANTOKEN"), QivGuiBase::Val(AnsiStr("t")));
  // One of the names is in lower case on purpose: dropping it must not depend on the spelling.
  for (const char* name : {"Authorization", "x-qrn-usefbauth", "X-QRN-AUTHZTOKEN", "Cookie"})
    extra.Set(AnsiStr(name), QivGuiBase::Val(AnsiStr("secret")));
  extra.Set(AnsiStr("QrnMAC"), QivGuiBase::Val(AnsiStr("m")));
  CXHttp::AddStandardRequestHeaders(out, nullptr, nullptr, map, extra);
  QivGuiBase::Array<AnsiStr> keys = out.GetKeys();
  std::vector<std::string> names;
  for (unsigned i = 0; i < keys.GetCount(); ++i) names.push_back(S(keys[static_cast<int>(i)]));
  // QrnMAC is an extra header too and stays, so the extras are filtered by name and not dropped as
  // a group. X-QRN-TZ was in neither input; the function adds it between the two groups.
  EXPECT_EQ(names, (std::vector<std::string>{"X-QRN-LANVERSION", "X-QRN-LANTOKEN", "X-QRN-TZ", "QrnMAC"}));
  // A server request keeps them.
  KVMap server;
  CXHttp::AddStandardRequestHeaders(server, nullptr, nullptr, KVMap(), extra);
  EXPECT_TRUE(server.Has(AnsiStr("Authorization")));
  EXPECT_TRUE(server.Has(AnsiStr("Cookie")));
}

// Two user contexts of "two machines" (127.0.0.1 asks, 127.0.0.2 holds) and the UI stand-in relaying
// between them.
// With the request engine (libcurl) and with the fallback client.
class LanRelay : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // SetUp runs for each test and each parameter, but the HTTP layer is set up once per process.
    // The static keeps the result, so each later test still stops at the assertion if that one
    // attempt failed.
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
    // Chooses between libcurl (true) and the fallback client. It is written for both users before
    // their contexts exist, so no request can go out under the other setting.
    for (const char* user : {"alice", "bob"})
      CXCommon::WriteHttpCurlWorking(GetParam(), KroBase::GetCXRegistry(A(kUrl), AnsiStr(user)));
    dir_ = testing::TempDir() + "lanrelay" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str()), 0);
    // The phrase stands at the very end: a download that was cut off lacks it, and the refusal
    // test can search a body for it.
    content_ = std::string(100000, 'c') + " the holder's content";
    std::ofstream(dir_ + "/report.docx") << content_;
    holderEngine_ = new StandInEngine;
    holderEngine_->documents["W1"] = Document{kDate, kSecret, dir_ + "/report.docx", false, false};
    holderEngine_->documents["W3"] = Document{kDate, kSecret, dir_ + "/report.docx", false, true};
    // The requester's engine knows no documents. Taking an acknowledgement goes through the peer
    // table alone, and the secret is handed to the look-up by the caller.
    requesterEngine_ = new StandInEngine;
    requester_ = new ContextThread(kUrl, "alice", requesterEngine_);
    holder_ = new ContextThread(kUrl, "bob", holderEngine_);
    const std::string& certs = httptest::TestCerts();
    log_ = dir_ + "/relay.log";
    // Started after both contexts, since it sends each peer's window a reset at its start. Port 0
    // lets the system choose a free one, which the relay then reports. The addresses given here
    // decide who asks and who holds.
    relay_ = new cxtest::ToolProcess(QIVUI_TOOL,
                                     {"--relay", "0", certs + "/self.pem", certs + "/self.key", "--peer", kUrl, "alice",
                                      "127.0.0.1", "--peer", kUrl, "bob", "127.0.0.2"},
                                     {"QIVUI_LOG=" + log_});
    ASSERT_NE(relay_->ReadWindow(), nullptr);
    std::string line;
    ASSERT_TRUE(relay_->ReadLine(line));
    ASSERT_EQ(line.rfind("relay ", 0), 0u) << line;
    // Cuts off the six characters of "relay " and keeps the port as text, ready for the expected
    // URL.
    port_ = line.substr(6);
    // Both resets answered 0, as always.
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(relay_->ReadLine(line));
      EXPECT_EQ(line, "reset " + std::to_string(i) + " 80010001");
    }
  }
  void TearDown() override {
    // The relay ends first, so that it cannot forward a message to a window that is closing; the
    // contexts follow, and the engines they borrow come last.
    delete relay_;
    delete holder_;
    delete requester_;
    holderEngine_->Release();
    requesterEngine_->Release();
    // The HTTP setting was written below these keys; left behind, it would reach the next test
    // that uses the same users.
    for (const char* user : {"alice", "bob"}) KroBase::GetCXRegistry(A(kUrl), AnsiStr(user)).RemoveKey();
    ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  // Called on the test's thread, while the answer arrives on the requester's window thread. The
  // first call sends the query and gives E_PENDING; a later one gives S_OK with URL and token once
  // a holder has answered.
  HRESULT Find(const std::string& wsid, AnsiStr& url, AnsiStr& token, DWORD& elapsed) {
    return requester_->cx()->GetSyncSide().FindLanPeers(A(wsid), A(kDate), A(kSecret), url, token, elapsed);
  }
  // The relay's lines of its next request, from "request" to "end"; the lines between requests are
  // skipped.
  std::vector<std::string> NextRequest() {
    // Blocks until the relay has written the "end" line, so the tests also use it to wait: when an
    // "ack" request has ended, the requester has taken the answer in and the next Find can
    // succeed. When the relay's output ends early, the lines so far are returned, perhaps none.
    std::vector<std::string> lines;
    std::string line;
    while (relay_->ReadLine(line)) {
      if (lines.empty() && line.rfind("request ", 0) != 0) continue;
      lines.push_back(line);
      if (line.rfind("end ", 0) == 0) break;
    }
    return lines;
  }
  // The download as the requester's workspace store makes it: the URL and token of the look-up.
  LONG Download(const AnsiStr& url, const AnsiStr& token, std::string& body, KVMap& responseHeaders) {
    KVMap headers;
    headers.Set(AnsiStr("X-QRN-LANTOKEN"), QivGuiBase::Val(token));
    headers.Set(AnsiStr("X-QRN-LANVERSION"), QivGuiBase::Val(AnsiStr(CX::kLanVersion)));
    headers.Set(AnsiStr("X-QRN-CANSETFIELDS"), QivGuiBase::Val(AnsiStr("true")));
    Monitoring::MonTransaction transaction(0, requester_->cx()->GetWsContext(), nullptr);
    AnsiStr error, response;
    // Starts at 0, so a request that gets no answer cannot pass for a 200 or a 403. The result of
    // HttpGet itself is not looked at.
    LONG status = 0;
    requester_->cx()->HttpGet(error, transaction, url, headers, response, responseHeaders, status, nullptr, 10000,
                              670000, 0);
    body = S(response);
    return status;
  }
  // Reads the relay's log file from its beginning at each call. Unlike ReadLine it uses nothing
  // up, so a test can check the whole exchange after it has read the single requests.
  std::string Log() {
    std::ifstream in(log_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  std::string dir_, log_, port_, content_;
  StandInEngine* holderEngine_ = nullptr;
  StandInEngine* requesterEngine_ = nullptr;
  ContextThread* requester_ = nullptr;
  ContextThread* holder_ = nullptr;
  cxtest::ToolProcess* relay_ = nullptr;
};

TEST_P(LanRelay, QueryAcknowledgementAndGetLoadTheHoldersFile) {
  AnsiStr url, token;
  DWORD elapsed = 0;
  EXPECT_EQ(Find("W1", url, token, elapsed), E_PENDING);
  // The holder acknowledges through the relay's "ack" to the requester's address.
  const std::vector<std::string> ack = NextRequest();
  ASSERT_FALSE(ack.empty());
  EXPECT_EQ(ack.front(), "request 127.0.0.1 /ack/W1/2026-12-19T08%3A00%3A00%2B01%3A00");
  EXPECT_EQ(ack.back(), "end 200");
  EXPECT_EQ(Find("W1", url, token, elapsed), S_OK);
  // The URL is put together from the holder's address and the port both contexts got by the reset,
  // not from the address the acknowledgement was sent to.
  EXPECT_EQ(S(url), "https://127.0.0.2:" + port_ + "/get/W1/2026-12-19T08%3A00%3A00%2B01%3A00");
  std::string body;
  KVMap headers;
  EXPECT_EQ(Download(url, token, body, headers), 200);
  EXPECT_TRUE(body == content_) << body.size() << " bytes";
  EXPECT_EQ(S(headers.Get(AnsiStr("X-QRN-CONTENTDATE")).GetStr()), kDate);
  EXPECT_EQ(S(headers.Get(AnsiStr("ETag")).GetStr()), S(CX::MakeLanETag(AnsiStr("W1"), A(kDate))));
  // The request says the client can set fields, but the holder's entry for W1 does not ask for it,
  // so the header must be missing.
  EXPECT_FALSE(headers.Has(AnsiStr("X-QRN-SETFIELDS")));
  const std::vector<std::string> get = NextRequest();
  ASSERT_FALSE(get.empty());
  EXPECT_EQ(get.front(), "request 127.0.0.2 /get/W1/2026-12-19T08%3A00%3A00%2B01%3A00");
  // The order of the whole exchange as the relay saw it.
  const std::string log = Log();
  const size_t query = log.find("copydata 1221 ");
  const size_t acked = log.find("request 127.0.0.1 /ack/");
  const size_t got = log.find("request 127.0.0.2 /get/");
  // All three must be found before they are compared: npos is the largest value, so a missing last
  // entry would pass the "less than" checks below.
  ASSERT_NE(query, std::string::npos) << log;
  ASSERT_NE(acked, std::string::npos) << log;
  ASSERT_NE(got, std::string::npos) << log;
  EXPECT_LT(query, acked);
  EXPECT_LT(acked, got);
  // The answer was handed out once: the next look-up asks again.
  EXPECT_EQ(Find("W1", url, token, elapsed), E_PENDING);
}

TEST_P(LanRelay, TheRequestersWorkspaceStoreLoadsTheHoldersFileFromTheLookUpsAddressAndToken) {
  AnsiStr url, token;
  DWORD elapsed = 0;
  EXPECT_EQ(Find("W1", url, token, elapsed), E_PENDING);
  // The lines are not needed here; reading them to the end makes sure that the answer is in before
  // the second look-up.
  NextRequest();
  ASSERT_EQ(Find("W1", url, token, elapsed), S_OK);
  // The store of the requester's own sync side, as the engine's transfer thread calls it with the
  // look-up's answer.
  auto* engine = new cxtest::TestEngine(&requester_->cx()->GetSyncSide());
  // The store is given the engine at construction, so it is released before the engine at the end
  // of the test.
  auto* store = new CX::WSStore(engine);
  Tyvo::WSInformation root;
  root.texts[0] = A(kUrl + "cmis/F-root/children");
  store->Initialize(A(kUrl), root);
  Tyvo::SEntry entry;
  entry.wsid = AnsiStr("W1");
  entry.wstype = 100;
  entry.wsname = AnsiStr("report.docx");
  entry.fsname = AnsiStr("report.docx");
  // Another file id for each of the two parameters, 5150 and 5151, so the run with libcurl and the
  // one with the fallback client do not share one.
  entry.fsid = 5150 + (GetParam() ? 1 : 0);
  entry.wsblobsize = static_cast<int64_t>(content_.size());
  AnsiStr file;
  // Starts as true, so the check for false below proves that Download has set it.
  bool race = true;
  ASSERT_EQ(store->Download(nullptr, url, token, file, entry, race, nullptr), S_OK)
      << S(store->GetOperation().errorTexts[0]);
  EXPECT_FALSE(race);
  const std::string got = QivTest::ReadHostFile(QivTest::HostPathOf(S(file)));
  EXPECT_TRUE(got == content_) << got.size() << " bytes in " << S(file);
  uint64_t date = 0;
  // ISOStr2TimeStamp gives 0 on success. The date of the answer's header, not the time of the
  // download, has to end up in the entry.
  ASSERT_EQ(QivGuiBase::ISOStr2TimeStamp(kDate.c_str(), date), 0);
  EXPECT_EQ(entry.wscleanpoint, static_cast<int64_t>(date)) << "the holder's content date is the clean point";
  const std::vector<std::string> get = NextRequest();
  ASSERT_FALSE(get.empty());
  EXPECT_EQ(get.front(), "request 127.0.0.2 /get/W1/2026-12-19T08%3A00%3A00%2B01%3A00");
  EXPECT_EQ(get.back(), "end 200");
  bool lanToken = false, lanVersion = false, fields = false;
  for (const std::string& line : get) {
    lanToken = lanToken || line == "header X-QRN-LANTOKEN: " + S(token);
    // The version is spelled out instead of taken from kLanVersion, so a change of the constant
    // shows up here as a change of what goes over the wire.
    lanVersion = lanVersion || line == "header X-QRN-LANVERSION: 23.0.3";
    fields = fields || line == "header X-QRN-CANSETFIELDS: true";
    for (const char* login : {"header Authorization", "header X-QRN-USEFBAUTH", "header Cookie", "header X-QRN-AUTHZTOKEN"})
      EXPECT_NE(line.rfind(login, 0), 0u) << line;
  }
  EXPECT_TRUE(lanToken);
  EXPECT_TRUE(lanVersion);
  EXPECT_TRUE(fields);
  // A peer never takes the root offline.
  for (const std::string& call : engine->Calls()) EXPECT_NE(call.rfind("GoOffline", 0), 0u) << call;
  // The downloaded file lies outside the fixture's directory handling and is the test's to remove.
  std::remove(QivTest::HostPathOf(S(file)).c_str());
  store->Release();
  engine->Release();
}

TEST_P(LanRelay, TheAcknowledgementsTokenDoesNotFetchTheDocument) {
  AnsiStr url, token;
  DWORD elapsed = 0;
  EXPECT_EQ(Find("W1", url, token, elapsed), E_PENDING);
  const std::vector<std::string> ack = NextRequest();
  std::string seen;
  // The prefix "header X-QRN-LANTOKEN: " has 23 characters; the token is the rest of the line.
  for (const std::string& line : ack)
    if (line.rfind("header X-QRN-LANTOKEN: ", 0) == 0) seen = line.substr(23);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(Find("W1", url, token, elapsed), S_OK);
  // Both tokens come from the same secret, document, date and addresses; only the use that goes
  // into them differs.
  EXPECT_NE(S(token), seen);
  // Anyone who saw the acknowledgement replays its token on the "get" URL.
  std::string body;
  KVMap headers;
  // The URL is the right one, so the status follows from the token alone: the holder's handler
  // refuses it, and the relay turns that into 403.
  EXPECT_EQ(Download(url, A(seen), body, headers), 403);
  EXPECT_EQ(body.find("holder's content"), std::string::npos);
  const std::vector<std::string> refused = NextRequest();
  ASSERT_FALSE(refused.empty());
  EXPECT_EQ(refused.back(), "end 403");
}

TEST_P(LanRelay, ADocumentWithPendingWorkIsNeitherAcknowledgedNorServed) {
  AnsiStr url, token;
  DWORD elapsed = 0;
  EXPECT_EQ(Find("W3", url, token, elapsed), E_PENDING);
  // The relay notes the forward once the holder has refused it: no "ack" came before.
  std::string line;
  // Read line by line and not with NextRequest, which would wait for a request that must not come.
  ASSERT_TRUE(relay_->ReadLine(line));
  EXPECT_EQ(line.rfind("copydata 1221 ", 0), 0u) << line;
  ASSERT_TRUE(relay_->ReadLine(line));
  EXPECT_EQ(line, "forwarded 1222 1 80010001");
  // The absence means something only here: the forward to the holder has already been answered, so
  // an acknowledgement would be in the log by now.
  EXPECT_EQ(Log().find("request "), std::string::npos);
}

TEST_P(LanRelay, NoPeerRequestCarriesTheUsersLogin) {
  AnsiStr url, token;
  DWORD elapsed = 0;
  EXPECT_EQ(Find("W1", url, token, elapsed), E_PENDING);
  NextRequest();
  EXPECT_EQ(Find("W1", url, token, elapsed), S_OK);
  std::string body;
  KVMap headers;
  EXPECT_EQ(Download(url, token, body, headers), 200);
  NextRequest();
  // An introduction too.
  EXPECT_EQ(SendLan(holder_->window(), 1225,
                    Arguments({{"peer", "p 1"}, {"date", kDate}, {"addr", "127.0.0.1"}, {"selfaddr", "127.0.0.2"},
                               {"clientid", "c/1"}}))
                .answer,
            1);
  const std::vector<std::string> iam = NextRequest();
  ASSERT_FALSE(iam.empty());
  // Each part is escaped on its own: the blank becomes %20, and the slash in the client id becomes
  // %2F, so it cannot split the path into one more segment.
  EXPECT_EQ(iam.front(), "request 127.0.0.1 /iam/p%201/2026-12-19T08%3A00%3A00%2B01%3A00/c%2F1");
  const std::string log = Log();
  size_t requests = 0;
  // The leading line break ties the match to the start of a line, so the word inside another line
  // does not count. Expected are three: the acknowledgement, the download and the introduction.
  for (size_t at = log.find("\nrequest "); at != std::string::npos; at = log.find("\nrequest ", at + 1)) ++requests;
  EXPECT_EQ(requests, 3u) << log;
  EXPECT_NE(log.find("header X-QRN-LANVERSION: 23.0.3"), std::string::npos) << log;
  for (const char* login : {"header Authorization", "header X-QRN-USEFBAUTH", "header Cookie", "header X-QRN-AUTHZTOKEN"})
    EXPECT_EQ(log.find(login), std::string::npos) << login << "\n" << log;
}

// Runs each LanRelay test twice. The names replace the default index, so a failure shows at once
// which HTTP client was in use.
INSTANTIATE_TEST_SUITE_P(CurlOnAndOff, LanRelay, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Curl" : "Fallback"; });

}  // namespace
