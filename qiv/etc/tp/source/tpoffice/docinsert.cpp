// The add-in server's content requests: text, formatted content, files, shapes and content
// controls put into the edited Word document at its selection, over a range or in place of one.
// Word does the work; these pick the selection and hand on to the Word content primitives.
#include "qiv/etc/tp/source/tpoffice/comaddin.h"
#include "qiv/etc/tp/source/tpoutlook/attachremove.h"
#include "qiv/etc/tp/source/tpword/wordembed.h"
#include "qiv/etc/tp/source/tpword/wordinsert.h"
#include "qiv/etc/tp/source/tpword/wordrange.h"
#include "qiv/etc/tp/source/tpword/wordshape.h"
#include "qiv/etc/tp/source/tpword/wordundo_internal.h"
#include "qiv/gui/base/system/varobj.h"

namespace QivTP::ComAddIn {

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;

// Puts content into a Word document by way of the WORD_ functions, in two families. Methods given
// a document fetch its selection through CheckSelection and release it before they return; methods
// given a range work on the caller's range and leave its reference alone. Both first test whether
// the server may act, and a refusal there leaves error as it was. Between steps an empty error is
// the sign to go on. A range, control or result handed back is set to null on entry and belongs to
// the caller once filled. RemoveAttachments stands apart and serves Outlook.
constexpr unsigned long kInsertLocale = LOCALE_USER_DEFAULT;
constexpr long kInsertGrey = 7171694;
// In Word's colour numbers blue is the high byte: 12155392 is 0xB97A00, so blue 185, green 122,
// red 0.
constexpr long kInsertBlue = 12155392;

long InsertColour(bool grey) { return grey ? kInsertGrey : kInsertBlue; }

void InsertCollapse(IDispatch* selection) {
  // Word's Collapse takes 0 for the end, so the cursor lands behind what was inserted and the next
  // insertion does not replace it. The outcome is not looked at.
  Invocation(selection, 101, "Collapse", 1, false, kInsertLocale).Arg(1, 0L).Call();
}

// Text (DISPID 0) put on the selection or a range; the error text is the call's message.
void InsertPutText(IDispatch* target, const AnsiStr& text, AnsiStr& error) {
  // Setting Text replaces what the target holds. Callers judge success by error being empty
  // afterwards.
  Invocation put(target, 0, "Text", 1, false, kInsertLocale);
  put.Put(text).Msg(error);
}

// Used by the Assign methods for plain text; EmbedPlain and ReplaceRange hand their text on
// unconverted.
AnsiStr InsertLineBreaks(const AnsiStr& text) {
  AnsiStr converted;
  QivTP::WORD_ManualLineBreaks(text, converted);
  return converted;
}

void InsertRangeOf(IDispatch* selection, IDispatch*& range, AnsiStr& error) {
  Invocation get(selection, 400, "Range", 0, false, kInsertLocale);
  get.Get(&range).Msg(error);
}

}  // namespace

void Server::EmbedBinary(AnsiStr& error, IDispatch* document, const AnsiStr& content, const AnsiStr& extension,
                         unsigned size) {
  IDispatch* selection = nullptr;
  // The order matters: no selection is asked for unless the server serves content. A false
  // CheckSelection returns without a release, so it is taken to leave no reference behind.
  if (!ServesContent() || !CheckSelection(error, document, selection)) return;
  QivTP::WORD_EmbedFormattedSRG(error, selection, content, extension, size, false);
  InsertCollapse(selection);
  selection->Release();
}

// Same path as EmbedBinary with a size of 0, which is how the Formatted methods here differ from
// their Binary twins.
void Server::EmbedFormatted(AnsiStr& error, IDispatch* document, const AnsiStr& content, const AnsiStr& extension) {
  EmbedBinary(error, document, content, extension, 0);
}

void Server::EmbedPlain(AnsiStr& error, IDispatch* document, const AnsiStr& text) {
  IDispatch* selection = nullptr;
  if (!ServesContent() || !CheckSelection(error, document, selection)) return;
  // TypeText acts like typing: whether selected text is replaced depends on Word's option for
  // that, unlike setting Text, which replaces it regardless.
  Invocation type(selection, 507, "TypeText", 1, false, kInsertLocale);
  type.Arg(1, text).Call().Msg(error);
  InsertCollapse(selection);
  selection->Release();
}

