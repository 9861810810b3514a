/*
 * Carries a download's requests to one QrnUserContext and its JSON answers back to the calling
 * window. The adapter hands bulletin, decryption, printer and tracking calls straight to the user
 * context, while replies go through ReplyToWindow, which checks the window text and sends the
 * message as copy data. A reply target is first split into window and id by SplitReplyTarget. The
 * follow-up operations are reached through one process-wide atomic pointer, which falls back to a
 * built-in default object.
 */
#include "clients/online/wincx/opening/downloadcontext.h"

#include <atomic>
#include <map>
#include <mutex>

#include "clients/common/invoke/copydata.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/context/usercontext.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

constexpr unsigned kExecJS = 101;
constexpr unsigned kExecJSCallback = 104;

// Takes decimal digits only, so a sign, a blank or a hex prefix fails. Twenty digits is the
// longest an unsigned 64-bit number can have. On a malformed text window keeps its old value; "0"
// does set it to null, but still returns false.
bool ParseWindow(const AnsiStr& text, HWND& window) {
  const unsigned length = text.GetLen();
  if (length == 0 || length > 20) return false;
  unsigned long long value = 0;
  for (unsigned i = 0; i < length; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    // The length limit alone does not prevent overflow: 18446744073709551615 passes, while
    // 18446744073709551616 also has 20 digits and is caught here by the addition.
    if (__builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, static_cast<unsigned>(c - '0'), &value))
      return false;
  }
  window = reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
  return value != 0;
}

class UserContextDownloads final : public IDownloadContext {
 public:
  // Keeps the bare pointer without taking ownership, so the user context has to outlive this
  // object.
  explicit UserContextDownloads(QrnUserContext* cx) : cx_(cx) {}

  IUserContextMain* GetMain() override { return cx_; }
  IHttpDAV* GetDav() override { return cx_; }

  // A marked bulletin is running work that the user interrupted: the download stops as cancelled.
  bool IsBulletinMarked(uint32_t bulletin) override { return cx_->TestBulletinMark(static_cast<int>(bulletin)); }
  void SetBulletinNote(uint32_t bulletin, const AnsiStr& text) override {
    cx_->UpdateBulletinNote(static_cast<int>(bulletin), text);
  }
  void SetBulletinMeter(uint32_t bulletin, int64_t total, int64_t done, bool cancellable, bool detailsFlag) override {
    cx_->UpdateBulletinMeter(static_cast<int>(bulletin), total, done, cancellable, detailsFlag);
  }
  void FeedBulletin(uint32_t bulletin, LONG displayTime, const AnsiStr& text, const AnsiStr& details,
                    bool warning) override {
    if (warning) cx_->FeedBulletinLast(static_cast<int>(bulletin), displayTime, text, details, AnsiStr());
    else cx_->FeedBulletin(static_cast<int>(bulletin), displayTime, text, details, AnsiStr());
  }
  void CloseBulletin(uint32_t bulletin, LONG displayTime, const AnsiStr& text) override {
    cx_->FeedBulletinText(static_cast<int>(bulletin), displayTime, text);
  }
  void HideBulletinProgress(uint32_t bulletin) override { cx_->HideBulletinProgress(static_cast<int>(bulletin)); }
  void HideBulletinDetailsAction(uint32_t bulletin) override {
    cx_->HideBulletinDetailsAction(static_cast<int>(bulletin));
  }
  // The bulletin's "resconf" action with the clean point and the message as its argument.
  void SetBulletinResolveConflict(uint32_t bulletin, const AnsiStr& cleanpoint, const AnsiStr& message) override {
    cx_->OfferConflictResolution(static_cast<int>(bulletin), cleanpoint, message);
  }

  HRESULT ReplyToCaller(const AnsiStr& window, const AnsiStr& id, const AnsiStr& callback, const AnsiStr& json) override {
    return ReplyToWindow(window, id, callback, json);
  }
  HRESULT ReplyToTarget(const AnsiStr& target, const AnsiStr& json) override {
    AnsiStr window, id;
    // A target in another form counts as nobody to answer, not as an error. The reply itself goes
    // out with an empty callback, so the window receives just the JSON in parentheses.
    if (!SplitReplyTarget(target, window, id)) return S_OK;
    return ReplyToWindow(window, id, AnsiStr(), json);
  }

