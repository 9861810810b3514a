// DDE conversations between the session's processes over Unix sockets (plat/ddeml.h).
//
// One thread of the process (the DDE thread) owns every socket of every instance: the listeners of
// registered services, the connections being accepted and the conversations. It checks each peer's
// user, answers the replies that a waiting thread expects straight into its pending record, and hands
// everything else to the owning instance's inbox, waking the instance's thread with a message sent to
// the instance's hidden window; the thread then runs the callback from its message pump. Closing a
// socket belongs to the DDE thread alone, so no descriptor is reused while another thread looks at it.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/location.h"
#include "kernel/text.h"
#include "plat/clock.h"
#include "plat/ddeml.h"
#include "plat/error.h"
#include "plat/msgqueue.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "windows/ddewire_internal.h"
#include "windows/queue_internal.h"

namespace QivPlat {
namespace {

// Private message of the hidden window, carrying the instance's id in wParam. InstanceWindowProc
// answers it by running the inbox.
constexpr UINT kWakeMessage = WM_USER + 0x1DE;
// Milliseconds: a client waits up to 30 seconds for the answer to each connect or wildcard
// connect.
constexpr DWORD kConnectTimeout = 30000;
// 4 MiB asked for in each direction. A message travels as one packet that is sent without
// blocking, so the buffer has to hold a whole one.
constexpr int kSocketBuffer = 4 << 20;
// A link whose message finds this many entries waiting in the instance's inbox is dropped.
constexpr size_t kMaxInbox = 4096;
constexpr char16_t kWindowClass[] = u"QivPlatDdeInstance";

// The role decides what a link may receive. A Listener only accepts, an Accepted link takes the
// two connect requests, an Outbound one takes replies, and a Conversation takes transactions and
// advise data. Accepted and Outbound links turn into Conversation in NewConvLocked.
enum class Role { Listener, Accepted, Outbound, Conversation };

// One waiting call of Exchange. The record is on the waiter's stack and the link's map only points
// to it, so it must be out of the map before Exchange returns. The DDE thread fills it in under
// the state's lock.
struct Pending {
  HANDLE event = nullptr;
  bool done = false;
  bool closed = false;
  DdeMessage reply;
};

// One socket. It is deleted by the DDE thread alone; other code keeps the id and looks it up again
// under the lock, since a pointer may be stale once the lock was released.
struct Link {
  uint64_t id = 0;
  int fd = -1;
  DWORD instance = 0;
  Role role = Role::Accepted;
  uintptr_t conv = 0;
  DWORD peerPid = 0;
  bool closing = false;  // the DDE thread closes it and forgets it
  bool closed = false;   // the peer has gone
  std::map<uint64_t, Pending*> pending;
};

// One entry of an instance's inbox: either a message, or the news that the peer of a conversation
// has gone, in which case message stays empty.
struct Inbound {
  bool closed = false;  // the link's peer has gone
  uint64_t link = 0;
  uintptr_t conv = 0;  // for an end: the conversation it ends
  DdeMessage message;
};

// A registered name: folded is what requests are compared with, path is the socket file to remove,
// and listener is the id of the link that accepts for it.
struct Service {
  HSZ hsz = nullptr;
  std::u16string folded;
  std::string path;
  uint64_t listener = 0;
};

// One advise loop that a client started. With noData the client hears that the item changed but
// gets no bytes.
struct AdviseLink {
  std::u16string item;
  UINT format = 0;
  bool noData = false;
};

// One end of a conversation. The handle is a number from a counter and not an address, so a handle
// kept after the end is simply not found. The two atoms are references of its own, released in
// FreeConvLocked.
struct Conv {
  uintptr_t handle = 0;
  DWORD instance = 0;
  uint64_t link = 0;
  bool client = false;
  // Cleared when the peer goes. A client's conversation stays in the map after that, which is what
  // DdeReconnect works from.
  bool connected = true;
  HSZ service = nullptr;  // atoms the conversation holds
  HSZ topic = nullptr;
  std::u16string serviceName, topicName;
  std::string endpoint;  // the client's: where the conversation was opened
  bool hasContext = false;
  CONVCONTEXT context{};
  uintptr_t partner = 0;
  DWORD peerPid = 0;
  std::vector<AdviseLink> advises;
};

// One DdeInitialize. Its callback runs on the thread that made it, because the hidden window
// belongs to that thread.
struct Instance {
  DWORD id = 0;
  DWORD thread = 0;
  PFNCALLBACK callback = nullptr;
  DWORD command = 0;
  bool wide = true;
  HWND window = nullptr;
  UINT lastError = DMLERR_NO_ERROR;
  bool enabled = true;
  // How many more inbox entries may be served while enabled is false.
  unsigned enableOne = 0;
  // True from the queueing of a wake until RunInbox starts, so that many arrivals cost one
  // message.
  bool wakeQueued = false;
  std::deque<Inbound> inbox;
  std::vector<Service> services;
};

// A data handle is the address of one of these. It is looked up in the state's set before it is
// followed, so a stale or foreign handle is refused.
struct Data {
  std::vector<uint8_t> bytes;
  HSZ item = nullptr;
  UINT format = 0;
  bool appOwned = false;
  DWORD instance = 0;
};

struct ConvList {
  DWORD instance = 0;
  std::vector<HCONV> convs;
};

// Everything the DDE thread and the callers share, guarded by lock; functions ending in Locked
// expect it held. It is not recursive, and application callbacks call back into the Dde functions,
// so a callback must never run with it held. Instance and link ids start at 1, which leaves 0 for
// none.
struct State {
  std::mutex lock;
  bool started = false;
  int wake = -1;
  DWORD nextInstance = 1;
  uint64_t nextLink = 1;
  uint64_t nextId = 1;
  uintptr_t nextConv = 0x1000;
  std::map<DWORD, Instance*> instances;
  std::map<uint64_t, Link*> links;
  std::map<uintptr_t, Conv*> convs;
  std::set<Data*> data;
  std::set<ConvList*> lists;
};

State& S() {
  static State* state = new State;  // outlives static destruction: late calls find it
  return *state;
}

// ---- small helpers ----

std::u16string Fold(std::u16string_view text) {
  std::u16string folded(text);
  // Only a to z change: "Excel" becomes "EXCEL", while accented letters stay as they are and must
  // match exactly.
  for (char16_t& c : folded)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return folded;
}

// Gives 16 hex digits for every name, padded with zeros. Endpoints depends on that width when it
// splits a file name. Each character goes in low byte first, whatever the machine's byte order, so
// all processes get the same text for one name.
std::string ServiceHash(const std::u16string& folded) {
  uint64_t h = 1469598103934665603ull;
  for (char16_t c : folded) {
    h = (h ^ static_cast<uint8_t>(c & 0xFF)) * 1099511628211ull;
    h = (h ^ static_cast<uint8_t>(c >> 8)) * 1099511628211ull;
  }
  char text[17];
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// A string handle is the atom's number held in a pointer type; it points to nothing.
ATOM AtomOf(HSZ hsz) { return static_cast<ATOM>(reinterpret_cast<uintptr_t>(hsz)); }
HSZ HszOf(ATOM atom) { return reinterpret_cast<HSZ>(static_cast<uintptr_t>(atom)); }

// False for a null handle or an atom the table does not know. The buffer has one slot more than
// the longest name, for the terminator.
bool NameOf(HSZ hsz, std::u16string& name) {
  name.clear();
  if (!hsz) return false;
  char16_t buffer[kDdeMaxName + 1];
  const UINT n = GlobalGetAtomNameW(AtomOf(hsz), buffer, static_cast<int>(kDdeMaxName + 1));
  if (n == 0) return false;
  name.assign(buffer, n);
  return true;
}

// A handle of the session's atom table that the caller releases with Release; null for an empty name.
HSZ Acquire(const std::u16string& name) {
  if (name.empty() || name.size() > kDdeMaxName) return nullptr;
  std::u16string z = name;
  return HszOf(GlobalAddAtomW(z.c_str()));
}
// Null is accepted, so callers can release what Acquire gave without checking it.
void Release(HSZ hsz) {
  if (hsz) GlobalDeleteAtom(AtomOf(hsz));
}

// The pointers from these four lookups hold only while the lock is held. After a callback or a
// wait the lookup has to be done again.
Instance* FindInstanceLocked(DWORD id) {
  auto it = S().instances.find(id);
  return it == S().instances.end() ? nullptr : it->second;
}
Conv* FindConvLocked(HCONV hconv) {
  auto it = S().convs.find(reinterpret_cast<uintptr_t>(hconv));
  return it == S().convs.end() ? nullptr : it->second;
}
Data* FindDataLocked(HDDEDATA h) {
  auto* d = reinterpret_cast<Data*>(h);
  // The pointer is only compared here, so a handle that was already freed gives null without its
  // memory being read.
  return S().data.count(d) ? d : nullptr;
}
Link* FindLinkLocked(uint64_t id) {
  auto it = S().links.find(id);
  return it == S().links.end() ? nullptr : it->second;
}

// Takes the lock itself. Code that already holds it has to set lastError directly, or it would
// wait for itself.
void SetError(DWORD instance, UINT error) {
  std::lock_guard<std::mutex> hold(S().lock);
  if (Instance* i = FindInstanceLocked(instance)) i->lastError = error;
}

// Makes the poll of the DDE thread return. Wakes add up in the eventfd's counter, so several
// before the next pass count as one.
void WakeDdeThreadLocked() {
  const uint64_t one = 1;
  if (S().wake >= 0) (void)!write(S().wake, &one, sizeof one);
}

// Marks the link for closing by the DDE thread; the peer sees the end at once.
void CloseLinkLocked(uint64_t id) {
  Link* link = FindLinkLocked(id);
  // Closing twice does nothing. shutdown ends the connection but keeps the descriptor's number in
  // use until the DDE thread closes it.
  if (!link || link->closing) return;
  link->closing = true;
  shutdown(link->fd, SHUT_RDWR);
  WakeDdeThreadLocked();
}

// One message is one packet, so it goes out whole or not at all. The send does not block, as it
// runs with the lock held: a full buffer gives false. MSG_NOSIGNAL turns a vanished peer into an
// error in place of a SIGPIPE.
bool SendLocked(uint64_t linkId, const DdeMessage& message) {
  Link* link = FindLinkLocked(linkId);
  if (!link || link->closing || link->closed) return false;
  const std::vector<uint8_t> bytes = EncodeDde(message);
  ssize_t sent;
  do sent = send(link->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(bytes.size());
}

// ---- waking the instance's thread ----

class Wake final : public SentMessage {
 public:
  // Nobody waits for the answer, so the message frees itself whether it was handled or dropped.
  void Complete(LRESULT) override { delete this; }
  void Abandon() override { delete this; }
};

void WakeInstanceLocked(Instance* instance) {
  // Nothing is sent while a wake is on its way, while the inbox is empty or while callbacks are
  // held back. If the wake cannot be made or queued, wakeQueued stays false and the next arrival
  // tries again.
  if (instance->wakeQueued || instance->inbox.empty()) return;
  if (!instance->enabled && instance->enableOne == 0) return;
  auto* wake = new (std::nothrow) Wake;
  if (!wake) return;
  wake->hwnd = instance->window;
  wake->message = kWakeMessage;
  wake->wParam = instance->id;
  wake->senderPid = static_cast<DWORD>(getpid());
  if (QueueSentMessage(instance->thread, wake)) instance->wakeQueued = true;
  else delete wake;
}

// ---- the DDE thread ----

bool PeerUid(int fd, DWORD* pid) {
  // The kernel supplies the peer's user and process, so the peer cannot make them up. A peer of
  // another user is refused.
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) return false;
  if (pid) *pid = static_cast<DWORD>(peer.pid);
  return true;
}

// These are requests; the kernel may grant less.
void Buffers(int fd) {
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
}

// Releases every caller waiting on the link. closed makes their Exchange return false without a
// time-out.
void FinishPendingLocked(Link* link) {
  for (auto& [id, p] : link->pending) {
    p->done = true;
    p->closed = true;
    SetEvent(p->event);
  }
  link->pending.clear();
}

// Runs on the DDE thread, which closes the link on its next pass. Waiting callers are released at
// once, while a conversation's end goes through the inbox and so is served after the messages that
// came before it. The limit on the inbox is not applied, so the end is not lost.
void PeerGoneLocked(Link* link) {
  if (link->closed) return;
  link->closed = true;
  FinishPendingLocked(link);
  if (link->role == Role::Conversation) {
    if (Instance* instance = FindInstanceLocked(link->instance)) {
      Inbound in;
      in.closed = true;
      in.link = link->id;
      in.conv = link->conv;
      instance->inbox.push_back(std::move(in));
      WakeInstanceLocked(instance);
    }
  }
  link->closing = true;
}

// Handles one connection or one packet. If more are waiting, poll reports the socket again.
void ReadLinkLocked(Link* link, std::vector<uint8_t>& buffer) {
  if (link->role == Role::Listener) {
    const int fd = accept4(link->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // The client may have given up between the poll and the accept.
    if (fd < 0) return;
    DWORD pid = 0;
    if (!PeerUid(fd, &pid)) {
      close(fd);
      return;
    }
    Buffers(fd);
    auto* accepted = new (std::nothrow) Link;
    if (!accepted) {
      close(fd);
      return;
    }
    accepted->id = S().nextLink++;
    accepted->fd = fd;
    accepted->instance = link->instance;
    accepted->role = Role::Accepted;
    accepted->peerPid = pid;
    S().links[accepted->id] = accepted;
    return;
  }
  // Room for the largest message: the head, three names, a context and the largest data, plus one
  // byte. With MSG_TRUNC recv returns the packet's true length, so a packet that did not fit is
  // noticed by its length exceeding the buffer.
  buffer.resize(sizeof(DdeHeader) + 3 * 2 * kDdeMaxName + sizeof(CONVCONTEXT) + kDdeMaxData + 1);
  ssize_t got;
  do got = recv(link->fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
  while (got < 0 && errno == EINTR);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  DdeMessage message;
  if (got <= 0 || static_cast<size_t>(got) > buffer.size() ||
      !ParseDde(buffer.data(), static_cast<size_t>(got), message)) {
    PeerGoneLocked(link);  // the end, or a peer that does not speak the protocol
    return;
  }
  const uint16_t kind = message.header.kind;
  // A reply goes to its waiter by id and never enters the inbox. That lets a thread inside
  // Exchange get its answer without running a callback first.
  if (kind == kDdeConnectReply || kind == kDdeWildReply || kind == kDdeTransactionReply) {
    auto it = link->pending.find(message.header.id);
    if (it == link->pending.end()) return;  // a reply nobody waits for any more
    Pending* p = it->second;
    // Taken out of the map before the waiter is told, since its record is gone as soon as Exchange
    // returns.
    link->pending.erase(it);
    p->reply = std::move(message);
    p->done = true;
    SetEvent(p->event);
    return;
  }
  // Anything that does not fit the link's role ends the link, for example a transaction sent
  // before the connect was accepted.
  const bool fitsRole = (link->role == Role::Accepted && (kind == kDdeConnect || kind == kDdeWildConnect)) ||
                        (link->role == Role::Conversation && (kind == kDdeTransaction || kind == kDdeAdvData));
  Instance* instance = FindInstanceLocked(link->instance);
  if (!fitsRole || !instance || instance->inbox.size() >= kMaxInbox) {
    PeerGoneLocked(link);
    return;
  }
  Inbound in;
  in.link = link->id;
  in.message = std::move(message);
  instance->inbox.push_back(std::move(in));
  WakeInstanceLocked(instance);
}

// Each pass closes the marked links, lists the others for poll, waits without the lock, and then
// serves what became ready. Holding the lock during poll would stop every Dde call of the process.
void DdeThread() {
  std::vector<uint8_t> buffer;
  std::vector<pollfd> fds;
  std::vector<uint64_t> ids;
  for (;;) {
    fds.clear();
    ids.clear();
    {
      std::lock_guard<std::mutex> hold(S().lock);
      uint64_t drained;
      // Emptied under the lock before the links are looked at. A link marked after this pass
      // releases the lock sets the counter again, and poll then returns at once.
      while (read(S().wake, &drained, sizeof drained) > 0) {
      }
      for (auto it = S().links.begin(); it != S().links.end();) {
        Link* link = it->second;
        if (link->closing) {
          FinishPendingLocked(link);
          close(link->fd);
          delete link;
          it = S().links.erase(it);
          continue;
        }
        fds.push_back({link->fd, POLLIN, 0});
        ids.push_back(link->id);
        ++it;
      }
      // The wake descriptor comes last, so fds[i] and ids[i] belong together for each link. It
      // needs no handling after poll, as returning was its whole purpose.
      fds.push_back({S().wake, POLLIN, 0});
    }
    int ready;
    do ready = poll(fds.data(), fds.size(), -1);
    while (ready < 0 && errno == EINTR);
    std::lock_guard<std::mutex> hold(S().lock);
    for (size_t i = 0; i < ids.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // The lock was free during poll, so the link is looked up again by id and may have been
      // marked for closing meanwhile.
      Link* link = FindLinkLocked(ids[i]);
      if (!link || link->closing) continue;
      // Readable data goes first, so messages sent just before the peer hung up are still read;
      // the hang-up follows on a later pass.
      if (fds[i].revents & POLLIN) ReadLinkLocked(link, buffer);
      else PeerGoneLocked(link);
    }
  }
}

// Starts the thread once per process. The caller holds the lock, so two instances cannot both
// start one, and the new thread waits for that lock before its first pass. A failure leaves
// started false, so a later DdeInitialize can try again.
bool StartDdeThreadLocked() {
  if (S().started) return true;
  S().wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (S().wake < 0) return false;
  try {
    std::thread(DdeThread).detach();
  } catch (...) {
    close(S().wake);
    S().wake = -1;
    return false;
  }
  S().started = true;
  return true;
}

// On success the link owns the descriptor; on 0 the caller still has to close it. The wake makes
// the DDE thread add the new socket to its poll.
uint64_t AddLinkLocked(int fd, DWORD instance, Role role, DWORD peerPid) {
  auto* link = new (std::nothrow) Link;
  if (!link) return 0;
  link->id = S().nextLink++;
  link->fd = fd;
  link->instance = instance;
  link->role = role;
  link->peerPid = peerPid;
  S().links[link->id] = link;
  WakeDdeThreadLocked();
  return link->id;
}

// ---- waiting with the caller's messages flowing ----

void PumpOnce() {
  // Empties the caller's queue. A WM_QUIT is held back until the queue is empty and then posted
  // again: leaving at once would lose the other messages, and reposting inside the loop would
  // fetch it forever.
  MSG msg;
  bool quit = false;
  int code = 0;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      quit = true;
      code = static_cast<int>(msg.wParam);
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (quit) PostQuitMessage(code);  // for the loop outside this wait
}

// Sends the message on the link and waits for its reply: false on a time-out, or when the peer went.
bool Exchange(uint64_t linkId, DdeMessage& message, DWORD timeout, DdeMessage& reply, bool& timedOut) {
  timedOut = false;
  // The record lies on this stack, so every return below has to come either before it enters the
  // map or after it was taken out.
  Pending pending;
  pending.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!pending.event) return false;
  uint64_t id;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    Link* link = FindLinkLocked(linkId);
    id = S().nextId++;
    message.header.id = id;
    if (!link || !SendLocked(linkId, message)) {
      CloseHandle(pending.event);
      return false;
    }
    // Entered only after the send, yet no reply can slip past: the DDE thread needs the lock to
    // read one, and the lock is held across both steps.
    link->pending[id] = &pending;
  }
  const DWORD start = GetTickCount();
  for (;;) {
    DWORD remaining = INFINITE;
    if (timeout != INFINITE) {
      // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives
      // 32.
      const DWORD elapsed = GetTickCount() - start;
      remaining = elapsed >= timeout ? 0 : timeout - elapsed;
    }
    {
      std::lock_guard<std::mutex> hold(S().lock);
      // done is read under the lock. The DDE thread sets done and the event in one locked stretch,
      // so it has finished with both before the event is closed below.
      if (pending.done) break;
    }
    const DWORD result = MsgWaitForMultipleObjects(1, &pending.event, FALSE, remaining, QS_ALLINPUT);
    // Messages arrived in place of the reply. Pumping them lets this thread serve its own inbox,
    // without which a conversation between two instances of one thread could not be answered.
    if (result == WAIT_OBJECT_0 + 1) {
      PumpOnce();
      continue;
    }
    if (result == WAIT_OBJECT_0) continue;
    std::lock_guard<std::mutex> hold(S().lock);
    // The reply may have come between the end of the wait and taking the lock, and then it still
    // counts. Otherwise the entry is removed, so that a late reply finds nobody and is dropped.
    if (pending.done) break;
    if (Link* link = FindLinkLocked(linkId)) link->pending.erase(id);
    timedOut = true;
    CloseHandle(pending.event);
    return false;
  }
  CloseHandle(pending.event);
  if (pending.closed) return false;
  reply = std::move(pending.reply);
  return true;
}

// ---- endpoints ----

bool DdeDirectory(std::string& path) { return RuntimeSubdirectory("dde", path); }

// The pid is read from the file name. OpenEndpoint compares it with the process that really
// listens.
struct Endpoint {
  std::string path;
  DWORD pid;
};

// The endpoints of the service (every endpoint for an empty one), oldest process first.
std::vector<Endpoint> Endpoints(const std::u16string& service) {
  std::vector<Endpoint> out;
  std::string dir;
  if (!DdeDirectory(dir)) return out;
  const std::string prefix = service.empty() ? std::string() : ServiceHash(Fold(service)) + "-";
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    // The tests here pick out names of the expected form; other files in the folder are passed
    // over.
    if (name.size() < 24 || name.compare(name.size() - 5, 5, ".sock") != 0) continue;
    if (!prefix.empty() && name.compare(0, prefix.size(), prefix) != 0) continue;
    // <hash>-<pid>-<instance>.sock
    const size_t dash = name.find('-');
    // With pid 4321 the first dash is at 16, the digits start at 17 and the second dash is at 21,
    // so four digits are cut out.
    const size_t second = name.find('-', 17);
    if (dash != 16 || second == std::string::npos || second + 6 > name.size()) continue;
    const std::string digits = name.substr(17, second - 17);
    // Ten digits at most keep stoull from overflowing and throwing. The range test after it sorts
    // out values that do not fit a DWORD.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 10) continue;
    const unsigned long long pid = std::stoull(digits);
    if (pid == 0 || pid > 0xFFFFFFFFull) continue;
    out.push_back({dir + "/" + name, static_cast<DWORD>(pid)});
  }
  closedir(d);
  // readdir gives no fixed order; sorting by path makes each call try the endpoints in the same
  // one.
  std::sort(out.begin(), out.end(), [](const Endpoint& a, const Endpoint& b) { return a.path < b.path; });
  return out;
}

// A connection to the endpoint, checked to be this user's and the named process's; -1 otherwise. An
// endpoint whose process is gone is removed.
int OpenEndpoint(const Endpoint& endpoint) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must fit with its terminator.
  if (endpoint.path.size() >= sizeof address.sun_path) return -1;
  memcpy(address.sun_path, endpoint.path.c_str(), endpoint.path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  Buffers(fd);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close(fd);
    // The file is removed only when the process no longer exists, which kill with signal 0 tests
    // without sending anything. A refusal by a process that still lives leaves the file in place.
    if ((error == ECONNREFUSED || error == ENOENT) && kill(static_cast<pid_t>(endpoint.pid), 0) != 0 &&
        errno == ESRCH)
      unlink(endpoint.path.c_str());
    return -1;
  }
  DWORD pid = 0;
  // A process other than the one in the file name may be listening there, and then the connection
  // is dropped.
  if (!PeerUid(fd, &pid) || pid != endpoint.pid) {
    close(fd);
    return -1;
  }
  // Made non-blocking only now, so that the connect above could wait for a busy listener.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// ---- handles ----

HDDEDATA NewDataLocked(DWORD instance, const uint8_t* bytes, size_t size, HSZ item, UINT format, bool appOwned) {
  // Without bytes the block is size zeros. Running out of memory is caught and answered with null,
  // so no exception leaves through the C functions.
  auto* d = new (std::nothrow) Data;
  if (!d) return nullptr;
  try {
    if (bytes) d->bytes.assign(bytes, bytes + size);
    else d->bytes.assign(size, 0);
  } catch (...) {
    delete d;
    return nullptr;
  }
  d->item = item;
  d->format = format;
  d->appOwned = appOwned;
  d->instance = instance;
  S().data.insert(d);
  return reinterpret_cast<HDDEDATA>(d);
}

// An unknown handle is ignored, so freeing one that the callback has already freed does no harm.
void FreeDataLocked(HDDEDATA h) {
  Data* d = FindDataLocked(h);
  if (!d) return;
  S().data.erase(d);
  delete d;
}

// Takes a handle returned by a callback: its bytes, and the handle freed unless the application owns it.
bool TakeDataLocked(HDDEDATA h, std::vector<uint8_t>& bytes) {
  Data* d = FindDataLocked(h);
  if (!d) return false;
  bytes = d->bytes;
  if (!d->appOwned) FreeDataLocked(h);
  return true;
}

Conv* NewConvLocked(DWORD instance, uint64_t link, bool client, const std::u16string& service,
                    const std::u16string& topic) {
  // Makes the conversation for a link whose connect was agreed and turns the link into a
  // Conversation. From that moment, still under the lock, transactions and advise data on it are
  // accepted.
  auto* c = new (std::nothrow) Conv;
  if (!c) return nullptr;
  c->handle = S().nextConv++;
  c->instance = instance;
  c->link = link;
  c->client = client;
  c->serviceName = service;
  c->topicName = topic;
  c->service = Acquire(service);
  c->topic = Acquire(topic);
  S().convs[c->handle] = c;
  if (Link* l = FindLinkLocked(link)) {
    l->role = Role::Conversation;
    l->conv = c->handle;
    c->peerPid = l->peerPid;
  }
  return c;
}

// Closing the link tells the peer. The conversation is gone from the map at once, while the socket
// itself is closed later by the DDE thread.
void FreeConvLocked(Conv* c) {
  CloseLinkLocked(c->link);
  Release(c->service);
  Release(c->topic);
  S().convs.erase(c->handle);
  delete c;
}

// ---- the instance's side: callbacks ----

HDDEDATA Call(const Instance& instance, UINT type, UINT format, HCONV conv, HSZ hsz1, HSZ hsz2, HDDEDATA data,
              ULONG_PTR data1, ULONG_PTR data2) {
  // Must be called without the state's lock, because the callback may use any Dde function.
  // Whatever was looked up before the call has to be looked up again after it.
  return instance.callback(type, format, conv, hsz1, hsz2, data, data1, data2);
}

// Execute commands cross between the two kinds of instance converted; the rest as it came.
std::vector<uint8_t> ConvertCommand(const std::vector<uint8_t>& bytes, bool fromWide, bool toWide) {
  // Between a wide and a narrow instance the text is converted up to its first terminator.
  // "[Open]" is 14 bytes in UTF-16 with its terminator and 7 in UTF-8.
  if (fromWide == toWide) return bytes;
  std::vector<uint8_t> out;
  if (fromWide) {
    std::u16string text(bytes.size() / 2, u'\0');
    if (!text.empty()) memcpy(text.data(), bytes.data(), text.size() * 2);
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    const std::string utf8 = Utf16ToUtf8(text);
    out.assign(utf8.begin(), utf8.end());
    out.push_back(0);
  } else {
    std::string text(bytes.begin(), bytes.end());
    text.resize(strlen(text.c_str()));
    const std::u16string utf16 = Utf8ToUtf16(text);
    // One unit more than the text, filled with zeros, supplies the terminator.
    out.resize((utf16.size() + 1) * 2, 0);
    memcpy(out.data(), utf16.data(), utf16.size() * 2);
  }
  return out;
}

bool ServesLocked(const Instance& instance, const std::u16string& service) {
  const std::u16string folded = Fold(service);
  for (const Service& s : instance.services)
    if (s.folded == folded) return true;
  return false;
}

// Returns the handle that the service itself holds, without a new reference, so the caller must
// not release it.
HSZ ServiceHszLocked(const Instance& instance, const std::u16string& service) {
  const std::u16string folded = Fold(service);
  for (const Service& s : instance.services)
    if (s.folded == folded) return s.hsz;
  return nullptr;
}

void Reply(uint64_t link, const DdeMessage& request, DdeKind kind, uint64_t value, uint16_t flags,
           std::vector<uint8_t> data = {}) {
  DdeMessage reply;
  // The request's id is sent back, because the client's Exchange finds its waiter by it.
  reply.header.kind = kind;
  reply.header.id = request.header.id;
  reply.header.type = request.header.type;
  reply.header.format = request.header.format;
  reply.header.value = value;
  reply.header.flags = flags;
  reply.data = std::move(data);
  std::lock_guard<std::mutex> hold(S().lock);
  SendLocked(link, reply);
}

// Server side of a connect: check that the service is offered, ask the callback, make the
// conversation, answer, and then confirm to the callback. Every refusal also sends an answer, so
// the client does not sit out its time-out.
void ServeConnect(const Instance& instance, Inbound& in) {
  const DdeMessage& m = in.message;
  const bool fromWild = (m.header.flags & kDdeFromWild) != 0;
  HSZ service = nullptr;
  bool serves, same;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    // The copy passed in has no services, so the list is read from the real instance, which may
    // have ended by now.
    const Instance* real = FindInstanceLocked(instance.id);
    serves = real && ServesLocked(*real, m.service) &&
             !(instance.command & (APPCMD_CLIENTONLY | CBF_FAIL_CONNECTIONS));
    if (real) service = ServiceHszLocked(*real, m.service);
    Link* link = FindLinkLocked(in.link);
    same = link && link->peerPid == static_cast<DWORD>(getpid());
  }
  HSZ topic = Acquire(m.topic);
  bool accepted = serves && topic != nullptr;
  if (accepted && same && (instance.command & CBF_FAIL_SELFCONNECTIONS)) accepted = false;
  CONVCONTEXT context = m.context;
  // A connect that follows a wildcard query is not asked about again, since the callback offered
  // that pair itself in XTYP_WILDCONNECT.
  if (accepted && !fromWild)
    accepted = Call(instance, XTYP_CONNECT, 0, nullptr, topic, service, nullptr,
                    m.hasContext ? reinterpret_cast<ULONG_PTR>(&context) : 0, same) != nullptr;
  uintptr_t handle = 0;
  if (accepted) {
    std::lock_guard<std::mutex> hold(S().lock);
    Link* link = FindLinkLocked(in.link);
    // The link is checked again, because the client may have gone while the callback ran.
    Conv* c = link && !link->closing && !link->closed ? NewConvLocked(instance.id, in.link, false, m.service, m.topic) : nullptr;
    if (c) {
      c->hasContext = m.hasContext;
      c->context = m.context;
      // The client sends its own handle with the request and gets this side's back in the reply,
      // so each end can name the other's.
      c->partner = static_cast<uintptr_t>(m.header.value);
      handle = c->handle;
    }
  }
  // The conversation exists before the reply leaves, so the client may start a transaction at
  // once. On a refusal the reply goes first, as nothing can be sent on a link marked for closing.
  Reply(in.link, m, kDdeConnectReply, handle, handle ? 0 : kDdeFailed);
  if (!handle) {
    std::lock_guard<std::mutex> hold(S().lock);
    CloseLinkLocked(in.link);
  } else if (!(instance.command & CBF_SKIP_CONNECT_CONFIRMS)) {
    Call(instance, XTYP_CONNECT_CONFIRM, 0, reinterpret_cast<HCONV>(handle), topic, service, nullptr, 0, same);
  }
  // Only the reference taken here; the conversation holds its own.
  Release(topic);
}

// Answers with the pairs of service and topic that the callback offers and then closes the link.
// The client opens a new connection for each pair it wants, so no conversation is made here.
void ServeWildConnect(const Instance& instance, Inbound& in) {
  const DdeMessage& m = in.message;
  DdePairs pairs;
  HSZ service = nullptr;
  bool serves, same;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    const Instance* real = FindInstanceLocked(instance.id);
    // An empty service asks for any, but an instance that registered none answers with no pairs.
    serves = real && (m.service.empty() || ServesLocked(*real, m.service)) &&
             !(instance.command & (APPCMD_CLIENTONLY | CBF_FAIL_CONNECTIONS)) && !real->services.empty();
    if (real && !m.service.empty()) service = ServiceHszLocked(*real, m.service);
    Link* link = FindLinkLocked(in.link);
    same = link && link->peerPid == static_cast<DWORD>(getpid());
  }
  HSZ topic = m.topic.empty() ? nullptr : Acquire(m.topic);
  if (serves && (m.topic.empty() || topic)) {
    CONVCONTEXT context = m.context;
    HDDEDATA answer = Call(instance, XTYP_WILDCONNECT, m.header.format, nullptr, topic, service, nullptr,
                           m.hasContext ? reinterpret_cast<ULONG_PTR>(&context) : 0, same);
    std::vector<uint8_t> bytes;
    bool have;
    {
      std::lock_guard<std::mutex> hold(S().lock);
      have = answer && TakeDataLocked(answer, bytes);
    }
    if (have) {
      // Pairs up to the null pair (or the data's end); a pair with a name that is no handle ends it too.
      for (size_t at = 0; at + sizeof(HSZPAIR) <= bytes.size() && pairs.size() < kDdeMaxPairs;
           at += sizeof(HSZPAIR)) {
        HSZPAIR pair;
        memcpy(&pair, bytes.data() + at, sizeof pair);
        if (!pair.hszSvc && !pair.hszTopic) break;
        std::u16string s, t;
        if (!NameOf(pair.hszSvc, s) || !NameOf(pair.hszTopic, t)) break;
        pairs.emplace_back(std::move(s), std::move(t));
      }
    }
  }
  Release(topic);
  // An empty list is sent too, so that the client moves on without waiting.
  Reply(in.link, m, kDdeWildReply, 0, 0, EncodePairs(pairs));
  std::lock_guard<std::mutex> hold(S().lock);
  CloseLinkLocked(in.link);
}

