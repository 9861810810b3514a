// qivword: the stand-in Word as a program a user's association starts on a document, for the road of
// the Office add-in.
//
//   qivword --install LIBRARY WORD
//   qivword --addin CLASS --commands FIFO --answers FILE DOCUMENT
//
// --install registers LIBRARY as its installer would (DllInstall with WORD; "-" for no word), writes
// "installed HRESULT" (eight hexadecimal digits) and ends. Otherwise it starts the stand-in hosts,
// shows Word's application, loads the add-in CLASS (a ProgID or braced CLSID) by its registration as
// Word loads its add-ins at start-up (Connect, StartupComplete), opens DOCUMENT (a host path or the
// layer's "C:\..." form) through Word's Documents.Open, tells the add-in that the active document
// changed, and holds the file open for reading, as Word holds the documents it has open. Then it takes
// one command a line from the named pipe FIFO and appends one answer a line to FILE:
//   "type N TEXT"  the user types TEXT into the n-th content control and leaves it: "typed N STORED"
//                  with what Word stored into the node the control is bound to, or "failed type ...";
//   "save"         Word's Save of the document (which first tells the add-in): "saved BYTES add-in calls N
//                  MEMBERS", N the calls the add-in made of Word's objects meanwhile and MEMBERS the
//                  distinct ones, as OBJECT.DISPID (hexadecimal) joined by commas, or "none";
//   "quit"         the document closed, the add-in told of the shutdown and let go: "closed".
// The first answer is "opened DOCUMENT" or "failed open WHY". Exit status 0 after "quit", 1 when the
// start failed, 2 for a wrong command line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "plat/addin.h"
#include "plat/com.h"
#include "plat/file.h"
#include "plat/hostpath.h"
#include "plat/module.h"
#include "plat/office.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/registry/regentry.h"

namespace {

using QivGuiBase::AnsiStr;
using QivPlat::Office::Host;

int QwUsage() {
  fprintf(stderr,
          "usage: qivword --install LIBRARY WORD\n"
          "       qivword --addin CLASS --commands FIFO --answers FILE DOCUMENT\n");
  return 2;
}

std::u16string QwWide(const std::string& text) {
  const QivGuiBase::WideStr wide{AnsiStr(text.c_str())};
  return std::u16string(wide.GetStr(), wide.GetLen());
}

std::string QwNarrow(const std::u16string& text) {
  return std::string(AnsiStr(QivGuiBase::WideStr(text.c_str(), static_cast<unsigned>(text.size()))).GetStr());
}

// One line appended to the answers, whole, so that a reader never sees half of it.
void QwAnswer(const std::string& file, const std::string& line) {
  const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) fprintf(stderr, "qivword: short answer\n");
  close(fd);
}

// A call on the hosts' thread: arguments in parameter order; the HRESULT, with Office's description.
HRESULT QwCall(IDispatch* target, DISPID id, WORD flags, std::vector<VARIANT> arguments, VARIANT* result,
               std::string* why = nullptr) {
  std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
  DISPID named = DISPID_PROPERTYPUT;
  const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), put ? &named : nullptr,
                    static_cast<UINT>(reversed.size()), put ? 1u : 0u};
  EXCEPINFO info{};
  const HRESULT hr = target->Invoke(id, IID_NULL, 0x400, flags, &params, result, &info, nullptr);
  if (hr == DISP_E_EXCEPTION && why != nullptr && info.bstrDescription != nullptr)
    *why = QwNarrow(std::u16string(info.bstrDescription, SysStringLen(info.bstrDescription)));
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrHelpFile);
  return hr;
}

std::string QwHostPath(const std::string& path) {
  std::string host(4096, '\0');
  const DWORD n = GetHostPathA(path.c_str(), host.data(), static_cast<DWORD>(host.size()));
  if (n == 0 || n >= host.size()) return path;
  host.resize(n);
  return host;
}

std::string QwHex(HRESULT hr) {
  char text[16];
  snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hr));
  return text;
}

class QwWord {
 public:
  QwWord(std::string document, std::string answers) : document_(std::move(document)), answers_(std::move(answers)) {}
  ~QwWord() {
    if (held_ != INVALID_HANDLE_VALUE) CloseHandle(held_);
  }

