// The value of one data-bound Word content control: the display text its kind makes of the value
// that the binding selects in the store (with the properties Word keeps beside the value), and the
// writing of that text into the control's content as runs.
//
// A control whose content is neither runs nor a single paragraph gets its value in its first
// paragraph only; a control bound to another store keeps what it shows, and the controls of
// footnotes and endnotes are not written: only the main part is.
#pragma once

#include "qiv/oss/xmlreader/QivOssXml.h"
#include "qiv/oss/zip/export.h"

namespace QivOssZip {

using QivGuiBase::AnsiStr;

// The display text of the value node's text under the kind element (w:text, w:date,
// w:dropDownList, w14:checkbox, another or none). Sets the date's full date, the list's last value
// or the check box's checked state where the element has that attribute; adds none.
QIVZIP_API AnsiStr FormatBoundValue(QivOssXml::CXmlNode* kind, QivOssXml::CXmlNode* value);

// Writes the text into the control's w:sdtContent: into its single w:t when the text is one plain
// line, else as new runs (breaks for line ends, tabs for TABs) that replace the runs of the single
// paragraph (also inside a single table cell) or of run content. Content of any other shape gets
// the runs in its first paragraph. Characters that XML cannot hold are left out. prefix and uri:
// how the main namespace is written.
// The result of the last document operation; S_OK when there was nothing to write; S_FALSE when
// the content has no place for runs at all.
QIVZIP_API HRESULT WriteBoundContent(QivOssXml::CXmlNode* content, const AnsiStr& text, bool multiLine,
                                     const char* prefix, const char* uri);

}  // namespace QivOssZip
