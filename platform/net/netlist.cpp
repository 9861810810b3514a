// The Network List Manager over rtnetlink: see plat/netlistmgr.h.
#include "plat/netlistmgr.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "com/connectionpoints.h"
#include "com/unknown_internal.h"
#include "kernel/text.h"
#include "plat/message.h"
#include "plat/thread.h"
#include "plat/winuser.h"

namespace {

// Answers network-state queries and raises COM change events from a per-manager snapshot of the
// kernel's interfaces, addresses and routes. A background thread sleeps on a netlink socket; a
// kernel notice makes it read a whole new snapshot, compare it with the old one and queue events
// on the interested sinks. Those queues are emptied by a message-only window on the thread that
// advised the sink, so that thread has to pump messages to receive anything. Queries read the
// shared snapshot under the watch's lock, while network and connection objects carry a private
// copy of one interface. Teardown joins the thread before it closes the sinks.
constexpr char16_t kWindowClass[] = u"QivPlatNetworkEvents";
constexpr UINT kNotify = 0x8000u + 0x3A2u;  // WM_APP + n; wParam: the sink's id
// Bounds of one netlink answer: a dump of a machine's links, addresses and routes fits many times.
constexpr size_t kReceiveBuffer = 64 * 1024;
// Counted over all datagrams of one dump, not per read; going past it fails the dump and with it
// the whole snapshot.
constexpr int kMaxDumpMessages = 100000;

// What one interface looks like now; interfaces are keyed by name, so a rename is a new network.
struct Interface {
  // Needs both the up and the running flag of the link. While it is false, the addresses and
  // routes below do not count in Connectivity.
  bool running = false;
  bool address[2] = {false, false};  // [0] IPv4, [1] IPv6 (not link-local)
  bool gateway[2] = {false, false};  // a route through a gateway
  bool fallback[2] = {false, false}; // a default route
};
using Snapshot = std::map<std::string, Interface>;

// Grades each family on its own and joins the two flags. An interface with an IPv4 address, an
// IPv4 default route and no usable IPv6 address gets levels 3 and 0, hence IPV4_INTERNET |
// IPV6_NOTRAFFIC. The level judges configuration alone: no traffic is sent to test it.
DWORD Connectivity(const Interface& item) {
  if (!item.running) return NLM_CONNECTIVITY_DISCONNECTED;
  static constexpr DWORD kFlags[2][4] = {
      {NLM_CONNECTIVITY_IPV4_NOTRAFFIC, NLM_CONNECTIVITY_IPV4_SUBNET, NLM_CONNECTIVITY_IPV4_LOCALNETWORK,
       NLM_CONNECTIVITY_IPV4_INTERNET},
      {NLM_CONNECTIVITY_IPV6_NOTRAFFIC, NLM_CONNECTIVITY_IPV6_SUBNET, NLM_CONNECTIVITY_IPV6_LOCALNETWORK,
       NLM_CONNECTIVITY_IPV6_INTERNET}};
  DWORD flags = 0;
  for (int family = 0; family < 2; ++family) {
    int level = 0;
    if (item.address[family]) level = 1;
    // A gateway counts only together with an address of the same family, whereas the default route
    // below lifts the level to 3 by itself. The tests run from weakest to strongest, so the last
    // one that holds decides.
    if (item.address[family] && item.gateway[family]) level = 2;
    if (item.fallback[family]) level = 3;
    flags |= kFlags[family][level];
  }
  return flags;
}

// The union over all interfaces: one on a subnet and another on the internet give both flags. An
// empty snapshot gives 0, which is the disconnected value.
DWORD Overall(const Snapshot& snapshot) {
  DWORD flags = 0;
  for (const auto& entry : snapshot) flags |= Connectivity(entry.second);
  return flags;
}

// The no-traffic bits are masked off because a running interface without addresses still sets
// them; such an interface alone does not count as connected.
bool IsConnected(DWORD flags) {
  return (flags & ~static_cast<DWORD>(NLM_CONNECTIVITY_IPV4_NOTRAFFIC | NLM_CONNECTIVITY_IPV6_NOTRAFFIC)) != 0;
}
bool IsOnInternet(DWORD flags) {
  return (flags & (NLM_CONNECTIVITY_IPV4_INTERNET | NLM_CONNECTIVITY_IPV6_INTERNET)) != 0;
}

// A stable identity of the interface name: the same name gives the same GUID in every process.
GUID IdOf(const std::string& name, uint8_t salt) {
  // Two FNV-1a style hashes with different starting values supply the 128 bits. The salt alters
  // both starts, so one name yields unrelated ids for its network, connection and adapter.
  // Changing a constant or a salt changes the ids that callers may have kept.
  uint64_t h[2] = {0xcbf29ce484222325ull ^ salt, 0x84222325cbf29ce4ull ^ (salt * 0x9E3779B97F4A7C15ull)};
  for (int half = 0; half < 2; ++half) {
    for (unsigned char c : name) {
      h[half] ^= c;
      h[half] *= 0x100000001b3ull;
    }
    // Folds high bits into low ones after the last multiplication. This happens inside the outer
    // loop, once per half.
    h[half] ^= h[half] >> 29;
  }
  GUID id{};
  id.Data1 = static_cast<uint32_t>(h[0] >> 32);
  id.Data2 = static_cast<uint16_t>(h[0] >> 16);
  // Puts 5 into the version nibble and keeps 12 hash bits: low bits 0xABCD become 0x5BCD. Data4[0]
  // gets the standard variant bits the same way below, 0xFF becoming 0xBF, so the result has the
  // form of a name-based GUID.
  id.Data3 = static_cast<uint16_t>((h[0] & 0x0FFFu) | 0x5000u);
  for (int i = 0; i < 8; ++i) id.Data4[i] = static_cast<uint8_t>(h[1] >> (8 * i));
  id.Data4[0] = static_cast<uint8_t>((id.Data4[0] & 0x3Fu) | 0x80u);
  return id;
}
constexpr uint8_t kNetworkSalt = 1;
constexpr uint8_t kConnectionSalt = 2;
constexpr uint8_t kAdapterSalt = 3;

// Read from the environment on each call. Only the exact one-character texts 0, 1 and 2 are taken;
// unset, empty or longer text such as "10" falls back to public.
NLM_NETWORK_CATEGORY CategorySetting() {
  const char* text = std::getenv("QIVPLAT_NETWORK_CATEGORY");
  if (text != nullptr && text[0] >= '0' && text[0] <= '2' && text[1] == '\0')
    return static_cast<NLM_NETWORK_CATEGORY>(text[0] - '0');
  return NLM_NETWORK_CATEGORY_PUBLIC;
}

// Owns one route netlink socket. Construction reports failure through Fd() being negative, which
// callers have to test. Copying is barred because two owners would close the same descriptor. With
// groups 0 the socket only carries requests and their answers; with group bits it also receives
// change notices.
class Netlink {
 public:
  explicit Netlink(unsigned groups) {
    fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd_ < 0) return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = groups;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Netlink() {
    if (fd_ >= 0) close(fd_);
  }
  Netlink(const Netlink&) = delete;
  Netlink& operator=(const Netlink&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// One dump request of the type; every message of the answer goes to each.
template <class Each>
bool Dump(int fd, uint16_t type, uint8_t family, uint32_t sequence, Each each) {
  struct {
    nlmsghdr head;
    union {
      ifinfomsg link;
      ifaddrmsg addr;
      rtmsg route;
    } body;
  } request{};
  // The three requests have fixed parts of different sizes, so the length sent follows the type
  // and not the size of the union.
  size_t bodySize = type == RTM_GETLINK ? sizeof(ifinfomsg) : type == RTM_GETADDR ? sizeof(ifaddrmsg) : sizeof(rtmsg);
  request.head.nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(bodySize));
  request.head.nlmsg_type = type;
  request.head.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.head.nlmsg_seq = sequence;
  if (type == RTM_GETLINK) request.body.link.ifi_family = family;
  else if (type == RTM_GETADDR) request.body.addr.ifa_family = family;
  else request.body.route.rtm_family = family;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &request, request.head.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return false;
  std::vector<char> buffer(kReceiveBuffer);
  int messages = 0;
  for (;;) {
    const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0) return false;
    size_t left = static_cast<size_t>(got);
    for (auto* head = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(head, left); head = NLMSG_NEXT(head, left)) {
      // Messages with another sequence number belong to some other request on this socket and must
      // not be mixed into this answer.
      if (head->nlmsg_seq != sequence) continue;
      if (head->nlmsg_type == NLMSG_DONE) return true;
      if (head->nlmsg_type == NLMSG_ERROR) return false;
      if (++messages > kMaxDumpMessages) return false;
      each(head);
    }
  }
}

// The attributes of a message whose fixed part has the given size.
template <class Each>
void Attributes(const nlmsghdr* head, size_t fixed, Each each) {
  // A message too short for its fixed part is passed over; otherwise the subtraction below would
  // give a wrong length and the walk would leave the message.
  if (head->nlmsg_len < NLMSG_LENGTH(fixed)) return;
  auto* attribute = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(NLMSG_DATA(head)) + NLMSG_ALIGN(fixed));
  int left = static_cast<int>(head->nlmsg_len - NLMSG_LENGTH(fixed));
  for (; RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) each(attribute);
}

