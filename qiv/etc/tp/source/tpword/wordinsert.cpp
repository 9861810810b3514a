// Content into Word ranges through temporary files, and fragment fields: see wordinsert.h.
#include "qiv/etc/tp/source/tpword/wordinsert.h"

#include "plat/error.h"
#include "qiv/etc/tp/source/tpword/wordrange.h"
#include "qiv/etc/tp/source/tpword/wordundo_internal.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/memoryfile.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/system/varobj.h"
#include "qiv/gui/base/values/codecs.h"
#include "qiv/gui/base/values/quote.h"

namespace QivTP {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::File;
using QivGuiBase::FmtArgs;
using QivGuiBase::Invocation;

// Puts text, decoded binaries or given files into Word ranges by way of a file that Word reads,
// and adds fields at the selection. WORD_ReplaceRange writes a placeholder inside an undo record,
// WORD_EmbedPlaceholder splits it into an insertion point and a tail marker, and
// WORD_EmbedFormattedSRG makes the file and has Word insert it. The error text links these stages:
// an empty one lets the next stage go on, a filled one stops the trimming and has the placeholder
// undone.
constexpr unsigned long kWordInsertLocale = 0x400;
const char kEmbedPrefix[] = "{embed}";

void WordInsertTrace(unsigned level, const AnsiStr& text) {
  QivGuiTrace::TraceStr(0x1000, level, "QIVTP", __FILE__, __LINE__, text.GetStr());
}

// Turns the thread's last error into HRESULT form for the message lookup: code 5 becomes
// 0x80070005, and 0 stays 0. It has to run right after the failed call, before another call
// replaces the code.
AnsiStr WordInsertLastError() {
  const DWORD code = GetLastError();
  return QivGuiBase::GetErrorMessage(code == 0 ? 0 : (0x80070000u | (code & 0xFFFFu)));
}

// A failed removal is traced and nothing more, so it cannot turn a finished insertion into an
// error.
void WordInsertRemove(const File& file) {
  if (!file.Remove(true)) WordInsertTrace(4, FmtArgs("|WORD|     remove|%s|", WordInsertLastError().GetStr()));
}

}  // namespace

TemporaryTextFile::TemporaryTextFile(const AnsiStr& prefix, const AnsiStr& extension, const AnsiStr& text)
    : file_(QivGuiBase::FileTypeUnique, prefix, extension, false) {
  if (file_.GetName().GetLen() == 0 || text.GetLen() == 0) return;
  QivGuiBase::MemoryFile mapped;
  // The size includes the three bytes of the mark: "text" needs 7. Widening the length first keeps
  // the addition from wrapping.
  if (!mapped.Create(file_, static_cast<unsigned long long>(text.GetLen()) + 3)) return;
  static const unsigned char kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};
  if (mapped.Put(kByteOrderMark, sizeof kByteOrderMark)) mapped.Put(text.GetStr(), text.GetLen());
  mapped.Close();
}

TemporaryTextFile::~TemporaryTextFile() {
  // The name is empty once the path was handed on, and the file then stays.
  if (file_.GetName().GetLen() > 0) WordInsertRemove(file_);
}

AnsiStr TemporaryTextFile::TransferOwnership() {
  // The path is copied first, because Clear empties the name.
  AnsiStr path = file_.GetName();
  file_.Clear();
  return path;
}

// A file name wins over binarySize, and a binarySize above 0 means base64. In each branch a filled
// file variable means that there is something to insert, temporary that it must be removed
// afterwards, and explained that error already holds the reason.
void WORD_EmbedFormattedSRG(AnsiStr& error, IDispatch* range, const AnsiStr& content, const AnsiStr& extension,
                            unsigned binarySize, bool isFileName) {
  if (content.GetLen() == 0 || range == nullptr) return;
  AnsiStr file;
  bool temporary = false;
  bool explained = false;
  if (isFileName) {
    file = content;
  } else if (binarySize > 0) {
    File made(QivGuiBase::FileTypeUnique, AnsiStr(kEmbedPrefix), extension, false);
    if (made.GetName().GetLen() > 0) {
      QivGuiBase::MemoryFile mapped;
      if (mapped.Create(made, binarySize)) {
        unsigned length = binarySize;
        // Decodes straight into the mapped file, so binarySize must be the decoded size and not
        // the length of the text: "QUJD" has four characters but needs 3.
        if (mapped.GetPtr() != nullptr && QivGuiBase::B64Str2Binary(content, mapped.GetPtr(), length)) {
          file = made.GetName();
          temporary = true;
        } else {
          error = "Failed to decode base64 string";
          explained = true;
        }
      }
      // The mapping is closed before the file is removed or given to Word, since Windows does not
      // delete a file that is still mapped.
      mapped.Close();
      if (!temporary) WordInsertRemove(made);
    }
  } else {
    // At the end of this block the object removes its file, unless the path was transferred
    // because the file has content.
    TemporaryTextFile text(AnsiStr(kEmbedPrefix), extension, content);
    if (text.GetFile().GetSize() > 0) {
      file = text.TransferOwnership();
      temporary = true;
    }
  }
  if (file.GetLen() > 0) {
    Invocation insert(range, 123, nullptr, 5, false, kWordInsertLocale);
    insert.Arg(1, file).Arg(3, false).Arg(5, isFileName).Call().Msg(error);
    // The call has returned by now, so Word no longer needs the temporary file; it goes whether
    // the insertion worked or not.
    if (temporary) WordInsertRemove(File(file));
    return;
  }
  if (!explained) error = QivGuiBase::CleanStrPunct(WordInsertLastError());
}

