// The session's shared table: handle counter, atoms and top-level windows of every process of the
// user, in QIVPLAT_RUNTIME/desktop/session, mapped by each process and guarded by a robust
// process-shared mutex, so that a process killed while holding it leaves it usable. A process that
// dies leaves its entries behind; whoever meets one checks that its process still lives (same id and
// start time) and drops it otherwise.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "kernel/crossprocess.h"
#include "kernel/location.h"
#include "plat/error.h"
#include "windows/session_internal.h"

namespace QivPlat {
namespace {

constexpr uint32_t kMagic = 0x51534553;  // "SESQ"
// Open clears and sets up again a table whose version differs from this one. Processes map the
// same bytes as Shared, so a change to the layout of Shared or its slots needs a new version.
constexpr uint32_t kVersion = 4;
constexpr size_t kMaxAtoms = 2048;
constexpr size_t kMaxWindows = 2048;
// Slots that child windows may not take: they are refused once 512 or fewer are free, so at most
// 1536 of the 2048 slots can be in use when a child gets one.
constexpr size_t kKeptForTopLevel = 512;
constexpr size_t kDeparted = 256;
constexpr size_t kIdleProcesses = 256;
constexpr size_t kNameUnits = 255;
// Handles run from kFirstHandle up to kLastHandle in steps of 4 and then start again from the
// first. They all fit in 32 bits, which lets the table store them as uint32_t.
constexpr uint32_t kFirstHandle = 0x10020;
constexpr uint32_t kLastHandle = 0x7FFF0000;

struct AtomSlot {
  // 0 marks a free slot. The atom's number is 0xC000 plus the slot's index, so a slot must not
  // move while it has references.
  uint32_t refs;
  uint16_t length;
  char16_t name[kNameUnits];
};

struct WindowSlot {
  uint32_t hwnd;  // 0: free
  uint32_t pid;
  uint64_t start;  // the process's start time, so a later process with the same id is told apart
  uint32_t tid;
  uint32_t style;
  uint32_t parent;  // 0: a top-level window; child windows are here so that others can reach their owner
  uint64_t z;       // larger is nearer the top; 0 for a child
  uint16_t classLength;
  uint16_t titleLength;
  char16_t className[kNameUnits + 1];
  char16_t title[kNameUnits];
};

// A process that has waited for input since it had a top-level window.
struct IdleSlot {
  uint32_t pid;  // 0: free
  uint64_t start;
};

// Where a window stood when it went away.
struct DepartedSlot {
  // FreeLocked writes these in a ring, so that SessionNeighbour can go on from a window that was
  // destroyed during a walk through the windows.
  uint32_t hwnd;
  uint64_t z;
};

// The layout of the mapped file. It holds values and no pointers, since each process may map it at
// another address. All zeros is an empty table, apart from the header fields, the lock and
// nextHandle, which Open sets.
struct Shared {
  uint32_t magic;
  uint32_t version;
  pthread_mutex_t lock;
  uint32_t nextHandle;
  // 0 when there is none. The handle may outlive its window, so SessionForeground checks it
  // against the table on each read.
  uint32_t foreground;
  // Raised by one for each new or raised top-level window. The first one gets 1, which leaves 0
  // free to mean a child or no known place.
  uint64_t zCounter;
  AtomSlot atoms[kMaxAtoms];
  WindowSlot windows[kMaxWindows];
  // Counts on without being reset; the slot is this number modulo kDeparted. After 256 departures
  // the oldest record is overwritten.
  uint32_t departedNext;
  DepartedSlot departed[kDeparted];
  uint32_t idleNext;
  IdleSlot idle[kIdleProcesses];
};

// Upper-cases a to z and leaves other characters alone. The length doesn't change, so callers can
// compare lengths before they compare text.
std::u16string Fold(std::u16string_view text) {
  std::u16string folded(text);
  for (char16_t& c : folded)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return folded;
}

// Field 22 of /proc/<pid>/stat: the start time in clock ticks since boot; 0 when unreadable.
uint64_t StartTimeOf(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[1024];
  ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  if (n <= 0) return 0;
  buffer[n] = 0;
  // The command name may hold blanks and parentheses: count fields from the last ')'.
  char* p = strrchr(buffer, ')');
  if (!p) return 0;
  // The closing parenthesis ends field 2, and each blank after it starts the next field. The loop
  // stops just past the blank that makes the count 22, so p is at the first digit. If the text
  // ends early, strtoull finds no digits and returns 0.
  int field = 2;
  for (; *p && field < 22; ++p)
    if (*p == ' ') ++field;
  return strtoull(p, nullptr, 10);
}

// This process's view of the table. pid and start together identify the process, and both are
// copied into the slots it fills.
struct Session {
  Shared* shared = nullptr;
  uint32_t pid = 0;
  uint64_t start = 0;
};

std::mutex g_openLock;
Session* g_session;
// Whether this process has put a top-level window in the table, and whether it is known as idle:
// read on every wait for messages, so the session is asked only once.
std::atomic<bool> g_hadTopLevel{false};
std::atomic<bool> g_markedIdle{false};

// Maps the table on first use and returns the same session afterwards. Returns null when the
// directory, the mapping or the memory can't be had; the callers then give up without touching the
// table.
Session* Open() {
  std::lock_guard<std::mutex> hold(g_openLock);
  // After a fork the child inherits g_session with its parent's id. The comparison makes it open a
  // session of its own, so that its windows are not entered under the parent.
  if (g_session && g_session->pid == static_cast<uint32_t>(getpid())) return g_session;
  std::string directory;
  if (!DesktopDirectory(directory)) return nullptr;
  const std::string path = directory + "/session";
  int fd = -1;
  void* map = MapLockedTableFile(path, sizeof(Shared), fd);
  if (map == nullptr) return nullptr;
  auto* shared = static_cast<Shared*>(map);
  // A new file reads as zeros and fails this test, like one of another version. The setup is done
  // before UnlockTableFile.
  if (shared->magic != kMagic || shared->version != kVersion) {
    memset(shared, 0, sizeof(Shared));
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&shared->lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
    shared->nextHandle = kFirstHandle;
    shared->version = kVersion;
    // Stored last: if the process dies after the memset but before this line, magic is still 0 and
    // the next process to open the table starts the setup again.
    __atomic_store_n(&shared->magic, kMagic, __ATOMIC_RELEASE);
  }
  UnlockTableFile(fd);
  auto* session = new (std::nothrow) Session;
  if (!session) {
    munmap(map, sizeof(Shared));
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  session->shared = shared;
  session->pid = static_cast<uint32_t>(getpid());
  session->start = StartTimeOf(getpid());
  g_session = session;
  return session;
}

// Holds the table's mutex for a scope. The functions whose names end in Locked take no lock
// themselves and expect one of these in their caller. The mutex is not recursive, so code that
// holds it must not call a Session function that locks again.
class Locked {
 public:
  explicit Locked(Shared* shared) : shared_(shared) {
    // EOWNERDEAD means that the lock was obtained but its last owner died holding it. Without
    // pthread_mutex_consistent, the next unlock would make the mutex unusable for every process.
    if (pthread_mutex_lock(&shared_->lock) == EOWNERDEAD) pthread_mutex_consistent(&shared_->lock);
  }
  ~Locked() { pthread_mutex_unlock(&shared_->lock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  Shared* shared_;
};

// Notes where the window stood and then frees the slot. Clearing hwnd is enough to free it; the
// other fields keep their old values until SessionAddWindow clears the slot.
void FreeLocked(Shared* shared, WindowSlot& slot) {
  DepartedSlot& gone = shared->departed[shared->departedNext++ % kDeparted];
  gone.hwnd = slot.hwnd;
  gone.z = slot.z;
  slot.hwnd = 0;
}

// Expects a slot in use. For another process it may free the slot, so a caller that goes on using
// the slot after false must look at hwnd again. This process's own entries are judged by the start
// time alone, without asking the system.
bool AliveLocked(Session* session, WindowSlot& slot) {
  if (slot.pid == session->pid) return slot.start == session->start;
  // EPERM means that the process exists but may not be signalled, so it counts as alive. Signal 0
  // sends nothing.
  const bool exists = kill(static_cast<pid_t>(slot.pid), 0) == 0 || errno == EPERM;
  // The id alone is not enough: if process 500 died and its number was given out again, the new
  // process has another start time and the old entry is dropped.
  if (exists && StartTimeOf(static_cast<pid_t>(slot.pid)) == slot.start) return true;
  FreeLocked(session->shared, slot);  // dropped on sight
  return false;
}

// Finds the entry without checking that its process lives; callers that need that follow with
// AliveLocked. 0 is refused because it would match the first free slot.
WindowSlot* SlotLocked(Shared* shared, HWND window) {
  const uintptr_t whole = reinterpret_cast<uintptr_t>(window);
  // Handles are below 2^32; one above is no window, never the one its low half names.
  if (whole == 0 || whole > UINT32_MAX) return nullptr;
  const uint32_t value = static_cast<uint32_t>(whole);
  for (WindowSlot& slot : shared->windows)
    if (slot.hwnd == value) return &slot;
  return nullptr;
}

// Copies the slot, so the result stays valid after the lock is released and the slot is reused.
// The lengths come from shared memory and are capped at the array size before they are used.
SessionWindow EntryOf(const WindowSlot& slot) {
  SessionWindow entry;
  entry.window = reinterpret_cast<HWND>(static_cast<uintptr_t>(slot.hwnd));
  entry.processId = slot.pid;
  entry.threadId = slot.tid;
  entry.style = slot.style;
  entry.parent = reinterpret_cast<HWND>(static_cast<uintptr_t>(slot.parent));
  entry.className.assign(slot.className, std::min<size_t>(slot.classLength, kNameUnits));
  entry.title.assign(slot.title, std::min<size_t>(slot.titleLength, kNameUnits));
  return entry;
}

}  // namespace

bool DesktopDirectory(std::string& path) { return RuntimeSubdirectory("desktop", path); }

bool EndpointPath(DWORD processId, std::string& path) {
  std::string directory;
  if (!DesktopDirectory(directory)) return false;
  path = directory + "/" + std::to_string(processId) + ".sock";
  // The longest path accepted has 107 characters.
  if (path.size() >= 108) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}

// Hands out a number and enters nothing in the table; SessionAddWindow does that later. The
// counter is shared, so two processes don't get the same number from neighbouring calls: after
// 0x10020 comes 0x10024, whoever asks.
HWND SessionNewHandle() {
  Session* session = Open();
  if (!session) return nullptr;
  Locked hold(session->shared);
  uint32_t value = session->shared->nextHandle;
  if (value < kFirstHandle || value > kLastHandle) value = kFirstHandle;
  session->shared->nextHandle = value + 4;
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
}

bool SessionAddWindow(HWND window, DWORD threadId, DWORD style, const std::u16string& className, HWND parent) {
  Session* session = Open();
  if (!session) return false;
  Shared* shared = session->shared;
  Locked hold(shared);
  WindowSlot* free = nullptr;
  for (WindowSlot& slot : shared->windows) {
    // hwnd is tested again below because this call may just have set it to 0. That is how slots of
    // dead processes are reclaimed, without a separate clean-up.
    if (slot.hwnd != 0) AliveLocked(session, slot);  // frees the slot of a dead process
    if (slot.hwnd == 0) {
      free = &slot;
      break;
    }
  }
  if (free && parent) {
    // Children never take the last slots: a dialog with many controls must not keep another
    // program from opening its window.
    size_t unused = 0;
    for (const WindowSlot& slot : shared->windows) unused += slot.hwnd == 0;
    // With 513 slots free a child takes one and leaves 512; with 512 free it is refused, although
    // a top-level window would still get a slot.
    if (unused <= kKeptForTopLevel) free = nullptr;
  }
  if (!free) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  memset(free, 0, sizeof *free);
  free->pid = session->pid;
  free->start = session->start;
  free->tid = threadId;
  free->style = style;
  free->parent = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(parent));
  // A new top-level window starts above the others. Children keep 0, which SessionNeighbour reads
  // as having no place in this order.
  free->z = parent ? 0 : ++shared->zCounter;
  free->classLength = static_cast<uint16_t>(std::min(className.size(), kNameUnits));
  memcpy(free->className, className.data(), free->classLength * sizeof(char16_t));
  // Filled in last: until then the slot still reads as free, should the process be killed while
  // writing it.
  free->hwnd = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window));
  if (!parent) g_hadTopLevel.store(true, std::memory_order_release);
  return true;
}

void SessionNoteWaitingForInput() {
  // The usual way out, without the lock. A process with no top-level window yet is not recorded,
  // and one already recorded does not ask again.
  if (g_markedIdle.load(std::memory_order_acquire) || !g_hadTopLevel.load(std::memory_order_acquire)) return;
  Session* session = Open();
  if (!session) return;
  Shared* shared = session->shared;
  {
    Locked hold(shared);
    IdleSlot* chosen = nullptr;
    // The process's own entry wins over a free slot, so the search goes on after a free one is
    // found. This avoids a second entry for the same process.
    for (IdleSlot& slot : shared->idle) {
      if (slot.pid == session->pid && slot.start == session->start) {
        chosen = &slot;
        break;
      }
      if (slot.pid == 0 && !chosen) chosen = &slot;
    }
    // Reached with no slot chosen only when none is free, so pid is not 0 here; kill with 0 would
    // address the caller's own process group. An entry of a process that has ended is taken over.
    for (size_t i = 0; !chosen && i < kIdleProcesses; ++i) {
      IdleSlot& slot = shared->idle[i];
      const bool exists = kill(static_cast<pid_t>(slot.pid), 0) == 0 || errno == EPERM;
      if (!exists || StartTimeOf(static_cast<pid_t>(slot.pid)) != slot.start) chosen = &slot;
    }
    // With 256 live processes recorded, entries are overwritten in turn.
    if (!chosen) chosen = &shared->idle[shared->idleNext++ % kIdleProcesses];
    chosen->pid = session->pid;
    chosen->start = session->start;
  }
  // Set only after the entry is written. If the session could not be opened, the next wait tries
  // again.
  g_markedIdle.store(true, std::memory_order_release);
}

void SessionSetStyle(HWND window, DWORD style) {
  Session* session = Open();
  if (!session) return;
  Locked hold(session->shared);
  if (WindowSlot* slot = SlotLocked(session->shared, window)) slot->style = style;
}

void SessionSetParent(HWND window, HWND parent) {
  Session* session = Open();
  if (!session) return;
  Locked hold(session->shared);
  // Changes only a child window of this process. A top-level window has parent 0 and is left as it
  // is.
  if (WindowSlot* slot = SlotLocked(session->shared, window); slot && slot->pid == session->pid && slot->parent)
    slot->parent = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(parent));
}

