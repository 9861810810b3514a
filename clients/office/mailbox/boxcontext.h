// One move box: a user context (domain and user) of the desktop client in which mails are filed, its
// "move" data directory with the state directories of its folders below "us", and the move target
// selection application configured for it on the server.
#pragma once

#include <cstdint>
#include <vector>

#include "clients/kro/base/context/domaincontext.h"
#include "clients/office/export.h"
#include "clients/office/mailbox/boxfolder.h"

namespace OxAddIn {

class OXADDIN_API BoxContext {
 public:
  // The selection context of the move target and its member in the configuration.
  static constexpr int64_t kSelectionContext = 41;

  // The context assigned, its data directory and its configured application read.
  BoxContext& Initialize(const AnsiStr& domainHref, const AnsiStr& userId);
  // The subdirectory "us" of the data directory, where every folder has its state directory.
  QivGuiBase::Directory RootDirectory() const;
  // A new record at the end with a unique state directory and its "this.folder"; position is where
  // it went. The error is the system's text when the directory could not be made.
  bool Prepare(AnsiStr& error, const AnsiStr& entry, const AnsiStr& store, unsigned& position, const AnsiStr& name);
  // The first record that is this folder.
  bool LookupFolder(const AnsiStr& entry, const AnsiStr& serverEntry, const AnsiStr& store, unsigned& index) const;

  // The first record whose state directory is that one, compared as paths.
  bool LookupFolderByDir(const QivGuiBase::Directory& directory, unsigned& index) const;
  // The desktop client told of the items filed since its last notice (message 1119); in a timer
  // cycle with new items a missing client is started first. The total goes back to 0 in any case.
  void WakeClient(bool timer, int32_t doneCount, uint32_t eventModule, uint64_t event);

  KroBase::WsContext context;
  QivGuiBase::Directory dataDirectory;
  AnsiStr configuredApp;
  uint32_t transactionModule = 0;
  BoxFolder root;
  std::vector<BoxFolder> folders;
  int32_t total = 0;
  bool clientStarted = false;
};

}  // namespace OxAddIn
