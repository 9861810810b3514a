// Test helper: the places of the directory tests, made once per process before the platform layer
// reads them: drive D: on the work disk (C: is the host's root), the user's home and the machine-wide
// folder beside it, and private layer places. Removed at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/testing/hostfiles.h"

namespace QivTest {

struct DirectoryPlaces {
  std::string top, disk, home, common;
};

inline const DirectoryPlaces& Places() {
  static const DirectoryPlaces* places = [] {
    auto* p = new DirectoryPlaces;
    char top[] = "/tmp/base_directory_XXXXXX";
    if (mkdtemp(top) == nullptr) std::abort();
    p->top = top;
    p->disk = p->top + "/disk";
    p->home = p->top + "/user";
    p->common = p->top + "/machine";
    std::filesystem::create_directories(p->disk);
    std::filesystem::create_directories(p->home);
    setenv("QIVPLAT_DRIVES", ("C=/,D=" + p->disk).c_str(), 1);
    setenv("QIVPLAT_RUNTIME", (p->top + "/runtime").c_str(), 1);
    setenv("QIVPLAT_HOME", (p->top + "/layer").c_str(), 1);
    setenv("QIVPLAT_COMMON", p->common.c_str(), 1);
    setenv("HOME", p->home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    unsetenv("USERPROFILE");
    unsetenv("ALLUSERSPROFILE");
    std::atexit([] {
      std::error_code ignored;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(
               Places().top, std::filesystem::directory_options::skip_permission_denied, ignored))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
      std::filesystem::remove_all(Places().top, ignored);
    });
    return p;
  }();
  return *places;
}

}  // namespace QivTest
