// A JSON argument of a request that must be a dictionary, checked with the messages the requests
// answer: the first failure of a request stays, later arguments are not looked at.
#pragma once

#include "clients/office/export.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/values/kvmap.h"

namespace OxAddIn {

// True with the dictionary. False when error was already set (left as it is) or the text is empty
// ("Missing <name>"), no JSON ("Invalid <name>: <parser's message>") or no dictionary ("Invalid
// <name>: [<type>] seen, [VAL_DIC] expected").
OXADDIN_API bool ParseDictionaryArgument(QivGuiBase::AnsiStr& error, const QivGuiBase::AnsiStr& json,
                                         const char* name, QivGuiBase::KVMap& dictionary);

}  // namespace OxAddIn
