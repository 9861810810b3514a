// The members of a native call's request or input, read the way every method reads them: a member
// that is missing or of another type reads as the empty text, false, 0 or an empty container.
#pragma once

#include <cstdint>

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

QivGuiBase::AnsiStr InputText(const QivGuiBase::KVMap& input, const char* key);
bool InputBool(const QivGuiBase::KVMap& input, const char* key);
int64_t InputInt(const QivGuiBase::KVMap& input, const char* key);
QivGuiBase::KVMap InputDic(const QivGuiBase::KVMap& input, const char* key);
QivGuiBase::Array<QivGuiBase::Val> InputVec(const QivGuiBase::KVMap& input, const char* key);

}  // namespace CX
