// The request engine's entries as the desktop client's start-up and forced close take them.
#pragma once

#include "clients/common/http/request/export.h"
#include "clients/common/options/httplayer.h"

namespace CXHttp {

// Start: HttpRequestInitialize; stop: the pool closes, every running transfer ends on its own thread;
// the callback provider goes into the session slot.
CXHTTPREQUEST_API const CXCommon::HttpLayer* GetHttpLayer();

}  // namespace CXHttp
