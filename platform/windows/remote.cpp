// Messages between processes of the session, over one listening socket per process that owns windows
// (desktop/<pid>.sock). A send opens a connection to the owner's endpoint, checks that the listener
// runs as this user (and is the process the window table names), writes one request and waits for
// the reply, which the process's desktop thread reads; meanwhile the sending thread serves messages
// sent to it, so A sending to B while B sends back to A completes. The desktop thread accepts only
// peers of this user, turns each request into a message sent to (or posted to) the owning thread, and
// that thread writes the reply when its procedure returns. A peer that dies closes its sockets, which
// ends the waits on it at once.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "kernel/crossprocess.h"
#include "kernel/waitable.h"
#include "plat/clock.h"
#include "plat/error.h"
#include "plat/thread.h"
#include "windows/queue_internal.h"
#include "windows/remote_internal.h"
#include "windows/session_internal.h"
#include "windows/snapshot_internal.h"
#include "windows/wire_internal.h"

namespace QivPlat {
namespace {

// The largest frame either side handles, header and data together. ReceiveFrame sizes its buffer
// by it, so a longer one arrives with MSG_TRUNC set and is refused.
constexpr size_t kMaxFrame = sizeof(Frame) + kMaxFrameData;
// A SOCK_SEQPACKET frame goes out whole or not at all, so the send buffer must hold the largest
// frame. Both ends set it: Connect for requests, the desktop thread for replies.
constexpr int kSendBuffer = static_cast<int>(2 * kMaxFrame);

// An inbound connection; the desktop thread and every reply still owed hold a reference.
struct Connection {
  // Closed by the last Release, not when the desktop thread drops the connection, so a reply still
  // owed can be written.
  int fd;
  DWORD peerPid;
  // Starts at 1 for the desktop thread's place in the inbound list; each RemoteSent adds its own.
  std::atomic<int> refs{1};
  Connection(int f, DWORD pid) : fd(f), peerPid(pid) {}
  void AddRef() { refs.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    // acq_rel makes whatever other threads did with the connection visible to the thread that
    // drops the last reference, before it closes and deletes. AddRef can be relaxed because its
    // caller already holds a reference.
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      close(fd);
      delete this;
    }
  }
};

// The reply a sending thread waits for; the desktop thread fills it.
class PendingReply final : public Waitable {
 public:
  // maxData is the most reply data, in bytes, that the sender can take. A longer reply counts as
  // failed, so later copies into the caller's buffer need no further check.
  explicit PendingReply(size_t maxData) : Waitable(ObjectType::MessageQueue), maxData_(maxData) {}
  // done_ is not reset once set, so the object stays signalled and a wait that begins after the
  // reply came returns at once.
  bool IsSignalledForLocked(DWORD) const override { return done_; }
  bool AcquireLocked(DWORD) override { return false; }

  // On the desktop thread: a frame arrived (or the connection ended, reply null).
  void Finish(const Frame* reply, const uint8_t* data, size_t length, uint64_t id) {
    // A refusal by the owner, a mismatched id, an unexpected kind, too much data and a lost
    // connection all end as the same failure. The null test must come first, since the other tests
    // read the reply.
    bool failed = !reply || reply->kind != kFrameReply || reply->id != id || (reply->flags & kFrameFailed) ||
                  length > maxData_;
    // Filled before done_ is set under the lock, so a thread that has seen Done return true can
    // read Data without the lock.
    if (!failed) data_.assign(data, data + length);
    DispatcherLock lock;
    if (done_) return;
    failed_ = failed;
    result_ = failed ? 0 : reply->lParam;
    done_ = true;
    SatisfyWaitersLocked();
  }
  // Writes both outputs even when it returns false; they mean something only when it returns true.
  // Before that the result is 0.
  bool Done(LRESULT& result, bool& failed) {
    DispatcherLock lock;
    result = result_;
    failed = failed_;
    return done_;
  }
  const std::vector<uint8_t>& Data() const { return data_; }