  bool Start(const std::string& addIn) {
    std::string error;
    hosts_ = QivPlat::Office::Hosts::Start(error);
    if (hosts_ == nullptr) return Failed("open", "the hosts did not start: " + error);
    // A Word a user sees: the add-in then takes its events.
    hosts_->Run([&] {
      IDispatch* application = hosts_->Application(Host::Word);
      VARIANT shown;
      shown.vt = VT_BOOL;
      shown.boolVal = VARIANT_TRUE;
      QwCall(application, 23, DISPATCH_PROPERTYPUT, {shown}, nullptr);
      application->Release();
    });
    harness_ = QivPlat::Office::AddInHarness::Load(*hosts_, Host::Word, QwWide(addIn), error);
    if (harness_ == nullptr) return Failed("open", "the add-in did not load: " + error);
    HRESULT hr = harness_->Connect(ext_cm_Startup);
    if (SUCCEEDED(hr)) hr = harness_->StartupComplete();
    if (FAILED(hr)) return Failed("open", "the add-in's start answered " + QwHex(hr));
    std::string why;
    hosts_->Run([&] {
      IDispatch* application = hosts_->Application(Host::Word);
      VARIANT documents;
      VariantInit(&documents);
      hr = QwCall(application, 0x6, DISPATCH_PROPERTYGET, {}, &documents, &why);
      if (SUCCEEDED(hr) && documents.vt == VT_DISPATCH) {
        VARIANT name;
        name.vt = VT_BSTR;
        const std::u16string wide = QwWide(document_);
        name.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
        VARIANT opened;
        VariantInit(&opened);
        hr = QwCall(documents.pdispVal, 0x13, DISPATCH_METHOD, {name}, &opened, &why);
        SysFreeString(name.bstrVal);
        if (SUCCEEDED(hr) && opened.vt == VT_DISPATCH) {
          document_object_ = opened.pdispVal;
          opened.vt = VT_EMPTY;
        }
        VariantClear(&opened);
      }
      VariantClear(&documents);
      application->Release();
    });
    if (document_object_ == nullptr) return Failed("open", "Documents.Open answered " + QwHex(hr) + " " + why);
    // Word tells its application's sinks that the active document changed (DocumentChange, 3).
    hosts_->FireEvent(Host::Word, QivPlat::Office::EventSource::Application, 3, {});
    Hold();
    QwAnswer(answers_, "opened " + document_);
    return true;
  }

  void Type(unsigned n, const std::string& text) {
    std::u16string stored;
    bool cancelled = false;
    if (!hosts_->TypeIntoControl(n, QwWide(text), &stored)) {
      QwAnswer(answers_, "failed type " + std::to_string(n) + " no such bound control");
      return;
    }
    if (!hosts_->LeaveControl(n, cancelled) || cancelled) {
      QwAnswer(answers_, "failed type " + std::to_string(n) + " the add-in kept the cursor in the control");
      return;
    }
    QwAnswer(answers_, "typed " + std::to_string(n) + " " + QwNarrow(stored));
  }

  void Save() {
    std::string why;
    HRESULT hr = E_FAIL;
    hosts_->ClearCalls();
    hosts_->Run([&] { hr = QwCall(document_object_, 0x6C, DISPATCH_METHOD, {}, nullptr, &why); });
    // What the add-in asked of Word's objects while Word told it of the save: every recorded call but
    // the Save itself.
    std::set<std::string> asked;
    size_t calls = 0;
    for (const QivPlat::Office::AutomationCall& call : hosts_->Calls()) {
      if (call.object == "Word.Document" && call.dispid == 0x6C) continue;
      ++calls;
      char member[24];
      snprintf(member, sizeof member, ".%X", static_cast<unsigned>(call.dispid));
      asked.insert(call.object + member);
    }
    std::string members;
    for (const std::string& m : asked) members += (members.empty() ? "" : ",") + m;
    if (FAILED(hr)) {
      QwAnswer(answers_, "failed save " + QwHex(hr) + " " + why);
      return;
    }
    // The save wrote a new file in the old one's place: Word holds the new one.
    Hold();
    struct stat seen {};
    stat(QwHostPath(document_).c_str(), &seen);
    QwAnswer(answers_, "saved " + std::to_string(static_cast<long long>(seen.st_size)) + " add-in calls " +
                           std::to_string(calls) + " " + (members.empty() ? "none" : members));
  }