void Server::AttachBinary(AnsiStr& error, IDispatch* document, const QivGuiBase::File& file) {
  IDispatch* selection = nullptr;
  if (!ServesContent() || !CheckSelection(error, document, selection)) return;
  // The content argument carries the file's name here, and the last flag is true where the calls
  // that pass content use false.
  QivTP::WORD_EmbedFormattedSRG(error, selection, file.GetName(), AnsiStr(""), 0, true);
  InsertCollapse(selection);
  selection->Release();
}

void Server::EmbedShape(AnsiStr& error, IDispatch* document, const AnsiStr& address, int32_t shapeType,
                        unsigned width, unsigned height) {
  IDispatch* selection = nullptr;
  if (!ServesContent() || !CheckSelection(error, document, selection)) return;
  // Without a document the active one is fetched, and only that reference is dropped below; a
  // document passed in stays the caller's, and active is then null.
  IDispatch* active = nullptr;
  if (document == nullptr) GetActiveDocument(&active);
  QivTP::WORD_EmbedShape(error, document != nullptr ? document : active, selection, address, shapeType, width, height);
  QivGuiBase::Drop(active);
  selection->Release();
}

void Server::EmbedAtPlaceholder(AnsiStr& error, IDispatch* document, IDispatch*& range, const AnsiStr& content,
                                const AnsiStr& extension, unsigned size, bool drop) {
  range = nullptr;
  IDispatch* selection = nullptr;
  if (!ServesContent() || !CheckSelection(error, document, selection)) return;
  // The placeholder and the embedding are one undo record, undone when the embedding fails, so the
  // user's text (with its controls) stays as it was and no placeholder is left in it.
  IDispatch* where = nullptr;
  // This range serves only to open the undo record and is dropped as soon as the record exists;
  // the one handed back is read later, once the placeholder stands.
  Invocation(selection, 400, "Range", 0, true, kInsertLocale).Get(&where);
  QivTP::WordUndoRecord undo(where, "embed at the selection");
  QivGuiBase::Drop(where);
  // The placeholder gives the embedding something to replace even where the selection is a bare
  // cursor.
  InsertPutText(selection, AnsiStr("XXX"), error);
  if (error.GetLen() == 0) {
    InsertRangeOf(selection, range, error);
    if (range != nullptr) {
      QivTP::WORD_EmbedPlaceholder(error, range, content, extension, size, drop);
      if (error.GetLen() > 0) QivGuiBase::Drop(range);
    }
    // Only a placeholder that stands is undone: an empty record would undo the user's last edit.
    undo.Finish(range == nullptr);
  }
  selection->Release();
}

// The overload with a range goes through the placeholder and one undo record, and does not
// collapse the selection; the one without embeds straight at the selection.
void Server::EmbedBinary(AnsiStr& error, IDispatch* document, IDispatch*& range, const AnsiStr& content,
                         const AnsiStr& extension, unsigned size, bool drop) {
  EmbedAtPlaceholder(error, document, range, content, extension, size, drop);
}

void Server::EmbedFormatted(AnsiStr& error, IDispatch* document, IDispatch*& range, const AnsiStr& content,
                            const AnsiStr& extension, bool drop) {
  EmbedAtPlaceholder(error, document, range, content, extension, 0, drop);
}

void Server::EmbedPlain(AnsiStr& error, IDispatch* document, IDispatch*& range, const AnsiStr& text) {
  range = nullptr;
  IDispatch* selection = nullptr;
  if (!ServesContent() || !CheckSelection(error, document, selection)) return;
  InsertPutText(selection, text, error);
  if (error.GetLen() == 0) InsertRangeOf(selection, range, error);
  selection->Release();
}

