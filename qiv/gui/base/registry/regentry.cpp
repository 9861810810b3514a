// Registration entry points: self-registering libraries, type libraries, help files, registry
// scripts and files whose type names a registration library.
#include "qiv/gui/base/registry/regentry.h"

#include "plat/error.h"
#include "plat/module.h"
#include "plat/path.h"
#include "plat/typelib.h"
#include "qiv/gui/base/files/direntry.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/registry/comreg.h"
#include "qiv/gui/base/registry/comreg_internal.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/base/values/quote.h"

namespace QivGuiBase {

namespace {

using InstallProc = HRESULT (*)(BOOL install, LPCWSTR commandLine);
using ServerProc = HRESULT (*)();

// Turns a file into the registration step that fits it and reports that step's outcome as an
// answer and an HRESULT. FileRegister and FileUnRegister pick the step by extension and hand
// libraries to CallEntry, type libraries to the TypeLib functions, and help files and scripts to
// the registry. An extension they do not know is looked up in the registry for a library that can
// do the work. Failures reported through the thread's last error go through ToHresult, so that
// error has to be read before another call can replace it.
const char* const kWindowsKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows";

// Zero and codes that are negative as a signed 32-bit number, which are HRESULTs already, pass
// unchanged. A positive code is wrapped: 126 becomes 0x8007007E.
long ToHresult(DWORD code) {
  const LONG value = static_cast<LONG>(code);
  if (value <= 0) return value;
  return static_cast<long>(0x80070000u | (code & 0xFFFFu));
}

// A missing drive or file raises no system dialog while the calling thread is in here.
class QuietErrors {
 public:
  // The mode belongs to the thread, so other threads keep theirs. The previous mode is saved and
  // put back by the destructor, and copying is ruled out so that it is restored only once.
  QuietErrors() { SetThreadErrorMode(SEM_FAILCRITICALERRORS, &old_); }
  ~QuietErrors() { SetThreadErrorMode(old_, nullptr); }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  DWORD old_ = 0;
};

// Loads the library, finds the entry point, calls it and unloads again. A null commandLine selects
// the plain register or unregister entry, while any other, even an empty one, selects DllInstall
// with the install flag.
bool CallEntry(long& result, const AnsiStr& library, bool install, const AnsiStr* commandLine) {
  // Declared first so that it is destroyed last: it covers the loading, the entry point's own work
  // and the unloading.
  const QuietErrors quiet;
  const ComWideText path(library);
  if (!path.ok() || path.get() == nullptr || library.IsInvalid()) {
    // A path that could not be converted reports the conversion error, and an empty one reports a
    // missing module without trying to load anything.
    result = ToHresult(path.ok() ? ERROR_MOD_NOT_FOUND : ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  const HMODULE module = LoadLibraryW(path.get());
  // Handles up to 32 count as failure, null among them, after the old LoadLibrary convention.
  if (reinterpret_cast<uintptr_t>(module) <= 32) {
    result = ToHresult(GetLastError());
    return false;
  }
  const char* entry = commandLine != nullptr ? "DllInstall" : install ? "DllRegisterServer" : "DllUnregisterServer";
  const FARPROC proc = GetProcAddress(module, entry);
  bool answer = false;
  if (proc == nullptr) {
    // S_FALSE is not a failure code, but answer stays false. A caller can thus tell a library
    // without the entry point from one whose registration failed.
    result = S_FALSE;
  } else if (commandLine != nullptr) {
    const ComWideText line(*commandLine);
    if (!line.ok()) {
      result = ToHresult(ERROR_NO_UNICODE_TRANSLATION);
    } else {
      // The command line is never passed as null: an empty one goes as an empty string.
      result = reinterpret_cast<InstallProc>(reinterpret_cast<void*>(proc))(install ? TRUE : FALSE,
                                                                              line.get() != nullptr ? line.get() : u"");
      // Any result that is not negative counts as success, so an entry point that itself returns
      // S_FALSE gives true here.
      answer = result >= 0;
    }
  } else {
    result = reinterpret_cast<ServerProc>(reinterpret_cast<void*>(proc))();
    answer = result >= 0;
  }
  // Only after the call, since proc points into the module. The result is a plain number and
  // outlives it.
  FreeLibrary(module);
  return answer;
}

bool IsOneOf(const AnsiStr& extension, const char* a, const char* b) {
  return AnsiStr::IsEqual(extension.GetStr(), a, true) || (b != nullptr && AnsiStr::IsEqual(extension.GetStr(), b, true));
}

// The library named by "AutoRegister" of the file's type; empty when there is none.
AnsiStr AutoRegisterLibrary(const AnsiStr& extension) {
  if (extension.IsInvalid()) return AnsiStr();
  const AnsiStr key = Concat("HKEY_CLASSES_ROOT\\.", extension, '\0');
  const AnsiStr progId = RegReadStr(key, nullptr, AnsiStr());
  if (progId.IsInvalid()) return AnsiStr();
  return RegReadStrDefault(Concat("HKEY_CLASSES_ROOT", progId, '\\'), nullptr, "AutoRegister", AnsiStr());
}

// Names the key below kWindowsKey that lists help files of this kind. Registering and
// unregistering both ask here, so they work on the same key.
const char* HelpKey(const AnsiStr& extension) {
  if (IsOneOf(extension, "hlp", "cnt")) return "Help";
  if (IsOneOf(extension, "chm", nullptr)) return "HTML Help";
  return nullptr;
}

}  // namespace

bool DLLRegister(long& result, const AnsiStr& library, const AnsiStr& commandLine) {
  return CallEntry(result, library, true, &commandLine);
}
bool DLLRegister(long& result, const AnsiStr& library) { return CallEntry(result, library, true, nullptr); }
bool DLLUnRegister(long& result, const AnsiStr& library, const AnsiStr& commandLine) {
  return CallEntry(result, library, false, &commandLine);
}
bool DLLUnRegister(long& result, const AnsiStr& library) { return CallEntry(result, library, false, nullptr); }

bool FileRegister(long& result, const File& file) {
  // Set before any step runs, so a type without a registration library answers false with 0.
  result = 0;
  const AnsiStr path = file.GetName();
  const AnsiStr extension = GetPathExtension(path);
  if (IsOneOf(extension, "dll", "ocx")) return DLLRegister(result, path);
  if (IsOneOf(extension, "tlb", nullptr)) return TypeLibInstall(result, path);
  if (const char* help = HelpKey(extension)) {
    // The value is named after the file without its directory and holds the directory's name, so
    // two help files of the same name in different directories share one entry.
    if (RegWriteStr(kWindowsKey, help, GetPathTail(path), file.GetDirectory().GetName())) return true;
    result = ToHresult(GetLastError());
    return false;
  }
  if (IsOneOf(extension, "reg", "vbr")) {
    if (Registry::Import(file, nullptr, nullptr)) return true;
    result = ToHresult(GetLastError());
    return false;
  }
  const AnsiStr library = AutoRegisterLibrary(extension);
  if (library.IsInvalid()) return false;
  // The named library is not the file itself: it receives the file's path as its DllInstall
  // command line, quoted so that a path with spaces stays one argument.
  return DLLRegister(result, library, SimpleQuote(path, '"', '"'));
}

// Tests the extensions in the same order as FileRegister, so a file is undone by the counterpart
// of the step that registered it. Keep the two in step when adding a type.
bool FileUnRegister(long& result, const File& file) {
  result = 0;
  const AnsiStr path = file.GetName();
  const AnsiStr extension = GetPathExtension(path);
  if (IsOneOf(extension, "dll", "ocx")) return DLLUnRegister(result, path);
  if (IsOneOf(extension, "tlb", nullptr)) return TypeLibUnInstall(result, path);
  if (const char* help = HelpKey(extension)) {
    if (Registry(kWindowsKey).Delete(help, GetPathTail(path))) return true;
    result = ToHresult(GetLastError());
    return false;
  }
  // A script is not undone: what its import wrote stays in the registry, and the answer is still
  // true with result 0.
  if (IsOneOf(extension, "reg", "vbr")) return true;
  const AnsiStr library = AutoRegisterLibrary(extension);
  if (library.IsInvalid()) return false;
  return DLLUnRegister(result, library, SimpleQuote(path, '"', '"'));
}

bool TypeLibInstall(long& result, const AnsiStr& file) {
  if (file.IsInvalid()) {
    result = E_INVALIDARG;
    return false;
  }
  const ComWideText path(file);
  if (!path.ok() || path.get() == nullptr) {
    result = ToHresult(ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  ITypeLib* library = nullptr;
  result = LoadTypeLib(path.get(), &library);
  if (result < 0 || library == nullptr) {
    // A success code without a library is turned into a failure, so that false does not come with
    // a success code.
    if (result >= 0) result = E_POINTER;
    return false;
  }
  result = RegisterTypeLib(library, path.get(), nullptr);
  // Released whether or not the registration succeeded, as the reference from LoadTypeLib is owned
  // here.
  library->Release();
  return result >= 0;
}
bool TypeLibRegister(long& result, const AnsiStr& file) { return TypeLibInstall(result, file); }

// The library is reached by name, as through the system's automation library, so that a system
// without it answers with the loader's error.
bool TypeLibUnInstall(long& result, const AnsiStr& file) {
  const QuietErrors quiet;
  const HMODULE automation = LoadLibraryA("oleaut32.dll");
  if (reinterpret_cast<uintptr_t>(automation) <= 32) {
    result = ToHresult(GetLastError());
    return false;
  }
  const auto load = reinterpret_cast<LoadTypeLibExProc>(reinterpret_cast<void*>(GetProcAddress(automation, "LoadTypeLibEx")));
  const auto unregister =
      reinterpret_cast<UnRegisterTypeLibProc>(reinterpret_cast<void*>(GetProcAddress(automation, "UnRegisterTypeLib")));
  bool answer = false;
  // Both entry points are needed before anything is loaded, since the identity read with the first
  // is what the second removes.
  if (load == nullptr || unregister == nullptr) {
    result = ToHresult(GetLastError());
  } else if (file.IsInvalid()) {
    result = E_INVALIDARG;
  } else {
    const ComWideText path(file);
    TLIBATTR facts{};
    if (!path.ok() || path.get() == nullptr) {
      result = ToHresult(ERROR_NO_UNICODE_TRANSLATION);
    } else {
      ITypeLib* library = nullptr;
      // REGKIND_NONE loads without registering, so the removal does not first write the entries it
      // is about to delete.
      result = load(path.get(), REGKIND_NONE, &library);
      if (result >= 0 && library == nullptr) result = E_POINTER;
      if (result >= 0) {
        TLIBATTR* attr = nullptr;
        result = library->GetLibAttr(&attr);
        if (result >= 0 && attr == nullptr) result = E_POINTER;
        // Copied because the attributes belong to the library and are handed back before the
        // unregister call needs them.
        if (result >= 0) facts = *attr;
        if (attr != nullptr) library->ReleaseTLibAttr(attr);
      }
      if (library != nullptr) library->Release();
    }
    if (result >= 0) {
      result = unregister(facts.guid, facts.wMajorVerNum, facts.wMinorVerNum, facts.lcid, facts.syskind);
      answer = result >= 0;
    }
  }
  // Last, because both function pointers and the type library object depend on this module being
  // loaded.
  FreeLibrary(automation);
  return answer;
}
bool TypeLibUnRegister(long& result, const AnsiStr& file) { return TypeLibUnInstall(result, file); }

// The forms without result run the same step and drop its HRESULT, so a missing entry point and a
// failed call look alike to their callers.
bool DLLRegister(const AnsiStr& library, const AnsiStr& commandLine) {
  long result = 0;
  return DLLRegister(result, library, commandLine);
}
bool DLLRegister(const AnsiStr& library) {
  long result = 0;
  return DLLRegister(result, library);
}
bool DLLUnRegister(const AnsiStr& library, const AnsiStr& commandLine) {
  long result = 0;
  return DLLUnRegister(result, library, commandLine);
}
bool DLLUnRegister(const AnsiStr& library) {
  long result = 0;
  return DLLUnRegister(result, library);
}
bool FileRegister(const File& file) {
  long result = 0;
  return FileRegister(result, file);
}
bool FileUnRegister(const File& file) {
  long result = 0;
  return FileUnRegister(result, file);
}
bool TypeLibRegister(const AnsiStr& file) {
  long result = 0;
  return TypeLibRegister(result, file);
}
bool TypeLibUnRegister(const AnsiStr& file) {
  long result = 0;
  return TypeLibUnRegister(result, file);
}

}  // namespace QivGuiBase
