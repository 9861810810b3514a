#include "clients/kro/base/files/tempfiles.h"

#include <string>

#include <gtest/gtest.h>

#include "clients/kro/base/context/contextkeys.h"
#include "plat/windows.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/files/file.h"

namespace {

using namespace KroBase;

const bool g_placesSet = (plattest::PrivatePlaces(), true);

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

std::string Local() { return S(Directory(QivGuiBase::DirectoryLocalAppData).GetName()); }

TEST(DataDirectories, LayoutIsMakerVersionDomainUserArea) {
  HRESULT result = 12345;
  AnsiStr error = "untouched";
  const Directory sync = GetCXDataDir("sync", "https://Srv.example:8443/qoz/", "jdoe@corp", &result, &error);
  const std::string context = Local() + "\\Quendrix\\23\\[srv.example]{8443}(qoz)\\jdoe-corp";
  EXPECT_EQ(S(sync.GetName()), context + "\\sync");
  EXPECT_EQ(S(GetCXDataDir("", "https://Srv.example:8443/qoz/", "jdoe@corp").GetName()), context);
  EXPECT_EQ(result, 12345);
  EXPECT_EQ(S(error), "untouched");
  EXPECT_FALSE(sync.Exists());
  EXPECT_EQ(S(GetCXDataDir_Deprecated("https://Srv.example:8443/qoz/", "jdoe").GetName()),
            Local() + "\\Quendrix\\srv-example-8443-qoz\\jdoe\\sync");
}

TEST(DataDirectories, CreateAndRemoveLeaveTheOutputsAloneOnSuccess) {
  HRESULT result = 7;
  AnsiStr error = "kept";
  const Directory made = CreateCXDataDir("move", "https://a/", "u1", &result, &error);
  EXPECT_TRUE(made.Exists());
  // A second creation of an existing directory changes nothing.
  EXPECT_EQ(S(CreateCXDataDir("move", "https://a/", "u1", &result, &error).GetName()), S(made.GetName()));
  const Directory removed = RemoveCXDataDir("move", "https://a/", "u1", &result, &error);
  EXPECT_EQ(S(removed.GetName()), S(made.GetName()));
  EXPECT_FALSE(made.Exists());
  EXPECT_EQ(result, 7);
  EXPECT_EQ(S(error), "kept");
}

TEST(DataDirectories, AFailedCreationNamesAreaContextAndRootAndStillGivesThePath) {
  // A file where the user's directory should be makes creation below it fail.
  Directory user = GetCXDataDir("", "https://blocked/", "jdoe");
  Directory domain = user;
  domain.Reduce();
  ASSERT_TRUE(domain.Create(true, false));
  QivGuiBase::File blocker(user.GetName());
  ASSERT_TRUE(blocker.Create());
  HRESULT result = S_OK;
  AnsiStr error;
  const Directory sync = CreateCXDataDir("sync", "https://blocked/", "jdoe", &result, &error);
  EXPECT_EQ(S(sync.GetName()), S(user.GetName()) + "\\sync");
  EXPECT_LT(result, 0);
  const std::string head = "Unable to create local data directory [sync], context [Quendrix\\23\\[blocked]\\jdoe], root [" +
                           Local() + "] (";
  EXPECT_EQ(S(error).substr(0, head.size()), head) << S(error);
  EXPECT_EQ(S(error).back(), ')');
  blocker.Remove(true);
  domain.Remove(true, true);
}

}  // namespace