// Runs its dumps in a fixed order: links first, because they fill the index-to-name map by which
// addresses and routes find their interface. Everything gathers in a local result, so on failure
// the caller's snapshot keeps its old content.
bool ReadSnapshot(Snapshot& snapshot) {
  Netlink link(0);
  if (link.Fd() < 0) return false;
  // Shared by all managers, whose watching threads may read at the same time, hence atomic.
  static std::atomic<uint32_t> sequences{1};
  std::map<int, std::string> names;
  Snapshot result;
  bool ok = Dump(link.Fd(), RTM_GETLINK, AF_UNSPEC, sequences++, [&](const nlmsghdr* head) {
    if (head->nlmsg_type != RTM_NEWLINK || head->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(head));
    // Loopback is left out of the name map too, so its addresses and routes are dropped by the
    // lookups further down.
    if ((info->ifi_flags & IFF_LOOPBACK) != 0) return;
    std::string name;
    Attributes(head, sizeof(ifinfomsg), [&](const rtattr* attribute) {
      if (attribute->rta_type == IFLA_IFNAME)
        name.assign(static_cast<const char*>(RTA_DATA(attribute)), strnlen(static_cast<const char*>(RTA_DATA(attribute)), RTA_PAYLOAD(attribute)));
    });
    if (name.empty()) return;
    names[info->ifi_index] = name;
    result[name].running = (info->ifi_flags & IFF_UP) != 0 && (info->ifi_flags & IFF_RUNNING) != 0;
  });
  ok = ok && Dump(link.Fd(), RTM_GETADDR, AF_UNSPEC, sequences++, [&](const nlmsghdr* head) {
    if (head->nlmsg_type != RTM_NEWADDR || head->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
    const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(head));
    auto found = names.find(static_cast<int>(info->ifa_index));
    // Scope values grow as reach shrinks, so this comparison drops link-local and host-only
    // addresses and keeps the wider ones. An interface with nothing but a link-local IPv6 address
    // stays at level 0 for IPv6.
    if (found == names.end() || info->ifa_scope >= RT_SCOPE_LINK) return;
    if (info->ifa_family == AF_INET) result[found->second].address[0] = true;
    if (info->ifa_family == AF_INET6) result[found->second].address[1] = true;
  });
  for (uint8_t family : {static_cast<uint8_t>(AF_INET), static_cast<uint8_t>(AF_INET6)}) {
    ok = ok && Dump(link.Fd(), RTM_GETROUTE, family, sequences++, [&](const nlmsghdr* head) {
      if (head->nlmsg_type != RTM_NEWROUTE || head->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
      const auto* info = static_cast<const rtmsg*>(NLMSG_DATA(head));
      if (info->rtm_type != RTN_UNICAST) return;
      // The header field has only 8 bits; a table attribute, when present, carries the full number
      // and replaces it.
      uint32_t table = info->rtm_table;
      int index = 0;
      bool gateway = false;
      Attributes(head, sizeof(rtmsg), [&](const rtattr* attribute) {
        if (attribute->rta_type == RTA_TABLE && RTA_PAYLOAD(attribute) >= 4) std::memcpy(&table, RTA_DATA(attribute), 4);
        if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) >= 4) std::memcpy(&index, RTA_DATA(attribute), 4);
        if (attribute->rta_type == RTA_GATEWAY) gateway = true;
      });
      // Routes of other tables, such as the kernel's local table, say nothing here about where
      // ordinary traffic goes.
      if (table != RT_TABLE_MAIN) return;
      auto found = names.find(index);
      if (found == names.end()) return;
      const int slot = info->rtm_family == AF_INET ? 0 : 1;
      Interface& item = result[found->second];
      if (info->rtm_dst_len == 0) item.fallback[slot] = true;
      if (gateway) item.gateway[slot] = true;
    });
  }
  if (ok) snapshot.swap(result);
  return ok;
}

