// Reading 8-bit text of a code page as UTF-16: the one conversion that every string built from
// code-page text goes through, whatever it keeps the UTF-16 result in.
#pragma once

#include "plat/types.h"

namespace QivGuiBase {
namespace Internal {

// Supplies room for `units` UTF-16 code units and a NUL after them, or null when it cannot. It may
// be asked twice: the second request is for the size the conversion says it needs.
typedef char16_t* (*UTF16Room)(void* context, unsigned units);

// Reads n bytes of text in the code page into UTF-16. UTF-8 (65001) is read strictly: a text that is
// not well-formed gives nothing. Other pages go through MultiByteToWideChar, first into room for n
// units, then, when that was too small, into room for the count it asks for. Writes a NUL after the
// result and returns the number of code units; 0 for an empty source or text that cannot be read,
// with the conversion's last error.
unsigned ReadCodePage(UINT codePage, const char* bytes, unsigned n, UTF16Room room, void* context);

}  // namespace Internal
}  // namespace QivGuiBase
