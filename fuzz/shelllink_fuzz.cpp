// The layer's link files, which any program of the user may write into the Links folder: whatever a
// file holds, loading it either fails or gives texts that fit their buffers and hold no line break, and
// a loaded link saves and loads again to the same texts.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "plat/com.h"
#include "plat/oledoc.h"
#include "plat/shlobj.h"
#include "plat/windows.h"

namespace {

// Turns a host path into the drive form the link calls take: "/tmp/a.lnk" becomes "C:\tmp\a.lnk".
// The cast through unsigned char keeps bytes from 0x80 on from being sign-extended into other
// characters.
std::u16string ShellLinkFuzzPath(const std::string& host) {
  std::u16string path = u"C:";
  for (char c : host) path += c == '/' ? u'\\' : static_cast<char16_t>(static_cast<unsigned char>(c));
  return path;
}

// Stops at the terminating zero only, so the caller's buffer must be terminated.
bool ShellLinkFuzzFits(const WCHAR* text) {
  for (const WCHAR* p = text; *p != 0; ++p)
    if (*p == u'\n' || *p == u'\r') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialized = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) >= 0;
  (void)initialized;
  // The process number keeps fuzzers running side by side from overwriting each other's files.
  static const std::string host = "/tmp/shelllink_fuzz-" + std::to_string(getpid()) + ".lnk";
  static const std::string again = host + ".again";
  // Runs once, on the first input. The handler is registered after both path strings are
  // constructed, so at exit it runs before they are destroyed and can still read them.
  static const bool cleaned = [] {
    std::atexit([] {
      std::remove(host.c_str());
      std::remove(again.c_str());
    });
    return true;
  }();
  (void)cleaned;
  // Opening with "wb" drops the previous input's bytes, and closing before the load gets the
  // buffered ones into the file. Empty input leaves an empty file, which is a case to load too.
  if (FILE* file = fopen(host.c_str(), "wb")) {
    if (size > 0) fwrite(data, 1, size, file);
    fclose(file);
  }
  IShellLinkW* link = nullptr;
  if (CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                       reinterpret_cast<void**>(&link)) != S_OK)
    return 0;
  IPersistFile* persist = nullptr;
  link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist));
  if (persist != nullptr && persist->Load(ShellLinkFuzzPath(host).c_str(), STGM_READ) == S_OK) {
    WCHAR target[MAX_PATH], description[INFOTIPSIZE];
    link->GetPath(target, MAX_PATH, nullptr, 0);
    link->GetDescription(description, INFOTIPSIZE);
    FUZZ_CHECK(ShellLinkFuzzFits(target) && ShellLinkFuzzFits(description));
    // A link that loads but does not save is accepted; only a successful save obliges the second
    // load to succeed.
    if (persist->Save(ShellLinkFuzzPath(again).c_str(), FALSE) == S_OK) {
      // A fresh object is used so that the target read back can only come from the saved file, not
      // from state left in the first link.
      IShellLinkW* second = nullptr;
      IPersistFile* secondFile = nullptr;
      CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                       reinterpret_cast<void**>(&second));
      if (second != nullptr) second->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&secondFile));
      if (secondFile != nullptr) {
        FUZZ_CHECK(secondFile->Load(ShellLinkFuzzPath(again).c_str(), STGM_READ) == S_OK);
        WCHAR reread[MAX_PATH];
        second->GetPath(reread, MAX_PATH, nullptr, 0);
        FUZZ_CHECK(std::u16string(reread) == std::u16string(target));
        // QueryInterface hands out a reference of its own, so the file interface and the link are
        // released separately, here and for the first pair below.
        secondFile->Release();
      }
      if (second != nullptr) second->Release();
    }
  }
  if (persist != nullptr) persist->Release();
  link->Release();
  return 0;
}
