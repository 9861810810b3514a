#include "clients/kro/base/names/scoped.h"

#include <string>

#include <gtest/gtest.h>

#include "plat/windows.h"
#include "platform/testing/earlyplaces.h"

namespace {

// The registry test writes into a home of this program's own.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

using namespace KroBase;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

TEST(ScopedNames, IdentifiersOfThisBuild) {
  struct Case {
    AnsiStr (*make)();
    const char* value;
  } cases[] = {
      {ScopedDispTier, "Quendrix Zorel 2023 Client"},
      {ScopedIdComdotAB, "com.quendrix.zorelsystraykt23"},
      {ScopedIdComdotAG, "com.quendrix.systraykt23"},
      {ScopedIdComdotFI, "com.quendrix.finderinjectorkt23"},
      {ScopedIdComdotFX, "com.quendrix.finderextensionkt23"},
      {ScopedIdComdotNM, "com.quendrix.nmhostkt23"},
      {ScopedIdComdotSP, "com.quendrix.kt23"},
      {ScopedIdPascalAX, "axQuendrixZorel23"},
      {ScopedIdPascalBX, "SafariExtensionQuendrixZorel23"},
      {ScopedIdPascalCC, "QuendrixZorelAdobeCCExtensions23"},
      {ScopedIdPascalFX, "FinderSyncQuendrixZorel23"},
      {ScopedIdPascalNM, "QuendrixZorelNM23"},
      {ScopedIdPascalNP, "npQuendrixZorel23"},
      {ScopedIdPascalNX, "nxQuendrixZorel23"},
      {ScopedIdPascalOX, "oxQuendrixZorel23"},
      {ScopedIdPascalSAP, "sapQuendrixZorel23"},
      {ScopedIdPascalSX, "sxQuendrixZorel23"},
  };
  for (const Case& c : cases) EXPECT_EQ(S(c.make()), c.value);
}

TEST(ScopedKeys, PathsOfThisBuild) {
  struct Case {
    QivGuiBase::Registry (*make)();
    const char* path;
  } cases[] = {
      {ScopedKeyConfig, "HKEY_CURRENT_USER\\Software\\Quendrix\\WebClient\\ConfigValues\\Grandline23"},
      {ScopedKeySettings, "HKEY_CURRENT_USER\\Software\\Quendrix\\WebClient\\BaseSettings\\Grandline23"},
      {ScopedKeyStrings, "HKEY_CURRENT_USER\\Software\\Quendrix\\WebClient\\LangStrings\\Grandline23"},
      {ScopedKeyTrusted, "HKEY_CURRENT_USER\\Software\\Quendrix\\WebClient\\TrustedSites\\Grandline23"},
      {ScopedKeySetups, "HKEY_CURRENT_USER\\Software\\Quendrix\\WebClient\\Setups\\Grandline23"},
      {ScopedKeySetupsLM, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Quendrix\\WebClient\\Setups\\Grandline23"},
      {ScopedKeySetupsNX, "HKEY_CURRENT_USER\\Software\\Quendrix\\WebClient\\Setups\\Notes23"},
      {ScopedKeyExpExt, "HKEY_CURRENT_USER\\Software\\Quendrix\\WebClient\\Systray\\ZorelExpExt23"},
      {ScopedKeyLegacy, "HKEY_CURRENT_USER\\Software\\Quendrix\\WebClient\\Systray\\Quendrix Zorel Systray 2023"},
      {ScopedKeyInstall, "HKEY_COMPANY\\QuendrixZorelUI23\\autoupdate"},
  };
  for (const Case& c : cases) EXPECT_EQ(S(c.make().GetPath()), c.path);
  const WideStr relative = ScopedKeySetupsW();
  EXPECT_EQ(std::u16string(relative.GetStr(), relative.GetLen()), u"Software\\Quendrix\\WebClient\\Setups\\Grandline23");
}

// The keys are only named: a write through one creates it where a Windows registry call relative to
// HKEY_CURRENT_USER with the wide path finds it.
TEST(ScopedKeys, TheWidePathNamesTheSameKeyBelowTheUsersRoot) {
  ASSERT_FALSE(ScopedKeySetups().IsKey());
  ASSERT_TRUE(ScopedKeySetups().Write("", "Probe", AnsiStr("found")));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, ScopedKeySetupsW().GetStr(), 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_TRUE(ScopedKeySetups().RemoveKey());
}

}  // namespace
