// The session shared by the processes of one user (QIVPLAT_RUNTIME/desktop/): the handle counter,
// the atom table and the table of top-level windows, in one mapped file under a robust lock.
#pragma once

#include <string>
#include <vector>

#include "plat/winuser.h"

namespace QivPlat {

// A new window handle, unique in the session; null with the last error when the session cannot be
// opened.
HWND SessionNewHandle();
// The windows this process owns, in its table (a child with its parent); false when the table is full.
bool SessionAddWindow(HWND window, DWORD threadId, DWORD style, const std::u16string& className,
                      HWND parent = nullptr);
void SessionSetStyle(HWND window, DWORD style);
// A child window of this process under another parent (also another process's window).
void SessionSetParent(HWND window, HWND parent);
void SessionSetTitle(HWND window, const std::u16string& title);
void SessionRemoveWindow(HWND window);
// Puts the window in front of every other top-level window of the session.
void SessionRaise(HWND window);
// The entry of a window; an entry whose process is gone is dropped and false returned.
bool SessionFind(HWND window, SessionWindow& entry);
// The top-level window below (next) or above the given one in Z order. A window destroyed a moment
// ago keeps its place for this, so that a walk over the windows of the session is not cut short
// when another process closes the window the walk stands on. False when the window is unknown.
bool SessionNeighbour(HWND window, bool next, HWND& neighbour);
HWND SessionForeground();
void SessionSetForeground(HWND window);
// Called as a thread of this process is about to wait for messages (or finds none): once the process
// has had a top-level window, it is marked idle for WaitForInputIdle, once for its life.
void SessionNoteWaitingForInput();

// The atom table (0xC000 and up). Add takes a reference; Delete drops one and frees the atom with
// the last. Names are compared without case.
ATOM SessionAddAtom(const std::u16string& name);
ATOM SessionFindAtom(const std::u16string& name);
bool SessionAtomName(ATOM atom, std::u16string& name);
bool SessionDeleteAtom(ATOM atom);

// The socket path of a process's endpoint; false when it would not fit a socket address.
bool EndpointPath(DWORD processId, std::string& path);
// The desktop directory (made on first use, checked to be ours).
bool DesktopDirectory(std::string& path);

}  // namespace QivPlat