  HRESULT DecryptFile(const Monitoring::MonTransaction& transaction, AnsiStr& failure, AnsiStr& warning,
                      const AnsiStr& objectHead, const AnsiStr& source, const AnsiStr& target) override {
    return cx_->Decrypt(transaction, failure, warning, objectHead, source, target);
  }
  HRESULT ChoosePrinter(const AnsiStr& displayName, AnsiStr& verb) override {
    return cx_->ChoosePrintVerb(displayName, verb);
  }
  void WakeTracking() override { cx_->WakeTracking(); }

 private:
  QrnUserContext* cx_;
};

IDownloadFollowUps g_waiting;
// Never null: it starts at the default object and SetDownloadFollowUps maps null back to it, which
// is why the getter can dereference without a test.
std::atomic<IDownloadFollowUps*> g_followUps{&g_waiting};

}  // namespace

void IDownloadContext::SetBulletinResolveConflict(uint32_t, const AnsiStr& cleanpoint, const AnsiStr&) {
  TraceWaiting("SetBulletinResolveConflict", cleanpoint);
}

void SetDownloadFollowUps(IDownloadFollowUps* followUps) {
  // Only the pointer is stored, so the object must stay alive for as long as a download may still
  // call it. The release store pairs with the acquire load in the getter, so a thread that sees
  // the pointer also sees the finished object.
  g_followUps.store(followUps != nullptr ? followUps : &g_waiting, std::memory_order_release);
}
IDownloadFollowUps& GetDownloadFollowUps() { return *g_followUps.load(std::memory_order_acquire); }

std::unique_ptr<IDownloadContext> MakeDownloadContext(QrnUserContext* cx) {
  return std::make_unique<UserContextDownloads>(cx);
}

IDownloadContext* GetLastingDownloadContext(QrnUserContext* cx) {
  if (cx == nullptr) return nullptr;
  // The mutex and the map are allocated once and never deleted, so contexts handed out stay valid
  // even while static objects are destroyed at process exit. The lock covers both the lookup and
  // the creation, so two threads asking for the same cx get the same object.
  static std::mutex* const lock = new std::mutex;
  static auto* const contexts = new std::map<QrnUserContext*, std::unique_ptr<IDownloadContext>>;
  std::lock_guard<std::mutex> hold(*lock);
  std::unique_ptr<IDownloadContext>& context = (*contexts)[cx];
  if (!context) context = MakeDownloadContext(cx);
  return context.get();
}

// With callback "cb" and JSON {"a":1} the window gets cb({"a":1}); with the id "7" as well it gets
// 7|cb({"a":1}). S_FALSE passes a FAILED test, so a window that has closed meanwhile does not
// count as a failure. S_OK says only that the message was handed to SendCopyData.
HRESULT ReplyToWindow(const AnsiStr& window, const AnsiStr& id, const AnsiStr& callback, const AnsiStr& json) {
  if (window.GetLen() == 0) return E_FAIL;
  HWND handle = nullptr;
  if (!ParseWindow(window, handle) || !IsWindow(handle)) return S_FALSE;
  AnsiStr text = callback;
  text += "(";
  text += json;
  text += ")";
  if (id.GetLen() == 0) {
    SendCopyData(handle, kExecJS, text, false);
    return S_OK;
  }
  AnsiStr withId = id;
  withId += "|";
  withId += text;
  SendCopyData(handle, kExecJSCallback, withId, false);
  return S_OK;
}

// "*1234*7*x" gives window "1234" and id "7"; "*1234" gives an empty id; "**7" and "*12a" are
// refused. Both outputs are cleared first, so they are empty on false. The size of the number is
// not checked here but later in ParseWindow.
bool SplitReplyTarget(const AnsiStr& target, AnsiStr& window, AnsiStr& id) {
  window.Clear();
  id.Clear();
  const char* text = target.GetStr();
  if (text[0] != '*') return false;
  const char* start = text + 1;
  const char* end = start;
  while (*end >= '0' && *end <= '9') ++end;
  if (end == start || (*end != '\0' && *end != '*')) return false;
  window = AnsiStr(start, static_cast<unsigned>(end - start));
  if (*end == '*') {
    const char* idStart = end + 1;
    const char* idEnd = idStart;
    while (*idEnd != '\0' && *idEnd != '*') ++idEnd;
    id = AnsiStr(idStart, static_cast<unsigned>(idEnd - idStart));
  }
  return true;
}

}  // namespace CX
