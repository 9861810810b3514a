// The main of the particle allocator's tests. They need the particles, which a sanitized build gives
// to no one unasked, and the library fixes its switch while it loads: the program starts itself
// again asking for them. A child that a test starts keeps the environment the test gave it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "qiv/gui/base/testing/respawn.h"

int main(int argc, char** argv) {
  const char* asked = getenv("PARTICLEREPLACEMENT");
  if (!respawn::InChild() && (asked == nullptr || strcmp(asked, "0") != 0)) {
    if (setenv("PARTICLEREPLACEMENT", "0", 1) != 0) return 2;
    execv("/proc/self/exe", argv);
    return 127;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
