// The client options: the web application's list (every update resets what it lacks), the registry
// overrides below the configuration key, the choice of libcurl and its record per user context.
#include "clients/common/options/clientoptions.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"
#include "platform/testing/earlyplaces.h"

namespace {

using CXCommon::NativeClientOptions;
using QivGuiBase::AnsiStr;
using QivGuiBase::Val;

QivGuiBase::Array<Val> List(std::initializer_list<Val> items) {
  QivGuiBase::Array<Val> list;
  for (const Val& item : items) list.Append(item);
  return list;
}

struct Expected {
  bool curl;
  DWORD days, timeout, retry;
};

void Check(NativeClientOptions& options, const Expected& e, const char* what) {
  EXPECT_EQ(options.IsCurlAutodetect(), e.curl) << what;
  EXPECT_EQ(options.GetDeleteAfterDays(), e.days) << what;
  EXPECT_EQ(options.GetWordTimeout(), e.timeout) << what;
  EXPECT_EQ(options.GetWordRetryDelay(), e.retry) << what;
}

class ClientOptions : public ::testing::Test {
 protected:
  void TearDown() override { KroBase::ScopedKeyConfig().RemoveKey(); }
  static void SetDword(const char* name, unsigned value) {
    ASSERT_TRUE(KroBase::ScopedKeyConfig().Write(AnsiStr(""), AnsiStr(name), value, false));
  }
  static void SetText(const char* name, const char* value) {
    ASSERT_TRUE(KroBase::ScopedKeyConfig().Write(AnsiStr(""), AnsiStr(name), AnsiStr(value)));
  }
};

TEST_F(ClientOptions, TheWebApplicationsListSetsEveryOptionAgain) {
  NativeClientOptions& options = *CXCommon::GetNativeClientOptions();
  Check(options, {true, 21, 30000, 1000}, "defaults");
  struct Case {
    std::initializer_list<Val> list;
    Expected expected;
    const char* what;
  };
  const Case cases[] = {
      {{"-DELETEAFTERDAYS 7", "-MSWORD_timeout:60000", "-msword_retrydelay=250", "-HTTP_USECURL_AUTODETECT false"},
       {false, 7, 60000, 250}, "every option, three separators, any case"},
      // MSWORD_timeout missing after it was 60000: back to its default, like everything missing.
      {{"-DELETEAFTERDAYS 9"}, {true, 9, 30000, 1000}, "a missing option returns to its default"},
      {{"-DELETEAFTERDAYS soon", "-MSWORD_timeout 12345678901", "-MSWORD_retrydelay -5"},
       {true, 21, 30000, 1000}, "values that are no numbers of ten digits"},
      {{"-HTTP_USECURL_AUTODETECT TRUE"}, {true, 21, 30000, 1000}, "true in any case"},
      {{"-HTTP_USECURL_AUTODETECT yes"}, {false, 21, 30000, 1000}, "anything else is off"},
      {{Val(5), Val(""), "-DELETEAFTERDAYS 3"}, {true, 3, 30000, 1000}, "elements that are no texts count as empty"},
      {{}, {true, 21, 30000, 1000}, "an empty list"},
  };
  for (const Case& c : cases) {
    options.Update(List(c.list));
    Check(options, c.expected, c.what);
  }
}

TEST_F(ClientOptions, ANonZeroRegistryValueWins) {
  NativeClientOptions& options = *CXCommon::GetNativeClientOptions();
  options.Update(List({"-DELETEAFTERDAYS 7", "-MSWORD_timeout 60000", "-HTTP_USECURL_AUTODETECT false"}));
  SetDword("DELETEAFTERDAYS", 0);  // no override
  SetDword("MSWORD_timeout", 5000);
  SetDword("MSWORD_retrydelay", 3);
  SetText("HTTP_USECURL_AUTODETECT", "TRUE");
  Check(options, {true, 7, 5000, 3}, "overrides read at every call");
  SetText("HTTP_USECURL_AUTODETECT", "");  // empty: no override
  EXPECT_FALSE(options.IsCurlAutodetect());
  SetText("HTTP_USECURL_AUTODETECT", "no");
  options.Update(List({}));
  EXPECT_FALSE(options.IsCurlAutodetect());
}

TEST_F(ClientOptions, CurlIsEnabledUnlessTurnedOffOrRecordedAsNotWorking) {
  const QivGuiBase::Registry key = KroBase::GetCXRegistry(AnsiStr("https://server.test/"), AnsiStr("alice"));
  key.RemoveKey();
  NativeClientOptions& options = *CXCommon::GetNativeClientOptions();
  options.Update(List({}));
  EXPECT_TRUE(CXCommon::IsCurlEnabled(key)) << "no record counts as working";
  CXCommon::WriteHttpCurlWorking(false, key);
  EXPECT_EQ(key.Read(AnsiStr(""), AnsiStr("HttpCurlWorking"), 7u, false), 0u);
  EXPECT_FALSE(CXCommon::IsCurlEnabled(key));
  CXCommon::WriteHttpCurlWorking(true, key);
  EXPECT_EQ(key.Read(AnsiStr(""), AnsiStr("HttpCurlWorking"), 7u, false), 1u);
  EXPECT_TRUE(CXCommon::IsCurlEnabled(key));
  options.Update(List({"-HTTP_USECURL_AUTODETECT off"}));
  EXPECT_FALSE(CXCommon::IsCurlEnabled(key));
  key.RemoveKey();
}

}  // namespace
