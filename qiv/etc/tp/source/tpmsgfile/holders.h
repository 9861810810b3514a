// Two holders of one COM reference and the status of their last operation: a stream on global
// memory (the clipboard's and drag-and-drop's form of data), and the MAPI message of an Outlook item,
// reached through the item's automation object, any object that offers IMessage, or a VARIANT of
// either. Neither releases on its own: callers end with Exit.
#pragma once

#include <cstdint>

#include "plat/mapi.h"
#include "plat/message.h"
#include "plat/storage.h"
#include "plat/variant.h"
#include "qiv/etc/tp/export.h"

namespace QivTP {

class QIVTP_API GlobalStream {
 public:
  // Holds stream (a reference of its own); a null one is E_POINTER.
  HRESULT Init(IStream* stream);
  // A stream over the block, positioned at 0; a null block makes a new one that goes with the stream,
  // an existing one stays its owner's.
  HRESULT Init(HGLOBAL global);
  HRESULT Seek(unsigned int position);
  // The class identifier into the stream; without a stream the status stays.
  HRESULT Append(const GUID& classId);
  // The object's class identifier and data; without a stream the status stays.
  HRESULT Save(IPersistStream* object);
  // The block behind the stream, or null.
  HGLOBAL GetHandle();
  // The stream's size when its Stat tells one below 4 GiB, else its block's size; 0 without either.
  uint32_t GetSize();
  HRESULT Exit(long status);

  IStream* stream = nullptr;
  HRESULT status = S_FALSE;
};

class QIVTP_API MapiMessageObject {
 public:
  HRESULT Init(IUnknown* object);
  HRESULT Init(VARIANT* value);
  HRESULT Exit(long status);

  IMessage* message = nullptr;
  HRESULT status = S_FALSE;
};

}  // namespace QivTP