void SessionSetTitle(HWND window, const std::u16string& title) {
  Session* session = Open();
  if (!session) return;
  Locked hold(session->shared);
  if (WindowSlot* slot = SlotLocked(session->shared, window)) {
    // Titles are cut at 255 units. No terminator is stored; titleLength says how much of the array
    // counts.
    slot->titleLength = static_cast<uint16_t>(std::min(title.size(), kNameUnits));
    memcpy(slot->title, title.data(), slot->titleLength * sizeof(char16_t));
  }
}

void SessionRemoveWindow(HWND window) {
  Session* session = Open();
  if (!session) return;
  Locked hold(session->shared);
  // Only the process that entered a window can remove it here. FreeLocked keeps its place for
  // SessionNeighbour.
  if (WindowSlot* slot = SlotLocked(session->shared, window); slot && slot->pid == session->pid)
    FreeLocked(session->shared, *slot);
  if (session->shared->foreground == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window)))
    session->shared->foreground = 0;
}

void SessionRaise(HWND window) {
  Session* session = Open();
  if (!session) return;
  Locked hold(session->shared);
  if (WindowSlot* slot = SlotLocked(session->shared, window); slot && slot->parent == 0)
    slot->z = ++session->shared->zCounter;
}

bool SessionFind(HWND window, SessionWindow& entry) {
  Session* session = Open();
  if (!session) return false;
  Locked hold(session->shared);
  WindowSlot* slot = SlotLocked(session->shared, window);
  if (!slot || !AliveLocked(session, *slot)) return false;
  entry = EntryOf(*slot);
  return true;
}

