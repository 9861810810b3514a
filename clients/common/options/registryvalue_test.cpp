// Registry values that may be missing, read in the test's private registry.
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

TEST(RegistryStringValue, TellsAnEmptyTextFromAMissingOneAndReadsPolicies) {
  const QivGuiBase::Registry key(AnsiStr("HKEY_CURRENT_USER\\Software\\QivTest\\RegistryStringValue"));
  key.RemoveKey();
  ASSERT_TRUE(key.Write(AnsiStr(""), AnsiStr("Url"), AnsiStr("https://example.test/")));
  ASSERT_TRUE(key.Write(AnsiStr(""), AnsiStr("Empty"), AnsiStr("")));
  const CX::RegistryStringValue url(key, AnsiStr("Url"));
  EXPECT_TRUE(url.present);
  EXPECT_STREQ(url.value, "https://example.test/");
  const CX::RegistryStringValue empty(key, AnsiStr("Empty"));
  EXPECT_TRUE(empty.present);
  EXPECT_STREQ(empty.value, "");
  EXPECT_FALSE(CX::RegistryStringValue(key, AnsiStr("Missing")).present);
  key.RemoveKey();
  // A policy names its key and value.
  const KroBase::PolicyValue policy("QIVTEST_STRING_POLICY");
  policy.GetKey().Delete(AnsiStr(""), policy.GetName());
  EXPECT_FALSE(CX::RegistryStringValue(policy).present);
  ASSERT_TRUE(policy.GetKey().Write(AnsiStr(""), policy.GetName(), AnsiStr("set")));
  EXPECT_STREQ(CX::RegistryStringValue(policy).value, "set");
  ASSERT_TRUE(policy.GetKey().Write(AnsiStr(""), policy.GetName(), 3u, false));
  EXPECT_EQ(CX::RegistryValue(policy).value, 3u);
  policy.GetKey().Delete(AnsiStr(""), policy.GetName());
}

}  // namespace
