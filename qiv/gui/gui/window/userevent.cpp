// User events, text commands and global atoms.

#include "qiv/gui/gui/window/userevent.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/mapping.h"
#include "plat/process.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "qiv/gui/gui/module/dllcontext.h"
#include "qiv/gui/gui/window/userevent_internal.h"

namespace QivGuiGui {

namespace {

// Deliver writes a header and the data into a shared memory section, duplicates its handle into
// each target window's process and sends or posts that handle as a message. Targets are found by a
// window property that Register sets under the event name's global atom. ReceiveUserEvent claims
// the handle, maps the section, passes a UserEvt to the handler, then unmaps and closes it. For
// windows of this process, g_ownSections carries the duplicates from Deliver to the claim, under
// g_ownLock.
std::u16string Wide(const QivGuiBase::AnsiStr& text) {
  std::u16string wide;
  // Each byte becomes one UTF-16 unit without decoding. The unsigned cast prevents sign extension:
  // byte 0xE9 becomes 0x00E9, not 0xFFE9.
  for (const char* p = text.GetStr(); p && *p; ++p) wide.push_back(static_cast<unsigned char>(*p));
  return wide;
}

// Sections this process duplicated for its own windows: taken once each, like those that came from
// another process.
std::mutex g_ownLock;
std::vector<HANDLE> g_ownSections;

void NoteOwnSection(HANDLE handle) {
  std::lock_guard<std::mutex> hold(g_ownLock);
  g_ownSections.push_back(handle);
}

bool ClaimOwnSection(HANDLE handle) {
  std::lock_guard<std::mutex> hold(g_ownLock);
  auto it = std::find(g_ownSections.begin(), g_ownSections.end(), handle);
  if (it == g_ownSections.end()) return false;
  // Erasing makes a claim work once, so a second message naming the same handle does not close it
  // again.
  g_ownSections.erase(it);
  return true;
}

bool Registered(HWND window, ATOM atom) {
  return atom != 0 && reinterpret_cast<ULONG_PTR>(GetPropW(window, MAKEINTATOM(atom))) == atom;
}

std::vector<HWND> RegisteredWindows(ATOM atom, size_t most) {
  std::vector<HWND> found;
  // Walks top-level windows from the top of the z-order down; registered child windows are not
  // found.
  for (HWND w = GetTopWindow(nullptr); w != nullptr && found.size() < most; w = GetWindow(w, GW_HWNDNEXT))
    if (Registered(w, atom)) found.push_back(w);
  return found;
}

const uint32_t* Block(const EventRecord& r) { return reinterpret_cast<const uint32_t*>(r.p2); }

}  // namespace


bool TextEventFromOwnProcess(const EventRecord& record) {
  return record.p2 != 0 && QivPlat::MessageSenderProcess() == GetCurrentProcessId();
}

void ReceiveUserEvent(EventRecord& record, const std::function<void(UserEvt&)>& handle) {
  const DWORD sender = QivPlat::MessageSenderProcess();
  const DWORD self = GetCurrentProcessId();
  auto* section = reinterpret_cast<HANDLE>(record.p1);
  if (section == nullptr) {
    // A block by pointer is only readable from this process's own memory.
    if (record.p2 == 0 || sender != self) return;
    UserEvt e(&record);
    handle(e);
    return;
  }
  // Only a handle the sender gave us is ours to map and close; any other value (one of our own
  // handles named by a stranger) is left alone.
  const bool taken = sender == self ? ClaimOwnSection(section) : QivPlat::ClaimHandleFromProcess(section, sender);
  if (!taken) return;
  const LPARAM original = record.p2;
  void* header = MapViewOfFile(section, FILE_MAP_READ, 0, 0, kUserEventHeader);
  uint32_t size = 0;
  if (header != nullptr) {
    // Deliver puts the data size in the third 32-bit word, hence offset 8. A short view reads it
    // first because the length of the full view depends on it.
    std::memcpy(&size, static_cast<const char*>(header) + 8, sizeof size);
    UnmapViewOfFile(header);
  }
  void* view = nullptr;
  if (header != nullptr && size <= kUserEventMaxSize)
    view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, kUserEventHeader + size);  // fails when the section is shorter
  if (view != nullptr) {
    // UserEvt reads through p2, so it points to the view during the call. The view is unmapped
    // afterwards, so a handler must copy any data it wants to keep.
    record.p2 = reinterpret_cast<LPARAM>(view);
    UserEvt e(&record);
    handle(e);
    record.p2 = original;
    UnmapViewOfFile(view);
  }
  // Runs even when mapping failed, since the claim made this process responsible for the handle.
  CloseHandle(section);
}

// --- Event accessors ---

QivGuiBase::AnsiStr TextEvt::GetText() const {
  return r_->p2 ? QivGuiBase::AnsiStr(reinterpret_cast<const char*>(r_->p2)) : QivGuiBase::AnsiStr();
}

