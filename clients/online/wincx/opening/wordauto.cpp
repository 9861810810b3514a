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

class NoWord final : public IWordAutomation {
 public:
  HRESULT StartWord(AnsiStr& message) override {
    CX::Trace(CX::kTraceInfo, AnsiStr("[CX][WAIT] WordRun::Begin []"));
    message = AnsiStr("Microsoft Word is not available");
    return REGDB_E_CLASSNOTREG;
  }
  void LeaveWord() override {}
  void EndWord() override {}
  HRESULT OpenDocument(const AnsiStr&, uint32_t, uint32_t&, AnsiStr& message) override { return NotRunning(message); }
  HRESULT PrepareMailMerge(uint32_t, const AnsiStr&, uint32_t, AnsiStr& message) override { return NotRunning(message); }
  HRESULT SaveDocument(uint32_t, const AnsiStr&, AnsiStr& message) override { return NotRunning(message); }
  void LeaveDocument(uint32_t) override {}
  void CloseDocument(uint32_t) override {}

 private:
  static HRESULT NotRunning(AnsiStr& message) {
    message = AnsiStr("Microsoft Word is not running");
    return E_UNEXPECTED;
  }
};

NoWord g_noWord;

HRESULT NotAble(AnsiStr& message) {
  message = AnsiStr("Microsoft Word cannot do this here");
  return E_NOTIMPL;
}
std::atomic<IWordAutomation*> g_word{&g_noWord};

}  // namespace

HRESULT IWordAutomation::OpenComparison(const AnsiStr&, const AnsiStr&, const AnsiStr&, const AnsiStr&, uint32_t&,
                                        AnsiStr& message) {
  return NotAble(message);
}
HRESULT IWordAutomation::ExecuteMailMerge(uint32_t, uint32_t, uint32_t, AnsiStr& message) { return NotAble(message); }
HRESULT IWordAutomation::GetMailMergeRecordCount(uint32_t, uint32_t& count, AnsiStr& message) {
  count = 0;
  return NotAble(message);
}
HRESULT IWordAutomation::GetActiveDocument(uint32_t&, AnsiStr& message) { return NotAble(message); }
uint32_t IWordAutomation::GetDocumentCount() { return 0; }
AnsiStr IWordAutomation::GetApplicationName() { return AnsiStr("Microsoft Word"); }

void SetWordAutomation(IWordAutomation* automation) { g_word.store(automation != nullptr ? automation : &g_noWord); }
IWordAutomation& GetWordAutomation() { return *g_word.load(); }

HRESULT WordRun::Begin(AnsiStr& message) {
  if (started_) return S_OK;
  const HRESULT result = GetWordAutomation().StartWord(message);
  started_ = SUCCEEDED(result);
  left_ = false;
  return result;
}

void WordRun::Leave(int mode) {
  if (!started_ || mode != 2) return;
  GetWordAutomation().LeaveWord();
  left_ = true;
}

void WordRun::End() {
  if (!started_) return;
  started_ = false;
  if (!left_) GetWordAutomation().EndWord();
}

HRESULT WordDoc::Open(const WordRun& run, const AnsiStr& file, uint32_t flags, AnsiStr& message) {
  if (!run.IsStarted()) {
    message = AnsiStr("Microsoft Word is not running");
    return E_UNEXPECTED;
  }
  Close();
  uint32_t number = 0;
  const HRESULT result = GetWordAutomation().OpenDocument(file, flags, number, message);
  if (SUCCEEDED(result)) {
    open_ = true;
    left_ = false;
    number_ = number;
  }
  return result;
}

HRESULT WordDoc::Open(const WordRun& run, const AnsiStr& original, const AnsiStr& revised, const AnsiStr& originalAuthor,
                      const AnsiStr& revisedAuthor, AnsiStr& message) {
  if (!run.IsStarted()) {
    message = AnsiStr("Microsoft Word is not running");
    return E_UNEXPECTED;
  }
  Close();
  uint32_t number = 0;
  const HRESULT result =
      GetWordAutomation().OpenComparison(original, revised, originalAuthor, revisedAuthor, number, message);
  if (SUCCEEDED(result)) {
    open_ = true;
    left_ = false;
    number_ = number;
  }
  return result;
}

HRESULT WordDoc::FromActive(const WordRun& run, AnsiStr& message) {
  if (!run.IsStarted()) {
    message = AnsiStr("Microsoft Word is not running");
    return E_UNEXPECTED;
  }
  Close();
  uint32_t number = 0;
  const HRESULT result = GetWordAutomation().GetActiveDocument(number, message);
  if (SUCCEEDED(result)) {
    open_ = true;
    left_ = false;
    number_ = number;
  }
  return result;
}

void WordDoc::Leave(int mode) {
  if (!open_ || mode != 2) return;
  GetWordAutomation().LeaveDocument(number_);
  left_ = true;
}

WordDoc::SaveResult WordDoc::Save(const AnsiStr& path) {
  SaveResult saved;
  if (!open_) {
    saved.result = E_UNEXPECTED;
    saved.message = AnsiStr("No Word document is open");
    return saved;
  }
  saved.result = GetWordAutomation().SaveDocument(number_, path, saved.message);
  return saved;
}

void WordDoc::Close() {
  if (!open_) return;
  open_ = false;
  if (!left_) GetWordAutomation().CloseDocument(number_);
}

HRESULT WordMailing::Prepare(const WordDoc& document, const AnsiStr& datasource, uint32_t flags, AnsiStr& message) {
  if (!document.IsOpen()) {
    message = AnsiStr("No Word document is open");
    return E_UNEXPECTED;
  }
  return GetWordAutomation().PrepareMailMerge(document.GetNumber(), datasource, flags, message);
}

HRESULT WordMailing::Execute(const WordDoc& document, uint32_t first, uint32_t count, AnsiStr& message) {
  if (!document.IsOpen()) {
    message = AnsiStr("No Word document is open");
    return E_UNEXPECTED;
  }
  return GetWordAutomation().ExecuteMailMerge(document.GetNumber(), first, count, message);
}

HRESULT WordMailing::GetRecordCount(const WordDoc& document, uint32_t& count, AnsiStr& message) {
  count = 0;
  if (!document.IsOpen()) {
    message = AnsiStr("No Word document is open");
    return E_UNEXPECTED;
  }
  return GetWordAutomation().GetMailMergeRecordCount(document.GetNumber(), count, message);
}

uint32_t WordApp::GetDocCount(const WordRun& run) {
  return run.IsStarted() ? GetWordAutomation().GetDocumentCount() : 0;
}

AnsiStr WordApp::GetName() { return GetWordAutomation().GetApplicationName(); }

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
