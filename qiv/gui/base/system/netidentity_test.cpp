// MAC addresses of dummy links in a network namespace of the test's own, rows planted in the
// interface table, and the TCP/IP interfaces read from registry fixtures.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "plat/windows.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/base/system/account.h"

extern char** environ;

using QivGuiBase::Account;
using QivGuiBase::AnsiStr;
using TextStore = QivGuiBase::Store<AnsiStr, const AnsiStr&>;

namespace {

constexpr const char* kNamespaceMarker = "QIV_TEST_NETNS_CHILD";

std::vector<std::string> Texts(const TextStore& store) {
  std::vector<std::string> texts;
  for (unsigned i = 1; i <= store.GetCount(); ++i) texts.push_back(store.GetValue(i).GetStr());
  return texts;
}

std::vector<std::string> Collect(bool onlyOperational, std::vector<std::string>* names = nullptr,
                                 const char* ip = nullptr) {
  TextStore addresses, descriptions;
  EXPECT_TRUE(QivGuiBase::Internal::CollectMACAddresses(addresses, names != nullptr ? &descriptions : nullptr, ip,
                                                        onlyOperational));
  if (names != nullptr) *names = Texts(descriptions);
  return Texts(addresses);
}

void Shell(const std::string& command) { ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command; }

// Runs the child test in a network namespace of its own (unshare -rn): only lo is there at first.
void RunInNamespace(const std::string& test) {
  if (std::system("unshare -rn true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no network namespaces here";
  if (std::system("command -v ip >/dev/null 2>&1") != 0) GTEST_SKIP() << "iproute2 is not installed";
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args{"unshare", "-rn", self, "--gtest_filter=" + test};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back(std::string(kNamespaceMarker) + "=1");
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "unshare", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  ASSERT_EQ(spawned, 0);
  std::string output;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

bool InNamespace() { return std::getenv(kNamespaceMarker) != nullptr; }

bool Quietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A dummy link where the kernel has the driver, else a VXLAN link, which is up with carrier as well.
void AddLink(const std::string& name, int index, const std::string& address) {
  const std::string add = "ip link add " + name + " index " + std::to_string(index);
  if (!Quietly(add + " type dummy"))
    Shell(add + " type vxlan id " + std::to_string(index) + " dstport " + std::to_string(4700 + index));
  Shell("ip link set " + name + " address " + address);
  Shell("ip link set " + name + " up");
}

// A link that is up without carrier: a dummy with its carrier off, else a bridge without ports.
void AddCarrierless(const std::string& name, int index, const std::string& address) {
  const std::string add = "ip link add " + name + " index " + std::to_string(index);
  const bool dummy = Quietly(add + " type dummy");
  if (!dummy) Shell(add + " type bridge");
  Shell("ip link set " + name + " address " + address);
  Shell("ip link set " + name + " up");
  if (dummy) Shell("ip link set " + name + " carrier off");
}

const std::string k3 = "02-00-00-00-00-03", k7 = "02-00-00-00-00-07", k12 = "02-00-00-00-00-0C";

TEST(NetIdentityChild, OrderCachesRoutesAndStates) {
  if (!InNamespace()) GTEST_SKIP() << "runs in a network namespace";
  Shell("ip link set lo up");
  AddLink("d3", 3, "02:00:00:00:00:03");
  AddLink("d12", 12, "02:00:00:00:00:0c");
  AddLink("d7", 7, "02:00:00:00:00:07");
  AddCarrierless("d5", 5, "02:00:00:00:00:05");

  // The link without carrier is disconnected, not non-operational: it is listed.
  const std::string k5 = "02-00-00-00-00-05";
  std::vector<std::string> names;
  EXPECT_EQ(Collect(true, &names), (std::vector<std::string>{k12, k7, k5, k3}));
  EXPECT_EQ(names, (std::vector<std::string>{"d12", "d7", "d5", "d3"}));
  EXPECT_STREQ(Account::GetMACAddress().GetStr(), k12.c_str());
  TextStore cached;
  cached.Append(AnsiStr("left by the caller"));
  ASSERT_TRUE(Account::GetMACAddresses(cached));
  EXPECT_EQ(Texts(cached), (std::vector<std::string>{k12, k7, k5, k3}));

  // The route decides which adapter reaches an address; none reaches an address without a route.
  Shell("ip addr add 10.7.0.1/24 dev d7");
  EXPECT_STREQ(Account::GetMACAddress(AnsiStr("10.7.0.9")).GetStr(), k7.c_str());
  EXPECT_STREQ(Account::GetMACAddress(AnsiStr("192.0.2.1")).GetStr(), "");

  // A link set down is not operational.
  Shell("ip link set d7 down");
  EXPECT_EQ(Collect(true), (std::vector<std::string>{k12, k5, k3}));
  EXPECT_EQ(Collect(false), (std::vector<std::string>{k12, k7, k5, k3}));

  // The caches keep what they first found for the life of the process.
  AddLink("d20", 20, "02:00:00:00:00:14");
  EXPECT_STREQ(Account::GetMACAddress().GetStr(), k12.c_str());
  ASSERT_TRUE(Account::GetMACAddresses(cached));
  EXPECT_EQ(Texts(cached), (std::vector<std::string>{k12, k7, k5, k3}));
  EXPECT_EQ(Collect(true).front(), "02-00-00-00-00-14");
}

TEST(NetIdentity, OrderCachesRoutesAndStates) { RunInNamespace("NetIdentityChild.OrderCachesRoutesAndStates"); }

TEST(NetIdentityChild, OneAddressOnTwoLinks) {
  if (!InNamespace()) GTEST_SKIP() << "runs in a network namespace";
  AddLink("d3", 3, "02:00:00:00:00:03");
  AddLink("d7", 7, "02:00:00:00:00:03");
  EXPECT_EQ(Collect(true), (std::vector<std::string>{k3}));
  std::vector<std::string> names;
  EXPECT_EQ(Collect(true, &names), (std::vector<std::string>{k3, k3}));
  EXPECT_EQ(names, (std::vector<std::string>{"d7", "d3"}));
}

TEST(NetIdentity, OneAddressOnTwoLinks) { RunInNamespace("NetIdentityChild.OneAddressOnTwoLinks"); }

TEST(NetIdentityChild, OnlyLoopback) {
  if (!InNamespace()) GTEST_SKIP() << "runs in a network namespace";
  Shell("ip link set lo up");
  std::vector<std::string> names;
  EXPECT_TRUE(Collect(false, &names).empty());
  EXPECT_TRUE(names.empty());
  EXPECT_STREQ(Account::GetMACAddress().GetStr(), "");
  TextStore cached;
  EXPECT_TRUE(Account::GetMACAddresses(cached));
  EXPECT_EQ(cached.GetCount(), 0u);
}

TEST(NetIdentity, OnlyLoopback) { RunInNamespace("NetIdentityChild.OnlyLoopback"); }

MIB_IFROW Row(DWORD index, std::vector<BYTE> address, DWORD state, const char* description) {
  MIB_IFROW row;
  memset(&row, 0, sizeof row);
  row.dwIndex = index;
  row.dwPhysAddrLen = static_cast<DWORD>(address.size());
  memcpy(row.bPhysAddr, address.data(), address.size());
  row.dwOperStatus = state;
  row.dwDescrLen = static_cast<DWORD>(strlen(description));
  memcpy(row.bDescr, description, row.dwDescrLen);
  return row;
}

struct PlantedRows {
  PlantedRows(const std::vector<MIB_IFROW>& rows, DWORD failWith = 0) {
    QivPlat::SetTestInterfaceRows(rows.data(), static_cast<DWORD>(rows.size()), failWith);
  }
  ~PlantedRows() { QivPlat::SetTestInterfaceRows(nullptr, 0); }
};

TEST(NetIdentity, PlantedRows) {
  const DWORD up = IF_OPER_STATUS_OPERATIONAL;
  struct Case {
    std::vector<MIB_IFROW> rows;
    bool onlyOperational;
    std::vector<std::string> addresses, names;
  } cases[] = {
      // All-zero addresses stand for the machine only when nothing else is found; no name for it.
      {{Row(2, {0, 0, 0, 0, 0, 0}, up, "zero")}, true, {"00-00-00-00-00-00"}, {}},
      {{Row(2, {0, 0, 0, 0, 0, 0}, up, "zero"), Row(3, {0xAB, 1, 2, 3, 4, 5}, up, "eth")},
       true,
       {"AB-01-02-03-04-05"},
       {"eth"}},
      // Eight bytes give eight groups; short addresses are no adapters.
      {{Row(4, {1, 2, 3, 4, 5, 6, 7, 0xFE}, up, "long"), Row(5, {1, 2, 3}, up, "short")},
       false,
       {"01-02-03-04-05-06-07-FE"},
       {"long"}},
      // Every state but non-operational counts.
      {{Row(1, {2, 0, 0, 0, 0, 1}, IF_OPER_STATUS_NON_OPERATIONAL, "off"),
        Row(2, {2, 0, 0, 0, 0, 2}, IF_OPER_STATUS_UNREACHABLE, "unreachable"),
        Row(3, {2, 0, 0, 0, 0, 3}, IF_OPER_STATUS_CONNECTING, "connecting")},
       true,
       {"02-00-00-00-00-03", "02-00-00-00-00-02"},
       {"connecting", "unreachable"}},
      // A zero row that is not operational still stands for the machine.
      {{Row(1, {0, 0, 0, 0, 0, 0}, IF_OPER_STATUS_NON_OPERATIONAL, "zero"),
        Row(2, {2, 0, 0, 0, 0, 1}, IF_OPER_STATUS_NON_OPERATIONAL, "off")},
       true,
       {"00-00-00-00-00-00"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    PlantedRows planted(c.rows);
    std::vector<std::string> names;
    EXPECT_EQ(Collect(c.onlyOperational, &names), c.addresses);
    EXPECT_EQ(names, c.names);
  }
}

TEST(NetIdentity, AnAddressNoAdapterReachesGivesTheStandInOrNothing) {
  {
    PlantedRows planted({Row(2, {0, 0, 0, 0, 0, 0}, IF_OPER_STATUS_OPERATIONAL, "zero"),
                         Row(3, {2, 0, 0, 0, 0, 3}, IF_OPER_STATUS_OPERATIONAL, "eth")});
    // 255.255.255.255 is no address inet_addr reads apart from the broadcast; no route leads to it.
    EXPECT_STREQ(Account::GetMACAddress(AnsiStr("not an address")).GetStr(), "00-00-00-00-00-00");
  }
  PlantedRows planted({Row(3, {2, 0, 0, 0, 0, 3}, IF_OPER_STATUS_OPERATIONAL, "eth")});
  EXPECT_STREQ(Account::GetMACAddress(AnsiStr("not an address")).GetStr(), "");
}

TEST(NetIdentity, AnUnreadableTableFallsToNetBiosWhichIsMissing) {
  PlantedRows planted({}, ERROR_NOT_SUPPORTED);
  TextStore addresses, names;
  SetLastError(0);
  EXPECT_FALSE(Account::GetMACAddresses(addresses, names, false));
  EXPECT_EQ(addresses.GetCount(), 0u);
  EXPECT_STREQ(Account::GetMACAddress().GetStr(), "");
  EXPECT_FALSE(Account::GetMACAddresses(addresses));
}

using Triple = std::tuple<std::string, std::string, std::string>;

TEST(NetworkInterfaces, FromTheRegistry) {
  const std::string interfaces = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";
  const std::string network = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Network";
  TextStore addresses, masks, names;
  addresses.Append(AnsiStr("stale"));
  ASSERT_TRUE(Account::GetNetworkInterfaces(addresses, masks, names));
  EXPECT_EQ(addresses.GetCount(), 0u);  // no interfaces key: empty stores

  auto list = [](std::initializer_list<const char*> texts) {
    auto* store = new QivGuiBase::Store<AnsiStr>;
    for (const char* t : texts) store->Append(AnsiStr(t));
    return store;
  };
  const std::string dhcp = interfaces + "\\{dhcp}", fixed = interfaces + "\\{fixed}", empty = interfaces + "\\{empty}";
  ASSERT_TRUE(QivGuiBase::RegWriteUInt(dhcp.c_str(), nullptr, "EnableDHCP", 1, true));
  ASSERT_TRUE(QivGuiBase::RegWriteStr(dhcp.c_str(), nullptr, "DhcpIPAddress", AnsiStr("192.168.1.20")));
  ASSERT_TRUE(QivGuiBase::RegWriteStr(dhcp.c_str(), nullptr, "DhcpSubnetmask", AnsiStr("255.255.255.0")));
  std::unique_ptr<QivGuiBase::Store<AnsiStr>> ignored(list({"10.9.9.9"}));
  ASSERT_TRUE(QivGuiBase::RegWriteList(dhcp.c_str(), nullptr, "IPAddress", *ignored));
  ASSERT_TRUE(QivGuiBase::RegWriteUInt(fixed.c_str(), nullptr, "EnableDHCP", 0, true));
  std::unique_ptr<QivGuiBase::Store<AnsiStr>> two(list({"10.0.0.5", "10.0.1.5"})), one(list({"255.0.0.0"}));
  ASSERT_TRUE(QivGuiBase::RegWriteList(fixed.c_str(), nullptr, "IPAddress", *two));
  ASSERT_TRUE(QivGuiBase::RegWriteList(fixed.c_str(), nullptr, "Subnetmask", *one));
  ASSERT_TRUE(QivGuiBase::RegWriteUInt(empty.c_str(), nullptr, "EnableDHCP", 0, true));
  // The first class that is "Net" names the connections; a class before it is passed over.
  ASSERT_TRUE(QivGuiBase::RegWriteStr((network + "\\{class-a}").c_str(), nullptr, "Class", AnsiStr("NetService")));
  ASSERT_TRUE(QivGuiBase::RegWriteStr((network + "\\{class-a}\\{fixed}\\Connection").c_str(), nullptr, "Name",
                                      AnsiStr("wrong class")));
  ASSERT_TRUE(QivGuiBase::RegWriteStr((network + "\\{class-b}").c_str(), nullptr, "Class", AnsiStr("Net")));
  ASSERT_TRUE(QivGuiBase::RegWriteStr((network + "\\{class-b}\\{fixed}\\Connection").c_str(), nullptr, "Name",
                                      AnsiStr("Office LAN")));

  ASSERT_TRUE(Account::GetNetworkInterfaces(addresses, masks, names));
  ASSERT_EQ(addresses.GetCount(), masks.GetCount());
  ASSERT_EQ(addresses.GetCount(), names.GetCount());
  std::multiset<Triple> got;
  for (unsigned i = 1; i <= addresses.GetCount(); ++i)
    got.insert({addresses.GetValue(i).GetStr(), masks.GetValue(i).GetStr(), names.GetValue(i).GetStr()});
  const std::multiset<Triple> expected = {{"192.168.1.20", "255.255.255.0", ""}, {"10.0.0.5", "255.0.0.0", "Office LAN"}};
  EXPECT_EQ(got, expected);
}

}  // namespace
