// The text-variable patcher: new values written into the text and table variables of an XML text in
// one pass over its tags, everything it does not touch kept byte for byte.
#pragma once

#include <cstdint>

#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace QivTP {

// One patchable attribute of a text variable: where its value stands in the current start tag and
// the text it must have.
class QIVTP_API PatchPoint {
 public:
  PatchPoint(const char* name, const char* defaultValue, bool mandatory, QivGuiBase::ValType type, const char* key);

  // Takes attribute index of the iterator's current tag when it has this name and this point has
  // not been seen in the tag yet: the first of two attributes of one name counts.
  bool Assign(QivGuiBase::TagIterator& it, uint32_t index, const QivGuiBase::AnsiStr& attributeName);
  void Clear() { begin_ = 0; }
  bool Seen() const { return begin_ != 0; }
  bool IsMandatory() const { return mandatory_; }
  const QivGuiBase::AnsiStr& GetName() const { return name_; }
  const QivGuiBase::AnsiStr& GetValue() const { return value_; }
  const QivGuiBase::AnsiStr& GetTargetValue() const { return target_; }
  uint32_t GetValueBeg() const { return begin_; }
  uint32_t GetValueEnd() const { return begin_ + length_; }
  // Sets the text the attribute must have from the properties; true when it has to be written.
  bool UpdateRequired(const QivGuiBase::KVMap& properties);
  // By begin: -1, 0 or 1.
  static int ComparePatchPoint(const PatchPoint* a, const PatchPoint* b);

 private:
  QivGuiBase::AnsiStr name_;
  QivGuiBase::AnsiStr default_;
  bool mandatory_;
  uint32_t begin_ = 0;
  uint32_t length_ = 0;
  QivGuiBase::AnsiStr value_;
  QivGuiBase::ValType type_;
  QivGuiBase::AnsiStr key_;
  QivGuiBase::AnsiStr target_;
};

// Appends the patched text to out and returns the number of changes. values: the properties of each
// text variable by target id; tables: the new markup of table instances {"ref", "id", "text"}.
QIVTP_API uint32_t FrPatch(const char* text, uint32_t size, QivGuiBase::AnsiStrBuilder& out,
                           const QivGuiBase::KVMap& values, const QivGuiBase::Array<QivGuiBase::Val>& tables);
QIVTP_API uint32_t FrPatch(const char* text, uint32_t size, QivGuiBase::AnsiStrBuilder& out,
                           const QivGuiBase::KVMap& values);

}  // namespace QivTP
