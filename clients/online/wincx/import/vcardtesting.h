// Test helper: property images and vCards through both directions of the contact conversion, as
// the texts a test compares.
#pragma once

#include <cstdint>
#include <string>

#include "clients/kro/base/values/wdic.h"
#include "clients/online/wincx/import/vcardimage.h"
#include "clients/online/wincx/import/vcardread.h"
#include "clients/online/wincx/import/vcardwrite.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace vcardtest {

using QivGuiBase::AnsiStr;

inline std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// "propsets" and "proplids" as the add-in writes them.
inline std::string ImageHead() {
  std::string head = std::string("\"propsets\":[\"") + CX::kContactAddressSet + "\"],\"proplids\":[";
  for (unsigned i = 0; i < CX::kContactLidCount; ++i) {
    if (i != 0) head += ',';
    head += std::to_string(CX::kContactLids[i]);
  }
  return head + "]";
}

// An image of the members (JSON member texts, comma-separated) under the usual head.
inline std::string Image(const std::string& members) {
  return "{" + ImageHead() + (members.empty() ? "" : "," + members) + "}";
}

// The member of a named property in an image with the usual head.
inline std::string Named(uint32_t type, uint16_t lid) {
  return S(CX::CardNamedKey(type, 0, static_cast<unsigned>(CX::ContactLidIndex(lid))));
}
inline std::string Tagged(uint32_t tag) { return S(CX::CardTaggedKey(tag)); }

// The vCard of the image's JSON text; error gets the reason when there is none.
inline std::string Card(const std::string& image, const std::string& photo = "", std::string* error = nullptr) {
  const KroBase::ValSource source{AnsiStr(image.c_str())};
  AnsiStr why;
  QivGuiBase::KVMap dictionary;
  const AnsiStr text = CX::MakeVCard(source, AnsiStr(photo.c_str()), why, dictionary);
  if (error != nullptr) *error = S(why);
  return S(text);
}

// The members direction B writes for the vCard text, and the hint it took.
inline std::string ImageText(const std::string& vcard, std::string* hint = nullptr) {
  CX::MsCardContent content;
  content.ReadVCard(AnsiStr(vcard.c_str(), static_cast<unsigned>(vcard.size())));
  AnsiStr members;
  {
    QivGuiBase::AnsiStrBuilder out(members);
    content.WritePropertyImage(out);
  }
  if (hint != nullptr) *hint = S(content.GetHint());
  return S(members);
}

// The image as a dictionary (a repeated member keeps its last value).
inline QivGuiBase::KVMap ImageMap(const std::string& vcard) {
  QivGuiBase::Val value;
  AnsiStr error;
  const std::string text = "{" + ImageText(vcard) + "}";
  if (!QivGuiBase::JSON2Val(AnsiStr(text.c_str()), value, error)) return QivGuiBase::KVMap();
  return value.GetDic();
}

// A value as compact JSON; the writer puts a single value in brackets.
inline std::string Json(const QivGuiBase::Val& value) {
  const std::string text = S(QivGuiBase::Val2JSONStr(value, true));
  const bool single = value.GetType() != QivGuiBase::VAL_VEC && value.GetType() != QivGuiBase::VAL_DIC;
  return single && text.size() >= 2 ? text.substr(1, text.size() - 2) : text;
}

// A member's value as compact JSON, "<absent>" when the image leaves it out.
inline std::string Member(const QivGuiBase::KVMap& image, const std::string& key) {
  const AnsiStr name(key.c_str());
  if (!image.Has(name)) return "<absent>";
  return Json(image.Get(name));
}

// A vCard of the lines (each without its line end).
inline std::string VCard(std::initializer_list<const char*> lines) {
  std::string text = "BEGIN:VCARD\r\nVERSION:3.0\r\n";
  for (const char* line : lines) text += std::string(line) + "\r\n";
  return text + "END:VCARD\r\n";
}

}  // namespace vcardtest