// Finds the closest live top-level window below (next) or above the given one. Returns true with a
// null neighbour at either end of the order, and false when the window is a child or its place is
// not known.
bool SessionNeighbour(HWND window, bool next, HWND& neighbour) {
  neighbour = nullptr;
  Session* session = Open();
  if (!session) return false;
  Shared* shared = session->shared;
  Locked hold(shared);
  if (reinterpret_cast<uintptr_t>(window) > UINT32_MAX) return false;
  const uint32_t value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window));
  uint64_t z = 0;
  // If the window's process turns out to be dead, AliveLocked has just recorded its place, and the
  // search in the else branch finds it there.
  if (WindowSlot* slot = SlotLocked(shared, window); slot && AliveLocked(session, *slot)) {
    if (slot->parent != 0) return false;  // children are ordered by their owner alone
    z = slot->z;
  } else {
    // The newest record of the handle: handles are not reused soon, but look from the latest back.
    for (size_t i = 0; i < kDeparted && z == 0; ++i) {
      // departedNext - 1 is the latest record. The subtraction may wrap below zero, which does no
      // harm because kDeparted is a power of two: with departedNext at 0 the search starts at 255.
      const DepartedSlot& gone = shared->departed[(shared->departedNext - 1 - i) % kDeparted];
      if (value != 0 && gone.hwnd == value) z = gone.z;
    }
    if (z == 0) return false;
  }
  WindowSlot* best = nullptr;
  for (WindowSlot& slot : shared->windows) {
    // Going down, only smaller z values count and the largest of them wins; going up it is the
    // reverse. From z = 6 among 9, 6 and 4, next gives 4 and the other direction 9.
    if (slot.hwnd == 0 || slot.parent != 0 || slot.hwnd == value || (next ? slot.z >= z : slot.z <= z)) continue;
    if (best && (next ? slot.z <= best->z : slot.z >= best->z)) continue;
    // Tested last, since it may have to read from /proc; slots that could not win are skipped
    // before that.
    if (!AliveLocked(session, slot)) continue;
    best = &slot;
  }
  if (best) neighbour = reinterpret_cast<HWND>(static_cast<uintptr_t>(best->hwnd));
  return true;
}

