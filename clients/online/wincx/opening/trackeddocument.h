// The tracker's target of a document opened for viewing or handed to a tool: it records
// "viewexecution" (start to open) and "viewtracking" (open to close) of the entry, feeds the entry's
// bulletin, and once the viewer has the document brings it to the front and lets the Office add-in
// write the legacy fields. At the close the read registration ends and the working copy is settled.
#pragma once

#include <atomic>
#include <cstdint>

#include "clients/base/documents/docentry.h"
#include "clients/base/documents/iooperation.h"
#include "clients/online/wincx/context/cxinterfaces.h"
#include "qiv/etc/tp/source/tpshell/shellsite.h"

namespace CX {

class TrackedDocument final : public QivTP::ShellSitedService {
 public:
  // Starts "viewexecution".
  TrackedDocument(IUserContextMain* host, const DocEntry& entry, bool activate);

  HRESULT STDMETHODCALLTYPE Exec(const GUID* group, DWORD id, DWORD option, VARIANT* in, VARIANT* out) override;

  const DocEntry& GetEntry() const { return entry_; }

 private:
  ~TrackedDocument() override;

  IOOperation viewexecution_;
  IOOperation viewtracking_;
  IUserContextMain* host_;
  const DocEntry entry_;
  const bool activate_;
  std::atomic<uint64_t> progressMax_{0};
};

// What the close of a tracked document calls of other work: the settling of the entry's working
// copy. The default traces "[CX][WAIT] DocEntry::FindWorkingCopy [<file>]".
class ITrackedDocumentPeers {
 public:
  virtual ~ITrackedDocumentPeers() = default;
  virtual void FindWorkingCopy(const DocEntry& entry, IUserContextMain* host);
};
// Null: the default.
void SetTrackedDocumentPeers(ITrackedDocumentPeers* peers);

}  // namespace CX
