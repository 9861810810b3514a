// The messages for the user kept in the registry: one subkey of "LogMessages" below the legacy
// settings key per message, named by its local time ("2026-12-18T06:55:00", "_1" .. "_499" for more
// in the same second), with the values "Type" and "Message". At most 100 stay after every message;
// those older than 14 days go at every start. And the writing of a dictionary of texts into a key.
#pragma once

#include <cstdint>

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

using QivGuiBase::AnsiStr;

// The message event of a monitoring transaction: the caller's transaction fires it with the level
// (16 for type 10, 8 for type 20, 0 otherwise) and the text.
class IMessageEvent {
 public:
  virtual ~IMessageEvent() = default;
  virtual void FireMessage(uint8_t level, const AnsiStr& text) const = 0;
};

// What a message with a notification wish is handed to, inside the message-log lock: type, text and
// the time stamp of its key.
using MessageLogHook = void (*)(uint32_t type, const AnsiStr& text, const AnsiStr& stamp);
void SetMessageLogHook(MessageLogHook hook);

QivGuiBase::Registry GetMessageLogKey();
// The answer for a missing key path (OLE_E_BLANK).
inline constexpr HRESULT kOleEBlank = static_cast<HRESULT>(0x80040007u);

// Records one message; always 0.
int LogMessage(const IMessageEvent* transaction, uint32_t type, const AnsiStr& text, bool notify);
// All messages, or those older than 14 days and those whose name is no time.
void PurgeLogMessages(bool all);
// Replaces the key by the dictionary's entries, each a string value (an entry that is no text
// writes an empty one). kOleEBlank without a key path; the error text says what failed.
HRESULT RegWriteDic(AnsiStr& error, const QivGuiBase::KVMap& dictionary, const QivGuiBase::Registry& key);

}  // namespace CX
