// The umbrella header stands on its own, and the library brings the base library up as it loads.
#include "clients/kro/base/KroBase.h"

#include <gtest/gtest.h>

TEST(KroBaseUmbrella, LoadingTheLibraryBringsTheBaseLibraryUp) {
  // Strings of the base library work before this test program built any object of its own.
  QivGuiBase::AnsiStr joined = KroBase::Join("a", "b");
  EXPECT_STREQ(joined, "a b");
}
