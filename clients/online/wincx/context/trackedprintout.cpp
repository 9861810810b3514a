// The target of one tracked printout: see trackedprintout.h.
#include "clients/online/wincx/context/trackedprintout.h"

#include "clients/base/documents/docpeers.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/common/ownership/ownerkey.h"
#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/assoc/assoc.h"
#include "clients/kro/base/text/texthelpers.h"
#include "plat/com.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;

constexpr LONG kPrintoutShown = 10;
constexpr LONG kPrintoutFailureShown = 60;
constexpr uint32_t kPrintoutStateMask = 0xC0000000u;

AnsiStr PrintoutText(int32_t row, const char* fallback, const AnsiStr& app) {
  return FillText(GetText(row, AnsiStr(fallback)), {app});
}

}  // namespace

void ReplyTrackingKey(const IOOperation& operation, VARIANT* out) {
  if (out == nullptr) return;
  if (out->vt == (VT_BYREF | VT_VARIANT)) {
    if (out->pvarVal != nullptr) operation.GetTrackingKey(out->pvarVal);
    return;
  }
  if (out->vt == (VT_BYREF | VT_BSTR) && out->pbstrVal != nullptr) {
    VARIANT key;
    VariantInit(&key);
    operation.GetTrackingKey(&key);
    if (key.vt != VT_BSTR) return;
    SysFreeString(*out->pbstrVal);
    *out->pbstrVal = key.bstrVal;
  }
}

TrackedPrintout::TrackedPrintout(IUserContextMain* host, const TrDoc& doc, const QivGuiBase::Registry& key)
    : QivTP::ShellSitedService(GUID_NULL),
      host_(host),
      meta_(doc.meta),
      data_(doc.data),
      printexecution_(AnsiStr("printexecution"), key.GetPath()),
      printtracking_(AnsiStr("printtracking"), key.GetPath()) {
  // 1
  if (host_ != nullptr) host_->AddRef();
  // 2
  AnsiStr type(".");
  type += data_.GetExtension();
  const AnsiStr icon = KroBase::TypeGetDocIconLocation(type);
  AnsiStr docName = KroBase::TypeGetDocDisplayname(type);
  appName_ = KroBase::TypeGetAppDisplayname(type);
  const AnsiStr thirdParty = GetText(235, AnsiStr("Third-party application"));
  if (appName_.GetLen() == 0) appName_ = thirdParty;
  if (docName.GetLen() == 0) docName = thirdParty;
  // 3
  const uint32_t state = doc.wsenc1 ? 0x80000000u : doc.wsenc ? 0x40000000u : 0u;
  GetDocumentPeers().DeclareBulletin(bulletin_, doc.wsname, docName, doc.wsid, kPrintoutStateMask, state, icon,
                                     PrintoutText(227, "Opening in %1$s", appName_));
  // 4
  Trace(kTraceInfo, FmtArgs("|TR|starting|%s|", data_.GetName().GetStr()));
}

TrackedPrintout::~TrackedPrintout() {
  if (host_ != nullptr) host_->Release();
  Trace(kTraceInfo, FmtArgs("|TR|released|%s|", data_.GetName().GetStr()));
}

void TrackedPrintout::RemoveFiles() {
  CXCommon::RemoveFileOrDefer(meta_);
  CXCommon::RemoveFileOrDefer(data_);
}

HRESULT STDMETHODCALLTYPE TrackedPrintout::Exec(const GUID* group, DWORD id, DWORD, VARIANT* in, VARIANT* out) {
  if (group != nullptr) return OLECMDERR_E_UNKNOWNGROUP;
  switch (id) {
    case OLECMDID_OPEN:
      ReplyTrackingKey(printtracking_, out);
      printexecution_.Finish(S_OK, AnsiStr());
      if (host_ != nullptr)
        host_->FeedBulletin(static_cast<int>(bulletin_), kPrintoutShown, PrintoutText(521, "Opened in %1$s", appName_),
                            AnsiStr(), AnsiStr());
      printtracking_.Start();
      return S_OK;
    case OLECMDID_SAVE:
      return S_OK;
    case OLECMDID_SETPROGRESSMAX:
      ReplyTrackingKey(printtracking_, out);
      printexecution_.Start();
      if (in != nullptr && in->vt == VT_UI4) progressMax_.store(in->ulVal);
      return S_OK;
    case OLECMDID_SETPROGRESSPOS: {
      const uint64_t maximum = progressMax_.load();
      if (in != nullptr && in->vt == VT_UI4 && maximum > 0 && host_ != nullptr)
        host_->UpdateBulletinMeter(static_cast<int>(bulletin_), static_cast<int64_t>(maximum),
                                   static_cast<int64_t>(in->ulVal), false, false);
      return S_OK;
    }
    case OLECMDID_CLOSE:
      ReplyTrackingKey(printtracking_, out);
      printtracking_.Finish(S_OK, AnsiStr());
      if (host_ != nullptr)
        host_->FeedBulletin(static_cast<int>(bulletin_), kPrintoutShown, GetText(233, AnsiStr("Closed")), AnsiStr(),
                            AnsiStr());
      RemoveFiles();
      if (host_ != nullptr) host_->WakeTracking();
      return S_OK;
    default:
      return OLECMDERR_E_NOTSUPPORTED;
  }
}

void TrackedPrintout::TrackFailed(DWORD error) {
  const HRESULT result = KroBase::HrFromSystem(error);
  const AnsiStr text = KroBase::GetCleanErrorMessage(result, '.');
  printtracking_.Finish(result, text);
  if (host_ != nullptr) host_->FeedBulletin(static_cast<int>(bulletin_), kPrintoutFailureShown, text, AnsiStr(), AnsiStr());
  RemoveFiles();
  // The queue goes on with the next printout: a failed start ends this one as a close does.
  if (host_ != nullptr) host_->WakeTracking();
}

}  // namespace CX
