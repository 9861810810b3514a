#include "clients/common/http/request/auth/authpool.h"

#include <gtest/gtest.h>

#include <functional>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace CXHttp;

// A stand-in for a prompt: Run waits until the test opens its gate (or Cancel ends it).
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  bool open = true;
  bool succeed = true;
  int runs = 0, activations = 0, cancels = 0;
  bool running = false;

  void WaitFor(const std::function<bool()>& ready) {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, ready);
  }
};

class Prompt final : public HttpAuthentication {
 public:
  explicit Prompt(Gate* gate) : HttpAuthentication(0), gate_(gate) {}
  bool Run(DWORD, DWORD, const HttpAuthenticationInputData&, bool& cancelled, bool& withoutAsking) override {
    std::unique_lock<std::mutex> hold(gate_->lock);
    ++gate_->runs;
    gate_->running = true;
    gate_->changed.notify_all();
    gate_->changed.wait(hold, [this] { return gate_->open || cancelled_; });
    gate_->running = false;
    cancelled = cancelled_;
    withoutAsking = false;
    if (!gate_->succeed || cancelled_) {
      hold.unlock();
      SetError(E_ACCESSDENIED, AnsiStr("refused"));
      return false;
    }
    return true;
  }
  void Activate(const HttpAuthenticationInputData&) override {
    std::lock_guard<std::mutex> hold(gate_->lock);
    ++gate_->activations;
    gate_->changed.notify_all();
  }
  void Cancel() override {
    std::lock_guard<std::mutex> hold(gate_->lock);
    ++gate_->cancels;
    cancelled_ = true;
    gate_->changed.notify_all();
  }

 private:
  Gate* gate_;
  bool cancelled_ = false;  // under the gate's lock
};

struct Pool {
  Pool() {
    pool = new HttpAuthenticationPoolSystray;
    pool->SetFactory(0, [this] { return new Prompt(&gate); });
    pool->SetFactory(2, [this] { return new Prompt(&gate); });
  }
  ~Pool() { pool->Release(); }
  HttpAuthentication* Get(const std::string& host, const std::string& realm, LONG kind = 0, bool* cancelled = nullptr,
                          HRESULT* error = nullptr) {
    HttpAuthenticationInputData input;
    bool withoutAsking = true;
    return pool->GetAuthentication(host, realm, kind, 1, 0, input, cancelled, &withoutAsking, error, nullptr);
  }
  Gate gate;
  HttpAuthenticationPoolSystray* pool;
};

