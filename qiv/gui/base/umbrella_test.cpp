// The umbrella headers stand on their own and together.
#include "plat/windows.h"
#include "qiv/gui/base/QivGuiBase.h"

#include <gtest/gtest.h>

TEST(Umbrella, DeclaresTheLibraryEntryPoints) {
  DLLVERSIONINFO2 info{};
  info.info1.cbSize = sizeof(info);
  EXPECT_EQ(DllGetVersion(&info), S_OK);
  EXPECT_EQ(info.info1.dwMajorVersion, 23u);
  EXPECT_EQ(DllGetVersion(nullptr), E_POINTER);
}