 private:
  const size_t maxData_;
  bool done_ = false;
  bool failed_ = false;
  LRESULT result_ = 0;
  std::vector<uint8_t> data_;
};

// A request whose reply is awaited. Once it is in the outbound list the descriptor belongs to the
// desktop thread, which closes it and releases pending after taking the entry out.
struct Outbound {
  int fd;
  uint64_t id;
  PendingReply* pending;  // holds a reference
};

// State shared by sending threads and the desktop thread. The lock guards both lists, the
// listener, the path and started; nextId is atomic and is taken without it.
struct Io {
  std::mutex lock;
  bool started = false;
  // An eventfd polled beside the sockets. Writing to it makes the desktop thread leave poll and
  // pick up list changes.
  int wake = -1;
  int listener = -1;
  std::string path;
  std::vector<Connection*> inbound;
  std::vector<Outbound> outbound;
  std::atomic<uint64_t> nextId{1};
};

// Allocated and not destroyed, because the detached desktop thread and the exit handler may still
// use it while static objects are being torn down.
Io& I() {
  static Io* io = new Io;
  return *io;
}

// An expectedPid of 0 accepts any process of this user, as the accepting side needs; the
// connecting side passes the pid it looked up.
bool PeerIsOurs(int fd, DWORD expectedPid, DWORD* pid) {
  ucred peer{};
  socklen_t length = sizeof peer;
  // The kernel records these credentials itself, so the peer cannot choose them by what it writes
  // into a frame.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  if (peer.uid != geteuid()) return false;
  if (expectedPid != 0 && static_cast<DWORD>(peer.pid) != expectedPid) return false;
  if (pid) *pid = static_cast<DWORD>(peer.pid);
  return true;
}

// Sends header, data and an optional descriptor as one message. The data pointer may be null when
// dataLength is 0, since the second part is then left out. The caller keeps ownership of passFd:
// the receiver gets a duplicate.
bool SendFrame(int fd, const Frame& frame, const void* data, int passFd = -1) {
  iovec parts[2] = {{const_cast<Frame*>(&frame), sizeof frame}, {const_cast<void*>(data), frame.dataLength}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = frame.dataLength ? 2 : 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (passFd >= 0) {
    memset(control, 0, sizeof control);
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(header), &passFd, sizeof(int));
  }
  ssize_t sent;
  // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could end
  // the process.
  do sent = sendmsg(fd, &message, MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(sizeof frame + frame.dataLength);
}

// One frame: false when the peer closed, sent garbage or more than a frame may hold. A descriptor
// that came along is handed out only where the caller asks for one; others are closed.
bool ReceiveFrame(int fd, std::vector<uint8_t>& buffer, Frame& frame, int* passedFd) {
  if (passedFd) *passedFd = -1;
  // The frame's data stays in this buffer behind the header, so pointers to it hold until the next
  // call with the same buffer.
  buffer.resize(kMaxFrame);
  iovec part{buffer.data(), buffer.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  // Room for four descriptors, though the callers here use at most one. If more are sent, the
  // kernel sets MSG_CTRUNC and the whole frame is refused below.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  // MSG_DONTWAIT keeps the desktop thread from hanging on one peer. MSG_CMSG_CLOEXEC marks
  // received descriptors in the same step, so a concurrent fork and exec cannot inherit them.
  do got = recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  while (got < 0 && errno == EINTR);
  int received = -1;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    // Whatever the header takes up is subtracted first: a control message carrying two descriptors
    // leaves 8 bytes, which gives a count of 2.
    const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int one;
      memcpy(&one, CMSG_DATA(header) + i * sizeof(int), sizeof one);
      // Received descriptors are already open in this process, so each one not handed out must be
      // closed here or it would leak. The first is kept when the caller asked for one.
      if (received < 0 && passedFd) received = one;
      else close(one);
    }
  }
  // A got of 0 means that the peer closed the connection. It takes the same path as a malformed
  // frame, and a descriptor kept so far is closed.
  if (got > 0 && !(message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) &&
      ParseFrame(buffer.data(), static_cast<size_t>(got), frame)) {
    if (passedFd) *passedFd = received;
    return true;
  }
  if (received >= 0) close(received);
  return false;
}

// ---- serving requests of other processes ----

// A request of another process, served on the owning thread; the reply goes back on its connection.
class RemoteSent final : public SentMessage {
 public:
  // The reference keeps the socket open until the reply is written, even if the desktop thread
  // drops the connection first.
  RemoteSent(Connection* connection, uint64_t id) : connection_(connection), id_(id) { connection_->AddRef(); }
  // For these two messages lParam points into this buffer, so it must not be resized once lParam
  // is set.
  std::vector<char16_t> text;     // WM_SETTEXT's text, WM_GETTEXT's buffer (with room for the NUL)
  std::vector<uint8_t> bytes;     // WM_COPYDATA's bytes and the NUL put after them
  COPYDATASTRUCT copy{};

  // Sends the answer and then deletes the object, so the caller must not touch it afterwards.
  void Complete(LRESULT result) override {
    Frame reply{};
    reply.magic = kFrameMagic;
    reply.kind = kFrameReply;
    reply.id = id_;
    reply.lParam = result;
    const void* data = nullptr;
    if (message == WM_GETTEXT && !text.empty()) {
      // The procedure's count is trusted only as far as the buffer goes.
      size_t n = result > 0 ? static_cast<size_t>(result) : 0;
      // The last unit is kept for the NUL. With a buffer of 10 units and a procedure that returns
      // 25, n becomes 9 and 18 bytes go back, which is exactly the maximum the sender worked out
      // for its 10 units.
      n = std::min(n, text.size() - 1);
      reply.dataLength = static_cast<uint32_t>(n * sizeof(char16_t));
      reply.lParam = static_cast<LRESULT>(n);
      data = text.data();
    }
    SendFrame(connection_->fd, reply, data);
    Finish();
  }
  // The failed flag makes the sender's wait end at once with an error instead of running to its
  // timeout.
  void Abandon() override {
    Frame reply{};
    reply.magic = kFrameMagic;
    reply.kind = kFrameReply;
    reply.flags = kFrameFailed;
    reply.id = id_;
    SendFrame(connection_->fd, reply, nullptr);
    Finish();
  }

