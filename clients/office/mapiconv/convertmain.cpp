// The add-in library as the desktop client's out-of-process mail converter: rundll32 runs
//   rundll32.exe "<add-in>",ConvertMain FUNCTION "STATUS" ["ARGUMENT1" ["ARGUMENT2"]]
// and binds "ConvertMain" to ConvertMainW. One of the desktop client's mail conversions runs here
// with delegation off; its result goes into the status file (line 1 the HRESULT as an unsigned
// decimal number, then the function's outputs, CR LF lines), and the event named after the status
// file is set once the file is closed.
#include "clients/office/mapiconv/convertmain.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/import/converterprocess.h"
#include "clients/online/wincx/import/mailconversion.h"
#include "plat/mapi.h"
#include "plat/module.h"
#include "plat/sync.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/faststream.h"
#include "qiv/gui/base/strings/iterators.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/values/escape.h"

namespace OxAddIn {

using QivGuiBase::AnsiStr;

namespace {

constexpr const char* kMainModule = "oxQuendrixZorel2364";
constexpr WORD kMapiInitializeOrdinal = 21;
constexpr WORD kMapiUninitializeOrdinal = 23;

void MainTrace(unsigned level, const AnsiStr& text) {
  QivGuiTrace::TraceStr(0x1000, level, kMainModule, __FILE__, __LINE__, text.GetStr());
}

// A decimal number of at most 32 bits; 0 for anything else.
uint32_t MainNumber(const AnsiStr& text) {
  const char* digits = text.GetStr() != nullptr ? text.GetStr() : "";
  if (*digits < '0' || *digits > '9') return 0;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(digits, &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0' || value > 0xFFFFFFFFull) return 0;
  return static_cast<uint32_t>(value);
}

AnsiStr MainUnquoted(const AnsiStr& token) {
  return token.HasPrefix('"') || token.HasPrefix('\'') ? QivGuiBase::ExtendedUnQuote(token) : token;
}

// MAPI32's entries by ordinal, as the add-in imports them.
struct MainMapi {
  HMODULE module = LoadLibraryW(u"mapi32.dll");
  LPMAPIINITIALIZE initialize = module != nullptr ? reinterpret_cast<LPMAPIINITIALIZE>(reinterpret_cast<void*>(
                                                        GetProcAddress(module, MAKEINTRESOURCEA(kMapiInitializeOrdinal))))
                                                  : nullptr;
  LPMAPIUNINITIALIZE uninitialize =
      module != nullptr ? reinterpret_cast<LPMAPIUNINITIALIZE>(reinterpret_cast<void*>(
                              GetProcAddress(module, MAKEINTRESOURCEA(kMapiUninitializeOrdinal))))
                        : nullptr;
  ~MainMapi() {
    if (module != nullptr) FreeLibrary(module);
  }
  HRESULT Initialize() {
    if (initialize == nullptr) {
      const HRESULT missing = KroBase::HrFromSystem();
      return FAILED(missing) ? missing : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    }
    MAPIINIT_0 init{0, MAPI_MULTITHREAD_NOTIFICATIONS | MAPI_NO_COINIT};
    return initialize(&init);
  }
};

}  // namespace

HRESULT RunConversionFunction(const AnsiStr& function, const AnsiStr& argument1, const AnsiStr& argument2,
                              std::vector<AnsiStr>& outputs) {
  outputs.clear();
  const QivGuiBase::File message(argument1);
  bool delegate = false;
  IDispatch* outlook = nullptr;
  HRESULT result = E_NOTIMPL;
  if (function.IsEqual(AnsiStr("IntoMime"))) {
    AnsiStr path, error;
    result = CX::ConvertMailIntoMime(message.GetName(), delegate, path, error, QivGuiBase::File(argument2).GetName());
    outputs.push_back(path);
  } else if (function.IsEqual(AnsiStr("IntoICS")) || function.IsEqual(AnsiStr("IntoVCF"))) {
    AnsiStr text;
    result = function.IsEqual(AnsiStr("IntoICS")) ? CX::ConvertMailIntoICS(message.GetName(), outlook, delegate, text)
                                                  : CX::ConvertMailIntoVCF(message.GetName(), outlook, delegate, text);
    outputs.push_back(text);
  } else if (function.IsEqual(AnsiStr("GetInfo"))) {
    CX::MailFacts facts;
    result = CX::GetMailInfo(message.GetName(), delegate, facts);
    outputs.push_back(facts.messageClass);
    outputs.push_back(facts.subject);
    outputs.push_back(SUCCEEDED(result) ? QivGuiBase::DateTime2ISOStr(facts.receivedAt, nullptr, nullptr) : AnsiStr());
    outputs.push_back(facts.firstAttachment);
    outputs.push_back(AnsiStr(QivGuiBase::FmtArgs("%u", static_cast<unsigned>(facts.attachmentCount))));
  } else if (function.IsEqual(AnsiStr("SplitMail"))) {
    AnsiStr text;
    std::vector<AnsiStr> list;
    result = CX::SplitMailFile(message.GetName(), outlook, MainNumber(argument2), delegate, false, text, list);
    outputs.push_back(text);
    for (const AnsiStr& entry : list) outputs.push_back(entry);
  }
  if (outlook != nullptr) outlook->Release();
  return result;
}

}  // namespace OxAddIn

using OxAddIn::AnsiStr;

extern "C" void WINAPI ConvertMainW(HWND, HINSTANCE, LPWSTR commandLine, int) {
  using namespace OxAddIn;
  // 1
  const HRESULT apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // 2
  const AnsiStr line(QivGuiBase::WideStr(commandLine != nullptr ? commandLine : u""));
  MainTrace(1, QivGuiBase::FmtArgs("ConvertMainW: command line [%s]", line.GetStr()));
  // 3
  MainMapi mapi;
  const HRESULT mapiResult = mapi.Initialize();
  // 4
  QivGuiBase::TokenIterator tokens(line, AnsiStr(), false);
  AnsiStr function, statusFile, arguments[2];
  if (tokens.ToNext())
    function = tokens.GetToken();
  else
    MainTrace(4, AnsiStr("ConvertMainW: function not found"));
  if (tokens.ToNext())
    statusFile = MainUnquoted(tokens.GetToken());
  else
    MainTrace(4, AnsiStr("ConvertMainW: statusfile not found"));
  for (AnsiStr& argument : arguments)
    if (tokens.ToNext()) argument = MainUnquoted(tokens.GetToken());
  // 5
  const AnsiStr name = CX::GetConverterProcessConditionName(statusFile);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, QivGuiBase::WideStr(name).GetStr());
  if (event == nullptr) {
    MainTrace(4, QivGuiBase::FmtArgs("ConvertMainW: failed to create condition [%s], %s", name.GetStr(),
                                     KroBase::GetCleanErrorMessage(KroBase::HrFromSystem(), '.').GetStr()));
  } else {
    // 6: without MAPI no function runs, but the caller still learns why at once.
    std::vector<AnsiStr> outputs;
    const HRESULT result =
        FAILED(mapiResult) ? mapiResult : RunConversionFunction(function, arguments[0], arguments[1], outputs);
    // 7
    {
      QivGuiBase::FastWriteStream status{QivGuiBase::File(statusFile)};
      if (status.Open()) {
        status.Write(QivGuiBase::FmtArgs("%u\n", static_cast<unsigned>(static_cast<uint32_t>(result))).GetStr());
        for (const AnsiStr& output : outputs) {
          status.Write(output.GetStr() != nullptr ? output.GetStr() : "");
          status.Write('\n');
        }
        status.Close();
      } else {
        MainTrace(4, QivGuiBase::FmtArgs("ConvertMainW: cannot write statusfile [%s]", statusFile.GetStr()));
      }
    }
    // 8
    if (SetEvent(event))
      MainTrace(1, QivGuiBase::FmtArgs("ConvertMainW: done, condition [%s] has been set", name.GetStr()));
    else
      MainTrace(4, QivGuiBase::FmtArgs("ConvertMainW: failed to set condition [%s], %s", name.GetStr(),
                                       KroBase::GetCleanErrorMessage(KroBase::HrFromSystem(), '.').GetStr()));
  }
  // 9
  if (SUCCEEDED(mapiResult) && mapi.uninitialize != nullptr) mapi.uninitialize();
  if (event != nullptr) CloseHandle(event);
  // 10
  if (SUCCEEDED(apartment)) CoUninitialize();
}