void TextEvt::Continue() {
  if (InSendMessage()) ReplyMessage(static_cast<LRESULT>(kEventHandled));
}

ID UserEvt::GetID() const { return Block(*r_)[0]; }
unsigned UserEvt::GetType() const { return Block(*r_)[1]; }
unsigned UserEvt::GetSize() const { return Block(*r_)[2]; }
const void* UserEvt::GetData() const { return reinterpret_cast<const char*>(r_->p2) + kUserEventHeader; }

void UserEvt::Continue() {
  // Lets a sender waiting in SendMessage go on while the handler keeps working; for a posted event
  // InSendMessage is false and nothing happens.
  if (InSendMessage()) ReplyMessage(static_cast<LRESULT>(kEventHandled));
}

// --- User event names ---

UserEvtName::UserEvtName(const QivGuiBase::AnsiStr& name) {
  std::u16string wide = Wide(name);
  // Global atoms are shared between processes, so the same name yields the same atom in sender and
  // receiver. The table counts each add, which the destructor undoes.
  atom_ = GlobalAddAtomW(wide.c_str());
}

UserEvtName::~UserEvtName() {
  if (atom_ != 0) GlobalDeleteAtom(atom_);
}

unsigned UserEvtName::GetCount() const {
  return static_cast<unsigned>(RegisteredWindows(atom_, SIZE_MAX).size());
}

bool UserEvtName::Register(HWND window) const {
  return atom_ != 0 &&
         SetPropW(window, MAKEINTATOM(atom_), reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(atom_))) != FALSE;
}

void UserEvtName::Deregister(HWND window) const {
  if (atom_ != 0) RemovePropW(window, MAKEINTATOM(atom_));
}

bool UserEvtName::Post(unsigned type, unsigned size, const void* data) const { return Deliver(false, type, size, data); }
bool UserEvtName::Send(unsigned type, unsigned size, const void* data) const { return Deliver(true, type, size, data); }

bool UserEvtName::Deliver(bool send, unsigned type, unsigned size, const void* data) const {
  if (size == 0 || data == nullptr) size = 0;
  if (size > kUserEventMaxSize) return false;
  // At most two windows, the topmost registered ones, get one event.
  std::vector<HWND> targets = RegisteredWindows(atom_, 2);
  if (targets.empty()) return false;
  // The header takes 12 bytes, so size + 15 leaves 3 spare: 5 data bytes use 17 of 20.
  HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size + 15, nullptr);
  if (section == nullptr) return false;
  auto* view = static_cast<uint32_t*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (view == nullptr) {
    CloseHandle(section);
    return false;
  }
  view[0] = atom_;
  view[1] = type;
  view[2] = size;
  if (size) std::memcpy(view + 3, data, size);
  const DWORD self = GetCurrentProcessId();
  for (HWND target : targets) {
    DWORD pid = 0;
    if (!IsWindow(target) || GetWindowThreadProcessId(target, &pid) == 0 || pid == 0) continue;
    HANDLE duplicate = nullptr;
    if (pid == self) {
      if (!DuplicateHandle(GetCurrentProcess(), section, GetCurrentProcess(), &duplicate, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        continue;
      // Noted before the message goes out, because SendMessageA to a window of this thread runs
      // the receiver at once and it must find the handle in the list.
      NoteOwnSection(duplicate);
    } else {
      HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, pid);
      if (process == nullptr) continue;
      BOOL made = DuplicateHandle(GetCurrentProcess(), section, process, &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS);
      CloseHandle(process);
      if (!made) continue;
    }
    const UINT message = UserEventMessage();
    if (send) {
      SendMessageA(target, message, reinterpret_cast<WPARAM>(duplicate), 0);
    } else if (!PostMessageA(target, message, reinterpret_cast<WPARAM>(duplicate), 0) && pid == self) {
      // After a failed post no receiver will claim this duplicate, so it is taken back and closed
      // here.
      ClaimOwnSection(duplicate);
      CloseHandle(duplicate);
    }
  }
  // The duplicates keep the section alive, so posted events can still be read after this view and
  // handle are gone.
  UnmapViewOfFile(view);
  return CloseHandle(section) != FALSE;
}

// --- Global atoms ---

bool AtomTable::Add(const QivGuiBase::AnsiStr& name) { return GlobalAddAtomW(Wide(name).c_str()) != 0; }

bool AtomTable::Find(const QivGuiBase::AnsiStr& name) { return GlobalFindAtomW(Wide(name).c_str()) != 0; }

bool AtomTable::Delete(const QivGuiBase::AnsiStr& name) {
  ATOM atom = GlobalFindAtomW(Wide(name).c_str());
  if (atom == 0) return false;
  // GlobalDeleteAtom returns 0 on success and failure alike, so the error code is cleared first
  // and then decides. One call undoes one add: a name added twice is still found after one Delete.
  SetLastError(0);
  return GlobalDeleteAtom(atom) == 0 && GetLastError() == 0;
}

}  // namespace QivGuiGui
