// The custom document properties of an older document ("docProps/custom.xml"): read property by
// property from a scan of the part, changed, and written back as the whole part.
//
// Values are kept in the part's stored form (control characters, "_" and line breaks as "_xHHHH_"
// escapes); nothing read is ever unescaped. Two properties of the system's own switch the
// document's field handling off: "QRN$NOPARSEFILE" (content parsing) and "QRN$NOVIRTUALATTRS".
#pragma once

#include <cstdint>

#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace QivTP {

class QIVTP_API SimpleLegacyField {
 public:
  SimpleLegacyField() = default;
  // The value is stored escaped; the format id is the one of user-defined properties.
  SimpleLegacyField(const QivGuiBase::AnsiStr& name, const QivGuiBase::AnsiStr& type,
                    const QivGuiBase::AnsiStr& value, int32_t pid);
  SimpleLegacyField(const QivGuiBase::AnsiStr& name, const QivGuiBase::AnsiStr& value, int32_t pid);

  // Names compared without regard to case.
  bool Is(const QivGuiBase::AnsiStr& name) const;
  // Longer than three characters, "QRN" or "QOZ", then the marker.
  bool IsQrn(char marker) const;
  bool IsQrn() const { return IsQrn('#'); }
  bool IsNoParseFile() const;
  bool IsNoVirtualAttrs() const;
  // Of type "bool" with the value "true", both exactly.
  bool IsTrue() const;
  bool StopsUpdate() const;

  // "name", "pid" and "fmtid"; nextPid rises above every pid read.
  void SetAttribute(const QivGuiBase::AnsiStr& name, const QivGuiBase::AnsiStr& value, int32_t& nextPid);
  void SetType(const QivGuiBase::AnsiStr& type) { type_ = type; }
  // Stores the text as given (it comes from the part, already in stored form).
  void SetValue(const QivGuiBase::AnsiStr& text) { value_ = text; }
  // Stores the escaped text when it differs from the stored value; true when it did. A type whose
  // values the text is not one of (a number type and a word, say) becomes "lpwstr", so that the
  // part stays readable.
  bool Update(const QivGuiBase::AnsiStr& text);
  // Appends the property's line of the part.
  void GetXML(QivGuiBase::AnsiStrBuilder& builder) const;

  const QivGuiBase::AnsiStr& GetName() const { return name_; }
  const QivGuiBase::AnsiStr& GetType() const { return type_; }
  const QivGuiBase::AnsiStr& GetValue() const { return value_; }
  int32_t GetPid() const { return pid_; }
  const QivGuiBase::AnsiStr& GetFmtId() const { return fmtid_; }

  // Whether text is a value that type can hold; texts fit every type of text and every type this
  // library does not know.
  static bool FitsType(const QivGuiBase::AnsiStr& type, const QivGuiBase::AnsiStr& text);

  static void* operator new(size_t size) noexcept { return QivGuiBase::AllocParticle(size); }
  static void operator delete(void* block, size_t size) { QivGuiBase::FreeParticle(size, block); }

 private:
  static QivGuiBase::AnsiStr EscapeValue(const QivGuiBase::AnsiStr& text);

  QivGuiBase::AnsiStr name_;
  QivGuiBase::AnsiStr type_;
  QivGuiBase::AnsiStr value_;
  int32_t pid_ = -1;
  QivGuiBase::AnsiStr fmtid_;
};

class QIVTP_API LegacyFields {
 public:
  LegacyFields() = default;
  LegacyFields(const LegacyFields&) = delete;
  LegacyFields& operator=(const LegacyFields&) = delete;
  ~LegacyFields();

  // The steps of a scan of the part: a "property" element, a value element of the variant types,
  // an attribute, the text of an element, and the end of the scan.
  LegacyFields& StartField();
  LegacyFields& StartValue(const QivGuiBase::AnsiStr& type);
  LegacyFields& SetAttribute(const QivGuiBase::AnsiStr& name, const QivGuiBase::AnsiStr& value);
  LegacyFields& SetValue(const QivGuiBase::AnsiStr& text);
  LegacyFields& Flush() { return StartField(); }

  bool IsContentParsingOn() const;
  bool IsContentParsingOff() const { return !IsContentParsingOn(); }
  bool IsReadOnly() const;
  void SetContentParsing(bool on);
  // Updates the property of the name (without regard to case) or appends a new text property.
  bool Update(const QivGuiBase::AnsiStr& name, const QivGuiBase::AnsiStr& value);
  QivGuiBase::AnsiStr GetXML() const;

  unsigned GetCount() const { return properties_.GetCount(); }
  // The n-th property counted from 1; null beyond the end.
  const SimpleLegacyField* Get(unsigned n) const { return properties_.GetValue(n); }
  int32_t GetNextPid() const { return nextPid_; }

 private:
  void AppendNew(const QivGuiBase::AnsiStr& name, const QivGuiBase::AnsiStr& type, const QivGuiBase::AnsiStr& value);

  QivGuiBase::Store<SimpleLegacyField*> properties_;
  SimpleLegacyField* current_ = nullptr;
  int32_t valueDepth_ = 0;
  int32_t nextPid_ = 2;
};

}  // namespace QivTP
