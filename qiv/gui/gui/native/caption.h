// Caption rules: the decorations applications put around a document's name in a window caption (a
// trailing application name, trailing notes in brackets, a leading unsaved-changes marker, stray
// leading blanks) are cut off, so the caption can be compared with a file name or title. Each
// function reduces the UTF-8 caption in place and returns true exactly when its rule applied.
// Strict forms accept exactly the spacing shown; lenient forms accept runs of blanks.
#pragma once

#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiGui {

// A trailing " - " and a run of application words ("Report.docx - Word" gives "Report.docx").
QIVGUI_API bool RemoveCaptionAppName(QivGuiBase::AnsiStr& caption);
// One trailing note in square brackets, else in parentheses ("Report [Read-Only]" gives "Report").
QIVGUI_API bool RemoveCaptionDocNote(QivGuiBase::AnsiStr& caption);
// One trailing note enclosed in open and close.
QIVGUI_API bool RemoveCaptionDocNote(QivGuiBase::AnsiStr& caption, char open, char close);
// A leading "*" (lenient: with the blanks around it) or a black circle U+25CF and one blank.
QIVGUI_API bool RemoveCaptionPrefix(QivGuiBase::AnsiStr& caption);
QIVGUI_API bool RemoveCaptionPrefix(QivGuiBase::AnsiStr& caption, bool strict);
// The application name and notes together; lenient also trims the caption.
QIVGUI_API bool RemoveCaptionSuffix(QivGuiBase::AnsiStr& caption);
QIVGUI_API bool RemoveCaptionSuffix(QivGuiBase::AnsiStr& caption, bool strict);
// Two leading blanks before at least one more character; nothing when enable is false.
QIVGUI_API bool RemoveCaptionWhitefix(QivGuiBase::AnsiStr& caption, bool enable);

// The rules' parts. Positions are byte offsets into the caption.
QIVGUI_API bool IsCaptionAppName(QivGuiBase::AnsiStr& caption, bool strict);
QIVGUI_API bool IsCaptionAppWord(const QivGuiBase::AnsiStr& caption, unsigned& position);
QIVGUI_API bool IsCaptionDocNote(const QivGuiBase::AnsiStr& caption, unsigned& position, char open, char close,
                                 bool strict);
// The length of the note letter at the position (an ASCII letter or digit, or ä, ö, ü), 0 for none.
QIVGUI_API unsigned IsCaptionNoteLetter(const QivGuiBase::AnsiStr& caption, unsigned position);
QIVGUI_API bool RemoveCaptionNote(QivGuiBase::AnsiStr& caption, char open, char close, bool strict);
QIVGUI_API bool RemoveCaptionNotes(QivGuiBase::AnsiStr& caption, bool strict);

}  // namespace QivGuiGui