enum class EventKind { ListConnectivity, NetworkAdded, NetworkDeleted, NetworkConnectivity, ConnectionConnectivity };
// The id is a network or connection id according to kind, and stays zero for ListConnectivity. The
// value holds the new flags for connectivity kinds and is 0 for added and deleted networks.
struct Event {
  EventKind kind;
  GUID id;
  DWORD value;
};

// One advised sink: its queue of events and the window of the thread that advised it.
struct Sink {
  std::mutex lock;
  IID iid{};
  IUnknown* sink = nullptr;  // the sink asked for iid; one reference, dropped when closed
  std::deque<Event> events;
  HWND window = nullptr;
  DWORD thread = 0;
  uint64_t id = 0;
  DWORD cookie = 0;  // the container's cookie of the advice
  bool closed = false;
  // Calls into the sink now under way. It can exceed 1, since a sink that pumps messages inside
  // its callback re-enters the window procedure.
  int draining = 0;
};

std::mutex g_sinksLock;
// Access needs g_sinksLock. The map is allocated and not destroyed, so a message handled late in
// process shutdown still finds a valid map.
std::map<uint64_t, std::shared_ptr<Sink>>& Sinks() {
  static auto* sinks = new std::map<uint64_t, std::shared_ptr<Sink>>;
  return *sinks;
}
// Ids travel in wParam instead of pointers and are not handed out twice, so a message that arrives
// after its sink closed finds no entry rather than a dead object or another sink.
std::atomic<uint64_t> g_nextSink{1};

