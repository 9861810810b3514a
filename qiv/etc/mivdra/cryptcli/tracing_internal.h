// The client's trace lines, and the JSON texts of requests and answers as trace lines with the values
// of the secret members left out.
#pragma once

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/values/val.h"

namespace QivMivdra {

// Level flags: 1 information, 2 detail, 4 warning or error.
void CryptTrace(unsigned level, const QivGuiBase::AnsiStr& text);

// True for the members whose values never reach a trace line.
bool IsSecretMember(const QivGuiBase::AnsiStr& name);

// "<prefix>[NN] = <line>" per line at level 2. With the value it was read from (or written from), the
// lines are those of the value as JSON with every secret member's value replaced by a marker; without
// one, those of the text as it is, up to the first line that names a secret member, which is cut after
// the name, and nothing after it.
void TraceJsonLines(const char* prefix, const QivGuiBase::AnsiStr& text, const QivGuiBase::Val* value);

}  // namespace QivMivdra
