// User events between processes, addressed by a registered name, and the system's global atoms.
//
// A user event carries at most 64 MiB of data; a receiver takes a section only from a handle that
// the event's sender duplicated into it, and a block or text by pointer only from its own process.
#pragma once

#include "plat/types.h"
#include "plat/winuser.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiGui {

// The name of a user event: a global atom held while the object lives.
class QIVGUI_API UserEvtName {
 public:
  explicit UserEvtName(const QivGuiBase::AnsiStr& name);
  ~UserEvtName();
  UserEvtName(const UserEvtName&) = delete;
  UserEvtName& operator=(const UserEvtName&) = delete;

  ATOM GetAtom() const { return atom_; }
  // The top-level windows (of every process of the session) that registered the name.
  unsigned GetCount() const;
  // Deliver the event to the first two registered windows in Z order; false when none registered
  // or the shared block could not be made.
  bool Post(unsigned type, unsigned size, const void* data) const;
  bool Send(unsigned type, unsigned size, const void* data) const;

  // A window registers for the name with a property whose name and value are the atom.
  bool Register(HWND window) const;
  void Deregister(HWND window) const;

 private:
  bool Deliver(bool send, unsigned type, unsigned size, const void* data) const;
  ATOM atom_ = 0;
};

class QIVGUI_API AtomTable {
 public:
  static bool Add(const QivGuiBase::AnsiStr& name);
  static bool Find(const QivGuiBase::AnsiStr& name);
  static bool Delete(const QivGuiBase::AnsiStr& name);
};

}  // namespace QivGuiGui
