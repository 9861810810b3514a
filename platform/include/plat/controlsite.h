// The site a container gives one OLE control, as the task panes of the Office stand-ins give theirs:
// its client site, its in-place site in a frame window, the control site that hears the control's
// focus, and the ambient properties behind its IDispatch (the back colour). What the control asks of
// the site is recorded in order, so that a test can see what a control told its container.
//
// Library qivplat_office. The site is used on the thread of its frame window; Calls may be read on
// any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plat/com.h"

namespace QivPlat::Office {

struct ControlSiteState;

class QIVPLAT_API ControlSite {
 public:
  // The site of a control shown in frame: the in-place site's window, the frame window of its window
  // context and, as its client rectangle, the position it gives. The ambient back colour is an OLE
  // colour (0x00bbggrr, or 0x80000000 with a system colour index).
  ControlSite(HWND frame, uint32_t ambientBackColor);
  // The site object lives on while a control still holds it; it then answers as a removed site.
  ~ControlSite();
  ControlSite(const ControlSite&) = delete;
  ControlSite& operator=(const ControlSite&) = delete;

  // The site's IOleClientSite, without a reference of the caller's.
  IOleClientSite* ClientSite() const;
  // What the site answers for: without the in-place site QueryInterface gives no IOleInPlaceSite
  // (nor IOleWindow), without the control site no IOleControlSite; a failing ambient property
  // answers DISP_E_EXCEPTION.
  void Offer(bool inPlaceSite, bool controlSite);
  void SetAmbientBackColor(uint32_t color, bool fails);

  // The calls the control made of the site, oldest first: "CanInPlaceActivate", "OnInPlaceActivate",
  // "OnUIActivate", "GetWindowContext", "OnUIDeactivate <0|1>", "OnInPlaceDeactivate",
  // "OnFocus <0|1>", "ambient <dispid>", "ShowObject", "OnShowWindow <0|1>",
  // "RequestNewObjectLayout", "OnPosRectChange".
  std::vector<std::string> Calls() const;
  void ClearCalls();

  // As a container shows a control: SetClientSite with this site, then DoVerb(verb) with the frame
  // as parent window and its client rectangle. The control's answer (the first failure).
  HRESULT Activate(IUnknown* control, LONG verb);
  // As a container removes a control: IOleObject::Close without saving, then SetClientSite(null).
  void Remove(IUnknown* control);

 private:
  std::shared_ptr<ControlSiteState> state_;
  IOleClientSite* site_ = nullptr;
};

}  // namespace QivPlat::Office
