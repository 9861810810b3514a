// Outlook's converter session: by COM first, then through the library's class factory.
#include "clients/online/wincx/import/convertersession.h"

#include "clients/common/logs/cxtrace.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/base/clicktorun.h"
#include "plat/module.h"

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

using GetClassObjectEntry = HRESULT(STDMETHODCALLTYPE*)(REFCLSID, REFIID, void**);

}  // namespace

// The outcome goes into result, as a constructor returns nothing. The library is loaded only when
// COM gives no session, and result then holds the second attempt's outcome instead of COM's.
ConverterSession::ConverterSession(HRESULT& result, const AnsiStr& dll) {
  // 1
  result = CoCreateInstance(CLSID_IConverterSession, nullptr, CLSCTX_ALL, IID_IConverterSession,
                            reinterpret_cast<void**>(&session_));
  // 2
  if (FAILED(result) || session_ == nullptr) {
    session_ = nullptr;
    AnsiStr file = dll;
    // Without a path from the caller, the library registered for the class in the Click-to-Run
    // registry is used.
    if (file.GetLen() == 0)
      file = RegGetClickToRunDLL(QivGuiBase::Registry(AnsiStr(kOfficeKey)), CLSID_IConverterSession, true).GetName();
    const QivGuiBase::WideStr wide(file);
    // With this flag, the library's own dependencies are looked up from its folder instead of the
    // program's.
    module_ = file.GetLen() != 0 ? LoadLibraryExW(wide.GetStr(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH) : nullptr;
    auto entry = module_ != nullptr ? reinterpret_cast<GetClassObjectEntry>(reinterpret_cast<void*>(
                                          GetProcAddress(module_, "DllGetClassObject")))
                                    : nullptr;
    IClassFactory* factory = nullptr;
    // Covers both a library that did not load and one without the export.
    if (entry == nullptr) {
      result = KroBase::HrFromSystem();
    } else if (SUCCEEDED(result = entry(CLSID_IConverterSession, IID_IClassFactory, reinterpret_cast<void**>(&factory))) &&
               factory != nullptr) {
      result = factory->CreateInstance(nullptr, IID_IConverterSession, reinterpret_cast<void**>(&session_));
      // The factory is needed for this one object only and is released whether or not that was
      // created.
      factory->Release();
      if (SUCCEEDED(result) && session_ != nullptr) Trace(kTraceInfo, "Created converter session without COM");
    }
    if (FAILED(result)) session_ = nullptr;
    // Keeps success and a null session from occurring together, so callers can rely on result
    // alone.
    if (session_ == nullptr && SUCCEEDED(result)) result = E_NOINTERFACE;
  }
  // 3
  if (session_ == nullptr)
    Trace(kTraceError, QivGuiBase::FmtArgs("Unable to create converter session: %s",
                                           KroBase::GetCleanErrorMessage(result, '.').GetStr()));
}

ConverterSession::~ConverterSession() {
  // The session goes before the library, because its Release may run code inside that module.
  if (session_ != nullptr) session_->Release();
  if (module_ != nullptr) FreeLibrary(module_);
}

}  // namespace CX
