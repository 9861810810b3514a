// What the add-in asks of the rest of the suite: the client UI process starts user contexts
// ("UI-StartCX") and loads the server's virtual applications ("UI-AppLoad"), started first when its
// window is missing; the desktop client of a user context gets posted notifications. Each call makes
// its own invoker and texts and lets go of them before it returns. Requests block until the UI
// process has handled them; only an answer above 0 counts as done.
#pragma once

#include <cstdint>
#include <vector>

#include "clients/common/invoke/invoker.h"
#include "clients/kro/base/actions/actiontypes.h"
#include "clients/office/export.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace OxAddIn {

using QivGuiBase::AnsiStr;

// The context of the server address and user started by the UI process. E_INVALIDARG (nothing sent)
// for an empty address or user; E_FAIL when nobody answered above 0.
OXADDIN_API HRESULT StartCX(const AnsiStr& url, const AnsiStr& user);

// The further values of a virtual application's load, in the order they are sent.
struct VirtualApplicationArguments {
  int64_t number = 0;
  AnsiStr texts[5];
  uint32_t second = 0;
};

// The application loaded by the UI process for the server address and user; E_INVALIDARG for an
// empty application, address or user, E_FAIL when nobody answered above 0.
OXADDIN_API HRESULT LoadVirtualApplication(const AnsiStr& application, const AnsiStr& url, const AnsiStr& user,
                                           const VirtualApplicationArguments& more);

// The server object's web view (KroBase::MakeShowWsidUrl of the domain, wsid, view and selection) in
// the user's known browser, traced as "ProcessLog: <SH> executing [...]"; the failure of the browser's
// start, E_NOTIMPL when no browser was found.
OXADDIN_API HRESULT ShowWSID(const AnsiStr& domainHref, const AnsiStr& wsid, const AnsiStr& view,
                             const std::vector<AnsiStr>& selection);

// The common first step: the three texts checked, the UI process made the invoker's target and
// started when its window is missing, and the context text (second and third joined by "|", then
// five empty fields) built. The context text is left as it was on failure.
OXADDIN_API HRESULT PrepareContextAction(KroBase::ActionType type, const AnsiStr& first, const AnsiStr& second,
                                         const AnsiStr& third, CX::ZorelInvoker& invoker, AnsiStr& context);

// The head of every request: the context text, this process's identification (taken anew), a nested
// command line of three empty arguments and an empty argument, each quoted as one argument.
OXADDIN_API AnsiStr MakeUIRequest(const AnsiStr& context);

}  // namespace OxAddIn
