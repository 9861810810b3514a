// The text of a document's predefined metadata part: the core properties of an Office Open XML
// package ("cp:coreProperties") or the metadata of an ODF package ("office:document-meta"). Fields
// and attributes are added with their namespace URI; the builder gives every namespace its prefix
// and declares them all on the root.
#pragma once

#include <cstdint>

#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace QivTP {

class QIVTP_API SimplePredefinedFieldAttribute {
 public:
  SimplePredefinedFieldAttribute(const QivGuiBase::AnsiStr& prefix, const QivGuiBase::AnsiStr& name,
                                 const QivGuiBase::AnsiStr& value)
      : prefix_(prefix), name_(name), value_(value) {}
  // Appends " prefix:name="value"" with the value escaped.
  void GetXML(QivGuiBase::AnsiStr& text) const;

  static void* operator new(size_t size) noexcept { return QivGuiBase::AllocParticle(size); }
  static void operator delete(void* block, size_t size) { QivGuiBase::FreeParticle(size, block); }

 private:
  QivGuiBase::AnsiStr prefix_;
  QivGuiBase::AnsiStr name_;
  QivGuiBase::AnsiStr value_;
};

class QIVTP_API SimplePredefinedField {
 public:
  SimplePredefinedField(const QivGuiBase::AnsiStr& prefix, const QivGuiBase::AnsiStr& name)
      : prefix_(prefix), name_(name) {}
  ~SimplePredefinedField();
  SimplePredefinedField(const SimplePredefinedField&) = delete;
  SimplePredefinedField& operator=(const SimplePredefinedField&) = delete;

  void SetAttribute(const QivGuiBase::AnsiStr& prefix, const QivGuiBase::AnsiStr& name,
                    const QivGuiBase::AnsiStr& value);
  // Stores the text as given.
  void SetValue(const QivGuiBase::AnsiStr& text) { value_ = text; }
  // Appends the element: start tag with the attributes, the escaped value, end tag.
  void GetXML(QivGuiBase::AnsiStr& text) const;

  const QivGuiBase::AnsiStr& GetName() const { return name_; }

  static void* operator new(size_t size) noexcept { return QivGuiBase::AllocParticle(size); }
  static void operator delete(void* block, size_t size) { QivGuiBase::FreeParticle(size, block); }

 private:
  QivGuiBase::AnsiStr prefix_;
  QivGuiBase::AnsiStr name_;
  QivGuiBase::AnsiStr value_;
  QivGuiBase::PtrStore<SimplePredefinedFieldAttribute> attributes_;
};

class QIVTP_API PredefinedFields {
 public:
  // ooxml: core properties; else ODF metadata. Each kind starts with its own namespaces.
  explicit PredefinedFields(bool ooxml);
  ~PredefinedFields();
  PredefinedFields(const PredefinedFields&) = delete;
  PredefinedFields& operator=(const PredefinedFields&) = delete;

  // The prefix of the URI; a URI without one gets "ns0", "ns1", ... in the order asked.
  QivGuiBase::AnsiStr GetNamespace(const QivGuiBase::AnsiStr& uri);
  PredefinedFields& StartField(const QivGuiBase::AnsiStr& uri, const QivGuiBase::AnsiStr& name);
  // On the field started last, or on the root while there is none.
  PredefinedFields& StartAttribute(const QivGuiBase::AnsiStr& uri, const QivGuiBase::AnsiStr& name,
                                   const QivGuiBase::AnsiStr& value);
  PredefinedFields& SetValue(const QivGuiBase::AnsiStr& text);
  PredefinedFields& AddField(const QivGuiBase::AnsiStr& uri, const QivGuiBase::AnsiStr& name,
                             const QivGuiBase::AnsiStr& value);
  // Removes every field of that local name, in any namespace.
  PredefinedFields& ClearField(const QivGuiBase::AnsiStr& name);
  QivGuiBase::AnsiStr GetXML() const;

 private:
  void SetPrefix(const QivGuiBase::AnsiStr& uri, const QivGuiBase::AnsiStr& prefix);

  QivGuiBase::PtrStore<SimplePredefinedFieldAttribute> rootAttributes_;
  QivGuiBase::PtrStore<SimplePredefinedField> fields_;
  SimplePredefinedField* current_ = nullptr;
  // The namespace table in ascending byte order of the URI; prefixes_ runs beside it.
  QivGuiBase::Array<QivGuiBase::AnsiStr> uris_;
  QivGuiBase::Array<QivGuiBase::AnsiStr> prefixes_;
  uint32_t generated_ = 0;
  bool ooxml_;
};

}  // namespace QivTP