void Server::SelectionAssignContent(AnsiStr& error, IDispatch* document, IDispatch*& range, const AnsiStr& content,
                                    const AnsiStr& extension, unsigned size) {
  range = nullptr;
  IDispatch* selection = nullptr;
  if (!ServesContent() || !CheckSelection(error, document, selection)) return;
  // An error text standing after CheckSelection skips the embedding, even though a selection was
  // found; the release below still happens.
  if (error.GetLen() == 0) {
    InsertRangeOf(selection, range, error);
    if (range != nullptr) {
      QivTP::WORD_EmbedRange(error, range, content, extension, size, true);
      // The range was fetched before the embedding, so it has to be dropped again for the caller
      // to see null on failure.
      if (error.GetLen() > 0) QivGuiBase::Drop(range);
    }
  }
  selection->Release();
}

void Server::SelectionAssignBinary(AnsiStr& error, IDispatch* document, IDispatch*& range, const AnsiStr& content,
                                   const AnsiStr& extension, unsigned size) {
  SelectionAssignContent(error, document, range, content, extension, size);
}

void Server::SelectionAssignFormatted(AnsiStr& error, IDispatch* document, IDispatch*& range, const AnsiStr& content,
                                      const AnsiStr& extension) {
  SelectionAssignContent(error, document, range, content, extension, 0);
}

void Server::SelectionAssignPlain(AnsiStr& error, IDispatch* document, IDispatch*& range, const AnsiStr& text) {
  range = nullptr;
  IDispatch* selection = nullptr;
  if (!ServesContent() || !CheckSelection(error, document, selection)) return;
  // The text has to go in before the range is read, as the range reported is the selection's after
  // the change.
  InsertPutText(selection, InsertLineBreaks(text), error);
  if (error.GetLen() == 0) InsertRangeOf(selection, range, error);
  selection->Release();
}

void Server::SelectionWrapContent(AnsiStr& error, IDispatch* document, IDispatch*& control, const AnsiStr& content,
                                  const AnsiStr& extension, unsigned size, const AnsiStr& tag,
                                  const AnsiStr& placeholder, const AnsiStr& title, int32_t type, bool grey) {
  control = nullptr;
  IDispatch* selection = nullptr;
  if (!ServesContent() || !CheckSelection(error, document, selection)) return;
  IDispatch* range = nullptr;
  InsertRangeOf(selection, range, error);
  if (range != nullptr) {
    // The two closing true values lock the control and its contents; RangeAssignBinary passes
    // lockControl and lockContents in the same places. The range is only a means here and is
    // released, while the control goes to the caller.
    QivTP::WORD_EmbedContent(error, range, control, content, extension, size, true, tag, placeholder, title, type,
                             InsertColour(grey), true, true);
    range->Release();
  }
  selection->Release();
}

// Hands back a control, where the shorter overload of this name hands back a range through a
// parameter of the same type. Only the arguments from tag onwards tell the two apart, so leaving
// them out changes what the result means.
void Server::SelectionAssignBinary(AnsiStr& error, IDispatch* document, IDispatch*& control, const AnsiStr& content,
                                   const AnsiStr& extension, unsigned size, const AnsiStr& tag,
                                   const AnsiStr& placeholder, const AnsiStr& title, int32_t type, bool grey) {
  SelectionWrapContent(error, document, control, content, extension, size, tag, placeholder, title, type, grey);
}

void Server::SelectionAssignFormatted(AnsiStr& error, IDispatch* document, IDispatch*& control, const AnsiStr& content,
                                      const AnsiStr& extension, const AnsiStr& tag, const AnsiStr& placeholder,
                                      const AnsiStr& title, int32_t type, bool grey) {
  SelectionWrapContent(error, document, control, content, extension, 0, tag, placeholder, title, type, grey);
}

void Server::SelectionAssignPlain(AnsiStr& error, IDispatch* document, IDispatch*& control, const AnsiStr& text,
                                  const AnsiStr& tag, const AnsiStr& placeholder, const AnsiStr& title, int32_t type,
                                  bool grey) {
  control = nullptr;
  IDispatch* selection = nullptr;
  if (!ServesContent() || !CheckSelection(error, document, selection)) return;
  // Unlike SelectionWrapContent, which leaves content and control to one call, this sets the text
  // first and then wraps the range read afterwards.
  InsertPutText(selection, InsertLineBreaks(text), error);
  if (error.GetLen() == 0) {
    IDispatch* range = nullptr;
    InsertRangeOf(selection, range, error);
    if (range != nullptr) {
      QivTP::WORD_WrapRange(error, range, control, tag, placeholder, title, type, InsertColour(grey), true, true);
      range->Release();
    }
  }
  selection->Release();
}

