// Outlook items handed to the rest of the system as files: for each item of what the user looks at
// (an explorer's selection, an inspector's item, a selection, an item), the definitions or values of
// its MAPI properties as JSON. Every operation takes a status (an HRESULT, negative when failed) and
// an error text and leaves the reason of a failure in both.
#pragma once

#include <vector>

#include "plat/mapi.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/file.h"

namespace QivTP {

// The property tags and values read from one MAPI object; both arrays are MAPI buffers, freed with
// the object.
class QIVTP_API MapiPullData {
 public:
  MapiPullData() = default;
  MapiPullData(const MapiPullData&) = delete;
  MapiPullData& operator=(const MapiPullData&) = delete;
  ~MapiPullData();

  // Without tags the object's tag list; with tags their values. The error text names a failure.
  HRESULT Pull(QivGuiBase::AnsiStr& error, const ULONG* tags, ULONG count, IMAPIProp* object);

  LPSPropTagArray tags = nullptr;
  LPSPropValue values = nullptr;
  ULONG count = 0;
};

// The tags of a definition text: a JSON array of decimal tags; pieces that are no number or 0 are
// dropped, and at most half the text's length are taken.
QIVTP_API std::vector<ULONG> OUTL_ReadDefinitionTags(const char* text);

// The item's IMAPIProp from its MAPIOBJECT (for a recipient, that of its AddressEntry).
QIVTP_API void OUTL_GetMapiProp(LONG& status, QivGuiBase::AnsiStr& error, IDispatch* item, IMAPIProp** object,
                                bool recipient);

// One definition file (definition text null) or one value file of the item.
QIVTP_API void OUTL_WriteItemProperties(LONG& status, QivGuiBase::AnsiStr& error, IDispatch* item,
                                        const QivGuiBase::File& definitions, const QivGuiBase::File& values,
                                        bool recipients, bool attachments, const char* definition);

// The collection or the single item that the context stands for; both outputs start null.
QIVTP_API void OUTL_ResolveContext(LONG& status, QivGuiBase::AnsiStr& error, IUnknown* context, IDispatch** collection,
                                   IDispatch** single, bool recipients, bool attachments);

// Exports the items of the context into the target directory ("[%03ld].defs.json" or
// "[%03ld].vals.json"), or, when an item count or name output is given, counts them. index is
// zero-based, negative for every item.
QIVTP_API void OUTL_Items(LONG& status, QivGuiBase::AnsiStr& error, IUnknown* context,
                          const QivGuiBase::Directory& target, bool recipients, bool attachments, LONG index,
                          const char* definition, bool classic, IDispatch* cleanupFolder, LONG* itemCount,
                          QivGuiBase::AnsiStr* itemName, LONG* encryptedCount, QivGuiBase::AnsiStr* encryptedName,
                          LONG* bodyFormat);

}  // namespace QivTP
