#include "clients/common/http/request/engine/standardheaders.h"

#include <gtest/gtest.h>

#include "clients/common/http/request/session/session.h"
#include "clients/common/http/request/session/texts.h"
#include "clients/common/identity/machineid.h"

namespace {

using namespace CXHttp;
using QivGuiBase::AnsiStr;

class FixedInfo : public ClientInfo {
 public:
  AnsiStr GetNetworkErrorText() override { return AnsiStr("Netz"); }
  AnsiStr GetClientDescription() override { return AnsiStr("Desk/9"); }
  AnsiStr GetMACAddress() override { return AnsiStr(mac_); }
  const char* mac_ = "00-11-22-33-44-55";
};

class Login : public LoginHeaderSource {
 public:
  AnsiStr GetRequestHeaders() override { return AnsiStr("X-QRN-AUTHZTOKEN: t1\r\nX-Other:  v\r\n"); }
};

TEST(StandardHeaders, DefaultHeadersWithoutServerAddress) {
  FixedInfo info;
  SetClientInfo(&info);
  EXPECT_STREQ(GetDefaultRequestHeaders(false).GetStr(), "User-Agent: Desk/9\r\nQrnMAC: 00-11-22-33-44-55\r\n");
  EXPECT_STREQ(GetDefaultRequestHeaders(true).GetStr(), "QrnMAC: 00-11-22-33-44-55\r\n");
  info.mac_ = "";
  EXPECT_STREQ(GetDefaultRequestHeaders(true).GetStr(), "");
  EXPECT_STREQ(NetworkErrorText().GetStr(), "Netz");
  info.mac_ = "m";
  Login login;
  QivGuiBase::KVMap map;
  MakeRequestHeaders(map, &login);
  QivGuiBase::Array<AnsiStr> keys = map.GetKeys();
  ASSERT_EQ(keys.GetCount(), 3u);
  EXPECT_STREQ(keys[0].GetStr(), "QrnMAC");
  EXPECT_STREQ(keys[1].GetStr(), "X-QRN-AUTHZTOKEN");
  EXPECT_STREQ(map.Get(AnsiStr("X-Other")).GetStr().GetStr(), "v");
  SetClientInfo(nullptr);
  EXPECT_STREQ(NetworkErrorText().GetStr(), "Network error");
}

// Without the desktop client's own identity the header carries the address that the machine
// identity chose and stored for the user.
TEST(StandardHeaders, WithoutTheClientsInfoTheMACAddressIsTheStoredChoiceOfTheMachineIdentity) {
  SetClientInfo(nullptr);
  const QivGuiBase::Registry key{AnsiStr(CXCommon::kMACAddressKey)};
  ASSERT_TRUE(key.Write(AnsiStr(""), AnsiStr(CXCommon::kMACAddressValue), AnsiStr("00-1A-2B-3C-4D-5E")));
  EXPECT_STREQ(ClientMACAddress().GetStr(), "00-1A-2B-3C-4D-5E");
  EXPECT_STREQ(GetDefaultRequestHeaders(true).GetStr(), "QrnMAC: 00-1A-2B-3C-4D-5E\r\n");
  key.Delete(AnsiStr(""), AnsiStr(CXCommon::kMACAddressValue));
  EXPECT_STREQ(ClientMACAddress().GetStr(), "");
}

}  // namespace
