// Content into Word ranges: Word inserts content only from a file, so text and binary content goes
// through a temporary file first; a three-character placeholder marks the place so that the range
// can afterwards be set exactly over what was inserted. And fields that link a fragment or show a
// document property at the selection.
//
// The error texts are empty after success and readable failure texts otherwise.
#pragma once

#include "plat/variant.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivTP {

// A uniquely named temporary file of UTF-8 text after its byte-order mark, removed with the object
// unless its path was handed on. A failed step leaves the file as far as it got: its size tells.
class QIVTP_API TemporaryTextFile {
 public:
  TemporaryTextFile(const QivGuiBase::AnsiStr& prefix, const QivGuiBase::AnsiStr& extension,
                    const QivGuiBase::AnsiStr& text);
  ~TemporaryTextFile();
  TemporaryTextFile(const TemporaryTextFile&) = delete;
  TemporaryTextFile& operator=(const TemporaryTextFile&) = delete;

  const QivGuiBase::File& GetFile() const { return file_; }
  // The path, from now on the caller's to remove.
  QivGuiBase::AnsiStr TransferOwnership();

 private:
  QivGuiBase::File file_;
};

// Inserts the content at the range: a file name (kept), base64 text of a binary of binarySize bytes,
// or text. Nothing happens for an empty content or a null range.
QIVTP_API void WORD_EmbedFormattedSRG(QivGuiBase::AnsiStr& error, IDispatch* range, const QivGuiBase::AnsiStr& content,
                                      const QivGuiBase::AnsiStr& extension, unsigned binarySize, bool isFileName);
// The range covers a three-character placeholder; afterwards it covers exactly what was inserted
// (without its last character when dropLast).
QIVTP_API void WORD_EmbedPlaceholder(QivGuiBase::AnsiStr& error, IDispatch* range, const QivGuiBase::AnsiStr& content,
                                     const QivGuiBase::AnsiStr& extension, unsigned binarySize, bool dropLast);
// The range's content replaced by the inserted content; the result is the range (a reference) on
// success, null otherwise.
QIVTP_API void WORD_ReplaceRange(QivGuiBase::AnsiStr& error, IDispatch* range, IDispatch*& result,
                                 const QivGuiBase::AnsiStr& content, const QivGuiBase::AnsiStr& extension,
                                 unsigned binarySize, bool dropLast);
// An INCLUDETEXT field (or with asProperty a DOCPROPERTY field) of the quoted text at the selection.
QIVTP_API void WORD_LinkFragment(QivGuiBase::AnsiStr& error, IDispatch* document, const QivGuiBase::AnsiStr& text,
                                 bool asProperty);

}  // namespace QivTP