HWND SessionForeground() {
  Session* session = Open();
  if (!session) return nullptr;
  Locked hold(session->shared);
  WindowSlot* slot = SlotLocked(session->shared, reinterpret_cast<HWND>(static_cast<uintptr_t>(session->shared->foreground)));
  if (!slot || !AliveLocked(session, *slot)) return nullptr;
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(slot->hwnd));
}

// The handle is stored without being looked up, and null clears it. Whether it names a live window
// is decided when SessionForeground reads it.
void SessionSetForeground(HWND window) {
  Session* session = Open();
  if (!session) return;
  Locked hold(session->shared);
  if (reinterpret_cast<uintptr_t>(window) > UINT32_MAX) return;
  session->shared->foreground = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window));
}

// Returns the live top-level windows, topmost first. The entries are copied under the lock and
// sorted after it is released, so other processes wait no longer than the copying takes.
std::vector<SessionWindow> ListSessionWindows() {
  std::vector<SessionWindow> list;
  Session* session = Open();
  if (!session) return list;
  std::vector<std::pair<uint64_t, SessionWindow>> ordered;
  {
    Locked hold(session->shared);
    for (WindowSlot& slot : session->shared->windows)
      if (slot.hwnd != 0 && slot.parent == 0 && AliveLocked(session, slot)) ordered.emplace_back(slot.z, EntryOf(slot));
  }
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& [z, entry] : ordered) list.push_back(std::move(entry));
  return list;
}

