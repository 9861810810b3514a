// The members of a native call: see inputs.h.
#include "clients/online/wincx/doccalls/inputs.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {
// Gives a pointer into the caller's map, to be used only while that map lives unchanged. Types are
// not converted: the text "3" asked for as an integer counts as missing.
const Val* Member(const KVMap& input, const char* key, QivGuiBase::ValType type) {
  const Val* value = input.GetPtr(AnsiStr(key));
  return value != nullptr && value->GetType() == type ? value : nullptr;
}
}  // namespace

AnsiStr InputText(const KVMap& input, const char* key) {
  const Val* value = Member(input, key, QivGuiBase::VAL_STR);
  return value != nullptr ? value->GetStr() : AnsiStr("");
}

// A missing flag and one set to false look the same to the caller.
bool InputBool(const KVMap& input, const char* key) {
  const Val* value = Member(input, key, QivGuiBase::VAL_BOOL);
  return value != nullptr && value->GetBool();
}

int64_t InputInt(const KVMap& input, const char* key) {
  const Val* value = Member(input, key, QivGuiBase::VAL_INT);
  return value != nullptr ? value->GetInt() : 0;
}

// The dictionary is returned by value, so it may outlive the map it was read from.
KVMap InputDic(const KVMap& input, const char* key) {
  const Val* value = Member(input, key, QivGuiBase::VAL_DIC);
  return value != nullptr ? value->GetDic() : KVMap();
}

QivGuiBase::Array<Val> InputVec(const KVMap& input, const char* key) {
  const Val* value = Member(input, key, QivGuiBase::VAL_VEC);
  return value != nullptr ? value->GetVec() : QivGuiBase::Array<Val>();
}

}  // namespace CX
