// The contact sync's server side and switch: see contactsync.h.
#include "clients/online/wincx/import/contactsync.h"

#include <atomic>

#include "clients/common/logs/cxtrace.h"
#include "clients/kro/base/utility/policy.h"
#include "clients/online/wincx/base/davtype.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/import/carddav.h"
#include "clients/online/wincx/import/sourcepeers.h"
#include "clients/online/wincx/server/httptextrpc.h"
#include "clients/scope/kt/scope.h"
#include "qiv/gui/gui/messbox/messbox.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

// The size is narrowed to unsigned, so the text must stay below 4 GiB.
AnsiStr ContactSyncA(const std::string& text) { return AnsiStr(text.c_str(), static_cast<unsigned>(text.size())); }

// The CardDAV client's progress shown as the sync side's operations.
class ContactSyncProgress final : public CardDavProgress {
 public:
  // Only a reference is kept: the sync side must outlive this object.
  explicit ContactSyncProgress(QrnUserContextSync& side) : side_(side) {}
  void EnterWS(uint32_t code, CurrentOperationWS& operation, const AnsiStr& label, const AnsiStr& title,
               const AnsiStr& registryKey, const AnsiStr& wsid, const AnsiStr& subtitle, const AnsiStr& imagePath,
               bool flag) override {
    // The key arrives as text and is opened as a registry key here. The client's interface carries
    // no predicate update, so a default one fills that argument.
    side_.EnterWS(code, operation, label, title, QivGuiBase::Registry(registryKey), wsid, ObjPredicateUpdate(),
                  subtitle, imagePath, flag);
  }
  void LeaveWS(HRESULT result, CurrentOperationWS& operation, const AnsiStr& title, const AnsiStr& imagePath,
               bool flag) override {
    side_.LeaveWS(result, operation, ObjPredicateUpdate(), title, imagePath, flag);
  }
  void NotifyCount(CurrentOperationWS& operation, uint32_t total, uint32_t position, bool flag) override {
    side_.NotifyCount(operation, total, position, flag);
  }

 private:
  QrnUserContextSync& side_;
};

// The tree of a download with the progress its handlers report to. The sync side is the context's
// member: the worker lets the tree go before its thread lets the context go.
class ContactSyncBooks final : public IContactBooks {
 public:
  // The handler gets the address of progress_, so progress_ must stay declared before root_: it is
  // then built first and destroyed last.
  ContactSyncBooks(QrnUserContextSync& side, const ContactSyncPlaces& places, const AnsiStr& user,
                   const AnsiStr& secret)
      : progress_(side), root_(new CardDavRootHandler(&progress_, places.ds, places.dc, places.uc, places.us, user,
                                                      secret)) {}
  void AddRef() override { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() override {
    // The release half publishes this thread's writes, the acquire half lets the last holder see
    // them all before it deletes.
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  // Runs on the same root that SyncDown filled, so an upload works from the tree of the preceding
  // download.
  HRESULT SyncUp(std::string& err, std::string& annot, const std::string& hrefBase,
                 const std::string& objsRoot) override {
    return root_->SyncUp(err, annot, hrefBase, objsRoot);
  }
  CardDavRootHandler* Root() const { return root_.get(); }

 private:
  // Private, so that an instance can't live on the stack or be deleted past its count.
  ~ContactSyncBooks() override = default;
  std::atomic<LONG> refs_{1};
  ContactSyncProgress progress_;
  CardDavRef<CardDavRootHandler> root_;
};

}  // namespace

// On return, books is null if the first request failed or was declined. Otherwise the caller owns
// one reference, even when the result is a failure from SyncDown.
HRESULT DownloadContactBooks(QrnUserContext& cx, const ContactSyncPlaces& places, std::string& err, std::string& annot,
                             bool& initialFailed, IContactBooks*& books) {
  initialFailed = false;
  books = nullptr;
  // 1
  HttpInvocation call;
  call.requestBody = AnsiStr(kCardDavPropfindBody);
  // Depth 1 asks for the home and its direct children, not for what lies inside the children.
  call.requestHeaders.Set(AnsiStr("Depth"), QivGuiBase::Val("1"));
  // 2
  const std::string home = places.hrefBase + places.hrefRoot;
  AnsiStr error, user, secret;
  QivGuiGui::StdReply reply = static_cast<QivGuiGui::StdReply>(0);
  bool sent = false, stored = false;
  HRESULT result = cx.InitialDavRequest(error, kDavAddressBook, QivGuiBase::Array<AnsiStr>(), reply, true,
                                        AnsiStr("SYMA"), call, AnsiStr("PROPFIND"), ContactSyncA(home), true, sent,
                                        user, secret, stored);
  // Copied before the result is checked, so a failure also returns its text.
  err = std::string(error.GetStr(), error.GetLen());
  // 3
  if (FAILED(result)) {
    // Set for this failure alone: a declined password or a failed send below leaves it false.
    initialFailed = true;
    return result;
  }
  // 4: the user declined the service password.
  if (reply == QivGuiGui::StdReply::Cancel || reply == QivGuiGui::StdReply::No) {
    // The call itself succeeded, so the refusal must be turned into a failure here, or the steps
    // below would go on.
    result = KroBase::HrFromCancel(error, true);
    err = std::string(error.GetStr(), error.GetLen());
  } else {
    result = S_OK;
  }
  // 5
  if (!FAILED(result) && !sent) {
    // Skipped when the context's call already sent the request; its answer is then in call, and
    // sending again would ask the server twice.
    CardDavSend(call, err, user, secret, home, "PROPFIND");
    result = call.result;
  }
  // 6
  if (FAILED(result)) return result;
  auto* made = new ContactSyncBooks(cx.GetSyncSide(), places, user, secret);
  // Handed over before SyncDown, so the tree is not lost if that fails.
  books = made;
  // Starts from the answer already received instead of requesting the home again.
  return made->Root()->SyncDown(err, annot, call.responseText, places.hrefBase, places.objsRoot);
}

// The outputs are filled by the first check, so they can be set even when the result is false.
bool IsContactSyncEnabled(const KroBase::SyncDirContext& context, AnsiStr* outlookName, GUID* outlookClass) {
  // 1
  if (!GetImportSourcePeers().IsOutlookInstalled(outlookName, outlookClass)) return false;
  // 2
  const KroBase::PolicyValue policy(kContactSyncPolicy);
  // Presence is tested apart from the value, because a policy of 0 must also decide: 0 with the
  // setting "TRUE" gives false, 1 with "false" gives true.
  if (policy.GetKey().IsValueName(policy.GetName()))
    return policy.GetKey().Read(AnsiStr(), policy.GetName(), 0ul, false) != 0;
  // 3
  QivGuiBase::Registry config = context.GetRegistry();
  config.Append(AnsiStr("config"));
  // The default applies only when no setting is stored; a stored empty text disables sync.
  const AnsiStr setting =
      config.Read(AnsiStr(), AnsiStr(kContactSyncSetting), AnsiStr(scope_per_user ? "true" : ""));
  // Case is ignored: "True" enables, while "yes" does not.
  return AnsiStr::Compare(setting.GetStr(), "true", true) == 0;
}

}  // namespace CX