void Server::RangeAssignBinary(AnsiStr& error, IDispatch* range, const AnsiStr& content, const AnsiStr& extension,
                               unsigned size) {
  // A null range is a silent no-op: error is left as it was, just as when the server does not
  // serve content.
  if (!ServesContent() || range == nullptr) return;
  QivTP::WORD_EmbedRange(error, range, content, extension, size, true);
}

void Server::RangeAssignFormatted(AnsiStr& error, IDispatch* range, const AnsiStr& content, const AnsiStr& extension) {
  RangeAssignBinary(error, range, content, extension, 0);
}

void Server::RangeAssignPlain(AnsiStr& error, IDispatch* range, const AnsiStr& text) {
  if (!ServesContent() || range == nullptr) return;
  InsertPutText(range, InsertLineBreaks(text), error);
}

// After the title this overload takes a colour, and the caller chooses both locks; the type goes
// on as 0.
void Server::RangeAssignBinary(AnsiStr& error, IDispatch* range, IDispatch*& control, const AnsiStr& content,
                               const AnsiStr& extension, unsigned size, const AnsiStr& tag, const AnsiStr& placeholder,
                               const AnsiStr& title, int32_t colour, bool lockControl, bool lockContents) {
  control = nullptr;
  if (!ServesContent() || range == nullptr) return;
  QivTP::WORD_EmbedContent(error, range, control, content, extension, size, true, tag, placeholder, title, 0, colour,
                           lockControl, lockContents);
}

// The number after the title is a type here, not a colour. What selects between the overloads is
// whether one bool follows it or two. The colour comes from grey, and both locks are on.
void Server::RangeAssignBinary(AnsiStr& error, IDispatch* range, IDispatch*& control, const AnsiStr& content,
                               const AnsiStr& extension, unsigned size, const AnsiStr& tag, const AnsiStr& placeholder,
                               const AnsiStr& title, int32_t type, bool grey) {
  control = nullptr;
  if (!ServesContent() || range == nullptr) return;
  QivTP::WORD_EmbedContent(error, range, control, content, extension, size, true, tag, placeholder, title, type,
                           InsertColour(grey), true, true);
}

void Server::RangeAssignFormatted(AnsiStr& error, IDispatch* range, IDispatch*& control, const AnsiStr& content,
                                  const AnsiStr& extension, const AnsiStr& tag, const AnsiStr& placeholder,
                                  const AnsiStr& title, int32_t colour, bool lockControl, bool lockContents) {
  RangeAssignBinary(error, range, control, content, extension, 0, tag, placeholder, title, colour, lockControl,
                    lockContents);
}

void Server::RangeAssignFormatted(AnsiStr& error, IDispatch* range, IDispatch*& control, const AnsiStr& content,
                                  const AnsiStr& extension, const AnsiStr& tag, const AnsiStr& placeholder,
                                  const AnsiStr& title, int32_t type, bool grey) {
  RangeAssignBinary(error, range, control, content, extension, 0, tag, placeholder, title, type, grey);
}

void Server::RangeAssignPlain(AnsiStr& error, IDispatch* range, IDispatch*& control, const AnsiStr& text,
                              const AnsiStr& tag, const AnsiStr& placeholder, const AnsiStr& title, int32_t colour,
                              bool lockControl, bool lockContents) {
  control = nullptr;
  if (!ServesContent() || range == nullptr) return;
  // The text has to be in place first, since WORD_WrapRange is given the range but no content.
  // When setting the text fails, control stays null.
  InsertPutText(range, InsertLineBreaks(text), error);
  if (error.GetLen() == 0)
    QivTP::WORD_WrapRange(error, range, control, tag, placeholder, title, 0, colour, lockControl, lockContents);
}

