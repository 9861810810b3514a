// Test helper: the private places of privatehome.h, in the environment before any library of the
// test program initialises itself.
//
// Libraries may use the registry while they load (the base library reads its options there), and
// the platform fixes the registry's place at its first use; a static initialiser of the test program
// runs too late for that. A pre-initialiser runs early enough, but the C library's own start-up,
// which follows it, puts back the environment the process was started with. So a program started
// without places makes them and starts itself again with them in its environment; the second start
// owns them and removes them at exit. Processes started by the tests inherit the places and leave
// them alone.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/privatehome.h"

namespace plattest {

inline constexpr const char* kPlacesOwner = "QIVPLAT_TEST_PLACES_OWNER";

inline bool HasEntry(char** envp, const char* name) {
  const size_t length = std::strlen(name);
  for (char** e = envp; *e != nullptr; ++e)
    if (std::strncmp(*e, name, length) == 0 && (*e)[length] == '=') return true;
  return false;
}

inline void StartAgainWithPlaces(int, char** argv, char** envp) {
  if (HasEntry(envp, kPlacesMarker)) return;
  static char top[] = "/tmp/qivplat_test_XXXXXX";
  if (mkdtemp(top) == nullptr) std::abort();
  // The user's folders too (local application data, documents), and the machine-wide ones: tests
  // that make and remove the client's data folders must neither meet each other's nor touch the
  // real user's or the machine's.
  static std::string added[6];
  added[0] = std::string(kPlacesMarker) + "=" + top;
  added[1] = std::string("QIVPLAT_HOME=") + top + "/home";
  added[2] = std::string("QIVPLAT_RUNTIME=") + top + "/run";
  added[3] = std::string(kPlacesOwner) + "=" + std::to_string(getpid());
  added[4] = std::string("HOME=") + top + "/user";
  added[5] = std::string("QIVPLAT_COMMON=") + top + "/common";
  std::vector<char*> environment;
  for (char** e = envp; *e != nullptr; ++e) {
    const bool replaced = std::strncmp(*e, "QIVPLAT_HOME=", 13) == 0 || std::strncmp(*e, "QIVPLAT_RUNTIME=", 16) == 0 ||
                          std::strncmp(*e, "QIVPLAT_COMMON=", 15) == 0 ||
                          std::strncmp(*e, "QIVPLAT_HKLM_READONLY=", 22) == 0 || std::strncmp(*e, "HOME=", 5) == 0 ||
                          std::strncmp(*e, "XDG_DATA_HOME=", 14) == 0 || std::strncmp(*e, "XDG_CONFIG_HOME=", 16) == 0;
    if (!replaced) environment.push_back(*e);
  }
  for (std::string& entry : added) environment.push_back(entry.data());
  environment.push_back(nullptr);
  execve("/proc/self/exe", argv, environment.data());
  std::abort();
}

// The second start keeps the places until it ends; execve keeps the process id.
inline const bool g_placesOwned = [] {
  PrivatePlaces();
  if (const char* top = std::getenv(kPlacesMarker)) {
    std::error_code ignored;
    std::filesystem::create_directories(std::string(top) + "/user", ignored);
  }
  const char* owner = std::getenv(kPlacesOwner);
  if (owner == nullptr || std::to_string(getpid()) != owner) return false;
  unsetenv(kPlacesOwner);
  std::atexit([] {
    std::error_code ignored;
    if (const char* top = std::getenv(kPlacesMarker)) std::filesystem::remove_all(top, ignored);
  });
  return true;
}();

}  // namespace plattest

// One entry per file that includes this header; all but the first find the places set.
namespace {
__attribute__((section(".preinit_array"), used)) void (*g_startAgainWithPlaces)(int, char**, char**) =
    &plattest::StartAgainWithPlaces;
}  // namespace
