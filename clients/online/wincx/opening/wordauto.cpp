// Word automation objects, the Office host of a file and the invocation watch: see wordauto.h.
#include "clients/online/wincx/opening/wordauto.h"

#include <atomic>

#include "clients/common/options/clientoptions.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/common/logs/cxtrace.h"
#include "plat/error.h"
#include "qiv/gui/base/system/invocationmonitor.h"

namespace QivTP {
namespace {

using QivGuiBase::AnsiStr;

class NoMailMerge final : public IWordAutomation {
 public:
  HRESULT PrepareMailMerge(IDispatch*, const AnsiStr&, uint32_t, AnsiStr& message) override {
    return Waiting("Prepare", message);
  }
  HRESULT ExecuteMailMerge(IDispatch*, uint32_t, uint32_t, AnsiStr& message) override {
    return Waiting("Execute", message);
  }
  HRESULT GetMailMergeRecordCount(IDispatch*, uint32_t& count, AnsiStr& message) override {
    count = 0;
    return Waiting("GetRecordCount", message);
  }

 private:
  static HRESULT Waiting(const char* member, AnsiStr& message) {
    CX::Trace(CX::kTraceInfo, QivGuiBase::FmtArgs("[CX][WAIT] WordMailing::%s []", member));
    message = AnsiStr("The mail merge of Microsoft Word is not available");
    return E_NOTIMPL;
  }
};

NoMailMerge g_noMailMerge;
std::atomic<IWordAutomation*> g_word{&g_noMailMerge};

HRESULT NotOpen(AnsiStr& message) {
  message = AnsiStr("No Word document is open");
  return E_UNEXPECTED;
}

}  // namespace

void SetWordAutomation(IWordAutomation* automation) { g_word.store(automation != nullptr ? automation : &g_noMailMerge); }
IWordAutomation& GetWordAutomation() { return *g_word.load(); }

HRESULT WordMailing::Prepare(const WordDoc& document, const AnsiStr& datasource, uint32_t flags, AnsiStr& message) {
  if (!document.IsValid() || static_cast<IDispatch*>(document) == nullptr) return NotOpen(message);
  return GetWordAutomation().PrepareMailMerge(document, datasource, flags, message);
}

HRESULT WordMailing::Execute(const WordDoc& document, uint32_t first, uint32_t count, AnsiStr& message) {
  if (!document.IsValid() || static_cast<IDispatch*>(document) == nullptr) return NotOpen(message);
  return GetWordAutomation().ExecuteMailMerge(document, first, count, message);
}

HRESULT WordMailing::GetRecordCount(const WordDoc& document, uint32_t& count, AnsiStr& message) {
  count = 0;
  if (!document.IsValid() || static_cast<IDispatch*>(document) == nullptr) return NotOpen(message);
  return GetWordAutomation().GetMailMergeRecordCount(document, count, message);
}

}  // namespace QivTP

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