void Server::RangeAssignPlain(AnsiStr& error, IDispatch* range, IDispatch*& control, const AnsiStr& text,
                              const AnsiStr& tag, const AnsiStr& placeholder, const AnsiStr& title, int32_t type,
                              bool grey) {
  control = nullptr;
  if (!ServesContent() || range == nullptr) return;
  InsertPutText(range, InsertLineBreaks(text), error);
  if (error.GetLen() == 0)
    QivTP::WORD_WrapRange(error, range, control, tag, placeholder, title, type, InsertColour(grey), true, true);
}

void Server::ReplaceRange(AnsiStr& error, IDispatch* range, IDispatch*& result, const AnsiStr& content,
                          const AnsiStr& extension, unsigned size, bool drop) {
  result = nullptr;
  if (!ServesContent() || range == nullptr) return;
  QivTP::WORD_ReplaceRange(error, range, result, content, extension, size, drop);
}

void Server::ReplaceRange(AnsiStr& error, IDispatch* range, IDispatch*& result, const AnsiStr& content,
                          const AnsiStr& extension, bool drop) {
  ReplaceRange(error, range, result, content, extension, 0, drop);
}

void Server::ReplaceRange(AnsiStr& error, IDispatch* range, IDispatch*& result, const AnsiStr& text) {
  result = nullptr;
  if (!ServesContent() || range == nullptr) return;
  InsertPutText(range, text, error);
  if (error.GetLen() == 0) {
    // The caller already holds a reference to range, and result is a second one on the same
    // object, so it needs its own AddRef: the two are released separately.
    range->AddRef();
    result = range;
  }
}

// Four arguments fit two overloads: a string in third place means content and extension with
// nothing handed back, a dispatch pointer there means plain text with a result.
void Server::ReplaceRange(AnsiStr& error, IDispatch* range, const AnsiStr& content, const AnsiStr& extension) {
  ReplaceRange(error, range, content, extension, 0);
}

void Server::ReplaceRange(AnsiStr& error, IDispatch* range, const AnsiStr& content, const AnsiStr& extension,
                          unsigned size) {
  if (!ServesContent() || range == nullptr) return;
  QivTP::WORD_EmbedFormattedSRG(error, range, content, extension, size, false);
}

void Server::ReplaceRange(AnsiStr& error, IDispatch* range, const AnsiStr& text) {
  if (!ServesContent() || range == nullptr) return;
  InsertPutText(range, text, error);
}

void Server::EmbedControl(AnsiStr& error, IDispatch* range, IDispatch*& control, const AnsiStr& tag,
                          const AnsiStr& placeholder, const AnsiStr& title, int32_t type, bool grey) {
  control = nullptr;
  // The test is for Word itself, not ServesContent; no content is put in here, only a control
  // around what is there.
  if (hostType_ != kHostWord || range == nullptr) return;
  QivTP::WORD_WrapParagraphs(error, range, control, tag, placeholder, title, type, InsertColour(grey), true, true);
}

void Server::EmbedControl(AnsiStr& error, IDispatch* range, const AnsiStr& tag, const AnsiStr& placeholder,
                          const AnsiStr& title, int32_t type, bool grey) {
  // The control has to be taken and dropped, as the call hands over a reference that nobody else
  // would release.
  IDispatch* control = nullptr;
  EmbedControl(error, range, control, tag, placeholder, title, type, grey);
  QivGuiBase::Drop(control);
}

// The second string is the title, not the placeholder, which goes on as empty.
void Server::EmbedControl(AnsiStr& error, IDispatch* range, const AnsiStr& tag, const AnsiStr& title, int32_t type,
                          bool grey) {
  EmbedControl(error, range, tag, AnsiStr(""), title, type, grey);
}

void Server::EmbedControl(AnsiStr& error, IDispatch* range, const AnsiStr& tag, int32_t type, bool grey) {
  EmbedControl(error, range, tag, AnsiStr(""), AnsiStr(""), type, grey);
}

void Server::RemoveAttachments(AnsiStr& error, IDispatch* window) {
  if (hostType_ != kHostOutlook || window == nullptr) return;
  // The status is filled by the call but not passed on, so error is the caller's only report.
  LONG status = S_FALSE;
  QivTP::OUTL_RemoveAttachments(status, error, window);
}

}  // namespace QivTP::ComAddIn