TEST(HttpAuthenticationPool, HostKeys) {
  struct Case {
    const char* url;
    const char* host;
    const char* hostPort;
  };
  const Case cases[] = {
      {"http://server/a", "server:80", "server:80"},
      {"http://server:80/a", "server:80", "server:80"},
      {"HTTP://server:8080", "server:8080", "server:8080"},
      {"https://server/", "server:443", "server:443"},
      {"HTTPS://server:80/", "server:80", "server:80"},
      {"ftp://server/x", "server:", "server:80"},
      {"http://se%72ver/", "server:80", "server:80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildHostKey(AnsiStr(c.url)), c.host) << c.url;
    EXPECT_EQ(BuildHostPortKey(AnsiStr(c.url)), c.hostPort) << c.url;
  }
}

TEST(HttpAuthenticationPool, AttemptsBeyondThoseSuppliedAreBounded) {
  const struct {
    DWORD attempt, supplied;
    bool asks;
  } cases[] = {{5, 1, false}, {4, 1, true}, {1, 0, true}, {0, 1, false}, {3, 0, true}, {4, 0, false}};
  for (const auto& c : cases) EXPECT_EQ(PoolMayAsk(c.attempt, c.supplied), c.asks) << c.attempt << " " << c.supplied;
}

TEST(HttpAuthenticationPool, TwoThreadsForOneHostAndRealmShareOneRun) {
  Pool p;
  p.gate.open = false;
  HttpAuthentication* first = nullptr;
  HttpAuthentication* second = nullptr;
  std::thread a([&] { first = p.Get("server:80", "realm"); });
  p.gate.WaitFor([&] { return p.gate.running; });
  std::thread b([&] { second = p.Get("server:80", "realm"); });
  // The second thread asks the running prompt to show itself, then waits for it.
  p.gate.WaitFor([&] { return p.gate.activations == 1; });
  {
    std::lock_guard<std::mutex> hold(p.gate.lock);
    p.gate.open = true;
  }
  p.gate.changed.notify_all();
  a.join();
  b.join();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(p.gate.runs, 1);
  EXPECT_EQ(p.pool->GetCandidate("server:80", 0), first);
  first->Release();
  second->Release();
}

TEST(HttpAuthenticationPool, AnotherKeyWaitsUntilTheRunningOneCompleted) {
  Pool p;
  p.gate.open = false;
  HttpAuthentication* first = nullptr;
  HttpAuthentication* other = nullptr;
  std::thread a([&] { first = p.Get("server:80", "realm"); });
  p.gate.WaitFor([&] { return p.gate.running; });
  std::thread b([&] { other = p.Get("proxy:8080", "realm"); });
  // While the first runs, the pool starts no second run for the other key.
  {
    std::lock_guard<std::mutex> hold(p.gate.lock);
    EXPECT_EQ(p.gate.runs, 1);
    p.gate.open = true;
  }
  p.gate.changed.notify_all();
  a.join();
  b.join();
  EXPECT_EQ(p.gate.runs, 2);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(first, other);
  first->Release();
  other->Release();
}

TEST(HttpAuthenticationPool, AConfirmedObjectIsHandedOutWithoutAskingAgain) {
  Pool p;
  HttpAuthentication* object = p.Get("server:80", "realm");
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(p.pool->FindConfirmed("server:80", 0), nullptr) << "a candidate until a response confirms it";
  p.pool->Confirm(object);
  EXPECT_EQ(object->GetSequence(), 1u);
  EXPECT_EQ(p.pool->GetCandidate("server:80", 0), nullptr);
  HttpAuthentication* again = p.pool->FindConfirmed("server:80", 0);
  EXPECT_EQ(again, object);
  EXPECT_EQ(p.pool->FindConfirmed("server:80", 2), nullptr) << "another kind";
  EXPECT_EQ(p.pool->FindConfirmed("other:80", 0), nullptr) << "another host";
  // The same key asked again gets the obtained object as it is, without a second run.
  HttpAuthentication* asked = p.Get("server:80", "realm");
  EXPECT_EQ(asked, object);
  EXPECT_EQ(p.gate.runs, 1);
  asked->Release();
  again->Release();
  object->Release();
}

TEST(HttpAuthenticationPool, RemovingAConfirmedObjectPromotesTheNewestOfTheSameKey) {
  Pool p;
  // Each confirmed by a response before the next is obtained.
  HttpAuthentication* older = p.Get("server:80", "one");
  p.pool->Confirm(older);
  HttpAuthentication* elsewhere = p.Get("other:80", "three");
  p.pool->Confirm(elsewhere);
  HttpAuthentication* device = p.Get("server:80", "", 2);
  p.pool->Confirm(device);
  HttpAuthentication* newer = p.Get("server:80", "two");
  p.pool->Confirm(newer);
  // newer, confirmed last, now stands for server:80; the others stand for their own keys.
  HttpAuthentication* found = p.pool->FindConfirmed("server:80", 0);
  EXPECT_EQ(found, newer);
  found->Release();
  p.pool->Remove(newer);
  // older (sequence 1) was confirmed for server:80 too; elsewhere and device are newer but belong
  // to another host or kind.
  found = p.pool->FindConfirmed("server:80", 0);
  EXPECT_EQ(found, older);
  found->Release();
  p.pool->Remove(older);
  EXPECT_EQ(p.pool->FindConfirmed("server:80", 0), nullptr);
  found = p.pool->FindConfirmed("other:80", 0);
  EXPECT_EQ(found, elsewhere);
  found->Release();
  found = p.pool->FindConfirmed("server:80", 2);
  EXPECT_EQ(found, device);
  found->Release();
  for (HttpAuthentication* object : {older, newer, elsewhere, device}) object->Release();
}

TEST(HttpAuthenticationPool, AnUnconfirmedCandidateStaysUntilANewerSuccessReplacesIt) {
  Pool p;
  HttpAuthentication* first = p.Get("server:80", "one");
  EXPECT_EQ(p.pool->GetCandidate("server:80", 0), first);
  HttpAuthentication* second = p.Get("server:80", "two");
  EXPECT_EQ(p.pool->GetCandidate("server:80", 0), second);
  // The replaced candidate can no longer be confirmed.
  p.pool->Confirm(first);
  EXPECT_EQ(first->GetSequence(), 0u);
  EXPECT_EQ(p.pool->FindConfirmed("server:80", 0), nullptr);
  first->Release();
  second->Release();
}

TEST(HttpAuthenticationPool, AFailedRunLeavesEveryMapAndTellsWhy) {
  Pool p;
  p.gate.succeed = false;
  bool cancelled = true;
  HRESULT error = S_OK;
  EXPECT_EQ(p.Get("server:80", "realm", 0, &cancelled, &error), nullptr);
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(error, E_ACCESSDENIED);
  EXPECT_EQ(p.pool->CountObtained(), 0u);
  // The next request asks anew.
  p.gate.succeed = true;
  HttpAuthentication* object = p.Get("server:80", "realm");
  EXPECT_NE(object, nullptr);
  EXPECT_EQ(p.gate.runs, 2);
  object->Release();
  // A kind without a class gives nothing.
  EXPECT_EQ(p.Get("server:443", "", 1), nullptr);
}

TEST(HttpAuthenticationPool, AutomaticLogonNeverPrompts) {
  Pool p;
  HttpAuthentication* object = p.pool->CreateAutomaticLogon("server:80", 0);
  ASSERT_NE(object, nullptr);
  EXPECT_TRUE(object->Succeeded());
  EXPECT_FALSE(object->SuppliedWithoutAsking());
  EXPECT_FALSE(object->Execute(1, 0, HttpAuthenticationInputData()));
  EXPECT_EQ(p.gate.runs, 0);
  EXPECT_EQ(p.pool->GetCandidate("server:80", 0), object);
  object->Release();
}

TEST(HttpAuthenticationPool, ClosingCancelsARunningPromptAndHandsOutNothingAfter) {
  Pool p;
  p.gate.open = false;
  bool cancelled = false;
  HttpAuthentication* got = reinterpret_cast<HttpAuthentication*>(1);
  std::thread a([&] { got = p.Get("server:80", "realm", 0, &cancelled); });
  p.gate.WaitFor([&] { return p.gate.running; });
  p.pool->Close();
  a.join();
  EXPECT_EQ(got, nullptr);
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(p.gate.cancels, 1);
  p.gate.open = true;
  EXPECT_EQ(p.Get("server:80", "realm"), nullptr);
  EXPECT_EQ(p.pool->CreateAutomaticLogon("server:80", 0), nullptr);
  EXPECT_EQ(p.gate.runs, 1);
}

}  // namespace