 private:
  // Must follow SendFrame: releasing may drop the last reference and close the descriptor that the
  // reply is written to.
  void Finish() {
    connection_->Release();
    delete this;
  }
  Connection* connection_;
  uint64_t id_;
};

// For requests refused before a RemoteSent exists; afterwards Abandon does this and frees the
// object as well.
void ReplyFailed(Connection* connection, uint64_t id) {
  Frame reply{};
  reply.magic = kFrameMagic;
  reply.kind = kFrameReply;
  reply.flags = kFrameFailed;
  reply.id = id;
  SendFrame(connection->fd, reply, nullptr);
}

void ReplyValue(Connection* connection, uint64_t id, LRESULT value) {
  Frame reply{};
  reply.magic = kFrameMagic;
  reply.kind = kFrameReply;
  reply.id = id;
  reply.lParam = value;
  SendFrame(connection->fd, reply, nullptr);
}

// WM_COPYDATA's bytes from the sealed file of the frame: false (nothing kept) unless it is a regular file
// sealed against writes, of exactly the announced length, above what a frame holds and within the bound.
bool ReadPassedCopyData(int fd, const Frame& frame, std::vector<uint8_t>& bytes) {
  // The lower bound mirrors the sender, which uses a file only above kMaxFrameData: exactly
  // kMaxFrameData bytes travel in the frame, one more goes in a file.
  if (fd < 0 || frame.dataLength != 0 || frame.reserved <= kMaxFrameData || frame.reserved > kMaxCopyData) return false;
  struct stat st;
  // Gives -1 for a file that does not support sealing, which the test below rejects. Without the
  // write and shrink seals the sender could change or cut the file while it is being read.
  const int seals = fcntl(fd, F_GET_SEALS);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != frame.reserved || seals < 0 ||
      (seals & (F_SEAL_WRITE | F_SEAL_SHRINK)) != (F_SEAL_WRITE | F_SEAL_SHRINK))
    return false;
  bytes.resize(frame.reserved);
  size_t at = 0;
  while (at < bytes.size()) {
    // pread leaves the file offset alone. The passed descriptor shares its offset with the
    // sender's, which stands at the end after writing, so a plain read would find nothing.
    const ssize_t got = pread(fd, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      bytes.clear();
      return false;
    }
    at += static_cast<size_t>(got);
  }
  return true;
}

