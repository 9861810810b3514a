// The tracker's target of one queued printout: it records "printexecution" and "printtracking" below
// the printout's own key, declares and feeds the printout's bulletin, and once the printing
// application has closed removes the data file and its description and wakes the tracking worker
// for the next printout. Both document and printout targets answer the tracking key through
// ReplyTrackingKey.
#pragma once

#include <atomic>
#include <cstdint>

#include "clients/base/documents/iooperation.h"
#include "clients/online/wincx/context/cxinterfaces.h"
#include "clients/online/wincx/context/trdoc.h"
#include "qiv/etc/tp/source/tpshell/shellsite.h"

namespace CX {

// The operation's tracking key into the tracker's answer: a by-reference variant (VT_BYREF |
// VT_VARIANT) gets it as a BSTR; the layer's tracker asks with a by-reference BSTR (VT_BYREF |
// VT_BSTR), which gets it too. Any other answer stays untouched.
void ReplyTrackingKey(const IOOperation& operation, VARIANT* out);

class TrackedPrintout final : public QivTP::ShellSitedService {
 public:
  // key: the printout's registry key ("objs" and the key of its "wsid"). Declares the bulletin.
  TrackedPrintout(IUserContextMain* host, const TrDoc& doc, const QivGuiBase::Registry& key);

  HRESULT STDMETHODCALLTYPE Exec(const GUID* group, DWORD id, DWORD option, VARIANT* in, VARIANT* out) override;
  // The print application could not be started: "printtracking" fails with the system's text, the
  // bulletin shows it, both files go. error: the thread's last error.
  void TrackFailed(DWORD error);

  uint32_t GetBulletin() const { return bulletin_; }
  const QivGuiBase::AnsiStr& GetAppDisplayName() const { return appName_; }

 private:
  ~TrackedPrintout() override;
  void RemoveFiles();

  IUserContextMain* host_;
  QivGuiBase::File meta_;
  QivGuiBase::File data_;
  uint32_t bulletin_ = 0;
  std::atomic<uint64_t> progressMax_{0};
  QivGuiBase::AnsiStr appName_;
  IOOperation printexecution_;
  IOOperation printtracking_;
};

}  // namespace CX