  void Quit() {
    hosts_->Run([&] {
      VARIANT keep;
      keep.vt = VT_BOOL;
      keep.boolVal = VARIANT_FALSE;
      QwCall(document_object_, 0x451, DISPATCH_METHOD, {keep}, nullptr);
      document_object_->Release();
      document_object_ = nullptr;
    });
    if (held_ != INVALID_HANDLE_VALUE) CloseHandle(held_);
    held_ = INVALID_HANDLE_VALUE;
    harness_->BeginShutdown();
    harness_->Disconnect(ext_dm_HostShutdown);
    harness_.reset();
    hosts_.reset();
    QwAnswer(answers_, "closed");
  }

 private:
  bool Failed(const char* step, const std::string& why) {
    QwAnswer(answers_, std::string("failed ") + step + " " + why);
    return false;
  }
  void Hold() {
    if (held_ != INVALID_HANDLE_VALUE) CloseHandle(held_);
    held_ = CreateFileW(QwWide(document_).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
  }

  std::string document_;
  std::string answers_;
  std::unique_ptr<QivPlat::Office::Hosts> hosts_;
  std::unique_ptr<QivPlat::Office::AddInHarness> harness_;
  IDispatch* document_object_ = nullptr;
  HANDLE held_ = INVALID_HANDLE_VALUE;
};

}  // namespace

int main(int argc, char** argv) {
  const char* library = nullptr;
  const char* word = nullptr;
  const char* addIn = nullptr;
  const char* commands = nullptr;
  const char* answers = nullptr;
  const char* document = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--install") == 0 && i + 2 < argc) {
      library = argv[++i];
      word = argv[++i];
    } else if (strcmp(argv[i], "--addin") == 0 && i + 1 < argc) {
      addIn = argv[++i];
    } else if (strcmp(argv[i], "--commands") == 0 && i + 1 < argc) {
      commands = argv[++i];
    } else if (strcmp(argv[i], "--answers") == 0 && i + 1 < argc) {
      answers = argv[++i];
    } else if (document == nullptr && argv[i][0] != '-') {
      document = argv[i];
    } else {
      return QwUsage();
    }
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  if (library != nullptr) {
    if (addIn != nullptr || document != nullptr) return QwUsage();
    // Held to the end, as an installer holds what it loaded: the registration's own load and unload
    // then leave the library and what it made in place.
    HMODULE held = LoadLibraryW(QwWide(library).c_str());
    long result = 0;
    QivGuiBase::DLLRegister(result, AnsiStr(library), AnsiStr(strcmp(word, "-") == 0 ? "" : word));
    printf("installed %08X\n", static_cast<unsigned>(result));
    fflush(stdout);
    CoUninitialize();
    (void)held;
    return 0;
  }
  if (addIn == nullptr || commands == nullptr || answers == nullptr || document == nullptr) return QwUsage();
  int status = 1;
  {
    QwWord host(document, answers);
    if (host.Start(addIn)) {
      // Read and write: the pipe stays open between the road's writers, so its end never comes early.
      FILE* in = fopen(commands, "r+");
      char line[4096];
      bool quit = false;
      while (in != nullptr && !quit && fgets(line, sizeof line, in) != nullptr) {
        std::string command(line);
        while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
        if (command.rfind("type ", 0) == 0) {
          char* end = nullptr;
          const unsigned long n = strtoul(command.c_str() + 5, &end, 10);
          if (end == nullptr || *end != ' ' || n == 0) {
            QwAnswer(answers, "failed type wants a control number and a text");
            continue;
          }
          host.Type(static_cast<unsigned>(n), end + 1);
        } else if (command == "save") {
          host.Save();
        } else if (command == "quit") {
          host.Quit();
          quit = true;
          status = 0;
        } else {
          QwAnswer(answers, "failed unknown command " + command);
        }
      }
      if (in != nullptr) fclose(in);
      if (!quit) host.Quit();
    }
  }
  CoUninitialize();
  return status;
}
