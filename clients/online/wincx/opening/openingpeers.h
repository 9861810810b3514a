// What opening a document calls of other work: the tool threads of the user context, the tracker of
// a tracked document, the closing of a bulletin, the project folders, the office suite's mail-merge
// data source and the ribbon configuration. The defaults run what is built (the tool threads, the
// tracker, the projects, the data source, the ribbon configuration files); the others trace
// "[CX][WAIT] <name> [<argument>]" and fail clearly (or, where nothing needs doing, say so).
#pragma once

#include <cstdint>

#include "plat/com.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace Monitoring {
class MonTransaction;
}

namespace CX {

class DocEntry;
struct IUserContextMain;

class IOpeningPeers {
 public:
  virtual ~IOpeningPeers() = default;
  // A tool thread on the entry that opens (start) or attaches to its tool and tracks it.
  virtual HRESULT StartToolThread(IUserContextMain& host, const Monitoring::MonTransaction& transaction,
                                  QivGuiBase::AnsiStr& message, const DocEntry& entry, bool start) = 0;
  // The tracker handed to NatTrack, owned by the caller (one reference); null when none can be made.
  virtual IOleCommandTarget* CreateTrackedDocument(IUserContextMain* host, const DocEntry& entry, bool activate) = 0;
  virtual void CloseBulletin(IUserContextMain* host, uint32_t bulletinId, uint32_t state,
                             const QivGuiBase::AnsiStr& text) = 0;
  // S_FALSE for an entry that is no project; else the project folder made from the download.
  virtual HRESULT PrepareOpenProject(DocEntry& entry, QivGuiBase::AnsiStr& message) = 0;
  // Registers the mail-merge data source of an office-suite document.
  virtual HRESULT AddOfficeDataSource(QivGuiBase::AnsiStr& message, DocEntry& entry) = 0;
  // Writes the ribbon configuration of the WSID head into the directory.
  virtual HRESULT UpdateRibbonConfig(QivGuiBase::AnsiStr& message, const QivGuiBase::Val& config,
                                     const QivGuiBase::AnsiStr& directory, const QivGuiBase::AnsiStr& wsidHead) = 0;
};

// Null puts the waiting defaults back.
void SetOpeningPeers(IOpeningPeers* peers);
IOpeningPeers& GetOpeningPeers();

}  // namespace CX
