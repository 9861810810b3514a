// The tag of a content control that holds a text module: prefix, server host, object address, type
// letters and state, joined by "_". A tag that does not parse, or names another server, leaves the
// control a plain one.
#pragma once

#include <cstdint>

#include "clients/office/export.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/values/uri.h"

namespace OxAddIn {

// Word colours hold red in the lowest byte.
inline constexpr uint32_t kModuleColorBroken = 0x3636DD;
inline constexpr uint32_t kModuleColorEditable = 0xB97A00;
inline constexpr uint32_t kModuleColorReadOnly = 0x6D6E6E;

class OXADDIN_API EmbeddedModuleTag {
 public:
  // Parses a tag read from a control. A tag with another prefix (or none) only clears valid and
  // keeps every other field, without a trace.
  EmbeddedModuleTag& Initialize(const QivGuiBase::AnsiStr& host, const QivGuiBase::AnsiStr& tag);
  // A tag for a module about to be inserted or updated: the host of the server address, the object
  // and the type as given; a state that is neither a letter of its own nor a date counts as modified.
  EmbeddedModuleTag& Initialize(const QivGuiBase::UriReference& server, const QivGuiBase::AnsiStr& object,
                                const QivGuiBase::AnsiStr& type, const QivGuiBase::AnsiStr& state);

  // The tag text; empty while the tag is invalid. Broken and hidden win over the modified flag; a
  // tag without a time stamp is written as modified.
  QivGuiBase::AnsiStr Generate(const QivGuiBase::AnsiStr& type, bool modified) const;
  QivGuiBase::AnsiStr Generate(bool modified) const { return Generate(GenerateType(editable, conditional), modified); }
  QivGuiBase::AnsiStr Generate() const { return Generate(modified); }
  static QivGuiBase::AnsiStr GenerateType(bool editable, bool conditional);

  // The frame colour; a type assigned by the client decides editability by its first letter.
  uint32_t GetColor(const QivGuiBase::AnsiStr& type) const;
  bool IsConditional(const QivGuiBase::AnsiStr& type) const;
  // Not a module tag any longer; the conditional, hidden and broken flags keep their values.
  void Invalidate();

  QivGuiBase::AnsiStr domain;
  QivGuiBase::AnsiStr object;
  bool editable = false;
  bool conditional = false;
  bool modified = false;
  bool hidden = false;
  bool broken = false;
  // Nanoseconds since 1601-01-01 universal time; 0 while the state is a letter.
  uint64_t timeStamp = 0;
  bool valid = false;
};

}  // namespace OxAddIn
