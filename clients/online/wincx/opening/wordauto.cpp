// Word automation objects, the Office host of a file and the invocation watch: see wordauto.h.
#include "clients/online/wincx/opening/wordauto.h"

#include "clients/common/options/clientoptions.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/common/logs/cxtrace.h"
#include "plat/error.h"
#include "qiv/gui/base/system/invocationmonitor.h"

namespace CX {

InvocationWatch::InvocationWatch() {
  CXCommon::NativeClientOptions* options = CXCommon::GetNativeClientOptions();
  const unsigned long window = options != nullptr ? options->GetWordTimeout() : CXCommon::kDefaultWordTimeoutMs;
  const unsigned long delay = options != nullptr ? options->GetWordRetryDelay() : CXCommon::kDefaultWordRetryDelayMs;
  result_ = QivGuiBase::InvocationMonitor::Start(window, delay);
}

InvocationWatch::~InvocationWatch() {
  if (result_ == S_OK) QivGuiBase::InvocationMonitor::Revoke();
}

}  // namespace CX