namespace {

// Lent to WaitForInputIdle: a process is idle once it owns a live top-level window and has waited
// for input since it had one. A window alone is not enough: it enters the table before it is shown
// and activated, and a caller that looks for the new program's window in front would meet the one
// that was in front before.
bool IsInputIdle(DWORD processId) {
  Session* session = Open();
  if (!session) return false;
  Locked hold(session->shared);
  for (WindowSlot& window : session->shared->windows) {
    if (window.hwnd == 0 || window.parent != 0 || window.pid != processId || !AliveLocked(session, window)) continue;
    // The start times must agree as well, so a record left by an earlier process with the same id
    // doesn't count.
    for (const IdleSlot& idle : session->shared->idle)
      if (idle.pid == processId && idle.start == window.start) return true;
    // One live window settles it: others of this process have the same start time and would get
    // the same answer.
    return false;
  }
  return false;
}

// Runs when this code is loaded, before main, so the probe is in place before the program can call
// WaitForInputIdle.
__attribute__((constructor)) void InstallIdleProbe() { SetInputIdleProbe(IsInputIdle); }

}  // namespace

// Returns the existing atom with one more reference, or enters the name. The first spelling is the
// one kept: after "Foo" and then "FOO" there is one atom with two references, and its name reads
// "Foo".
ATOM SessionAddAtom(const std::u16string& name) {
  if (name.empty() || name.size() > kNameUnits) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Session* session = Open();
  if (!session) return 0;
  const std::u16string key = Fold(name);
  Locked hold(session->shared);
  AtomSlot* free = nullptr;
  for (AtomSlot& slot : session->shared->atoms) {
    if (slot.refs == 0) {
      // The search goes on past a free slot, because the name may be in a later one; stopping here
      // could give one name two atoms.
      if (!free) free = &slot;
      continue;
    }
    if (slot.length == key.size() && Fold(std::u16string_view(slot.name, slot.length)) == key) {
      if (slot.refs < UINT32_MAX) ++slot.refs;
      // Slot 5 gives 0xC005 and the last slot 0xC7FF, inside the range that Windows reserves for
      // string atoms and registered messages.
      return static_cast<ATOM>(0xC000 + (&slot - session->shared->atoms));
    }
  }
  if (!free) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  free->length = static_cast<uint16_t>(name.size());
  memcpy(free->name, name.data(), name.size() * sizeof(char16_t));
  free->refs = 1;
  return static_cast<ATOM>(0xC000 + (free - session->shared->atoms));
}