// The casts hold only because the stored pointer was obtained for exactly this iid. The sink's
// results are ignored, so one failing call does not stop later events.
void Call(const IID& iid, IUnknown* sink, const Event& event) {
  if (iid == IID_INetworkListManagerEvents) {
    if (event.kind == EventKind::ListConnectivity)
      static_cast<INetworkListManagerEvents*>(sink)->ConnectivityChanged(static_cast<NLM_CONNECTIVITY>(event.value));
  } else if (iid == IID_INetworkEvents) {
    auto* events = static_cast<INetworkEvents*>(sink);
    if (event.kind == EventKind::NetworkAdded) events->NetworkAdded(event.id);
    if (event.kind == EventKind::NetworkDeleted) events->NetworkDeleted(event.id);
    if (event.kind == EventKind::NetworkConnectivity)
      events->NetworkConnectivityChanged(event.id, static_cast<NLM_CONNECTIVITY>(event.value));
  } else if (iid == IID_INetworkConnectionEvents) {
    if (event.kind == EventKind::ConnectionConnectivity)
      static_cast<INetworkConnectionEvents*>(sink)->NetworkConnectionConnectivityChanged(
          event.id, static_cast<NLM_CONNECTIVITY>(event.value));
  }
}

// Runs on the thread that created the window, which is how events reach the advising thread. One
// message empties the whole queue; further messages for the same sink then find it empty and do
// nothing.
LRESULT CALLBACK SinkWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kNotify) return DefWindowProcW(window, message, wParam, lParam);
  std::shared_ptr<Sink> sink;
  {
    std::lock_guard<std::mutex> hold(g_sinksLock);
    auto found = Sinks().find(static_cast<uint64_t>(wParam));
    if (found == Sinks().end()) {
      // Unadvised from another thread: the window goes on its own thread.
      DestroyWindow(window);
      return 0;
    }
    sink = found->second;
  }
  for (;;) {
    Event event{};
    IUnknown* target = nullptr;
    {
      std::lock_guard<std::mutex> hold(sink->lock);
      if (sink->closed || sink->events.empty()) break;
      event = sink->events.front();
      sink->events.pop_front();
      target = sink->sink;
      // Keeps the sink alive through the call, because an unadvise made during it releases the
      // stored reference. The draining count, raised under the same lock, tells CloseSink to leave
      // the window alone.
      target->AddRef();
      ++sink->draining;
    }
    Call(sink->iid, target, event);
    target->Release();
    // Taken again only after the callback and the release, both of which may run foreign code that
    // unadvises this sink and needs this lock.
    std::lock_guard<std::mutex> hold(sink->lock);
    --sink->draining;
  }
  std::lock_guard<std::mutex> hold(sink->lock);
  // When the sink was closed during a callback, the outermost delivery to finish destroys the
  // window. Clearing the field first ensures it is destroyed once.
  if (sink->closed && sink->draining == 0 && sink->window != nullptr) {
    HWND own = sink->window;
    sink->window = nullptr;
    DestroyWindow(own);
  }
  return 0;
}