// Turns one request into what it asks for; false when the connection should be dropped.
bool ServeRequest(Connection* connection, const Frame& frame, const uint8_t* data, int passedFd) {
  if (!RequestIsWellFormed(frame)) {
    // A request to pass a section owns its descriptor, so it is closed here. For other kinds the
    // desktop thread closes the descriptor after this returns.
    if (passedFd >= 0 && frame.kind == kFrameHandle) close(passedFd);
    return false;
  }
  const HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(frame.hwnd));
  switch (frame.kind) {
    case kFrameHandle: {
      if (passedFd < 0) {
        ReplyFailed(connection, frame.id);
        return true;
      }
      struct stat st;
      const int mode = fcntl(passedFd, F_GETFL);
      // The file must be at least as large as the size the sender states in extra; a shorter one
      // would leave part of the section without backing.
      if (fstat(passedFd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || mode < 0 ||
          static_cast<uint64_t>(st.st_size) < frame.extra) {
        close(passedFd);
        ReplyFailed(connection, frame.id);
        return true;
      }
      // Needs both the sender's flag and a descriptor opened for reading and writing. A read-only
      // descriptor with the flag set still gives a read-only section.
      const bool writable = (frame.flags & kFrameWritable) && (mode & O_ACCMODE) == O_RDWR;
      HANDLE handle = InsertReceivedSection(passedFd, static_cast<uint64_t>(st.st_size), writable);
      if (!handle) {
        ReplyFailed(connection, frame.id);
        return true;
      }
      NoteReceivedHandle(handle, connection->peerPid);
      // The handle value belongs to this process; it travels back as a number and HandOver gives
      // it to its caller.
      ReplyValue(connection, frame.id, reinterpret_cast<LRESULT>(handle));
      return true;
    }
    case kFrameGetProp: {
      std::u16string key(frame.dataLength / sizeof(char16_t), u'\0');
      memcpy(key.data(), data, frame.dataLength);
      // Answered directly on the desktop thread, with no message to the window's thread, so a busy
      // window procedure does not delay it.
      ReplyValue(connection, frame.id, reinterpret_cast<LRESULT>(LocalGetProp(hwnd, key)));
      return true;
    }
    case kFramePost: {
      // Zero means that this process has no such window. A post has no reply, so the sender is not
      // told.
      const DWORD thread = LocalWindowThread(hwnd);
      if (!thread || CarriesPointers(frame.message) || frame.message == WM_COPYDATA || frame.message == WM_SETTEXT ||
          frame.message == WM_GETTEXT)
        return true;  // dropped, as a post to a window that is gone would be
      MSG msg{};
      msg.hwnd = hwnd;
      msg.message = frame.message;
      msg.wParam = static_cast<WPARAM>(frame.wParam);
      msg.lParam = static_cast<LPARAM>(frame.lParam);
      PostToThread(thread, msg, connection->peerPid);
      return true;
    }
    case kFrameSend:
    case kFrameOperation: {
      const DWORD thread = LocalWindowThread(hwnd);
      if (!thread) {
        ReplyFailed(connection, frame.id);
        return true;
      }
      // A picture in this process's memory is asked for only from within the process.
      if (frame.kind == kFrameOperation && frame.extra != kOperationShow && frame.extra != kOperationForeground &&
          frame.extra != kOperationPictureSize && frame.extra != kOperationPictureInto &&
          frame.extra != kOperationGetWindow && frame.extra != kOperationAncestor && frame.extra != kOperationVisible &&
          frame.extra != kOperationTop && frame.extra != kOperationFocus && frame.extra != kOperationClientSize) {
        ReplyFailed(connection, frame.id);
        return true;
      }
      // RemoteSend makes the same test, but the frame comes from another process, so it is
      // repeated before a procedure could follow a foreign pointer.
      if (frame.kind == kFrameSend && CarriesPointers(frame.message)) {
        ReplyFailed(connection, frame.id);
        return true;
      }
      // From here the object owes the reply: each path must end in Complete, Abandon or a
      // successful QueueSentMessage, or the sender would go on waiting.
      auto* sent = new (std::nothrow) RemoteSent(connection, frame.id);
      if (!sent) {
        ReplyFailed(connection, frame.id);
        return true;
      }
      sent->hwnd = hwnd;
      // Operations carry message 0 and are told apart by the operation field, which in turn is 0
      // for ordinary sends.
      sent->message = frame.kind == kFrameSend ? frame.message : 0;
      sent->wParam = static_cast<WPARAM>(frame.wParam);
      sent->lParam = static_cast<LPARAM>(frame.lParam);
      sent->senderPid = connection->peerPid;
      sent->senderTid = frame.senderTid;
      sent->operation = frame.kind == kFrameOperation ? static_cast<int>(frame.extra) : 0;
      if (frame.kind == kFrameSend) {
        if (frame.message == WM_COPYDATA) {
          uint32_t length = frame.dataLength;
          if (frame.flags & kFrameDataInFile) {
            if (!ReadPassedCopyData(passedFd, frame, sent->bytes)) {
              sent->Abandon();
              return true;
            }
            length = frame.reserved;
          } else {
            sent->bytes.assign(data, data + frame.dataLength);
          }
          // Appended before lpData is taken, since growing the vector may move its bytes. cbData
          // does not count it: 5 bytes sent give a vector of 6 and a cbData of 5.
          sent->bytes.push_back(0);
          sent->copy.dwData = static_cast<ULONG_PTR>(frame.extra);
          sent->copy.cbData = length;
          sent->copy.lpData = length ? sent->bytes.data() : nullptr;
          // Points into the object itself, so the structure and its bytes live until the reply is
          // sent and the object deleted.
          sent->lParam = reinterpret_cast<LPARAM>(&sent->copy);
        } else if (frame.message == WM_SETTEXT) {
          // The extra unit stays zero and ends the text: 6 bytes of data make 3 units in a buffer
          // of 4.
          sent->text.resize(frame.dataLength / sizeof(char16_t) + 1, u'\0');
          memcpy(sent->text.data(), data, frame.dataLength);
          // The frame's lParam is just a mark, 0 for a null text, so a null pointer and an empty
          // string stay distinct for the procedure.
          sent->lParam = frame.lParam == 0 ? 0 : reinterpret_cast<LPARAM>(sent->text.data());
        } else if (frame.message == WM_GETTEXT) {
          // wParam is the sender's claim about its buffer and may be huge; capping it limits both
          // the allocation here and the reply to what one frame can hold.
          const uint64_t units = std::min<uint64_t>(frame.wParam, kMaxFrameData / sizeof(char16_t));
          if (units == 0) {
            // With no room even for the NUL the procedure is not called; the answer is 0
            // characters.
            sent->Complete(0);
            return true;
          }
          sent->text.assign(static_cast<size_t>(units), u'\0');
          sent->wParam = static_cast<WPARAM>(units);
          sent->lParam = reinterpret_cast<LPARAM>(sent->text.data());
        }
      }
      // On failure nothing was queued, so the object is still owned here and must answer and free
      // itself.
      if (!QueueSentMessage(thread, sent)) sent->Abandon();
      return true;
    }
    default:
      return false;
  }
}

