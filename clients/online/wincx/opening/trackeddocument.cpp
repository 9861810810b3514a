// The target of a tracked document and the entry's notices: see trackeddocument.h.
#include "clients/online/wincx/opening/trackeddocument.h"

#include "clients/common/logs/cxtrace.h"
#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/context/trackedprintout.h"
#include "clients/online/wincx/opening/legacyfields.h"
#include "plat/com.h"
#include "qiv/gui/gui/native/natselect.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

constexpr LONG kViewerNoticeShown = 10;

ITrackedDocumentPeers g_trackedDefaultPeers;
std::atomic<ITrackedDocumentPeers*> g_trackedPeers{nullptr};

ITrackedDocumentPeers& TrackedPeers() {
  ITrackedDocumentPeers* peers = g_trackedPeers.load(std::memory_order_acquire);
  return peers != nullptr ? *peers : g_trackedDefaultPeers;
}

}  // namespace

void ITrackedDocumentPeers::FindWorkingCopy(const DocEntry& entry, IUserContextMain*) {
  TraceWaiting("DocEntry::FindWorkingCopy", entry.file);
}

void SetTrackedDocumentPeers(ITrackedDocumentPeers* peers) { g_trackedPeers.store(peers, std::memory_order_release); }

namespace {

// The tracker's notices of the viewer: the bulletin hears "Opened in <app>" and "Closed"; nothing
// without a host.
void ReportViewerOpened(const DocEntry& entry, IUserContextMain* host) {
  if (host == nullptr) return;
  host->FeedBulletin(static_cast<int>(entry.bulletin.id), kViewerNoticeShown,
                     FillText(GetText(521, AnsiStr("Opened in %1$s")), {entry.bulletinApp}), AnsiStr(), AnsiStr());
}

void ReportViewerClosed(const DocEntry& entry, IUserContextMain* host) {
  if (host == nullptr) return;
  host->FeedBulletin(static_cast<int>(entry.bulletin.id), kViewerNoticeShown, GetText(233, AnsiStr("Closed")),
                     AnsiStr(), AnsiStr());
}

// The viewer has the document: brought to the front (activate), then the Office add-in writes its
// legacy fields and identities.
void FinalizeViewerOpen(const DocEntry& entry, bool activate) {
  // 1
  if (activate && entry.objectKey.GetLen() > 0) {
    Registry tracking{entry.objectKey};
    tracking.Append(AnsiStr("viewtracking"));
    QivGuiGui::NatActivate(tracking);
  }
  // 2-4
  SendLegacyFields(entry.file, entry.legacyFields, entry.identities, {});
}

}  // namespace

TrackedDocument::TrackedDocument(IUserContextMain* host, const DocEntry& entry, bool activate)
    : QivTP::ShellSitedService(GUID_NULL),
      viewexecution_(AnsiStr("viewexecution"), entry.keyName, entry.objectKey),
      viewtracking_(AnsiStr("viewtracking"), entry.keyName, entry.objectKey),
      host_(host),
      entry_(entry),
      activate_(activate) {
  if (host_ != nullptr) host_->AddRef();
  viewexecution_.Start();
  Trace(kTraceInfo, "[TRACK] tracker started");
}

TrackedDocument::~TrackedDocument() {
  if (host_ != nullptr) host_->Release();
  Trace(kTraceInfo, "[TRACK] tracker released");
}

HRESULT STDMETHODCALLTYPE TrackedDocument::Exec(const GUID* group, DWORD id, DWORD, VARIANT* in, VARIANT* out) {
  if (group != nullptr) return OLECMDERR_E_UNKNOWNGROUP;
  switch (id) {
    case OLECMDID_OPEN:
      ReplyTrackingKey(viewtracking_, out);
      viewexecution_.Finish(S_OK, AnsiStr());
      ReportViewerOpened(entry_, host_);
      FinalizeViewerOpen(entry_, activate_);
      viewtracking_.Start();
      return S_OK;
    case OLECMDID_NEW: {
      if (entry_.file.GetLen() == 0) return OLE_E_BLANK;
      if (out == nullptr) return S_FALSE;
      BSTR path = SysAllocString(QivGuiBase::WideStr(entry_.file).GetStr());
      if (path == nullptr) return E_OUTOFMEMORY;
      out->vt = VT_BSTR;
      out->bstrVal = path;
      return S_OK;
    }
    case OLECMDID_SAVE:
      return S_OK;
    case OLECMDID_SETPROGRESSMAX:
      ReplyTrackingKey(viewtracking_, out);
      if (in != nullptr && in->vt == VT_UI4) progressMax_.store(in->ulVal);
      return S_OK;
    case OLECMDID_SETPROGRESSPOS: {
      const uint64_t maximum = progressMax_.load();
      if (maximum > 0 && in != nullptr && in->vt == VT_UI4 && host_ != nullptr)
        host_->UpdateBulletinMeter(static_cast<int>(entry_.bulletin.id), static_cast<int64_t>(maximum),
                                   static_cast<int64_t>(in->ulVal), false, false);
      return S_OK;
    }
    case OLECMDID_CLOSE: {
      ReplyTrackingKey(viewtracking_, out);
      viewtracking_.Finish(S_OK, AnsiStr());
      ReportViewerClosed(entry_, host_);
      DocEntry closing(entry_);
      closing.UnregisterRead(closing.domainHref, closing.userId, true);
      TrackedPeers().FindWorkingCopy(closing, host_);
      return S_OK;
    }
    default:
      return OLECMDERR_E_NOTSUPPORTED;
  }
}

}  // namespace CX
