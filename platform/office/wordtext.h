// The Word stand-in's text model: a document as Word keeps it, stories of characters in which
// paragraph marks, end-of-cell and end-of-row marks, the two boundary marks of each content control
// and field characters take a position each, with the ranges, tables, controls, shapes, fields,
// hyperlinks, selection, saved flag and undo records that the suite's range work calls by DISPID.
// Internal to qivplat_office: WordDocumentStandIn (plat/office.h) is its face.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plat/office.h"

namespace QivPlat::Office {

class TextDocument;

// A document built from a picture (see WordDocumentStandIn::FromText); null with a reason.
std::shared_ptr<TextDocument> NewTextDocument(const std::string& picture, std::string& error);

// The model's objects, each with a reference for the caller.
IDispatch* TextDocumentObject(const std::shared_ptr<TextDocument>& doc);
IDispatch* TextApplicationObject(const std::shared_ptr<TextDocument>& doc);
IDispatch* TextRangeObject(const std::shared_ptr<TextDocument>& doc, unsigned story, long start, long end);

std::string TextPicture(const TextDocument& doc);
std::vector<AutomationCall> TextCalls(const TextDocument& doc);
void TextClearCalls(TextDocument& doc);
void TextFail(TextDocument& doc, const std::string& object, DISPID dispid, HRESULT hr, const char16_t* description,
              WORD kinds = 0);
void TextClearFailures(TextDocument& doc);
bool TextSelect(TextDocument& doc, unsigned story, long start, long end);
long TextAddShape(TextDocument& doc, unsigned story, long anchor, long type, long group, const std::string& frame,
                  std::string& error);
std::vector<std::string> TextShapes(const TextDocument& doc);
std::vector<std::string> TextHyperlinks(const TextDocument& doc);
std::vector<std::string> TextFields(const TextDocument& doc);
std::vector<std::string> TextProperties(const TextDocument& doc);
void TextAddProperty(TextDocument& doc, const std::u16string& name, long type, bool flag, const std::u16string& text);
bool TextSaved(const TextDocument& doc);
std::vector<std::string> TextUndoEntries(const TextDocument& doc);
void TextSetSaved(TextDocument& doc, bool saved);

// The paragraphs of a WordprocessingML package's main part, in document order (the stand-in's own
// package reader); false with a reason.
bool ReadPackageParagraphs(const std::string& path, std::vector<std::u16string>& paragraphs, std::string& error);

}  // namespace QivPlat::Office
