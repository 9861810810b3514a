// Typed registry values: texts, lists of texts, integers, floating-point numbers and bytes, read and
// written by path text (path, subkey below it, value name) or on an already open key.
//
// Value names: a non-empty name selects that value, an empty name the key's unnamed value. No name
// at all (null) selects the unnamed value too, but strictly: a string-typed unnamed value with fewer
// than 2 bytes, or any other one with no data, counts as missing (last error ERROR_NOT_FOUND).
//
// Reads never fail: whenever the value cannot be had in the expected form (no root, no key, no value,
// another type or size, text that does not parse) they return the caller's default. The last error
// tells the cause when a registry call failed, and is 0 after a value of the wrong type was found.
// Writes create the key when it is missing and return false with the failing call's error.
//
// Integers are stored as REG_DWORD / REG_QWORD when `binary` is true and as plain decimal REG_SZ
// text when it is false; a value stored in the other form reads as the default, and a REG_DWORD read
// into a 16-bit type keeps its low 16 bits. Floating-point numbers are always text in the locale's
// number format: fixed notation, the locale's negative sign and decimal separator, no grouping,
// trailing fraction zeros dropped; doubles with at most 15 significant and 15 fraction digits,
// "overflow" above 1e16 and "underflow" below -1e16; floats with 6 and 6, the bounds 1e9. Reading
// also accepts grouped text ("1,234.50" under en-US).
//
// A value name or text that is not well-formed UTF-8 is refused (ERROR_NO_UNICODE_TRANSLATION): a
// read returns its default, a write writes nothing.
#pragma once

#include "plat/registry.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

// ---- By path text ----

QIVGUI_API AnsiStr RegReadStrDefault(const char* path, const char* sub, const char* name, const AnsiStr& def);
// The unnamed value of sub (strict rule).
QIVGUI_API AnsiStr RegReadStr(const char* path, const char* sub, const AnsiStr& def);
// Adds the strings of a REG_MULTI_SZ value to out after its cursor; see QueryRegStrings.
QIVGUI_API Store<AnsiStr>& RegReadList(const char* path, const char* sub, const char* name, Store<AnsiStr>& out,
                                       const Store<AnsiStr>* def);
// See QueryRegBinary; stored may be null.
QIVGUI_API void* RegReadBinary(const char* path, const char* sub, const char* name, void* buffer, unsigned size,
                               unsigned* stored, const void* def);

QIVGUI_API short RegReadShort(const char* path, const char* sub, const char* name, short def, bool binary);
QIVGUI_API unsigned short RegReadUShort(const char* path, const char* sub, const char* name, unsigned short def,
                                        bool binary);
QIVGUI_API int RegReadInt(const char* path, const char* sub, const char* name, int def, bool binary);
QIVGUI_API unsigned RegReadUInt(const char* path, const char* sub, const char* name, unsigned def, bool binary);
QIVGUI_API long long RegReadHyper(const char* path, const char* sub, const char* name, long long def, bool binary);
QIVGUI_API unsigned long long RegReadUHyper(const char* path, const char* sub, const char* name,
                                            unsigned long long def, bool binary);
QIVGUI_API float RegReadFloat(const char* path, const char* sub, const char* name, float def);
QIVGUI_API double RegReadDouble(const char* path, const char* sub, const char* name, double def);

QIVGUI_API bool RegWriteStr(const char* path, const char* sub, const char* name, const AnsiStr& text);
QIVGUI_API bool RegWriteList(const char* path, const char* sub, const char* name, const Store<AnsiStr>& list);
QIVGUI_API bool RegWriteBinary(const char* path, const char* sub, const char* name, const void* data,
                               unsigned size);
QIVGUI_API bool RegWriteShort(const char* path, const char* sub, const char* name, short value, bool binary);
QIVGUI_API bool RegWriteUShort(const char* path, const char* sub, const char* name, unsigned short value,
                               bool binary);
QIVGUI_API bool RegWriteInt(const char* path, const char* sub, const char* name, int value, bool binary);
QIVGUI_API bool RegWriteUInt(const char* path, const char* sub, const char* name, unsigned value, bool binary);
QIVGUI_API bool RegWriteHyper(const char* path, const char* sub, const char* name, long long value, bool binary);
QIVGUI_API bool RegWriteUHyper(const char* path, const char* sub, const char* name, unsigned long long value,
                               bool binary);
// False with ERROR_INVALID_PARAMETER for a NaN, which has no text the reader takes.
QIVGUI_API bool RegWriteFloat(const char* path, const char* sub, const char* name, float value);
QIVGUI_API bool RegWriteDouble(const char* path, const char* sub, const char* name, double value);

// The texts the floating-point writes store.
QIVGUI_API AnsiStr RegDoubleText(double value);
QIVGUI_API AnsiStr RegFloatText(float value);

// ---- On an open key ----
// A null key gives the default (or false) at once and leaves the last error alone.

// REG_SZ, REG_EXPAND_SZ (expanded with the process environment; the default when that fails) or
// REG_BINARY taken as UTF-16; the text ends at its first NUL.
QIVGUI_API AnsiStr QueryRegString(HKEY key, const char* name, const AnsiStr& def);
// The strings of a REG_MULTI_SZ value added after out's cursor (out is not cleared; a value of only
// its NUL adds one empty string). On failure out becomes a copy of *def, or stays as it was without
// a default (or when def is out itself).
QIVGUI_API Store<AnsiStr>& QueryRegStrings(HKEY key, const char* name, Store<AnsiStr>& out,
                                           const Store<AnsiStr>* def);
// REG_DWORD of exactly 4 bytes / REG_QWORD of exactly 8; no conversion from text.
QIVGUI_API int QueryRegDword(HKEY key, const char* name, int def);
QIVGUI_API unsigned long long QueryRegQword(HKEY key, const char* name, unsigned long long def);
// A REG_BINARY value into buffer, which is returned. With stored, it receives the stored size, which
// must not exceed size; without, the stored size must equal size. Otherwise size bytes of def are
// copied into buffer (and *stored set to size), or, without def, null is returned.
QIVGUI_API void* QueryRegBinary(HKEY key, const char* name, void* buffer, unsigned size, unsigned* stored,
                                const void* def);
QIVGUI_API bool HasRegValue(HKEY key, const char* name);

// REG_SZ always, also over a REG_EXPAND_SZ value.
QIVGUI_API bool SetRegString(HKEY key, const char* name, const AnsiStr& text);
// REG_MULTI_SZ: each string with its NUL, then one more NUL; an empty list is a single NUL.
QIVGUI_API bool SetRegStrings(HKEY key, const char* name, const Store<AnsiStr>& list);
QIVGUI_API bool SetRegDword(HKEY key, const char* name, int value);
QIVGUI_API bool SetRegQword(HKEY key, const char* name, unsigned long long value);
QIVGUI_API bool SetRegData(HKEY key, const char* name, const void* data, unsigned size, DWORD type);

// ---- Texts of the registry export ----

// The two lower-case hexadecimal digits of the low 8 bits ("0a").
QIVGUI_API AnsiStr HexByte(unsigned value);
// Eight lower-case hexadecimal digits, leading zeros kept ("00001234").
QIVGUI_API AnsiStr HexDword(unsigned value);

}  // namespace QivGuiBase
