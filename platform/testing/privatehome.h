// Test helper: a private QIVPLAT_HOME, QIVPLAT_RUNTIME and QIVPLAT_COMMON for each test process, so that
// test programs running in parallel never share a registry hive, a named object or a machine-wide folder. Made on first call (call it
// from a static initialiser, before the platform layer reads the places) and removed at exit.
// Processes started by the tests inherit the places and keep them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace plattest {

struct Places {
  std::string home, runtime, common;
};

inline constexpr const char* kPlacesMarker = "QIVPLAT_TEST_PLACES";

inline const Places& PrivatePlaces() {
  static const Places* places = [] {
    auto* p = new Places;
    if (const char* inherited = std::getenv(kPlacesMarker)) {
      p->home = std::string(inherited) + "/home";
      p->runtime = std::string(inherited) + "/run";
      p->common = std::string(inherited) + "/common";
      return p;
    }
    char pattern[] = "/tmp/qivplat_test_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    static const std::string top = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(top, ignored);
    });
    p->home = top + "/home";
    p->runtime = top + "/run";
    p->common = top + "/common";
    setenv(kPlacesMarker, top.c_str(), 1);
    setenv("QIVPLAT_HOME", p->home.c_str(), 1);
    setenv("QIVPLAT_RUNTIME", p->runtime.c_str(), 1);
    setenv("QIVPLAT_COMMON", p->common.c_str(), 1);
    unsetenv("QIVPLAT_HKLM_READONLY");
    return p;
  }();
  return *places;
}

}  // namespace plattest
#include "platform/testing/earlyplaces.h"
