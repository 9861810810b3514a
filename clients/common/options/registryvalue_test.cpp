// A 32-bit registry value that may be missing, read in the test's private registry.
#include "clients/common/options/registryvalue.h"

#include <gtest/gtest.h>

#include "platform/testing/earlyplaces.h"

namespace {

using QivGuiBase::AnsiStr;

TEST(RegistryValue, TellsWhetherItIsThere) {
  const QivGuiBase::Registry key(AnsiStr("HKEY_CURRENT_USER\\Software\\QivTest\\RegistryValue"));
  key.RemoveKey();
  ASSERT_TRUE(key.Write(AnsiStr(""), AnsiStr("Seven"), 7u, false));
  const CX::RegistryValue seven(key, AnsiStr("Seven"));
  EXPECT_TRUE(seven.present);
  EXPECT_EQ(seven.value, 7u);
  const CX::RegistryValue missing(key, AnsiStr("Missing"));
  EXPECT_FALSE(missing.present);
  EXPECT_EQ(missing.value, 0u);
  key.RemoveKey();
}

}  // namespace
