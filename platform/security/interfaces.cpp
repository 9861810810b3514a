// The interface table from the host's links, the route choice over netlink, and the missing NetBIOS.
// See plat/iphlpapi.h.
#include "plat/iphlpapi.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/text.h"
#include "plat/error.h"

namespace QivPlat {
namespace {

// The lock guards all the other fields. While active is set, GetIfTable answers from here and
// doesn't look at the host.
struct TestRows {
  std::mutex lock;
  bool active = false;
  DWORD failWith = 0;
  std::vector<MIB_IFROW> rows;
};
TestRows& TheTestRows() {
  // Never deleted, so it stays usable by code that still runs during process exit.
  static TestRows* rows = new TestRows;
  return *rows;
}

// Matches prefixes only: "docker0" and "tun3" are dropped, "mytun" is kept.
bool LeftOut(const std::string& name) {
  for (const char* prefix : {"veth", "docker", "virbr", "tun"})
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

// The kernel reports the link's operational state in its flags: running when it is up or unknown,
// dormant when dormant, neither when it has no carrier (down, lowerlayerdown, notpresent).
DWORD OperStatus(unsigned flags) {
  // Administrative state comes first, then dormant before running. A link that is up but has no
  // carrier falls through to disconnected.
  if ((flags & IFF_UP) == 0) return IF_OPER_STATUS_NON_OPERATIONAL;
  if (flags & IFF_DORMANT) return IF_OPER_STATUS_CONNECTING;
  if (flags & IFF_RUNNING) return IF_OPER_STATUS_OPERATIONAL;
  return IF_OPER_STATUS_DISCONNECTED;
}

// Writes error only on failure, so the caller must set it to success beforehand.
std::vector<MIB_IFROW> HostRows(DWORD& error) {
  std::vector<MIB_IFROW> rows;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    error = ErrorFromErrno(errno);
    return rows;
  }
  for (ifaddrs* at = list; at != nullptr; at = at->ifa_next) {
    // getifaddrs lists a link once per address. Only the AF_PACKET entry carries the index,
    // hardware type and hardware address, so the others are skipped, as are entries without an
    // address.
    if (at->ifa_addr == nullptr || at->ifa_addr->sa_family != AF_PACKET || at->ifa_name == nullptr) continue;
    const std::string name = at->ifa_name;
    if (LeftOut(name)) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(at->ifa_addr);
    MIB_IFROW row;
    // Zeroing also terminates the name and description, since both copies below stop one short of
    // their arrays.
    memset(&row, 0, sizeof row);
    const std::u16string wide = Utf8ToUtf16(name);
    std::copy_n(wide.begin(), std::min<size_t>(wide.size(), MAX_INTERFACE_NAME_LEN - 1), row.wszName);
    row.dwIndex = static_cast<DWORD>(link->sll_ifindex);
    const bool loopback = (at->ifa_flags & IFF_LOOPBACK) != 0;
    row.dwType = loopback ? IF_TYPE_SOFTWARE_LOOPBACK : link->sll_hatype == 1 ? IF_TYPE_ETHERNET_CSMACD : IF_TYPE_OTHER;
    if (!loopback) {
      // Some links have hardware addresses longer than this field; the cap keeps the copy inside
      // the row. Loopback keeps length 0.
      row.dwPhysAddrLen = std::min<DWORD>(link->sll_halen, MAXLEN_PHYSADDR);
      memcpy(row.bPhysAddr, link->sll_addr, row.dwPhysAddrLen);
    }
    row.dwAdminStatus = (at->ifa_flags & IFF_UP) ? 1 : 2;
    row.dwOperStatus = OperStatus(at->ifa_flags);
    row.dwDescrLen = static_cast<DWORD>(std::min<size_t>(name.size(), MAXLEN_IFDESCR - 1));
    memcpy(row.bDescr, name.data(), row.dwDescrLen);
    rows.push_back(row);
  }
  freeifaddrs(list);
  // Ascending index order is fixed here, which is why GetIfTable can ignore its order argument for
  // host rows.
  std::sort(rows.begin(), rows.end(), [](const MIB_IFROW& a, const MIB_IFROW& b) { return a.dwIndex < b.dwIndex; });
  return rows;
}

// The output link of the kernel's route to the IPv4 address; 0 when there is none.
DWORD RouteIndex(IPAddr destination, DWORD& error) {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) {
    error = ErrorFromErrno(errno);
    return 0;
  }
  struct {
    nlmsghdr header;
    rtmsg route;
    char attributes[64];
  } request;
  memset(&request, 0, sizeof request);
  // The length first covers only the header and rtmsg, 28 bytes, which is where the attribute is
  // placed. The attribute's 8 bytes are added afterwards, so 36 are sent.
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  request.header.nlmsg_type = RTM_GETROUTE;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.route.rtm_family = AF_INET;
  // All 32 bits count: the lookup is for one host, not a network.
  request.route.rtm_dst_len = 32;
  auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
  attribute->rta_type = RTA_DST;
  attribute->rta_len = RTA_LENGTH(sizeof destination);
  memcpy(RTA_DATA(attribute), &destination, sizeof destination);
  request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);