// For execute and poke the callback returns DDE_ flag bits in the handle type, not a data handle.
DWORD Flags(HDDEDATA answer) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(answer)); }

// Server side of a transaction. value goes back as the DDE_ flags and out as the data of a
// request. If a CBF_FAIL_ flag refuses the type, or the type is unknown, value stays 0 and the
// client sees it as not processed.
void ServeTransaction(const Instance& instance, Inbound& in) {
  const DdeMessage& m = in.message;
  uintptr_t handle;
  HSZ topic;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    Link* link = FindLinkLocked(in.link);
    Conv* c = link ? FindConvLocked(reinterpret_cast<HCONV>(link->conv)) : nullptr;
    if (!c || c->client) return;  // a server sends no transactions to its client
    // Copied out, because the callback may end the conversation while the lock is free.
    handle = c->handle;
    topic = c->topic;
  }
  HCONV hconv = reinterpret_cast<HCONV>(handle);
  // XTYPF_NODATA and XTYPF_ACKREQ modify the type; without masking them the switch would miss a
  // no-data XTYP_ADVSTART.
  const UINT type = m.header.type & ~XTYPF_NODATA & ~XTYPF_ACKREQ;
  HSZ item = Acquire(m.item);
  const UINT format = m.header.format;
  uint64_t value = 0;
  std::vector<uint8_t> out;
  HDDEDATA data = nullptr;
  // The handle made here is lent to the callback for the length of the call and freed after the
  // switch.
  auto makeData = [&](const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> hold(S().lock);
    data = NewDataLocked(instance.id, bytes.data(), bytes.size(), item, format, false);
  };
  const DWORD cmd = instance.command;
  switch (type) {
    case XTYP_EXECUTE:
      if (!(cmd & CBF_FAIL_EXECUTES)) {
        makeData(ConvertCommand(m.data, (m.header.flags & kDdeWideSender) != 0, instance.wide));
        value = Flags(Call(instance, XTYP_EXECUTE, 0, hconv, topic, nullptr, data, 0, 0));
      }
      break;
    case XTYP_POKE:
      if (!(cmd & CBF_FAIL_POKES)) {
        makeData(m.data);
        value = Flags(Call(instance, XTYP_POKE, format, hconv, topic, item, data, 0, 0));
      }
      break;
    case XTYP_REQUEST:
      if (!(cmd & CBF_FAIL_REQUESTS)) {
        HDDEDATA answer = Call(instance, XTYP_REQUEST, format, hconv, topic, item, nullptr, 0, 0);
        std::lock_guard<std::mutex> hold(S().lock);
        // A null or unknown answer leaves value at 0, which refuses the request. Data with no
        // bytes is still a valid answer.
        if (answer && TakeDataLocked(answer, out)) value = DDE_FACK;
      }
      break;
    case XTYP_ADVSTART:
      if (!(cmd & CBF_FAIL_ADVISES) &&
          Call(instance, XTYP_ADVSTART, format, hconv, topic, item, nullptr, 0, 0) != nullptr) {
        value = DDE_FACK;
        std::lock_guard<std::mutex> hold(S().lock);
        // The advise is recorded only after the callback agreed, and only if the conversation
        // survived the call.
        if (Conv* c = FindConvLocked(hconv))
          c->advises.push_back({m.item, format, (m.header.type & XTYPF_NODATA) != 0});
      }
      break;
    case XTYP_ADVSTOP: {
      // Acknowledged whatever the callback returns. The first advise on the item is dropped,
      // compared without regard to ASCII case and without looking at the format.
      Call(instance, XTYP_ADVSTOP, format, hconv, topic, item, nullptr, 0, 0);
      value = DDE_FACK;
      std::lock_guard<std::mutex> hold(S().lock);
      if (Conv* c = FindConvLocked(hconv))
        for (size_t i = 0; i < c->advises.size(); ++i)
          if (Fold(c->advises[i].item) == Fold(m.item)) {
            c->advises.erase(c->advises.begin() + static_cast<long>(i));
            break;
          }
      break;
    }
    default:
      break;
  }
  {
    std::lock_guard<std::mutex> hold(S().lock);
    if (data) FreeDataLocked(data);
  }
  Release(item);
  Reply(in.link, m, kDdeTransactionReply, value, 0, std::move(out));
}

