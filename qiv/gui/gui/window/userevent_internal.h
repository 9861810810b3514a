// The receiving side of the library's two command messages, and the pointer shapes the dispatcher
// asks for, shared by window dispatch and the event classes.
#pragma once

#include <functional>

#include "plat/types.h"
#include "plat/winuser.h"
#include "qiv/gui/gui/window/event.h"

namespace QivGuiGui {

class Pointer;

// The answer of a handled text command or user event.
constexpr unsigned long kEventHandled = 0xADADADADul;

// The bytes in front of a user event's data: name atom, type, size.
constexpr unsigned kUserEventHeader = 12;
// The largest user event a receiver maps.
constexpr unsigned kUserEventMaxSize = 64u << 20;

// Whether the text command being handled came from this process, so its pointer can be read.
bool TextEventFromOwnProcess(const EventRecord& record);
// Takes a user event: a section handle that the sender duplicated into this process (claimed once,
// mapped only when it holds the whole block), or a block pointer from this process; calls handle
// with the record pointing at the block and closes only a handle it took.
void ReceiveUserEvent(EventRecord& record, const std::function<void(UserEvt&)>& handle);

// The cursor of a pointer shape (its first handle); none for no pointer.
HCURSOR PointerHandle(const Pointer* pointer);

}  // namespace QivGuiGui