bool RegisterWindowClass() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = SinkWindowProc;
    wc.lpszClassName = kWindowClass;
    // A class that already exists under this name counts as success.
    ok = RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  });
  return ok;
}

// The manager's state, shared with its watching thread.
struct Watch {
  std::mutex lock;
  Snapshot snapshot;
  std::vector<std::shared_ptr<Sink>> sinks;
  std::unique_ptr<Netlink> events;
  int wake = -1;
  std::thread thread;

  // Copies the list first, so the watch's lock is not held while each sink's lock is taken. A sink
  // added after the copy misses this batch.
  void Deliver(const std::vector<Event>& list) {
    std::vector<std::shared_ptr<Sink>> targets;
    {
      std::lock_guard<std::mutex> hold(lock);
      targets = sinks;
    }
    for (auto& sink : targets) {
      std::lock_guard<std::mutex> hold(sink->lock);
      if (sink->closed) continue;
      bool any = false;
      for (const Event& event : list) {
        // List managers' sinks get the overall change, connection sinks the per-connection one,
        // and the remaining interface the added, deleted and network connectivity events.
        const bool wanted = sink->iid == IID_INetworkListManagerEvents ? event.kind == EventKind::ListConnectivity
                            : sink->iid == IID_INetworkConnectionEvents
                                ? event.kind == EventKind::ConnectionConnectivity
                                : event.kind != EventKind::ListConnectivity && event.kind != EventKind::ConnectionConnectivity;
        if (!wanted) continue;
        sink->events.push_back(event);
        any = true;
      }
      // Posted while the sink's lock is held and closed was seen false, so the window still
      // belongs to this sink. A single message covers the whole batch.
      if (any) PostMessageW(sink->window, kNotify, static_cast<WPARAM>(sink->id), 0);
    }
  }

  // If eth0 keeps its IPv4 address but loses its only gateway route, the default one, its IPv4
  // flag falls from INTERNET to SUBNET. That queues a network and a connection event, plus a list
  // event if the union changed as well. A failed read leaves the old snapshot for the next
  // comparison.
  void Changed() {
    Snapshot next;
    if (!ReadSnapshot(next)) return;
    std::vector<Event> list;
    DWORD before = 0;
    {
      std::lock_guard<std::mutex> hold(lock);
      before = Overall(snapshot);
      for (const auto& entry : next) {
        auto old = snapshot.find(entry.first);
        const DWORD now = Connectivity(entry.second);
        if (old == snapshot.end()) {
          // A new name yields just this event; its flags reach sinks through the overall value
          // when that changes.
          list.push_back({EventKind::NetworkAdded, IdOf(entry.first, kNetworkSalt), 0});
        } else if (Connectivity(old->second) != now) {
          list.push_back({EventKind::NetworkConnectivity, IdOf(entry.first, kNetworkSalt), now});
          list.push_back({EventKind::ConnectionConnectivity, IdOf(entry.first, kConnectionSalt), now});
        }
      }
      for (const auto& entry : snapshot)
        if (next.find(entry.first) == next.end())
          list.push_back({EventKind::NetworkDeleted, IdOf(entry.first, kNetworkSalt), 0});
      // Swapped in before delivery, so a sink that queries the manager from its callback sees at
      // least this state.
      snapshot.swap(next);
      const DWORD after = Overall(snapshot);
      if (after != before) list.push_back({EventKind::ListConnectivity, GUID{}, after});
    }
    // Outside the block above because Deliver takes the same non-recursive lock.
    if (!list.empty()) Deliver(list);
  }