// Client side of an advise loop. Nothing is sent back, so the server does not learn whether the
// callback took the data.
void ServeAdvData(const Instance& instance, Inbound& in) {
  const DdeMessage& m = in.message;
  uintptr_t handle;
  HSZ topic;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    Link* link = FindLinkLocked(in.link);
    Conv* c = link ? FindConvLocked(reinterpret_cast<HCONV>(link->conv)) : nullptr;
    if (!c || !c->client) return;
    handle = c->handle;
    topic = c->topic;
  }
  HSZ item = Acquire(m.item);
  HDDEDATA data = nullptr;
  // For a change without data the callback gets a null handle; an empty item would give a handle
  // with no bytes.
  if (!(m.header.flags & kDdeNoData)) {
    std::lock_guard<std::mutex> hold(S().lock);
    data = NewDataLocked(instance.id, m.data.data(), m.data.size(), item, m.header.format, false);
  }
  Call(instance, XTYP_ADVDATA, m.header.format, reinterpret_cast<HCONV>(handle), topic, item, data, 0, 0);
  std::lock_guard<std::mutex> hold(S().lock);
  if (data) FreeDataLocked(data);
  Release(item);
}

// The peer has gone. The conversation is marked first, so it already shows as not connected when
// the callback hears of XTYP_DISCONNECT.
void ServeClosed(const Instance& instance, Inbound& in) {
  uintptr_t handle;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    Conv* c = FindConvLocked(reinterpret_cast<HCONV>(in.conv));
    // An end is served once, and only for the conversation that still runs on that link.
    if (!c || !c->connected || c->link != in.link) return;
    c->connected = false;
    handle = c->handle;
  }
  if (!(instance.command & CBF_SKIP_DISCONNECTS))
    Call(instance, XTYP_DISCONNECT, 0, reinterpret_cast<HCONV>(handle), nullptr, nullptr, nullptr, 0, 0);
  // A server's conversation ends here; a client's stays for DdeReconnect until DdeDisconnect.
  std::lock_guard<std::mutex> hold(S().lock);
  // Looked up again, as the callback may have called DdeDisconnect itself.
  Conv* c = FindConvLocked(reinterpret_cast<HCONV>(handle));
  if (c && !c->client) FreeConvLocked(c);
}

