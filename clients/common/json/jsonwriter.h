// The small JSON text writer of the desktop client's answers to the web application: members are
// appended to an 8-bit (UTF-8) text, separated by a comma, CR LF and a blank, and every object opens
// with its type member "_" (so every later member of it takes the separator). Names are written as
// they are; text values are quoted and escaped as JSON strings.
#pragma once

#include <cstdint>

#include "clients/common/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CXCommon {

// Appends ",\r\n " unless first; "name": when a name is given; then "{ " and "_":"kind".
CXCOMMON_API void JsonObjectBegin(QivGuiBase::AnsiStr& text, bool first, const char* name, const char* kind);
CXCOMMON_API void JsonObjectEnd(QivGuiBase::AnsiStr& text);
// Appends ",\r\n " unless first; "name": when a name is given; then "[".
CXCOMMON_API void JsonArrayBegin(QivGuiBase::AnsiStr& text, bool first, const char* name);
CXCOMMON_API void JsonArrayEnd(QivGuiBase::AnsiStr& text);
// Appends ",\r\n " unless first; "name": when the name is not empty; then the value unchanged.
CXCOMMON_API void AddJsonRaw(QivGuiBase::AnsiStr& text, bool first, const char* name, const QivGuiBase::AnsiStr& value);

// ",\r\n " "name": and the value.
CXCOMMON_API void AddJsonMember(QivGuiBase::AnsiStr& text, const char* name, const QivGuiBase::AnsiStr& value);
CXCOMMON_API void AddJsonMember(QivGuiBase::AnsiStr& text, const char* name, const char* value);
CXCOMMON_API void AddJsonMember(QivGuiBase::AnsiStr& text, const char* name, uint32_t value);
CXCOMMON_API void AddJsonMember(QivGuiBase::AnsiStr& text, const char* name, uint64_t value);
CXCOMMON_API void AddJsonMember(QivGuiBase::AnsiStr& text, const char* name, bool value);
// As AddJsonMember, only for a non-empty text or a number other than 0.
CXCOMMON_API void AddJsonMemberIfSet(QivGuiBase::AnsiStr& text, const char* name, const QivGuiBase::AnsiStr& value);
CXCOMMON_API void AddJsonMemberIfSet(QivGuiBase::AnsiStr& text, const char* name, uint32_t value);

}  // namespace CXCommon