  DWORD index = 0;
  // Set in advance, so a failed send or receive, an error reply and a route without a link all end
  // as unreachable. Only a non-zero index clears it.
  error = ERROR_NETWORK_UNREACHABLE;
  if (send(fd, &request, request.header.nlmsg_len, 0) >= 0) {
    alignas(nlmsghdr) char reply[8192];
    const ssize_t got = recv(fd, reply, sizeof reply, 0);
    const size_t total = got > 0 ? static_cast<size_t>(got) : 0;
    for (size_t at = 0; at + sizeof(nlmsghdr) <= total;) {
      auto* message = reinterpret_cast<nlmsghdr*>(reply + at);
      // A length shorter than a header or beyond the bytes received would send the walk outside
      // the reply, so it ends there.
      if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > total - at) break;
      // Advancing before the type check lets the continue below move on to the next message
      // instead of looping on this one.
      at += NLMSG_ALIGN(message->nlmsg_len);
      if (message->nlmsg_type != RTM_NEWROUTE || message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        continue;  // an error message: no route
      auto* route = static_cast<rtmsg*>(NLMSG_DATA(message));
      int length = static_cast<int>(RTM_PAYLOAD(message));
      for (rtattr* attr = RTM_RTA(route); RTA_OK(attr, length); attr = RTA_NEXT(attr, length)) {
        if (attr->rta_type == RTA_OIF && RTA_PAYLOAD(attr) >= static_cast<int>(sizeof(int))) {
          int oif = 0;
          memcpy(&oif, RTA_DATA(attr), sizeof oif);
          index = static_cast<DWORD>(oif);
        }
      }
      // A route that throws the packet away or names no link reaches nothing.
      if (route->rtm_type != RTN_UNICAST && route->rtm_type != RTN_LOCAL) index = 0;
    }
  }
  close(fd);
  if (index != 0) error = ERROR_SUCCESS;
  return index;
}

}  // namespace

// Null rows with failWith 0 return GetIfTable to the host's links. Non-null rows with count 0
// simulate an empty table. The rows are copied under the lock, so the caller's array may go
// afterwards.
void SetTestInterfaceRows(const MIB_IFROW* rows, DWORD count, DWORD failWith) {
  TestRows& test = TheTestRows();
  std::lock_guard<std::mutex> hold(test.lock);
  test.active = rows != nullptr || failWith != 0;
  test.failWith = failWith;
  test.rows.assign(rows, rows != nullptr ? rows + count : rows);
}

}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

// Meant to be called twice: a null table or too small a size stores the bytes needed and returns
// ERROR_INSUFFICIENT_BUFFER, then the caller retries with that much room. Test rows keep the order
// they were given in.
DWORD WINAPI GetIfTable(PMIB_IFTABLE table, PULONG size, BOOL order) {
  (void)order;
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  std::vector<MIB_IFROW> rows;
  DWORD error = ERROR_SUCCESS;
  {
    TestRows& test = TheTestRows();
    std::lock_guard<std::mutex> hold(test.lock);
    if (test.active) {
      // A set failure code wins over any rows.
      if (test.failWith != 0) return test.failWith;
      rows = test.rows;
    } else {
      rows = HostRows(error);
    }
  }
  if (error != ERROR_SUCCESS) return error;
  // Room for at least one row is asked for even when there are none, so the size never falls below
  // the header plus one row.
  const size_t needed = offsetof(MIB_IFTABLE, table) + std::max<size_t>(rows.size(), 1) * sizeof(MIB_IFROW);
  if (table == nullptr || *size < needed) {
    *size = static_cast<ULONG>(needed);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  table->dwNumEntries = static_cast<DWORD>(rows.size());
  if (!rows.empty()) memcpy(table->table, rows.data(), rows.size() * sizeof(MIB_IFROW));
  return NO_ERROR;
}

// The index is written only on success. Zero can stand for failure because Linux numbers links
// from 1.
DWORD WINAPI GetBestInterface(IPAddr destination, PDWORD index) {
  if (index == nullptr) return ERROR_INVALID_PARAMETER;
  DWORD error = ERROR_SUCCESS;
  const DWORD found = RouteIndex(destination, error);
  if (found == 0) return error;
  *index = found;
  return NO_ERROR;
}

// Whatever the command, it completes at once with the same code in the return value and both
// status fields; a null block gets just the return value.
UCHAR WINAPI Netbios(PNCB ncb) {
  if (ncb != nullptr) {
    ncb->ncb_retcode = NRC_ENVNOTDEF;
    ncb->ncb_cmd_cplt = NRC_ENVNOTDEF;
  }
  return NRC_ENVNOTDEF;
}

}  // extern "C"