// Serves entries one at a time, with the lock free during each callback, until the inbox is empty,
// callbacks are held back or the instance is gone.
void RunInbox(DWORD id) {
  for (;;) {
    Inbound in;
    // The callback may end its own instance: what serving needs of it is copied first.
    Instance view;
    {
      std::lock_guard<std::mutex> hold(S().lock);
      Instance* instance = FindInstanceLocked(id);
      if (!instance) return;
      view.id = instance->id;
      view.callback = instance->callback;
      view.command = instance->command;
      view.wide = instance->wide;
      // Cleared before the inbox is looked at, under the same lock, so whatever arrives after this
      // round queues a new wake and none is missed.
      instance->wakeQueued = false;
      if (instance->inbox.empty() || (!instance->enabled && instance->enableOne == 0)) return;
      // While callbacks are disabled, each served entry uses up one permission of EC_ENABLEONE.
      if (!instance->enabled) --instance->enableOne;
      in = std::move(instance->inbox.front());
      instance->inbox.pop_front();
    }
    if (in.closed) ServeClosed(view, in);
    else if (in.message.header.kind == kDdeConnect) ServeConnect(view, in);
    else if (in.message.header.kind == kDdeWildConnect) ServeWildConnect(view, in);
    else if (in.message.header.kind == kDdeTransaction) ServeTransaction(view, in);
    else if (in.message.header.kind == kDdeAdvData) ServeAdvData(view, in);
  }
}