// ---- the desktop thread ----

void RunDesktopThread() {
  Io& io = I();
  std::vector<uint8_t> buffer;
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    std::vector<Connection*> inbound;
    std::vector<Outbound> outbound;
    {
      std::lock_guard<std::mutex> hold(io.lock);
      fds.push_back(pollfd{io.wake, POLLIN, 0});
      fds.push_back(pollfd{io.listener, POLLIN, 0});
      // The copied pointers stay valid without the lock, because entries are taken out of either
      // list on this thread alone; other threads just add.
      inbound = io.inbound;
      outbound = io.outbound;
    }
    for (Connection* c : inbound) fds.push_back(pollfd{c->fd, POLLIN, 0});
    for (const Outbound& o : outbound) fds.push_back(pollfd{o.fd, POLLIN, 0});
    // A signal may interrupt the wait; the next round rebuilds the set.
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      // Reading resets the eventfd's counter, so several wakes before this point cost one round.
      // Without it poll would return at once every time.
      if (read(io.wake, &count, sizeof count) < 0) {
      }
    }
    // Until StartEndpoint has run the listener is -1, which poll skips. One connection is accepted
    // per round; others still waiting make the next poll return at once.
    if (fds[1].fd >= 0 && (fds[1].revents & POLLIN)) {
      // Non-blocking, so a peer that does not read its replies cannot stall the thread that writes
      // them.
      int fd = accept4(fds[1].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      DWORD peer = 0;
      if (fd >= 0 && !PeerIsOurs(fd, 0, &peer)) {
        close(fd);  // another user's process is never served
        fd = -1;
      }
      if (fd >= 0) {
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
        auto* connection = new (std::nothrow) Connection(fd, peer);
        if (!connection) {
          close(fd);
        } else {
          std::lock_guard<std::mutex> hold(io.lock);
          io.inbound.push_back(connection);
        }
      }
    }
    // Slots 0 and 1 are the eventfd and the listener. The loops must go through the lists in the
    // order they were added and advance for idle entries too, or events would be matched to the
    // wrong socket.
    size_t at = 2;
    for (Connection* c : inbound) {
      const short events = fds[at++].revents;
      if (!events) continue;
      bool keep = false;
      if (events & POLLIN) {
        Frame frame;
        int passed = -1;
        if (ReceiveFrame(c->fd, buffer, frame, &passed)) {
          const bool takesFile = frame.kind == kFrameHandle;
          const bool readsFile = frame.kind == kFrameSend && (frame.flags & kFrameDataInFile);
          keep = ServeRequest(c, frame, buffer.data() + sizeof(Frame), takesFile || readsFile ? passed : -1);
          // Only a section's descriptor is kept by the request; the caller closes every other one.
          if (!takesFile && passed >= 0) close(passed);
        }
      }
      if (!keep) {
        {
          std::lock_guard<std::mutex> hold(io.lock);
          io.inbound.erase(std::remove(io.inbound.begin(), io.inbound.end(), c), io.inbound.end());
        }
        // Just the reading side ends: a window's thread may still be serving a request from this
        // connection and will write its reply later.
        shutdown(c->fd, SHUT_RD);
        c->Release();
      }
    }
    for (const Outbound& o : outbound) {
      const short events = fds[at++].revents;
      if (!events) continue;
      Frame frame;
      // A peer that replied and then exited can show data and hang-up together. Reading first
      // keeps that reply; a hang-up with nothing to read counts as failure.
      if ((events & POLLIN) && ReceiveFrame(o.fd, buffer, frame, nullptr))
        o.pending->Finish(&frame, buffer.data() + sizeof(Frame), frame.dataLength, o.id);
      else
        o.pending->Finish(nullptr, nullptr, 0, o.id);
      bool removed = false;
      {
        std::lock_guard<std::mutex> hold(io.lock);
        auto it = std::find_if(io.outbound.begin(), io.outbound.end(), [&](const Outbound& x) { return x.fd == o.fd; });
        if (it != io.outbound.end()) {
          io.outbound.erase(it);
          removed = true;
        }
      }
      if (removed) {
        close(o.fd);
        // Drops the reference that Transact took for this thread. After a timeout it may be the
        // last one.
        o.pending->Release();
      }
    }
  }
}

