// The umbrella header stands on its own, and the library brings the base library up as it loads.
#include "clients/sync/filesystem/Tyvo.h"

#include <gtest/gtest.h>

TEST(TyvoUmbrella, LoadingTheLibraryBringsTheBaseLibraryUp) {
  // Texts of the base library work before this test program built any object of its own.
  EXPECT_STREQ(Tyvo::SEntry::Id2Str(0), "|    -    -    -    ");
}