LRESULT CALLBACK InstanceWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kWakeMessage) {
    // The message carries an id, not a pointer, so a wake that arrives after its instance ended
    // finds nothing and does nothing.
    RunInbox(static_cast<DWORD>(wParam));
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Registers the class once per process and keeps the result for later calls. A class that exists
// already is as good as a new one.
bool RegisterWindowClass() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = InstanceWindowProc;
    wc.lpszClassName = kWindowClass;
    ok = RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  });
  return ok;
}

UINT Initialize(LPDWORD out, PFNCALLBACK callback, DWORD command, bool wide) {
  if (!out || !callback) return DMLERR_INVALIDPARAMETER;
  if (*out != 0) return DMLERR_INVALIDPARAMETER;  // no re-initialisation of flags
  if (!RegisterWindowClass()) return DMLERR_SYS_ERROR;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    if (!StartDdeThreadLocked()) return DMLERR_SYS_ERROR;
  }
  // A message-only window, made on the calling thread. That is what ties the callbacks to this
  // thread, which has to pump messages to get them.
  HWND window = CreateWindowExW(0, kWindowClass, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!window) return DMLERR_SYS_ERROR;
  auto* instance = new (std::nothrow) Instance;
  if (!instance) {
    DestroyWindow(window);
    return DMLERR_LOW_MEMORY;
  }
  instance->thread = GetCurrentThreadId();
  instance->callback = callback;
  instance->command = command;
  instance->wide = wide;
  instance->window = window;
  // The instance becomes visible to the other functions only here, when all its fields are set.
  std::lock_guard<std::mutex> hold(S().lock);
  instance->id = S().nextInstance++;
  S().instances[instance->id] = instance;
  *out = instance->id;
  return DMLERR_NO_ERROR;
}

// A null name removes every service. The walk goes backwards so that erasing an entry does not
// shift one not yet visited. The file goes before the listener, so new clients stop finding it
// first.
void UnregisterLocked(Instance& instance, const std::u16string* name) {
  for (size_t i = instance.services.size(); i-- > 0;) {
    Service& s = instance.services[i];
    if (name && s.folded != Fold(*name)) continue;
    unlink(s.path.c_str());
    CloseLinkLocked(s.listener);
    Release(s.hsz);
    instance.services.erase(instance.services.begin() + static_cast<long>(i));
  }
}

// Opens a conversation with the endpoint for the service and topic; null when it refuses.
HCONV ConnectTo(DWORD instanceId, const Endpoint& endpoint, const std::u16string& service,
                const std::u16string& topic, const CONVCONTEXT* context, bool fromWild) {
  // Client side of a connect. The socket is opened before the lock is taken, because connecting
  // may wait.
  const int fd = OpenEndpoint(endpoint);
  if (fd < 0) return nullptr;
  uint64_t link;
  bool wide;
  uintptr_t handle;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    // The instance may have ended while the socket was being opened. Up to AddLinkLocked the
    // descriptor is still ours to close.
    Instance* instance = FindInstanceLocked(instanceId);
    if (!instance) {
      close(fd);
      return nullptr;
    }
    wide = instance->wide;
    link = AddLinkLocked(fd, instanceId, Role::Outbound, endpoint.pid);
    if (!link) {
      close(fd);
      return nullptr;
    }
    // The handle goes out with the request, before there is a conversation to carry it, so its
    // number is drawn now.
    handle = S().nextConv++;  // offered as the partner's handle, kept for the conversation
  }
  DdeMessage request;
  request.header.kind = kDdeConnect;
  request.header.flags = static_cast<uint16_t>((fromWild ? kDdeFromWild : 0) | (wide ? kDdeWideSender : 0));
  request.header.value = handle;
  request.service = service;
  request.topic = topic;
  if (context) {
    request.hasContext = true;
    request.context = *context;
  }
  DdeMessage reply;
  bool timedOut;
  const bool answered = Exchange(link, request, kConnectTimeout, reply, timedOut);
  std::lock_guard<std::mutex> hold(S().lock);
  // Exchange pumps messages, so the application may have ended the instance during the wait.
  if (!answered || (reply.header.flags & kDdeFailed) || reply.header.value == 0 || !FindInstanceLocked(instanceId)) {
    CloseLinkLocked(link);
    return nullptr;
  }
  Link* open = FindLinkLocked(link);
  Conv* c = open && !open->closed && !open->closing ? NewConvLocked(instanceId, link, true, service, topic) : nullptr;
  if (!c) {
    CloseLinkLocked(link);
    return nullptr;
  }
  // NewConvLocked drew a number of its own. The conversation is filed again under the one promised
  // to the partner: if 0x1000 was offered and 0x1001 drawn, it moves to 0x1000, and the link is
  // told as well.
  S().convs.erase(c->handle);
  c->handle = handle;
  S().convs[handle] = c;
  if (Link* l = FindLinkLocked(link)) l->conv = handle;
  c->partner = static_cast<uintptr_t>(reply.header.value);
  c->endpoint = endpoint.path;
  if (context) {
    c->hasContext = true;
    c->context = *context;
  }
  return reinterpret_cast<HCONV>(handle);
}