// Looks a name up without adding a reference. The error is set only when the search itself finds
// nothing.
ATOM SessionFindAtom(const std::u16string& name) {
  Session* session = Open();
  if (!session || name.empty() || name.size() > kNameUnits) return 0;
  const std::u16string key = Fold(name);
  Locked hold(session->shared);
  for (AtomSlot& slot : session->shared->atoms)
    if (slot.refs != 0 && slot.length == key.size() && Fold(std::u16string_view(slot.name, slot.length)) == key)
      return static_cast<ATOM>(0xC000 + (&slot - session->shared->atoms));
  SetLastError(ERROR_FILE_NOT_FOUND);
  return 0;
}

bool SessionAtomName(ATOM atom, std::u16string& name) {
  if (atom < 0xC000 || atom - 0xC000u >= kMaxAtoms) return false;
  Session* session = Open();
  if (!session) return false;
  Locked hold(session->shared);
  const AtomSlot& slot = session->shared->atoms[atom - 0xC000u];
  if (slot.refs == 0) return false;
  name.assign(slot.name, std::min<size_t>(slot.length, kNameUnits));
  return true;
}

bool SessionDeleteAtom(ATOM atom) {
  if (atom < 0xC000 || atom - 0xC000u >= kMaxAtoms) return false;
  Session* session = Open();
  if (!session) return false;
  Locked hold(session->shared);
  AtomSlot& slot = session->shared->atoms[atom - 0xC000u];
  if (slot.refs == 0) return false;
  // At 0 the slot is free again, and its number may later stand for another name. Each successful
  // add therefore needs its own delete.
  --slot.refs;
  return true;
}

}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

// Message numbers come from the same table as global atoms, so every process of the session that
// registers a name gets the same number.
UINT WINAPI RegisterWindowMessageW(LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The count stops at 256, one more than a name may have. A longer name is thus refused by
  // SessionAddAtom instead of being cut to one that could match another.
  size_t n = 0;
  while (n <= kNameUnits && name[n]) ++n;
  return SessionAddAtom(std::u16string(name, n));
}

ATOM WINAPI GlobalAddAtomW(LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A pointer value below 0x10000 is an integer atom and not an address, so it must be returned
  // before the string is read: 0x1234 gives atom 0x1234.
  if (IS_INTRESOURCE(name)) return static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
  size_t n = 0;
  while (n <= kNameUnits && name[n]) ++n;
  return SessionAddAtom(std::u16string(name, n));
}

ATOM WINAPI GlobalFindAtomW(LPCWSTR name) {
  if (!name) return 0;
  if (IS_INTRESOURCE(name)) return static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
  size_t n = 0;
  while (n <= kNameUnits && name[n]) ++n;
  return SessionFindAtom(std::u16string(name, n));
}

UINT WINAPI GlobalGetAtomNameW(ATOM atom, LPWSTR name, int size) {
  std::u16string text;
  if (!name || size <= 0 || !SessionAtomName(atom, text)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // size includes the terminator: "Hello" with a size of 4 gives "Hel" and returns 3. The check
  // above makes size at least 1, so size - 1 can't go below 0.
  const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  memcpy(name, text.data(), n * sizeof(char16_t));
  name[n] = 0;
  return static_cast<UINT>(n);
}

ATOM WINAPI GlobalDeleteAtom(ATOM atom) {
  if (atom < 0xC000) return 0;  // integer atoms are never added
  // The result is 0 for success and the atom itself for failure.
  return SessionDeleteAtom(atom) ? 0 : atom;
}

}  // extern "C"