// Needed after each addition to the polled set: the desktop thread waits without a timeout on the
// set it copied earlier.
void Wake() {
  const uint64_t one = 1;
  if (write(I().wake, &one, sizeof one) < 0) {
  }
}

bool HandOver(KernelObject* object, const ProcessTarget& target, HANDLE* remote);

// Started on first use, so a process that owns no windows can still send and receive replies.
// Later calls return at once.
bool EnsureDesktopThread() {
  Io& io = I();
  std::lock_guard<std::mutex> hold(io.lock);
  if (io.started) return true;
  io.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (io.wake < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  // The new thread first takes the lock held here, so it sees the eventfd already stored.
  std::thread(RunDesktopThread).detach();
  io.started = true;
  return true;
}

// The process that bound the endpoint, compared at exit with the current process id, which differs
// in a forked child.
pid_t g_endpointOwner;

// A child of fork that exits must not take its parent's endpoint with it.
void RemoveEndpoint() {
  Io& io = I();
  if (!io.path.empty() && g_endpointOwner == getpid()) unlink(io.path.c_str());
}

// Gives a connected, verified descriptor that the caller must close, or -1 with nothing left open.
// It is a blocking socket, unlike the accepted ones.
int Connect(DWORD processId) {
  std::string path;
  if (!EndpointPath(processId, path)) return -1;
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);  // the owner is gone
    return -1;
  }
  // A listener of another user, or another process than the table names, gets nothing.
  if (!PeerIsOurs(fd, processId, nullptr)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
  return fd;
}