// The pairs an endpoint answers a wildcard connect with.
DdePairs AskPairs(DWORD instanceId, const Endpoint& endpoint, const std::u16string& service,
                  const std::u16string& topic, const CONVCONTEXT* context) {
  // Uses a connection for this one question and closes it afterwards. An endpoint that cannot be
  // reached, does not answer or refuses gives an empty list.
  DdePairs pairs;
  const int fd = OpenEndpoint(endpoint);
  if (fd < 0) return pairs;
  uint64_t link;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    link = AddLinkLocked(fd, instanceId, Role::Outbound, endpoint.pid);
    if (!link) {
      close(fd);
      return pairs;
    }
  }
  DdeMessage request;
  request.header.kind = kDdeWildConnect;
  request.service = service;
  request.topic = topic;
  if (context) {
    request.hasContext = true;
    request.context = *context;
  }
  DdeMessage reply;
  bool timedOut;
  // A list that does not parse is thrown away whole, including pairs read before the fault in it.
  if (Exchange(link, request, kConnectTimeout, reply, timedOut) && !ParsePairs(reply.data, pairs)) pairs.clear();
  std::lock_guard<std::mutex> hold(S().lock);
  CloseLinkLocked(link);
  return pairs;
}

// Asks every matching endpoint for its pairs and connects to each pair separately. With firstOnly
// it stops at the first conversation that opens.
std::vector<HCONV> WildConnect(DWORD instanceId, const std::u16string& service, const std::u16string& topic,
                               const CONVCONTEXT* context, bool firstOnly) {
  std::vector<HCONV> out;
  for (const Endpoint& endpoint : Endpoints(service)) {
    for (const auto& [s, t] : AskPairs(instanceId, endpoint, service, topic, context)) {
      HCONV c = ConnectTo(instanceId, endpoint, s, t, context, true);
      if (!c) continue;
      out.push_back(c);
      if (firstOnly) return out;
    }
  }
  return out;
}

// A null handle is a wildcard and leaves its string empty; a handle that is no atom makes the
// result false.
bool Names(HSZ service, HSZ topic, std::u16string& s, std::u16string& t) {
  if (service && !NameOf(service, s)) return false;
  if (topic && !NameOf(topic, t)) return false;
  return true;
}

bool KnownInstance(DWORD id) {
  std::lock_guard<std::mutex> hold(S().lock);
  return FindInstanceLocked(id) != nullptr;
}

}  // namespace
}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

UINT WINAPI DdeInitializeW(LPDWORD instance, PFNCALLBACK callback, DWORD command, DWORD) {
  return Initialize(instance, callback, command, true);
}
UINT WINAPI DdeInitializeA(LPDWORD instance, PFNCALLBACK callback, DWORD command, DWORD) {
  return Initialize(instance, callback, command, false);
}

// Order matters: the services go first so that no new client arrives, then the conversations, the
// remaining links, the data and the lists, and the instance itself last.
BOOL WINAPI DdeUninitialize(DWORD id) {
  HWND window;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    Instance* instance = FindInstanceLocked(id);
    if (!instance) return FALSE;
    UnregisterLocked(*instance, nullptr);
    // Gathered first, because FreeConvLocked erases from the map being walked.
    std::vector<Conv*> convs;
    for (auto& [h, c] : S().convs)
      if (c->instance == id) convs.push_back(c);
    for (Conv* c : convs) FreeConvLocked(c);
    // Catches links without a conversation, such as a connect not yet answered. Closing only marks
    // a link, so the map can be walked meanwhile.
    for (auto& [lid, link] : S().links)
      if (link->instance == id) CloseLinkLocked(lid);
    for (auto it = S().data.begin(); it != S().data.end();) {
      if ((*it)->instance == id) {
        delete *it;
        it = S().data.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = S().lists.begin(); it != S().lists.end();) {
      if ((*it)->instance == id) {
        delete *it;
        it = S().lists.erase(it);
      } else {
        ++it;
      }
    }
    window = instance->window;
    S().instances.erase(id);
    delete instance;
  }
  // Destroying a window sends messages to its procedure, so the lock is released first.
  DestroyWindow(window);
  return TRUE;
}

UINT WINAPI DdeGetLastError(DWORD id) {
  std::lock_guard<std::mutex> hold(S().lock);
  Instance* instance = FindInstanceLocked(id);
  if (!instance) return DMLERR_DLL_NOT_INITIALIZED;
  const UINT error = instance->lastError;
  // Reading the error clears it, so a second call gives DMLERR_NO_ERROR.
  instance->lastError = DMLERR_NO_ERROR;
  return error;
}

// Each call takes a reference that DdeFreeStringHandle gives back. An empty text gives null
// without setting an error.
HSZ WINAPI DdeCreateStringHandleW(DWORD id, LPCWSTR text, int codePage) {
  if (!KnownInstance(id)) return nullptr;
  if (!text || (codePage != 0 && codePage != CP_WINUNICODE)) {
    SetError(id, DMLERR_INVALIDPARAMETER);
    return nullptr;
  }
  const std::u16string name(text);
  if (name.size() > kDdeMaxName) {
    SetError(id, DMLERR_INVALIDPARAMETER);
    return nullptr;
  }
  if (name.empty()) return nullptr;
  HSZ hsz = Acquire(name);
  if (!hsz) SetError(id, DMLERR_SYS_ERROR);
  return hsz;
}

HSZ WINAPI DdeCreateStringHandleA(DWORD id, LPCSTR text, int codePage) {
  if (!KnownInstance(id)) return nullptr;
  if (!text || (codePage != 0 && codePage != CP_WINANSI)) {
    SetError(id, DMLERR_INVALIDPARAMETER);
    return nullptr;
  }
  // The narrow text is read as UTF-8; the length limit then applies to its UTF-16 form.
  const std::u16string wide = Utf8ToUtf16(text);
  return DdeCreateStringHandleW(id, wide.c_str(), CP_WINUNICODE);
}

BOOL WINAPI DdeFreeStringHandle(DWORD id, HSZ hsz) {
  if (!KnownInstance(id) || !hsz) return FALSE;
  // GlobalDeleteAtom returns 0 when it succeeds.
  return GlobalDeleteAtom(AtomOf(hsz)) == 0;
}

BOOL WINAPI DdeKeepStringHandle(DWORD id, HSZ hsz) {
  std::u16string name;
  if (!KnownInstance(id) || !NameOf(hsz, name)) return FALSE;
  // Adding the same name again raises the atom's count and gives the same atom.
  return Acquire(name) == hsz;
}

// Without a buffer it returns the length, terminator not counted. With one it cuts to fit: "Excel"
// into size 5 gives "Exce" and returns 4.
DWORD WINAPI DdeQueryStringW(DWORD id, HSZ hsz, LPWSTR text, DWORD size, int codePage) {
  std::u16string name;
  if (!KnownInstance(id) || (codePage != 0 && codePage != CP_WINUNICODE) || !NameOf(hsz, name)) return 0;
  if (!text) return static_cast<DWORD>(name.size());
  if (size == 0) return 0;
  const size_t n = std::min<size_t>(name.size(), size - 1);
  memcpy(text, name.data(), n * 2);
  text[n] = 0;
  return static_cast<DWORD>(n);
}

DWORD WINAPI DdeQueryStringA(DWORD id, HSZ hsz, LPSTR text, DWORD size, int codePage) {
  std::u16string name;
  if (!KnownInstance(id) || (codePage != 0 && codePage != CP_WINANSI) || !NameOf(hsz, name)) return 0;
  // Lengths here are in UTF-8 bytes, so a name with accented letters is longer than its character
  // count.
  const std::string utf8 = Utf16ToUtf8(name);
  if (!text) return static_cast<DWORD>(utf8.size());
  if (size == 0) return 0;
  const size_t n = Utf8CutPoint(utf8, size - 1);
  memcpy(text, utf8.data(), n);
  text[n] = 0;
  return static_cast<DWORD>(n);
}

