// Writing a vCard 3.0 object from a contact's property image and an optional photo file: the upload
// direction of the contact conversion. Pure text work on memory buffers; the caller reads and writes
// the files around it.
#pragma once

#include <cstdint>

#include "clients/kro/base/values/wdic.h"
#include "clients/online/wincx/import/vcardimage.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The photo file's size limit before encoding.
constexpr unsigned long long kCardPhotoLimit = 0x6000000;

// The value text of the vCard property being built, with its separators.
class CardValueBuilder {
 public:
  CardValueBuilder();
  CardValueBuilder(const CardValueBuilder&) = delete;
  CardValueBuilder& operator=(const CardValueBuilder&) = delete;

  // Appends one MAPI value (null: missing) with the separators the flags ask for; the JSON type of
  // the value decides how, the tag only names the sensitivity and what a trace says.
  void Append(const QivGuiBase::Val* value, uint32_t tag, uint32_t flags);
  // Appends the text escaped as vCard text values are.
  void AppendText(const char* text, unsigned length);

  const QivGuiBase::AnsiStr& GetText() const { return text_; }
  // True until a character of a value (not only a separator) was appended.
  bool IsEmpty() const { return empty_; }

 private:
  QivGuiBase::AnsiStr text_;
  QivGuiBase::AnsiStrBuilder builder_;
  bool empty_;
};

// The vCard properties of one property image.
class CardContentBuilder {
 public:
  CardContentBuilder(const QivGuiBase::KVMap& dictionary, const QivGuiBase::Array<QivGuiBase::Val>& propsets,
                     const QivGuiBase::Array<QivGuiBase::Val>& proplids);
  CardContentBuilder(const CardContentBuilder&) = delete;
  CardContentBuilder& operator=(const CardContentBuilder&) = delete;

  // Every property of the table that the image fills, in table order, then the photo of the file at
  // photoPath (none for an empty path).
  void Write(QivGuiBase::AnsiStrBuilder& out, const QivGuiBase::AnsiStr& photoPath);
  // Appends the value of a tagged or named property to the value being built.
  void AddTag(uint32_t tag, uint32_t flags);
  void AddNamed(uint32_t type, uint16_t lid, uint32_t flags);
  // The value being built as one line with its name and TYPE text (null: none); nothing when no
  // value text was appended.
  void WriteProperty(QivGuiBase::AnsiStrBuilder& out, const char* name, const char* type);
  // The PHOTO line of the file's content, folded; nothing (traced) when the file cannot be read or is
  // larger than the limit, nothing for an empty file.
  void WritePhoto(QivGuiBase::AnsiStrBuilder& out, const QivGuiBase::AnsiStr& photoPath);

  // The member name of a named property in this image; empty when its LID or set is not listed.
  QivGuiBase::AnsiStr FindNamedKey(uint32_t type, uint16_t lid);

 private:
  QivGuiBase::KVMap dictionary_;
  QivGuiBase::Array<QivGuiBase::Val> propsets_;
  QivGuiBase::Array<QivGuiBase::Val> proplids_;
  CardValueBuilder value_;
};

// Folds the Base64 text behind a line head of headLength characters: the first line is filled up to
// 75 characters, every further line is a space and at most 74 characters; each line ends with CR LF.
void AppendFoldedBase64(QivGuiBase::AnsiStrBuilder& out, const char* text, unsigned length, unsigned headLength);

// The vCard of a parsed property image and its photo file (may be empty). On success the text, with
// the image's dictionary in dictionary; on a malformed image the empty text and the reason in error.
QivGuiBase::AnsiStr MakeVCard(const KroBase::ValSource& image, const QivGuiBase::AnsiStr& photoPath,
                              QivGuiBase::AnsiStr& error, QivGuiBase::KVMap& dictionary);

}  // namespace CX