// Writes the request and waits for its reply, serving sends to this thread meanwhile.
bool Transact(DWORD processId, Frame& frame, const void* data, DWORD timeout, size_t maxReply, LRESULT* result,
              std::vector<uint8_t>* replyData, int passFd = -1) {
  // Comes before the request is sent, because without the desktop thread nobody would read the
  // reply.
  if (!EnsureDesktopThread()) return false;
  int fd = Connect(processId);
  if (fd < 0) return false;
  frame.magic = kFrameMagic;
  frame.id = I().nextId.fetch_add(1);
  frame.senderTid = GetCurrentThreadId();
  if (!SendFrame(fd, frame, data, passFd)) {
    // Not yet in the outbound list, so this thread still owns the descriptor and closes it itself;
    // after the push below it must not.
    close(fd);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  }
  auto* pending = new (std::nothrow) PendingReply(maxReply);
  if (!pending) {
    close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  // Must precede the push, after which the desktop thread may finish and release the object at any
  // moment. It also keeps the object alive there when this thread gives up on a timeout.
  pending->AddRef();  // the desktop thread's
  {
    std::lock_guard<std::mutex> hold(I().lock);
    I().outbound.push_back(Outbound{fd, frame.id, pending});
  }
  Wake();
  const uint64_t start = GetTickCount64();
  bool ok = false;
  for (;;) {
    // Serving here lets a window procedure in the other process send back to this thread while it
    // handles our request; without it both would wait on each other.
    ServeSentMessages();
    bool failed;
    if (pending->Done(*result, failed)) {
      if (failed) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      else if (replyData) *replyData = pending->Data();
      ok = !failed;
      break;
    }
    DWORD left = INFINITE;
    if (timeout != INFINITE) {
      const uint64_t spent = GetTickCount64() - start;
      // The limit covers the whole wait, not each turn. With a timeout of 500 and 200 ms spent
      // serving a send, 300 remain; once 500 or more are spent it is 0, which avoids unsigned
      // wrap-around.
      left = spent >= timeout ? 0 : static_cast<DWORD>(timeout - spent);
    }
    // The second look at Done catches a reply that came just as the wait ran out. The loop then
    // goes round once more and takes it as a normal result.
    if (WaitForReplyOrSend(pending, left) == WAIT_TIMEOUT && !pending->Done(*result, failed)) {
      bool removed = false;
      {
        // Only the desktop thread closes the descriptor (it may be polling it now); ending the
        // connection makes it let go.
        std::lock_guard<std::mutex> hold(I().lock);
        auto it = std::find_if(I().outbound.begin(), I().outbound.end(), [&](const Outbound& x) { return x.fd == fd; });
        if (it != I().outbound.end()) shutdown(fd, SHUT_RDWR);
      }
      (void)removed;
      SetLastError(ERROR_TIMEOUT);
      break;
    }
  }
  pending->Release();
  return ok;
}

// A section goes with its descriptor; the receiver answers from its desktop thread at once.
bool HandOver(KernelObject* object, const ProcessTarget& target, HANDLE* remote) {
  uint64_t size;
  bool writable;
  const int sectionFd = SectionDescriptor(object, size, writable);
  if (sectionFd < 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  pollfd alive{target.pidfd, POLLIN, 0};
  // A process id can be reused after its process ends, but the pidfd stays tied to the original
  // one, so this keeps the section from going to a newcomer with the same id.
  if (poll(&alive, 1, 0) > 0) {  // a pidfd is readable once its process has ended
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  const int fd = Connect(target.processId);
  if (fd < 0) return false;
  Frame frame{};
  frame.magic = kFrameMagic;
  frame.kind = kFrameHandle;
  frame.flags = writable ? kFrameWritable : 0;
  frame.extra = size;
  frame.id = I().nextId.fetch_add(1);
  frame.senderTid = GetCurrentThreadId();
  bool ok = SendFrame(fd, frame, nullptr, sectionFd);
  if (ok) {
    // Watching the pidfd as well ends the wait if the target dies before it answers.
    pollfd waits[2] = {{fd, POLLIN, 0}, {target.pidfd, POLLIN, 0}};
    ok = false;
    while (poll(waits, 2, -1) < 0 && errno == EINTR) {
    }
    std::vector<uint8_t> buffer;
    Frame reply;
    if ((waits[0].revents & POLLIN) && ReceiveFrame(fd, buffer, reply, nullptr) && reply.kind == kFrameReply &&
        reply.id == frame.id && !(reply.flags & kFrameFailed)) {
      *remote = reinterpret_cast<HANDLE>(static_cast<intptr_t>(reply.lParam));
      ok = true;
    }
  }
  // This descriptor was not put in the outbound list, so it is closed here on every outcome.
  close(fd);
  if (!ok) SetLastError(ERROR_INVALID_HANDLE);
  return ok;
}

// Runs when the program or library is loaded, so handing over handles works before any window or
// endpoint exists.
__attribute__((constructor)) void InstallCarrier() { SetHandleCarrier(HandOver); }

}  // namespace

// Messages whose parameters lead to memory of the sender, which has no meaning in another process.
// WM_COPYDATA, WM_SETTEXT and WM_GETTEXT are absent because sends carry their contents in the
// frame; posts refuse them separately.
bool CarriesPointers(UINT message) {
  switch (message) {
    case WM_CREATE:
    case WM_NCCREATE:
    case WM_NCCALCSIZE:
    case WM_GETMINMAXINFO:
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED:
    case WM_STYLECHANGING:
    case WM_STYLECHANGED:
    case WM_NOTIFY:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_DELETEITEM:
    case WM_COMPAREITEM:
    case WM_SETTINGCHANGE:
      return true;
    default:
      return false;
  }
}

// Makes this process reachable by others. Calling it again once the listener exists does nothing
// and returns true.
bool StartEndpoint() {
  if (!EnsureDesktopThread()) return false;
  Io& io = I();
  {
    std::lock_guard<std::mutex> hold(io.lock);
    if (io.listener >= 0) return true;
  }
  std::string path;
  if (!EndpointPath(static_cast<DWORD>(getpid()), path)) return false;
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  unlink(path.c_str());  // left by an earlier process of this id, which is gone
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 64) != 0) {
    SetLastErrorFromErrno(errno);
    close(fd);
    return false;
  }
  {
    std::lock_guard<std::mutex> hold(io.lock);
    if (io.listener >= 0) {
      close(fd);
      return true;
    }
    io.listener = fd;
    // Kept so that RemoveEndpoint can unlink the socket file at exit; it stays empty in processes
    // that did not get this far.
    io.path = path;
    g_endpointOwner = getpid();
  }
  std::atexit(RemoveEndpoint);
  // The desktop thread may already be polling without the listener and has to rebuild its set.
  Wake();
  return true;
}

// A memory file holding the bytes, sealed so that the receiver reads what was sent; -1 (last error set)
// when it cannot be made.
int SealedCopyOf(const void* bytes, size_t size) {
  const int fd = memfd_create("qivplat-copydata", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  size_t at = 0;
  while (at < size) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    const ssize_t wrote = write(fd, static_cast<const uint8_t*>(bytes) + at, size - at);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      SetLastErrorFromErrno(wrote < 0 ? errno : ENOSPC);
      close(fd);
      return -1;
    }
    at += static_cast<size_t>(wrote);
  }
  // Has to come after the writing, since F_SEAL_WRITE would refuse it. F_SEAL_SEAL fixes the set
  // of seals; the receiver insists on the write and shrink seals.
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    SetLastErrorFromErrno(errno);
    close(fd);
    return -1;
  }
  return fd;
}

