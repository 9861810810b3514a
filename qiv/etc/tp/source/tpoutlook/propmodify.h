// Outlook items changed by MAPI properties from a dictionary of wanted values. Besides its three
// tables ("propsets": set GUIDs, "proplids": numeric ids, "propnams": names) the dictionary keys
// properties compactly: "M" + tag, "L" + type "_" set "_" id and "N" + type "_" set "_" name, the
// parts hexadecimal (missing ones 0), set, id and name indexes into the tables. Problems of one key
// never stop the run: they are collected per key into "[%03ld].errors.json" in the target directory.
#pragma once

#include "plat/mapi.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/files/directory.h"

namespace QivTP {

// A parsed property key; letter 0 for a key that names no property.
struct OutlookPropertyKey {
  char letter = 0;
  ULONG parts[3] = {0, 0, 0};
  // Empty, "Too many key parts" or "Invalid key part".
  const char* error = nullptr;
};
QIVTP_API OutlookPropertyKey OUTL_ParsePropertyKey(const char* key);

// Without an output dictionary: writes every wanted value that differs from the item's (strictly:
// a missing property differs from an empty value; a zero time deletes) and saves the item once;
// with one: only compares (a missing property equals an empty value) and puts the current values
// of the differing properties into it. Returns differences plus properties written. The index
// numbers the error report (index - 1).
QIVTP_API unsigned OUTL_ItemProperties(LONG& status, QivGuiBase::AnsiStr& error, IDispatch* item,
                                       const QivGuiBase::Directory& target, bool recipient, bool attachment,
                                       LONG index, const QivGuiBase::KVMap& wanted, QivGuiBase::KVMap* output);
// The dictionary applied to the items of an Outlook context (a single item, or the items, the
// recipients or the attachments of a selection, explorer or inspector) after the index (every one
// for a negative index, else only the next); the summed counts.
QIVTP_API unsigned OUTL_ModifyItems(LONG& status, QivGuiBase::AnsiStr& error, IUnknown* context,
                                    const QivGuiBase::Directory& target, bool recipients, bool attachments, LONG index,
                                    const QivGuiBase::KVMap& wanted);

}  // namespace QivTP
