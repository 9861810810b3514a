// Reading a vCard into a contact's property image: the download direction of the contact
// conversion. The image lists every mapped property, those the vCard does not carry with their empty
// value, so that applying it also clears them; a value that cannot be converted is left out, so that
// the contact keeps what it has.
#pragma once

#include <cstdint>
#include <vector>

#include "clients/online/wincx/import/vcardimage.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The value of one vCard line and a read cursor into it, which stands on the separator before the
// next component.
class MsCardValue {
 public:
  // The line and the offset of the colon that ends its name and parameters.
  void Set(const QivGuiBase::AnsiStr& line, unsigned colon) {
    line_ = line;
    start_ = colon;
    pos_ = colon;
  }
  void Rewind() { pos_ = start_; }
  // The next component, its escapes undone: up to a semicolon with kCardRowComponent in flags, else
  // up to the end of the line. False, out empty, when no component follows.
  bool Get(QivGuiBase::AnsiStr& out, uint32_t flags);

 private:
  QivGuiBase::AnsiStr line_;
  unsigned start_ = 0;
  unsigned pos_ = 0;
};

// One parsed line of a property the table knows.
struct CardValue {
  uint32_t property = kCardNoProperty;
  uint64_t types = 0;
  MsCardValue value;
  bool used = false;

  // False when the line is not one of the table's properties or has no value.
  bool Parse(const QivGuiBase::AnsiStr& line);
};

class MsCardContent {
 public:
  // Replaces the parsed lines by those of the text and clears the hint.
  void ReadVCard(const QivGuiBase::AnsiStr& text);
  // The members of the property image, without the enclosing braces. Marks lines used and moves the
  // current line: one parse serves one write.
  void WritePropertyImage(QivGuiBase::AnsiStrBuilder& out);
  // One JSON value of the property of the tag; false (traced) when the text cannot be converted, and
  // what out got then is to be dropped. With keepAsHint the text becomes the hint on success, and the
  // hint is cleared on failure.
  bool WriteValue(QivGuiBase::AnsiStrBuilder& out, const QivGuiBase::AnsiStr& text, bool keepAsHint, uint32_t tag);
  // The value that clears the property of the tag.
  void WriteUndefined(QivGuiBase::AnsiStrBuilder& out, uint32_t tag);

  // The vCard's UID as the last write took it over.
  const QivGuiBase::AnsiStr& GetHint() const { return hint_; }
  const std::vector<CardValue>& GetLines() const { return lines_; }

 private:
  // Writes the row's value into out; false when the row writes nothing.
  bool WriteRow(QivGuiBase::AnsiStrBuilder& out, const CardRow& row);
  bool WriteConverted(QivGuiBase::AnsiStrBuilder& out, const CardRow& row, CardValue& line);

  std::vector<CardValue> lines_;
  int32_t current_ = -1;
  QivGuiBase::AnsiStr hint_;
  QivGuiBase::AnsiStr component_;
  QivGuiBase::AnsiStr next_;
};

// The address text of the seven components of an "ADR" value: the street (else the post-office box),
// the postal code with the locality (else the region), the country; empty parts and their line
// breaks left out.
QivGuiBase::AnsiStr ComposeCardAddress(const QivGuiBase::AnsiStr (&components)[7]);
// The bytes of the one-off entry identifier of an SMTP address.
std::vector<unsigned char> MakeOneOffEntryId(const QivGuiBase::AnsiStr& address);

}  // namespace CX
