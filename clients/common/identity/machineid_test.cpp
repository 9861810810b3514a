// The MAC address choice over adapters planted in the interface table, its registry memory and its
// cache, the client description's parts, and the device text of the token manager.
#include "clients/common/identity/machineid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clients/common/identity/devicetokenmgr.h"
#include "clients/scope/kt/scope.h"
#include "plat/iphlpapi.h"
#include "platform/testing/earlyplaces.h"

namespace {

using QivGuiBase::AnsiStr;

struct Adapter {
  std::vector<BYTE> address;
  bool up;
  const char* description;
};

MIB_IFROW Row(DWORD index, const Adapter& adapter) {
  MIB_IFROW row;
  std::memset(&row, 0, sizeof row);
  row.dwIndex = index;
  row.dwType = IF_TYPE_ETHERNET_CSMACD;
  row.dwPhysAddrLen = static_cast<DWORD>(adapter.address.size());
  std::memcpy(row.bPhysAddr, adapter.address.data(), adapter.address.size());
  row.dwOperStatus = adapter.up ? IF_OPER_STATUS_OPERATIONAL : IF_OPER_STATUS_NON_OPERATIONAL;
  row.dwDescrLen = static_cast<DWORD>(std::strlen(adapter.description));
  std::memcpy(row.bDescr, adapter.description, row.dwDescrLen);
  return row;
}

class MachineId : public ::testing::Test {
 protected:
  void SetUp() override { Key().Delete(AnsiStr(""), AnsiStr(CXCommon::kMACAddressValue)); }
  void TearDown() override {
    QivPlat::SetTestInterfaceRows(nullptr, 0);
    Key().Delete(AnsiStr(""), AnsiStr(CXCommon::kMACAddressValue));
  }
  static QivGuiBase::Registry Key() { return QivGuiBase::Registry(AnsiStr(CXCommon::kMACAddressKey)); }
  static void Plant(const std::vector<Adapter>& adapters) {
    std::vector<MIB_IFROW> rows;
    for (size_t i = 0; i < adapters.size(); ++i) rows.push_back(Row(static_cast<DWORD>(i + 2), adapters[i]));
    QivPlat::SetTestInterfaceRows(rows.data(), static_cast<DWORD>(rows.size()));
  }
  static std::string Stored() {
    return Key().Read(AnsiStr(""), AnsiStr(CXCommon::kMACAddressValue), AnsiStr("<none>")).GetStr();
  }
};

const std::vector<BYTE> kPhysical{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
const std::vector<BYTE> kOther{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const std::vector<BYTE> kLocal{0x02, 0x42, 0xAC, 0x11, 0x00, 0x02};

TEST_F(MachineId, TheFilterPrefersARealAdapter) {
  struct Case {
    const char* name;
    std::vector<Adapter> adapters;
    const char* expected;
  } cases[] = {
      {"VMware first, physical second",
       {{{0x00, 0x50, 0x56, 0xC0, 0x00, 0x01}, true, "VMware Virtual Ethernet Adapter for VMnet8"},
        {kPhysical, true, "Intel(R) Ethernet Connection"}},
       "00-1A-2B-3C-4D-5E"},
      {"physical first, VMware second",
       {{kPhysical, true, "Intel(R) Ethernet Connection"},
        {{0x00, 0x50, 0x56, 0xC0, 0x00, 0x01}, true, "VMware Virtual Ethernet Adapter"}},
       "00-1A-2B-3C-4D-5E"},
      {"only a locally administered address", {{kLocal, true, "docker bridge"}}, ""},
      {"Citrix PV although locally administered", {{kLocal, true, "Citrix PV Ethernet Adapter #0"}}, "02-42-AC-11-00-02"},
      {"Red Hat VirtIO although locally administered", {{kLocal, true, "Red Hat VirtIO Ethernet Adapter"}}, "02-42-AC-11-00-02"},
      {"a case-changed name is no match", {{kLocal, true, "citrix pv ethernet adapter"}}, ""},
      {"a zero vendor part", {{{0x00, 0x00, 0x00, 0x12, 0x34, 0x56}, true, "eth"}}, ""},
      {"the RAS address", {{{0x00, 0x53, 0x45, 0x00, 0x00, 0x00}, true, "eth"}}, ""},
      {"the tunnel address", {{{0x80, 0x00, 0x60, 0x0F, 0xE8, 0x00}, true, "eth"}}, ""},
      {"VirtualBox and a VPN", {{kPhysical, true, "VirtualBox Host-Only"}, {kOther, true, "Cisco VPN Adapter"}}, ""},
      // Without an operational adapter that qualifies, a disabled one is taken.
      {"only a disabled physical one", {{kOther, true, "WAN Miniport (IP)"}, {kPhysical, false, "Realtek"}},
       "00-1A-2B-3C-4D-5E"},
      {"an operational one before a disabled one", {{kPhysical, false, "Realtek"}, {kOther, true, "Intel"}},
       "00-11-22-33-44-55"},
  };
  for (const Case& c : cases) {
    Plant(c.adapters);
    Key().Delete(AnsiStr(""), AnsiStr(CXCommon::kMACAddressValue));
    EXPECT_STREQ(CXCommon::LookUpMACAddress().GetStr(), c.expected) << c.name;
    EXPECT_EQ(Stored(), c.expected) << c.name;
  }
}

TEST_F(MachineId, AStoredAddressStaysWhileAnAdapterHasIt) {
  ASSERT_TRUE(Key().Write(AnsiStr(""), AnsiStr(CXCommon::kMACAddressValue), AnsiStr("00-11-22-33-44-55")));
  // Disabled, and even one the filter would skip: still the machine's address.
  Plant({{kPhysical, true, "Intel"}, {kOther, false, "VMware Virtual Ethernet Adapter"}});
  EXPECT_STREQ(CXCommon::LookUpMACAddress().GetStr(), "00-11-22-33-44-55");
  // The adapter removed: the choice is made again and stored.
  Plant({{kPhysical, true, "Intel"}});
  EXPECT_STREQ(CXCommon::LookUpMACAddress().GetStr(), "00-1A-2B-3C-4D-5E");
  EXPECT_EQ(Stored(), "00-1A-2B-3C-4D-5E");
}

TEST_F(MachineId, AnEmptyAnswerIsNotKept) {
  Plant({{kLocal, true, "docker bridge"}});
  EXPECT_STREQ(CXCommon::GetMACAddress().GetStr(), "");
  Plant({{kLocal, true, "docker bridge"}, {kPhysical, true, "Intel"}});
  EXPECT_STREQ(CXCommon::GetMACAddress().GetStr(), "00-1A-2B-3C-4D-5E");
  // Kept now: another machine's adapters do not change it within the process.
  Plant({{kOther, true, "Intel"}});
  EXPECT_STREQ(CXCommon::GetMACAddress().GetStr(), "00-1A-2B-3C-4D-5E");
}

TEST_F(MachineId, TheDescriptionNamesWhatIsKnown) {
  const std::string product = scope_dispname_full;
  struct Case {
    CXCommon::ClientPlatform platform;
    std::string expected;
  } cases[] = {
      {{AnsiStr("Microsoft Windows 11"), 10, 0, 22631, AnsiStr("Service Pack 1"), AnsiStr("AMD64(6/158/10)"), false},
       product + " CMIS Client/23.0.3.4 (Microsoft Windows 11 10.0.22631; Service Pack 1; AMD64(6/158/10); 64 Bit Process)"},
      {{AnsiStr("Microsoft Windows 11"), 10, 0, 22631, AnsiStr(""), AnsiStr(""), false},
       product + " CMIS Client/23.0.3.4 (Microsoft Windows 11 10.0.22631; 64 Bit Process)"},
      {{AnsiStr("Windows"), 0, 3, 4, AnsiStr(""), AnsiStr("ARM64"), true},
       product + " Grandline CMIS Client/23.0.3.4 (Windows; ARM64; 64 Bit Process)"},
  };
  for (const Case& c : cases) EXPECT_EQ(CXCommon::BuildClientDescription(c.platform).GetStr(), c.expected);
  const std::string real = CXCommon::GetClientDescription().GetStr();
  EXPECT_EQ(real.rfind(product + " CMIS Client/23.0.3.4 (", 0), 0u) << real;
  EXPECT_EQ(real.substr(real.size() - 17), "; 64 Bit Process)") << real;
}

TEST_F(MachineId, TheTokenManagerBindsTheMachineAndTheContextsHost) {
  Plant({{kPhysical, true, "Intel"}});
  CXCommon::DeviceTokenAuthMgr manager;
  const std::string expected = std::string("00-1A-2B-3C-4D-5E;") + QivGuiBase::Account::GetComputerNameA().GetStr() + ";400";
  EXPECT_EQ(manager.GetDeviceText().GetStr(), expected);
  manager.SetDomainUserContext(AnsiStr("https://me%40x:pw@dms.ex%61mple.com:8443/zorel/?a#b"), AnsiStr("anna"));
  EXPECT_STREQ(manager.GetHost().GetStr(), "dms.example.com:8443");
  EXPECT_STREQ(manager.GetUser().GetStr(), "anna");
}

}  // namespace
