// What showing things to the user reaches beside the file manager's selection: the opening of a
// folder, the user's browser, and the saved state of an object query. Several areas show things; a
// test sets peers of its own.
#pragma once

#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

using QivGuiBase::AnsiStr;

// What the showing reaches beside the file manager: the user-interface host's opening of a folder
// (by default OpenFolderInExplorer) and the browser.
class ISelectionPeers {
 public:
  virtual ~ISelectionPeers() = default;
  virtual HRESULT OpenFolderInExplorer(const AnsiStr& folder);
  virtual HRESULT OpenInBrowser(const AnsiStr& url);
  // An object query's saved state below the directory: its text, parent and location (false: none).
  virtual bool ReadObjectQuery(const AnsiStr& stateDirectory, AnsiStr& query, AnsiStr& parent, AnsiStr& location);
};
void SetSelectionPeers(ISelectionPeers* peers);
ISelectionPeers& GetSelectionPeers();

// Runs the shell's verb "explore" on the folder: S_OK, or, for a shell result of 32 or less, the
// HRESULT of the last system error (E_FAIL when there is none).
HRESULT OpenFolderInExplorer(const AnsiStr& folder);

// Opens the address with the user's known web browser; E_NOTIMPL when nothing was tried.
HRESULT OpenInBrowser(const AnsiStr& address);

}  // namespace CX