// Packs what lParam points to into the frame, or a file for large WM_COPYDATA, and unpacks a text
// reply into the caller's buffer. The receiver rebuilds the pointers in its own memory.
bool RemoteSend(const SessionWindow& target, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeout,
                LRESULT* result) {
  if (CarriesPointers(message)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  Frame frame{};
  frame.kind = kFrameSend;
  frame.hwnd = reinterpret_cast<uintptr_t>(target.window);
  frame.message = message;
  frame.wParam = wParam;
  frame.lParam = lParam;
  const void* data = nullptr;
  size_t maxReply = 0;
  if (message == WM_COPYDATA) {
    auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (!copy || copy->cbData > kMaxCopyData || (copy->cbData && !copy->lpData)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    frame.extra = copy->dwData;
    // The structure's address is of no use to the receiver, which sets lParam to its own copy.
    frame.lParam = 0;
    if (copy->cbData > kMaxFrameData) {
      const int file = SealedCopyOf(copy->lpData, copy->cbData);
      if (file < 0) return false;
      frame.flags = kFrameDataInFile;
      frame.reserved = copy->cbData;
      std::vector<uint8_t> none;
      const bool sent = Transact(target.processId, frame, nullptr, timeout, 0, result, &none, file);
      close(file);
      return sent;
    }
    frame.dataLength = copy->cbData;
    data = copy->lpData;
  } else if (message == WM_SETTEXT) {
    auto* text = reinterpret_cast<LPCWSTR>(lParam);
    size_t n = 0;
    while (text && text[n] && n <= kMaxFrameData / sizeof(char16_t)) ++n;
    // The count stops one past the limit, so an overlong text is refused without being scanned to
    // its end.
    if (n > kMaxFrameData / sizeof(char16_t)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    frame.dataLength = static_cast<uint32_t>(n * sizeof(char16_t));
    // Tells a null text from an empty one, as both have a dataLength of 0.
    frame.lParam = text ? 1 : 0;
    data = text;
  } else if (message == WM_GETTEXT) {
    if (wParam == 0 || !lParam) {
      *result = 0;
      return true;
    }
    const uint64_t units = std::min<uint64_t>(wParam, kMaxFrameData / sizeof(char16_t));
    frame.wParam = units;
    frame.lParam = 0;
    // Leaves out the NUL, which is added on this side: a buffer of 5 units allows at most 8 bytes
    // of reply.
    maxReply = static_cast<size_t>(units - 1) * sizeof(char16_t);
  }
  std::vector<uint8_t> reply;
  if (!Transact(target.processId, frame, data, timeout, maxReply, result, &reply)) return false;
  if (message == WM_GETTEXT) {
    auto* out = reinterpret_cast<LPWSTR>(lParam);
    const size_t n = reply.size() / sizeof(char16_t);
    memcpy(out, reply.data(), n * sizeof(char16_t));
    // Within the buffer, since a reply over maxReply has already failed: with 5 units n is at most
    // 4, and the NUL lands in out[4] at the latest.
    out[n] = 0;
    *result = static_cast<LRESULT>(n);
  }
  return true;
}

// Success means that the frame was handed to the owner's socket. The owner may still drop it if
// the window is gone, and no reply tells of that.
bool RemotePost(const SessionWindow& target, UINT message, WPARAM wParam, LPARAM lParam) {
  // These need a reply or memory that lasts until the procedure has run, and a post offers
  // neither.
  if (CarriesPointers(message) || message == WM_COPYDATA || message == WM_SETTEXT || message == WM_GETTEXT) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
    return false;
  }
  const int fd = Connect(target.processId);
  if (fd < 0) return false;
  Frame frame{};
  frame.magic = kFrameMagic;
  frame.kind = kFramePost;
  frame.hwnd = reinterpret_cast<uintptr_t>(target.window);
  frame.message = message;
  frame.wParam = wParam;
  frame.lParam = lParam;
  frame.senderTid = GetCurrentThreadId();
  const bool ok = SendFrame(fd, frame, nullptr);
  close(fd);
  if (!ok) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return ok;
}

// Waits without a limit, serving sends meanwhile; the owner's death ends the wait because its
// socket closes. A reply with data would count as failed, as the allowance is 0.
bool RemoteOperationCall(const SessionWindow& target, int operation, WPARAM argument, LRESULT* result) {
  Frame frame{};
  frame.kind = kFrameOperation;
  frame.hwnd = reinterpret_cast<uintptr_t>(target.window);
  frame.wParam = argument;
  frame.extra = static_cast<uint64_t>(operation);
  return Transact(target.processId, frame, nullptr, INFINITE, 0, result, nullptr);
}

bool RemoteGetProp(const SessionWindow& target, const std::u16string& key, HANDLE* data) {
  if (key.size() > 256) return false;
  Frame frame{};
  frame.kind = kFrameGetProp;
  frame.hwnd = reinterpret_cast<uintptr_t>(target.window);
  // Length in bytes without a NUL: a key of 4 characters gives 8, and the receiver divides back to
  // 4.
  frame.dataLength = static_cast<uint32_t>(key.size() * sizeof(char16_t));
  LRESULT result = 0;
  if (!Transact(target.processId, frame, key.data(), INFINITE, 0, &result, nullptr)) return false;
  *data = reinterpret_cast<HANDLE>(result);
  return true;
}

}  // namespace QivPlat