// A null handle sorts before every other. Equal atoms need no look at the text; different ones are
// compared with a to z folded.
int WINAPI DdeCmpStringHandles(HSZ a, HSZ b) {
  if (a == b) return 0;
  if (!a) return -1;
  if (!b) return 1;
  std::u16string x, y;
  NameOf(a, x);
  NameOf(b, y);
  const int c = Fold(x).compare(Fold(y));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

HDDEDATA WINAPI DdeCreateDataHandle(DWORD id, LPBYTE source, DWORD size, DWORD offset, HSZ item, UINT format,
                                    UINT command) {
  std::lock_guard<std::mutex> hold(S().lock);
  Instance* instance = FindInstanceLocked(id);
  if (!instance) return nullptr;
  if (size > kDdeMaxData) {
    instance->lastError = DMLERR_MEMORY_ERROR;
    return nullptr;
  }
  // The offset applies to the source: size bytes are copied from source + offset. A null source
  // gives a block of zeros, which DdeAddData can fill later.
  HDDEDATA h = NewDataLocked(id, source ? source + offset : nullptr, size, item, format,
                             (command & HDATA_APPOWNED) != 0);
  if (!h) instance->lastError = DMLERR_MEMORY_ERROR;
  return h;
}

// Here the offset applies to the stored block, which grows as needed with zeros in a gap: 4 bytes
// held, then 2 bytes at offset 6, make 8 with bytes 4 and 5 zero. The sum is taken in 64 bits so
// that it cannot wrap past the limit.
HDDEDATA WINAPI DdeAddData(HDDEDATA h, LPBYTE source, DWORD size, DWORD offset) {
  std::lock_guard<std::mutex> hold(S().lock);
  Data* d = FindDataLocked(h);
  if (!d || !source || static_cast<uint64_t>(offset) + size > kDdeMaxData) return nullptr;
  if (d->bytes.size() < static_cast<size_t>(offset) + size) d->bytes.resize(static_cast<size_t>(offset) + size);
  memcpy(d->bytes.data() + offset, source, size);
  return h;
}

// Copies what is left after the offset, at most size: 10 bytes held, offset 4 and size 20 give 6.
// Without a destination it returns that remainder.
DWORD WINAPI DdeGetData(HDDEDATA h, LPBYTE destination, DWORD size, DWORD offset) {
  std::lock_guard<std::mutex> hold(S().lock);
  Data* d = FindDataLocked(h);
  if (!d || offset > d->bytes.size()) return 0;
  const size_t available = d->bytes.size() - offset;
  if (!destination) return static_cast<DWORD>(available);
  const size_t n = std::min<size_t>(available, size);
  memcpy(destination, d->bytes.data() + offset, n);
  return static_cast<DWORD>(n);
}

// The pointer leads into the block itself, so it ends with the handle, and a DdeAddData that grows
// the block may move it.
LPBYTE WINAPI DdeAccessData(HDDEDATA h, LPDWORD size) {
  std::lock_guard<std::mutex> hold(S().lock);
  Data* d = FindDataLocked(h);
  if (!d) return nullptr;
  if (size) *size = static_cast<DWORD>(d->bytes.size());
  static uint8_t empty = 0;
  // An empty block gives the address of a spare byte, so that null is left to mean a bad handle.
  return d->bytes.empty() ? &empty : d->bytes.data();
}

// Access takes no hold on the block, so there is nothing to undo and only the handle is checked.
BOOL WINAPI DdeUnaccessData(HDDEDATA h) {
  std::lock_guard<std::mutex> hold(S().lock);
  return FindDataLocked(h) != nullptr;
}

BOOL WINAPI DdeFreeDataHandle(HDDEDATA h) {
  std::lock_guard<std::mutex> hold(S().lock);
  if (!FindDataLocked(h)) return FALSE;
  FreeDataLocked(h);
  return TRUE;
}

// The value 1 in the returned handle only means success; it is no data handle.
HDDEDATA WINAPI DdeNameService(DWORD id, HSZ service, HSZ, UINT command) {
  std::u16string name;
  if (service && !NameOf(service, name)) {
    SetError(id, DMLERR_INVALIDPARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(S().lock);
  Instance* instance = FindInstanceLocked(id);
  if (!instance) return nullptr;
  if (command & DNS_UNREGISTER) {
    UnregisterLocked(*instance, service ? &name : nullptr);
    return reinterpret_cast<HDDEDATA>(1);
  }
  if (!(command & DNS_REGISTER)) return reinterpret_cast<HDDEDATA>(1);  // filters: always on here
  if (!service || (instance->command & APPCMD_CLIENTONLY)) {
    instance->lastError = DMLERR_INVALIDPARAMETER;
    return nullptr;
  }
  // Registering a name twice succeeds without a second socket, so one unregister removes it.
  if (ServesLocked(*instance, name)) return reinterpret_cast<HDDEDATA>(1);
  std::string dir;
  if (!DdeDirectory(dir)) {
    instance->lastError = DMLERR_SYS_ERROR;
    return nullptr;
  }
  Service s;
  s.folded = Fold(name);
  // The instance is part of the name, so that two instances of one process may offer one service.
  s.path = dir + "/" + ServiceHash(s.folded) + "-" + std::to_string(getpid()) + "-" + std::to_string(id) + ".sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its terminator must fit the fixed array of the address.
  if (s.path.size() >= sizeof address.sun_path) {
    instance->lastError = DMLERR_SYS_ERROR;
    return nullptr;
  }
  memcpy(address.sun_path, s.path.c_str(), s.path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    instance->lastError = DMLERR_SYS_ERROR;
    return nullptr;
  }
  struct stat st;
  if (lstat(s.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(s.path.c_str());  // ours, left before
  // The folder is this user's alone (0700); the socket is narrowed as well before anyone may connect.
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     chmod(s.path.c_str(), 0600) == 0;
  if (!bound || listen(fd, 64) != 0) {
    close(fd);
    instance->lastError = DMLERR_SYS_ERROR;
    return nullptr;
  }
  s.listener = AddLinkLocked(fd, id, Role::Listener, 0);
  s.hsz = Acquire(name);
  instance->services.push_back(std::move(s));
  return reinterpret_cast<HDDEDATA>(1);
}

// An empty service or topic makes it a wildcard connect that keeps the first conversation opened.
// With both names given, the endpoints are tried in order until one accepts.
HCONV WINAPI DdeConnect(DWORD id, HSZ service, HSZ topic, PCONVCONTEXT context) {
  std::u16string s, t;
  if (!KnownInstance(id)) return nullptr;
  if (!Names(service, topic, s, t)) {
    SetError(id, DMLERR_INVALIDPARAMETER);
    return nullptr;
  }
  HCONV conv = nullptr;
  if (s.empty() || t.empty()) {
    std::vector<HCONV> all = WildConnect(id, s, t, context, true);
    if (!all.empty()) conv = all.front();
  } else {
    for (const Endpoint& endpoint : Endpoints(s))
      if ((conv = ConnectTo(id, endpoint, s, t, context, false)) != nullptr) break;
  }
  SetError(id, conv ? DMLERR_NO_ERROR : DMLERR_NO_CONV_ESTABLISHED);
  return conv;
}

// A known previous list is extended in place and returned; otherwise a new one is made. The
// connecting is done before the lock is taken, because it waits for other processes.
HCONVLIST WINAPI DdeConnectList(DWORD id, HSZ service, HSZ topic, HCONVLIST previous, PCONVCONTEXT context) {
  std::u16string s, t;
  if (!KnownInstance(id)) return nullptr;
  if (!Names(service, topic, s, t)) {
    SetError(id, DMLERR_INVALIDPARAMETER);
    return nullptr;
  }
  std::vector<HCONV> convs = WildConnect(id, s, t, context, false);
  std::lock_guard<std::mutex> hold(S().lock);
  auto* list = reinterpret_cast<ConvList*>(previous);
  if (!list || !S().lists.count(list)) {
    list = new (std::nothrow) ConvList;
    if (!list) return nullptr;
    list->instance = id;
    S().lists.insert(list);
  }
  list->convs.insert(list->convs.end(), convs.begin(), convs.end());
  if (Instance* instance = FindInstanceLocked(id))
    instance->lastError = list->convs.empty() ? DMLERR_NO_CONV_ESTABLISHED : DMLERR_NO_ERROR;
  return reinterpret_cast<HCONVLIST>(list);
}

// Skips conversations that have been freed: with A, B and C listed and B gone, the one after A is
// C. The previous handle is matched by value, so the walk goes on even if that conversation has
// ended itself.
HCONV WINAPI DdeQueryNextServer(HCONVLIST hlist, HCONV previous) {
  std::lock_guard<std::mutex> hold(S().lock);
  auto* list = reinterpret_cast<ConvList*>(hlist);
  if (!list || !S().lists.count(list)) return nullptr;
  bool take = previous == nullptr;
  for (HCONV c : list->convs) {
    if (take && FindConvLocked(c)) return c;
    if (c == previous) take = true;
  }
  return nullptr;
}

BOOL WINAPI DdeDisconnectList(HCONVLIST hlist) {
  std::lock_guard<std::mutex> hold(S().lock);
  auto* list = reinterpret_cast<ConvList*>(hlist);
  if (!list || !S().lists.count(list)) return FALSE;
  // Conversations that were freed one by one before this are passed over.
  for (HCONV h : list->convs)
    if (Conv* c = FindConvLocked(h)) FreeConvLocked(c);
  S().lists.erase(list);
  delete list;
  return TRUE;
}

// Only for a client's conversation. The names and the context are copied out first, as connecting
// runs without the lock and may run callbacks.
HCONV WINAPI DdeReconnect(HCONV hconv) {
  DWORD id;
  std::u16string s, t;
  bool hasContext;
  CONVCONTEXT context;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    Conv* c = FindConvLocked(hconv);
    if (!c || !c->client) return nullptr;
    id = c->instance;
    s = c->serviceName;
    t = c->topicName;
    hasContext = c->hasContext;
    context = c->context;
  }
  HCONV fresh = nullptr;
  for (const Endpoint& endpoint : Endpoints(s))
    if ((fresh = ConnectTo(id, endpoint, s, t, hasContext ? &context : nullptr, false)) != nullptr) break;
  std::lock_guard<std::mutex> hold(S().lock);
  if (!fresh) {
    if (Instance* instance = FindInstanceLocked(id)) instance->lastError = DMLERR_NO_CONV_ESTABLISHED;
    return nullptr;
  }
  Conv* old = FindConvLocked(hconv);
  // The result is a new handle. The old one is freed only if its peer had gone; when no connection
  // can be made, it stays for another try.
  if (old && !old->connected) FreeConvLocked(old);
  return fresh;
}

BOOL WINAPI DdeDisconnect(HCONV hconv) {
  std::lock_guard<std::mutex> hold(S().lock);
  Conv* c = FindConvLocked(hconv);
  if (!c) return FALSE;
  // Closes without a callback on this side; the partner's side is told through its link.
  FreeConvLocked(c);
  return TRUE;
}

UINT WINAPI DdeQueryConvInfo(HCONV hconv, DWORD, PCONVINFO info) {
  std::lock_guard<std::mutex> hold(S().lock);
  Conv* c = FindConvLocked(hconv);
  if (!c || !info || info->cb < sizeof(CONVINFO)) return 0;
  // Clears everything after cb, which the caller set, so that fields without a value here read as
  // zero.
  memset(reinterpret_cast<uint8_t*>(info) + sizeof info->cb, 0, sizeof(CONVINFO) - sizeof info->cb);
  info->hConvPartner = reinterpret_cast<HCONV>(c->partner);
  info->hszSvcPartner = c->service;
  info->hszServiceReq = c->service;
  info->hszTopic = c->topic;
  info->wStatus = (c->connected ? ST_CONNECTED : ST_TERMINATED) | (c->client ? ST_CLIENT : 0u) |
                  (c->peerPid == static_cast<DWORD>(getpid()) ? ST_ISLOCAL : 0u) | (c->advises.empty() ? 0u : ST_ADVISE);
  // Each conversation reports one of two states here, since no transaction outlives the call that
  // started it.
  info->wConvst = c->connected ? XST_CONNECTED : XST_NULL;
  if (c->hasContext) info->ConvCtxt = c->context;
  if (Instance* instance = FindInstanceLocked(c->instance)) {
    info->wLastError = instance->lastError;
    info->hwnd = instance->window;
  }
  return sizeof(CONVINFO);
}

DWORD WINAPI QivPlatDdePartnerProcess(HCONV hconv) {
  std::lock_guard<std::mutex> hold(S().lock);
  Conv* c = FindConvLocked(hconv);
  // Gives 0 for an unknown conversation and for one whose peer has gone.
  return c != nullptr && c->connected ? c->peerPid : 0;
}

// Sends one transaction and waits for its answer while this thread's messages keep flowing.
// TIMEOUT_ASYNC is refused, so every transaction is finished when the call returns.
HDDEDATA WINAPI DdeClientTransaction(LPBYTE data, DWORD size, HCONV hconv, HSZ item, UINT format, UINT type,
                                     DWORD timeout, LPDWORD result) {
  if (result) *result = 0;
  DWORD id = 0;
  uint64_t link = 0;
  bool wide = true;
  DdeMessage request;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    Conv* c = FindConvLocked(hconv);
    // A size of 0xFFFFFFFF says that data is a data handle and not a pointer to bytes.
    Data* given = size == 0xFFFFFFFFu ? FindDataLocked(reinterpret_cast<HDDEDATA>(data)) : nullptr;
    if (given) {
      request.data = given->bytes;
      // Done before the other checks, so the handle is used up even when the call then fails.
      if (!given->appOwned) FreeDataLocked(reinterpret_cast<HDDEDATA>(data));  // the call takes it
    }
    if (!c) return nullptr;
    id = c->instance;
    Instance* instance = FindInstanceLocked(id);
    if (!instance) return nullptr;
    if (!c->client || !c->connected) {
      instance->lastError = DMLERR_NO_CONV_ESTABLISHED;
      return nullptr;
    }
    if (timeout == TIMEOUT_ASYNC || (size == 0xFFFFFFFFu && !given) || (size != 0xFFFFFFFFu && size > kDdeMaxData)) {
      instance->lastError = DMLERR_INVALIDPARAMETER;
      return nullptr;
    }
    if (!given && data && size) request.data.assign(data, data + size);
    link = c->link;
    wide = instance->wide;
  }
  const UINT base = type & ~(XTYPF_NODATA | XTYPF_ACKREQ);
  if (base != XTYP_EXECUTE && base != XTYP_REQUEST && base != XTYP_POKE && base != XTYP_ADVSTART &&
      base != XTYP_ADVSTOP) {
    SetError(id, DMLERR_INVALIDPARAMETER);
    return nullptr;
  }
  std::u16string itemName;
  if (item && !NameOf(item, itemName)) {
    SetError(id, DMLERR_INVALIDPARAMETER);
    return nullptr;
  }
  // Only an execute goes without an item.
  if (base != XTYP_EXECUTE && itemName.empty()) {
    SetError(id, DMLERR_INVALIDPARAMETER);
    return nullptr;
  }
  request.header.kind = kDdeTransaction;
  request.header.type = type;
  request.header.format = format;
  request.header.flags = wide ? kDdeWideSender : 0;
  request.item = itemName;
  DdeMessage reply;
  bool timedOut;
  // A failure without a time-out means the link is gone or the message could not be sent, and is
  // reported as DMLERR_SERVER_DIED. A time-out gets the error of its transaction type.
  if (!Exchange(link, request, timeout, reply, timedOut)) {
    UINT error = DMLERR_SERVER_DIED;
    if (timedOut) {
      switch (base) {
        case XTYP_EXECUTE: error = DMLERR_EXECACKTIMEOUT; break;
        case XTYP_POKE: error = DMLERR_POKEACKTIMEOUT; break;
        case XTYP_REQUEST: error = DMLERR_DATAACKTIMEOUT; break;
        case XTYP_ADVSTART: error = DMLERR_ADVACKTIMEOUT; break;
        default: error = DMLERR_UNADVACKTIMEOUT; break;
      }
    }
    SetError(id, error);
    return nullptr;
  }
  const DWORD flags = static_cast<DWORD>(reply.header.value);
  if (result) *result = flags;
  // Without DDE_FACK the server did not accept; DDE_FBUSY tells a busy one from one that did not
  // process it.
  if (!(flags & DDE_FACK)) {
    SetError(id, (flags & DDE_FBUSY) ? DMLERR_BUSY : DMLERR_NOTPROCESSED);
    return nullptr;
  }
  SetError(id, DMLERR_NO_ERROR);
  // For all but a request, 1 stands for success and must not be used as a data handle.
  if (base != XTYP_REQUEST) return reinterpret_cast<HDDEDATA>(1);
  std::lock_guard<std::mutex> hold(S().lock);
  // The handle for the requested data belongs to the caller, who frees it with DdeFreeDataHandle.
  HDDEDATA answer = NewDataLocked(id, reply.data.data(), reply.data.size(), item, format, false);
  if (!answer)
    if (Instance* instance = FindInstanceLocked(id)) instance->lastError = DMLERR_MEMORY_ERROR;
  return answer;
}

// Asks the callback once for each matching advise and sends the answer to that client. A null item
// matches every item of the topic.
BOOL WINAPI DdePostAdvise(DWORD id, HSZ topic, HSZ item) {
  std::u16string topicName, itemName;
  if (!KnownInstance(id) || !NameOf(topic, topicName)) return FALSE;
  if (item && !NameOf(item, itemName)) return FALSE;
  struct Target {
    uintptr_t conv;
    AdviseLink link;
    HSZ topic;
  };
  // Collected under the lock, then served without it, because the callback may start or end
  // conversations and so change the map.
  std::vector<Target> targets;
  PFNCALLBACK callback;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    Instance* instance = FindInstanceLocked(id);
    if (!instance) return FALSE;
    callback = instance->callback;
    for (auto& [h, c] : S().convs)
      if (c->instance == id && !c->client && c->connected && Fold(c->topicName) == Fold(topicName))
        for (const AdviseLink& a : c->advises)
          if (itemName.empty() || Fold(a.item) == Fold(itemName)) targets.push_back({h, a, c->topic});
  }
  for (const Target& target : targets) {
    HSZ hitem = Acquire(target.link.item);
    HDDEDATA answer = callback(XTYP_ADVREQ, target.link.format, reinterpret_cast<HCONV>(target.conv), target.topic,
                               hitem, nullptr, 1, 0);
    DdeMessage message;
    message.header.kind = kDdeAdvData;
    message.header.format = target.link.format;
    message.item = target.link.item;
    std::lock_guard<std::mutex> hold(S().lock);
    if (answer) TakeDataLocked(answer, message.data);
    // The answer was already taken, so its handle is freed in any case; a no-data client just does
    // not get the bytes.
    if (target.link.noData) {
      message.data.clear();
      message.header.flags = kDdeNoData;
    }
    // The callback may have ended this conversation, and then nothing is sent.
    Conv* c = FindConvLocked(reinterpret_cast<HCONV>(target.conv));
    if (c) SendLocked(c->link, message);
    Release(hitem);
  }
  return TRUE;
}

// Applies to the whole instance; the conversation handle is not used. Entries that arrive while
// callbacks are disabled wait in the inbox.
BOOL WINAPI DdeEnableCallback(DWORD id, HCONV, UINT command) {
  std::lock_guard<std::mutex> hold(S().lock);
  Instance* instance = FindInstanceLocked(id);
  if (!instance) return FALSE;
  switch (command) {
    case EC_ENABLEALL:
      instance->enabled = true;
      instance->enableOne = 0;
      break;
    case EC_ENABLEONE:
      // Calls add up: two of them let two entries through.
      ++instance->enableOne;
      break;
    case EC_DISABLE:
      instance->enabled = false;
      instance->enableOne = 0;
      return TRUE;
    case EC_QUERYWAITING:
      return instance->inbox.empty() ? FALSE : TRUE;
    default:
      instance->lastError = DMLERR_INVALIDPARAMETER;
      return FALSE;
  }
  // What gathered while callbacks were held back is served now, without waiting for the next
  // arrival.
  WakeInstanceLocked(instance);
  return TRUE;
}

}  // extern "C"