void WORD_EmbedPlaceholder(AnsiStr& error, IDispatch* range, const AnsiStr& content, const AnsiStr& extension,
                           unsigned binarySize, bool dropLast) {
  IDispatch* tail = nullptr;
  Invocation first(range, 111, nullptr, 2, false, kWordInsertLocale);
  // With "aXXXc" and the range at 1..4, this shrinks the range to the first X, 1..2, and the call
  // below takes the third X, 3..4, as tail. The middle X keeps the tail apart from the insertion
  // point.
  first.Arg(1, 1L).Arg(2, -2L).Call();
  if (static_cast<long>(first) >= 0) {
    Invocation next(range, 105, nullptr, 2, false, kWordInsertLocale);
    next.Arg(1, 1L).Arg(2, 2L).Call().Res(&tail);
  }
  WORD_EmbedFormattedSRG(error, range, content, extension, binarySize, false);
  if (error.GetLen() == 0 && tail != nullptr) {
    Invocation back(tail, 110, nullptr, 2, false, kWordInsertLocale);
    // Inserting six characters over the first X moves the tail to 8..9. One step back takes in the
    // middle X, so the tail starts at 7, where the content ends; two steps also take in the last
    // inserted character, and the start is 6.
    back.Arg(1, 1L).Arg(2, dropLast ? -2L : -1L).Call();
    long start = 0;
    if (static_cast<long>(back) >= 0) {
      Invocation read(tail, 3, nullptr, 0, false, kWordInsertLocale);
      read.Get(start);
      if (static_cast<long>(read) >= 0) {
        Invocation end(range, 4, nullptr, 1, false, kWordInsertLocale);
        end.Put(start);
        // The range gets its new end before the tail is deleted, and the deletion waits for that
        // to succeed.
        if (static_cast<long>(end) >= 0) Invocation(tail, 0, nullptr, 1, false, kWordInsertLocale).Put(AnsiStr(""));
      }
    }
  }
  QivGuiBase::Drop(tail);
}

void WORD_ReplaceRange(AnsiStr& error, IDispatch* range, IDispatch*& result, const AnsiStr& content,
                       const AnsiStr& extension, unsigned binarySize, bool dropLast) {
  result = nullptr;
  // Opened before the placeholder is written, so that one undo takes back both the placeholder and
  // a partial insertion.
  WordUndoRecord undo(range, "replace range");
  {
    // The block ends the goal before error is read below.
    QivGuiBase::InvocationResult goal(error, "replace range");
    WORD_AssignRange(goal, range, AnsiStr("XXX"));
  }
  // Only a placeholder that stands is undone: an empty record would undo the user's last edit.
  const bool placed = error.GetLen() == 0;
  if (placed) WORD_EmbedPlaceholder(error, range, content, extension, binarySize, dropLast);
  undo.Finish(placed && error.GetLen() > 0);
  if (error.GetLen() == 0 && range != nullptr) {
    // The result is the same object with a reference of its own, so the caller releases it
    // separately from range.
    range->AddRef();
    result = range;
  }
}

void WORD_LinkFragment(AnsiStr& error, IDispatch* document, const AnsiStr& text, bool asProperty) {
  if (text.GetLen() == 0 || document == nullptr) return;
  IDispatch* selection = nullptr;
  IDispatch* window = nullptr;
  Invocation(document, 42, nullptr, 0, true, kWordInsertLocale).Get(&window);
  if (window != nullptr) {
    Invocation(window, 4, nullptr, 0, true, kWordInsertLocale).Get(&selection);
    QivGuiBase::Drop(window);
  } else {
    IDispatch* application = nullptr;
    Invocation(document, 1000, nullptr, 0, true, kWordInsertLocale).Get(&application);
    if (application != nullptr) Invocation(application, 5, nullptr, 0, true, kWordInsertLocale).Get(&selection);
    QivGuiBase::Drop(application);
  }
  // Without a selection the function ends quietly, with error as it was.
  if (selection == nullptr) return;
  IDispatch* range = nullptr;
  IDispatch* fields = nullptr;
  {
    Invocation get(selection, 400, nullptr, 0, false, kWordInsertLocale);
    get.Get(&range).Msg(error);
  }
  {
    Invocation get(selection, 64, nullptr, 0, false, kWordInsertLocale);
    get.Get(&fields).Msg(error);
  }
  if (range != nullptr && fields != nullptr) {
    // Word reads a quote inside a quoted field argument as two quotes.
    AnsiStr doubled = text;
    // Doubling comes before the outer quotes are added, or those would be doubled too: say "hi"
    // becomes "say ""hi""".
    doubled.Replace("\"", "\"\"");
    Invocation add(fields, 105, nullptr, 4, false, kWordInsertLocale);
    add.Arg(1, range).Arg(2, asProperty ? 85L : 68L).Arg(3, QivGuiBase::SimpleQuote(doubled)).Call().Msg(error);
  }
  QivGuiBase::Drop(fields);
  QivGuiBase::Drop(range);
  QivGuiBase::Drop(selection);
}

}  // namespace QivTP
