// Messages to windows of other processes of the session, over each owner's desktop socket.
#pragma once

#include "plat/winuser.h"

namespace QivPlat {

// Opens this process's endpoint (with its first window); false with the last error when it cannot.
bool StartEndpoint();
// Sends to a window of another process and waits (serving sends to this thread meanwhile) up to the
// time-out on the layer's clock; false with the last error on failure or time-out.
bool RemoteSend(const SessionWindow& target, UINT message, WPARAM wParam, LPARAM lParam, DWORD timeout,
                LRESULT* result);
bool RemotePost(const SessionWindow& target, UINT message, WPARAM wParam, LPARAM lParam);
// The session's own requests: carried out by the window's owner.
// The queries answer from the owner's own tree, which only it knows whole (child windows, their order,
// the visibility their parents give them).
enum RemoteOperation {
  kOperationShow = 1,
  kOperationForeground = 2,
  kOperationGetWindow = 6,  // argument: GW_*; the result is the handle
  kOperationAncestor = 7,   // argument: GA_*
  kOperationVisible = 8,
  kOperationTop = 9,
  kOperationFocus = 10,  // the owner's thread sets its focus to the window; the result is whether it has it
};
bool RemoteOperationCall(const SessionWindow& target, int operation, WPARAM argument, LRESULT* result);
bool RemoteGetProp(const SessionWindow& target, const std::u16string& name, HANDLE* data);

// Whether a message's parameters are pointers that cannot cross processes.
bool CarriesPointers(UINT message);

// Provided by window.cpp to the endpoint.
HANDLE LocalGetProp(HWND window, const std::u16string& foldedName);
DWORD LocalWindowThread(HWND window);
// The key of a property name: atoms by their names, texts folded to upper case.
bool PropertyKey(LPCWSTR name, std::u16string& key);
// Carries out a session request on the owning thread.
LRESULT PerformOperation(HWND window, int operation, WPARAM argument);
// Records that the handle came from the process (DuplicateHandle into this one).
void NoteReceivedHandle(HANDLE handle, DWORD processId);

}  // namespace QivPlat
