// The HTTP layer's own start-up and bookkeeping, as the desktop client's start-up and forced close
// call them. The request engine (its libcurl connections and the requests running on them) lives in
// a library of its own above this one: the program hands it in with SetHttpLayer before the start-up;
// without it these answer as a layer without running work does.
#pragma once

#include "clients/common/export.h"
#include "clients/common/singletons/lazyobjects.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CXCommon {

// The request engine's entries.
struct HttpLayer {
  HRESULT (*initialize)(const QivGuiBase::AnsiStr& clientDescription);
  void (*stopAllTransfers)();
  // Puts a new callback provider into the slot.
  HRESULT (*createProvider)(HttpRequestSystraySession* session);
};
// Null takes the engine out again.
CXCOMMON_API void SetHttpLayer(const HttpLayer* layer);

// Starts the request layer with the client description (its User-Agent); S_OK.
CXCOMMON_API HRESULT HttpRequestInitialize(const QivGuiBase::AnsiStr& clientDescription);
// Makes the session's callback provider and puts it into the slot; S_OK and an empty slot without
// the request engine.
CXCOMMON_API HRESULT CreateHttpCallbackProvider(HttpRequestSystraySession* session);
// Marks the process's request bookkeeping as closing and takes every running request off its multi
// handle; nothing while no request runs.
CXCOMMON_API void StopAllTransfers();

}  // namespace CXCommon
