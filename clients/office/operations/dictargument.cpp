/*
 * Checks one JSON argument step by step and assigns the caller's map only after the last check, so
 * a refused argument leaves the map as it was.
 */
#include "clients/office/operations/dictargument.h"

#include "clients/kro/base/values/wdic.h"
#include "qiv/gui/base/values/val.h"

namespace OxAddIn {

bool ParseDictionaryArgument(QivGuiBase::AnsiStr& error, const QivGuiBase::AnsiStr& json, const char* name,
                             QivGuiBase::KVMap& dictionary) {
  if (error.GetLen() != 0) return false;
  if (json.GetLen() == 0) {
    error = "Missing ";
    error += name;
    return false;
  }
  const KroBase::ValSource source(json);
  if (source.error.GetLen() != 0) {
    error = "Invalid ";
    error += name;
    error += ": ";
    error += source.error;
    return false;
  }
  // Text can be sound JSON and still the wrong kind: "[]" parses without an error and is refused
  // here as VAL_VEC.
  if (source.value.GetType() != QivGuiBase::VAL_DIC) {
    error = "Invalid ";
    error += name;
    error += ": [";
    error += QivGuiBase::AnsiStr(QivGuiBase::ValType2Str(source.value.GetType()));
    error += "] seen, [VAL_DIC] expected";
    return false;
  }
  dictionary = source.value.GetDic();
  return true;
}

}  // namespace OxAddIn
