// The text of a package field as a complete Word document in Office's single-file package form: the
// package relationships, the main document with one paragraph per line in the field's own style,
// its relationships and the styles.
#include "qiv/etc/tp/source/tpmetadata/metadata.h"

namespace QivTP {

using QivGuiBase::AnsiStr;
using QivGuiBase::AnsiStrBuilder;

namespace {

// A package is put together from fixed pieces around the paragraphs of one field. Lines2WordXML
// writes this head, has Line2WordML add a paragraph for each line, and closes with the tail and a
// style named after the ref. Line2WordML splits its line at tabs and hands every piece to
// Run2WordML. The pieces are not well-formed alone: the head leaves the body open, and the tail
// stops inside the styleId value of the last style, so their order is fixed.
constexpr const char kPackageHead[] =
    "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n"
    "<?mso-application progid=\"Word.Document\"?>\r\n"
    "<pkg:package xmlns:pkg=\"http://schemas.microsoft.com/office/2006/xmlPackage\">"
    "<pkg:part pkg:name=\"/_rels/.rels\" pkg:contentType=\"application/vnd.openxmlformats-package.relationships+xml\">"
    "<pkg:xmlData>"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>"
    "</Relationships>"
    "</pkg:xmlData>"
    "</pkg:part>"
    "<pkg:part pkg:name=\"/word/document.xml\" "
    "pkg:contentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\">"
    "<pkg:xmlData>"
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
    "<w:body>";

// The closing paragraph of a tiny full stop, which keeps the last line's paragraph intact when
// Word inserts the document, and the page setup.
constexpr const char kBodyTail[] =
    "<w:p><w:r><w:rPr><w:sz w:val=\"2\"/><w:szCs w:val=\"2\"/></w:rPr><w:t>.</w:t></w:r></w:p>"
    "<w:sectPr>"
    "<w:pgSz w:w=\"12240\" w:h=\"15840\"/>"
    "<w:pgMar w:top=\"1417\" w:right=\"1417\" w:bottom=\"1134\" w:left=\"1417\" w:header=\"720\" w:footer=\"720\" "
    "w:gutter=\"0\"/>"
    "<w:cols w:space=\"720\"/>"
    "</w:sectPr>"
    "</w:body>"
    "</w:document>"
    "</pkg:xmlData>"
    "</pkg:part>"
    "<pkg:part pkg:name=\"/word/_rels/document.xml.rels\" "
    "pkg:contentType=\"application/vnd.openxmlformats-package.relationships+xml\">"
    "<pkg:xmlData>"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/>"
    "</Relationships>"
    "</pkg:xmlData>"
    "</pkg:part>"
    "<pkg:part pkg:name=\"/word/styles.xml\" "
    "pkg:contentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\">"
    "<pkg:xmlData>"
    "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
    "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\">"
    "<w:name w:val=\"Normal\"/><w:qFormat/></w:style>"
    "<w:style w:type=\"character\" w:default=\"1\" w:styleId=\"DefaultParagraphFont\">"
    "<w:name w:val=\"Default Paragraph Font\"/><w:uiPriority w:val=\"1\"/><w:semiHidden/><w:unhideWhenUsed/>"
    "</w:style>"
    "<w:style w:type=\"character\" w:styleId=\"PlaceholderText\">"
    "<w:name w:val=\"Placeholder Text\"/><w:basedOn w:val=\"DefaultParagraphFont\"/><w:uiPriority w:val=\"99\"/>"
    "<w:semiHidden/></w:style>"
    "<w:style w:type=\"character\" w:customStyle=\"1\" w:styleId=\"BalloonTextChar\">"
    "<w:name w:val=\"Balloon Text Char\"/><w:basedOn w:val=\"DefaultParagraphFont\"/>"
    "<w:link w:val=\"BalloonText\"/><w:uiPriority w:val=\"99\"/><w:semiHidden/></w:style>"
    "<w:style w:type=\"character\" w:customStyle=\"1\" w:styleId=\"HeaderChar\">"
    "<w:name w:val=\"Header Char\"/><w:basedOn w:val=\"DefaultParagraphFont\"/><w:link w:val=\"Header\"/>"
    "<w:uiPriority w:val=\"99\"/></w:style>"
    "<w:style w:type=\"character\" w:customStyle=\"1\" w:styleId=\"FooterChar\">"
    "<w:name w:val=\"Footer Char\"/><w:basedOn w:val=\"DefaultParagraphFont\"/><w:link w:val=\"Footer\"/>"
    "<w:uiPriority w:val=\"99\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"BalloonText\">"
    "<w:name w:val=\"Balloon Text\"/><w:basedOn w:val=\"Normal\"/><w:link w:val=\"BalloonTextChar\"/>"
    "<w:uiPriority w:val=\"99\"/><w:semiHidden/><w:unhideWhenUsed/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Header\">"
    "<w:name w:val=\"header\"/><w:basedOn w:val=\"Normal\"/><w:link w:val=\"HeaderChar\"/>"
    "<w:uiPriority w:val=\"99\"/><w:unhideWhenUsed/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Footer\">"
    "<w:name w:val=\"footer\"/><w:basedOn w:val=\"Normal\"/><w:link w:val=\"FooterChar\"/>"
    "<w:uiPriority w:val=\"99\"/><w:unhideWhenUsed/></w:style>"
    "<w:style w:type=\"paragraph\" w:customStyle=\"1\" w:styleId=\"";

}  // namespace

// The node supplies only its ref; the text comes from the caller. An empty text gives an empty
// string and not a package without lines.
AnsiStr MetadataNode::Lines2WordXML(const AnsiStr& text) const {
  if (text.IsInvalid()) return AnsiStr();
  AnsiStr out;
  out.Alloc(4096);
  AnsiStrBuilder builder(out);
  // The ref names the style in attribute values: escaped, so that no ref can add markup.
  const AnsiStr style = QivGuiBase::EscapeXML(ref_);
  builder.Append(kPackageHead);
  // An empty line between two others also gets its paragraph, so the blank lines of the text
  // survive.
  QivGuiBase::LineIterator lines(text);
  while (lines.ToNext()) Line2WordML(builder, lines.GetLine(), style);
  builder.Append(kBodyTail);
  // Completes the attribute value that the tail left open. It must be the same string that
  // Line2WordML puts into w:pStyle, or the paragraphs would point to a style that does not exist.
  builder.Append(style);
  builder.Append("\"><w:name w:val=\"");
  builder.Append(style);
  // Closes what is still open, from the style out to the package.
  builder.Append("\"/><w:basedOn w:val=\"Normal\"/><w:uiPriority w:val=\"99\"/><w:qFormat/></w:style>"
                 "</w:styles></pkg:xmlData></pkg:part></pkg:package>");
  return builder.GetStr();
}

// style comes escaped for an attribute value.
void MetadataNode::Line2WordML(AnsiStrBuilder& builder, const AnsiStr& line, const AnsiStr& style) const {
  builder.Append("<w:p>");
  // Paragraph properties have to come first in a w:p. Without a ref they are left out, and the
  // paragraph falls back to the default style.
  if (style.IsValid()) {
    builder.Append("<w:pPr><w:pStyle w:val=\"");
    builder.Append(style);
    builder.Append("\"/></w:pPr>");
  }
  // The scan goes byte by byte, which suits UTF-8, since a tab byte never occurs inside a longer
  // sequence.
  const char* p = line.GetStr();
  const char* end = p + line.GetLen();
  // Tells whether a tab precedes the current piece, which is false only for the first.
  bool tab = false;
  while (true) {
    // For "A", tab, "B & C" the first pass writes "A" without a tab, and the second writes "B & C"
    // with one and ends the loop.
    const char* stop = p;
    while (stop < end && *stop != '\t') ++stop;
    Run2WordML(builder, AnsiStr(p, static_cast<unsigned>(stop - p)), tab);
    // Tested after the piece is written, so that a tab at the end of the line still gets its run:
    // "a" and a tab give two pieces, the second one empty.
    if (stop == end) break;
    tab = true;
    p = stop + 1;
  }
  builder.Append("</w:p>");
}

// The tab and the text after it share one run, with the tab first.
void MetadataNode::Run2WordML(AnsiStrBuilder& builder, const AnsiStr& text, bool tab) const {
  // Nothing to show: this is the piece before a leading tab, or the whole of an empty line, whose
  // paragraph then has no run.
  if (!tab && text.IsInvalid()) return;
  builder.Append("<w:r>");
  if (tab) builder.Append("<w:tab/>");
  if (text.IsValid()) {
    // Without xml:space Word may drop blanks at either end of the text.
    builder.Append("<w:t xml:space=\"preserve\">");
    // The text is still raw at this point, unlike the style, so it is escaped here and only once.
    builder.Append(EscapeXMLEx(text));
    builder.Append("</w:t>");
  }
  builder.Append("</w:r>");
}

}  // namespace QivTP