  void Run() {
    std::vector<char> buffer(kReceiveBuffer);
    for (;;) {
      pollfd waits[2] = {{wake, POLLIN, 0}, {events->Fd(), POLLIN, 0}};
      if (poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before the netlink socket, so a stop request wins over pending changes.
      if ((waits[0].revents & POLLIN) != 0) return;
      // An overflow of the socket's queue shows as POLLERR. It counts as a change: the lost
      // notices do not matter, since their content is not used and the state is read afresh.
      if ((waits[1].revents & (POLLIN | POLLERR)) == 0) continue;
      // Read everything queued; one new snapshot covers them all.
      while (recv(events->Fd(), buffer.data(), buffer.size(), MSG_DONTWAIT) > 0 || errno == ENOBUFS) {
      }
      Changed();
    }
  }

  // The wake write ends the endless poll; the descriptor is closed only after the join, as the
  // thread still polls it until then. With no thread started it merely closes what is open, and a
  // second call does nothing. It must not run on the watching thread, which cannot join itself.
  void Stop() {
    if (thread.joinable()) {
      const uint64_t one = 1;
      if (write(wake, &one, sizeof one) < 0) {
      }
      thread.join();
    }
    if (wake >= 0) close(wake);
    wake = -1;
  }
};

// Unlists the sink first, so later messages find no entry, then marks it closed. A window can be
// destroyed only by its own thread, which leaves three cases: destroy it here, post to its thread,
// or leave it to the delivery in progress.
void CloseSink(const std::shared_ptr<Sink>& sink) {
  {
    std::lock_guard<std::mutex> hold(g_sinksLock);
    Sinks().erase(sink->id);
  }
  IUnknown* target = nullptr;
  HWND window = nullptr;
  {
    std::lock_guard<std::mutex> hold(sink->lock);
    sink->closed = true;
    sink->events.clear();
    target = sink->sink;
    sink->sink = nullptr;
    // A window in the middle of delivering is destroyed by its own procedure when it finishes;
    // one of another thread is told to go.
    if (sink->draining == 0 && sink->thread == GetCurrentThreadId()) {
      window = sink->window;
      sink->window = nullptr;
    } else if (sink->window != nullptr && sink->draining == 0) {
      // The id is already gone from the map, so the procedure takes its not-found branch and
      // destroys the window there.
      PostMessageW(sink->window, kNotify, static_cast<WPARAM>(sink->id), 0);
    }
  }
  if (window != nullptr) DestroyWindow(window);
  // Released after the lock is dropped, because the last release may run the sink's own
  // destructor.
  if (target != nullptr) target->Release();
}

class NetworkListManager;

// The connectivity a network and its connection both answer, from the interface they stand for.
template <class Base>
class ConnectivityOf : public QivPlatInternal::Unknown<Base> {
 public:
  HRESULT STDMETHODCALLTYPE get_IsConnected(VARIANT_BOOL* connected) override {
    if (connected == nullptr) return E_POINTER;
    *connected = IsConnected(Connectivity(item_)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsConnectedToInternet(VARIANT_BOOL* connected) override {
    if (connected == nullptr) return E_POINTER;
    *connected = IsOnInternet(Connectivity(item_)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetConnectivity(NLM_CONNECTIVITY* connectivity) override {
    if (connectivity == nullptr) return E_POINTER;
    *connectivity = static_cast<NLM_CONNECTIVITY>(Connectivity(item_));
    return S_OK;
  }
 protected:
  explicit ConnectivityOf(Interface item) : item_(item) {}
  Interface item_;
};

class Network final : public ConnectivityOf<INetwork> {
 public:
  Network(std::string name, Interface item) : ConnectivityOf(item), name_(std::move(name)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return this->Answer(riid, object, {IID_IUnknown, IID_INetwork});
  }
  HRESULT STDMETHODCALLTYPE GetName(BSTR* name) override {
    if (name == nullptr) return E_POINTER;
    const std::u16string wide = QivPlat::Utf8ToUtf16(name_);
    *name = SysAllocString(wide.c_str());
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE GetNetworkId(GUID* id) override {
    if (id == nullptr) return E_POINTER;
    *id = IdOf(name_, kNetworkSalt);
    return S_OK;
  }
  // Comes from the environment setting, so every network reports the same category.
  HRESULT STDMETHODCALLTYPE GetCategory(NLM_NETWORK_CATEGORY* category) override {
    if (category == nullptr) return E_POINTER;
    *category = CategorySetting();
    return S_OK;
  }

 private:
  ~Network() override = default;
  std::string name_;
};

class NetworkConnection final : public ConnectivityOf<INetworkConnection> {
 public:
  NetworkConnection(std::string name, Interface item) : ConnectivityOf(item), name_(std::move(name)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return this->Answer(riid, object, {IID_IUnknown, IID_INetworkConnection});
  }
  HRESULT STDMETHODCALLTYPE GetNetwork(INetwork** network) override {
    if (network == nullptr) return E_POINTER;
    *network = new (std::nothrow) Network(name_, this->item_);
    return *network != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE GetConnectionId(GUID* id) override {
    if (id == nullptr) return E_POINTER;
    *id = IdOf(name_, kConnectionSalt);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAdapterId(GUID* id) override {
    if (id == nullptr) return E_POINTER;
    *id = IdOf(name_, kAdapterSalt);
    return S_OK;
  }

 private:
  ~NetworkConnection() override = default;
  std::string name_;
};

class NetworkListManager final : public INetworkListManager,
                                 public IConnectionPointContainer,
                                 private QivPlatInternal::ConnectionPoints::Owner {
 public:
  // The object starts with one reference. QueryInterface adds the caller's, and the Release here
  // drops the first, which also destroys the manager when starting or the query failed.
  static HRESULT Make(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    auto* manager = new (std::nothrow) NetworkListManager;
    if (manager == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = manager->Start();
    if (SUCCEEDED(hr)) hr = manager->QueryInterface(riid, object);
    manager->Release();
    return hr;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_INetworkListManager) {
      *object = static_cast<INetworkListManager*>(this);
    } else if (riid == IID_IConnectionPointContainer) {
      *object = static_cast<IConnectionPointContainer*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // Ids cannot be turned back into names, so each stored name is hashed and compared. An id of an
  // interface that has since gone gives E_INVALIDARG and a null result.
  HRESULT STDMETHODCALLTYPE GetNetwork(GUID id, INetwork** network) override {
    if (network == nullptr) return E_POINTER;
    *network = nullptr;
    std::lock_guard<std::mutex> hold(watch_->lock);
    for (const auto& entry : watch_->snapshot) {
      if (IdOf(entry.first, kNetworkSalt) != id) continue;
      *network = new (std::nothrow) Network(entry.first, entry.second);
      return *network != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    return E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE GetNetworkConnection(GUID id, INetworkConnection** connection) override {
    if (connection == nullptr) return E_POINTER;
    *connection = nullptr;
    std::lock_guard<std::mutex> hold(watch_->lock);
    for (const auto& entry : watch_->snapshot) {
      if (IdOf(entry.first, kConnectionSalt) != id) continue;
      *connection = new (std::nothrow) NetworkConnection(entry.first, entry.second);
      return *connection != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    return E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE get_IsConnectedToInternet(VARIANT_BOOL* connected) override {
    if (connected == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> hold(watch_->lock);
    *connected = IsOnInternet(Overall(watch_->snapshot)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsConnected(VARIANT_BOOL* connected) override {
    if (connected == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> hold(watch_->lock);
    *connected = IsConnected(Overall(watch_->snapshot)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetConnectivity(NLM_CONNECTIVITY* connectivity) override {
    if (connectivity == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> hold(watch_->lock);
    *connectivity = static_cast<NLM_CONNECTIVITY>(Overall(watch_->snapshot));
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override {
    return points_.EnumConnectionPoints(points);
  }
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
    return points_.FindConnectionPoint(riid, point);
  }

 private:
  // Each advised sink gets a window on the advising thread, through which its events arrive there.
  HRESULT Advised(const IID& iid, IUnknown* typed, DWORD cookie) override {
    if (!RegisterWindowClass()) return HRESULT_FROM_WIN32(GetLastError());
    HWND window = CreateWindowExW(0, kWindowClass, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (window == nullptr) return HRESULT_FROM_WIN32(GetLastError());
    auto entry = std::make_shared<Sink>();
    entry->iid = iid;
    typed->AddRef();
    entry->sink = typed;
    entry->cookie = cookie;
    entry->window = window;
    entry->thread = GetCurrentThreadId();
    entry->id = g_nextSink++;
    {
      std::lock_guard<std::mutex> hold(g_sinksLock);
      // Listed globally before the watch learns of it; otherwise the first posted message could
      // find no entry and destroy the new window. All fields are filled in before either list can
      // show the entry.
      Sinks()[entry->id] = entry;
    }
    std::lock_guard<std::mutex> hold(watch_->lock);
    watch_->sinks.push_back(entry);
    return S_OK;
  }

  void Unadvised(const IID& iid, DWORD cookie) override {
    std::shared_ptr<Sink> entry;
    {
      std::lock_guard<std::mutex> hold(watch_->lock);
      for (auto it = watch_->sinks.begin(); it != watch_->sinks.end(); ++it) {
        // Both cookie and interface have to match before an entry is taken out.
        if ((*it)->cookie != cookie || (*it)->iid != iid) continue;
        entry = *it;
        watch_->sinks.erase(it);
        break;
      }
    }
    // Called after the watch's lock is released, since closing may run the sink's code, which
    // could query this manager.
    if (entry) CloseSink(entry);
  }

  NetworkListManager()
      : watch_(std::make_shared<Watch>()),
        points_(this, {IID_INetworkEvents, IID_INetworkConnectionEvents, IID_INetworkListManagerEvents}, this) {}
  ~NetworkListManager() {
    // Has to come first: the thread uses a bare pointer to the watch, and once it is joined
    // nothing can queue more events on the sinks closed below.
    watch_->Stop();
    std::vector<std::shared_ptr<Sink>> left;
    {
      std::lock_guard<std::mutex> hold(watch_->lock);
      left.swap(watch_->sinks);
    }
    for (auto& sink : left) CloseSink(sink);
  }

  HRESULT Start() {
    // Subscribed before the first snapshot, so that no change falls between them.
    watch_->events = std::make_unique<Netlink>(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR |
                                               RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE);
    if (watch_->events->Fd() < 0) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    // Written without the lock, which is sound because the thread that shares the snapshot starts
    // further down.
    if (!ReadSnapshot(watch_->snapshot)) return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    watch_->wake = eventfd(0, EFD_CLOEXEC);
    if (watch_->wake < 0) return E_OUTOFMEMORY;
    Watch* watch = watch_.get();
    // The thread constructor throws when no thread can be created; the exception must not cross
    // the COM boundary, so it becomes a result code. The destructor then closes the descriptors
    // already opened.
    try {
      watch_->thread = std::thread([watch] { watch->Run(); });
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  std::atomic<ULONG> refs_{1};
  std::shared_ptr<Watch> watch_;
  QivPlatInternal::ConnectionPoints points_;
};

// Its initialiser registers the factory during static initialisation, so no explicit set-up call
// is needed.
const bool g_registered = QivPlat::RegisterBuiltInClass(CLSID_NetworkListManager, &NetworkListManager::Make);

}  // namespace
