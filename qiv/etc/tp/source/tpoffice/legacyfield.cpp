// Legacy fields of a live document: see legacyfield.h.
#include "qiv/etc/tp/source/tpoffice/legacyfield.h"

#include <cstring>
#include <string>

#include "qiv/etc/tp/source/tpoffice/comaddin.h"
#include "qiv/etc/tp/source/tpword/wordrange.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivTP {

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::AutomationObject;
using QivGuiBase::CollectionObject;
using QivGuiBase::Invocation;
using QivGuiBase::Val;
using QivGuiBase::ValType;

constexpr unsigned long kLegacyLocale = LOCALE_USER_DEFAULT;
// Member numbers of Office's document property and of its collection; the calls pass them together
// with the member's name.
constexpr long kLegacyPropertyValue = 0;
constexpr long kLegacyPropertyName = 3;
constexpr long kLegacyPropertiesAdd = 5;
// Office's property types, sent as the third argument of Add.
constexpr long kLegacyTypeBoolean = 2;
constexpr long kLegacyTypeString = 4;
// Word's field type for DOCPROPERTY, the only type UpdateLegacyFieldsOf asks for.
constexpr long kLegacyDocProperty = 85;

void LegacyTrace(unsigned level, const AnsiStr& text) {
  QivGuiTrace::TraceStr(0x1000, level, "QIVTP", __FILE__, __LINE__, text.GetStr());
}
void LegacyMessage(unsigned level, const AnsiStr& text) {
  QivGuiTrace::TraceMsg(0x1000, level, "QIVTP", __FILE__, __LINE__, text.GetStr());
}

// Folds ASCII letters only and ignores the locale, so other characters must be equal byte for
// byte.
char LegacyUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Reads n characters of both texts without looking for an end; the caller must have checked both
// lengths.
bool LegacySameNoCase(const char* a, const char* b, size_t n) {
  for (size_t k = 0; k < n; ++k)
    if (LegacyUpper(a[k]) != LegacyUpper(b[k])) return false;
  return true;
}

// Every line of the text followed by CR LF, the last one only when the text ended with a line end.
std::string LegacyLineEnds(const char* text, size_t n) {
  // For example, "a\nb\r\nc\rd" becomes "a\r\nb\r\nc\r\nd": each of the three kinds of line end
  // turns into one CR LF.
  std::string out;
  out.reserve(n + 8);
  for (size_t k = 0; k < n; ++k) {
    if (text[k] == '\r' || text[k] == '\n') {
      // Skips the LF of a CR LF pair, which would otherwise be written as a second, empty line.
      if (text[k] == '\r' && k + 1 < n && text[k + 1] == '\n') ++k;
      out += "\r\n";
    } else {
      out += text[k];
    }
  }
  return out;
}

// The caller owns the returned string. The length is passed on explicitly, in UTF-16 units.
BSTR LegacyBstr(const AnsiStr& text) {
  const QivGuiBase::WideStr wide(text);
  return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.GetStr()), wide.GetLen());
}

// The value put into a VARIANT: VT_BOOL for a flag, VT_BSTR for a string.
void LegacyToVariant(const Val& value, VARIANT& out) {
  // Frees what the VARIANT held, so it must have been initialized before; clearing a raw one would
  // free a random pointer.
  VariantClear(&out);
  if (value.GetType() == QivGuiBase::VAL_BOOL) {
    out.vt = VT_BOOL;
    // VARIANT_TRUE is -1, so a C++ true must not be stored directly.
    out.boolVal = value.GetBool() ? VARIANT_TRUE : VARIANT_FALSE;
  } else {
    out.vt = VT_BSTR;
    // The VARIANT owns the string from here on, and a later VariantClear frees it.
    out.bstrVal = LegacyBstr(value.GetStr());
  }
}

AnsiStr LegacyError(Invocation& call) {
  AnsiStr text;
  call.Msg(text);
  return text;
}

}  // namespace

ValType LegacyField::Parse(const AnsiStr& name) {
  // Every prefix has four characters, and the comparisons below read all four without a further
  // check.
  if (name.GetLen() <= 3) return QivGuiBase::VAL_NIL;
  const char* p = name.GetStr();
  // The # and $ prefixes are accepted in any case, the colon ones only in capitals: "qrn#A" is a
  // string, "qrn:A" is nothing.
  if (LegacySameNoCase(p, "QRN#", 4)) return QivGuiBase::VAL_STR;
  if (LegacySameNoCase(p, "QRN$", 4) || LegacySameNoCase(p, "QOZ$", 4)) return QivGuiBase::VAL_BOOL;
  if (std::strncmp(p, "QRN:", 4) == 0 || std::strncmp(p, "QOZ:", 4) == 0) return QivGuiBase::VAL_STR;
  return QivGuiBase::VAL_NIL;
}

void LegacyField::Init(const QivGuiBase::KVMap& dictionary) {
  name = dictionary.Get("name").GetStr();
  value = dictionary.Get("value");
  matched = false;
  switch (Parse(name)) {
    case QivGuiBase::VAL_BOOL:
      if (value.GetType() != QivGuiBase::VAL_BOOL) {
        LegacyMessage(4, QivGuiBase::FmtArgs("|legacyfield|%s| invalid flag type %s", name.GetStr(),
                                             AnsiStr(QivGuiBase::ValType2Str(value.GetType())).GetStr()));
        // A nil value equals neither type asked for later, so the field stays in the list but is
        // neither matched nor added.
        value.Clear();
      }
      break;
    case QivGuiBase::VAL_STR: {
      if (value.GetType() != QivGuiBase::VAL_STR) {
        LegacyMessage(4, QivGuiBase::FmtArgs("|legacyfield|%s| invalid data type %s", name.GetStr(),
                                             AnsiStr(QivGuiBase::ValType2Str(value.GetType())).GetStr()));
        value.Clear();
        break;
      }
      const AnsiStr text = value.GetStr();
      const std::string ended = LegacyLineEnds(text.GetStr(), text.GetLen());
      // Normalizing never shortens the text by more than it should: equal size and bytes mean it
      // was already right. "a\nb" grows from 3 to 4 characters, is reported and replaced.
      if (ended.size() != text.GetLen() || std::memcmp(ended.data(), text.GetStr(), ended.size()) != 0) {
        LegacyMessage(4, QivGuiBase::FmtArgs("|legacyfield|%s| invalid line termination", name.GetStr()));
        value.SetStr(AnsiStr(ended.c_str()));
      }
      break;
    }
    default:
      LegacyTrace(2, QivGuiBase::FmtArgs("|legacyfield|%s| ignored", name.GetStr()));
      value.Clear();
      break;
  }
}

void LegacyField::CheckNo(const AnsiStr& name, bool value, bool& userExpressions, bool& virtualAttributes) {
  // A flag set to false has no effect, and a name needs at least one character after its prefix.
  if (!value || name.GetLen() <= 4) return;
  const char* rest = name.GetStr() + 4;
  const size_t n = name.GetLen() - 4;
  // The length must agree too, so a longer name that merely starts with a known flag is not taken
  // for it.
  const auto is = [rest, n](const char* flag) { return std::strlen(flag) == n && LegacySameNoCase(rest, flag, n); };
  // The switches are only ever turned off here, so the order in which flags are met does not
  // change the result; the tests inside keep the trace from repeating.
  if (is("NOUSEREXPRESSIONS")) {
    if (userExpressions) LegacyTrace(1, "|legacyfield| user expressions will be ignored");
    userExpressions = false;
  } else if (is("NOVIRTUALATTRS")) {
    if (virtualAttributes) LegacyTrace(1, "|legacyfield| virtual attributes will be ignored");
    virtualAttributes = false;
  } else if (is("NOPARSEFILE") && (userExpressions || virtualAttributes)) {
    LegacyTrace(1, "|legacyfield| all text fields will be ignored");
    userExpressions = false;
    virtualAttributes = false;
  }
}

void LegacyField::CheckNo(bool& userExpressions, bool& virtualAttributes) const {
  if (value.GetType() == QivGuiBase::VAL_BOOL) CheckNo(name, value.GetBool(), userExpressions, virtualAttributes);
}

// Names with a colon in fourth place are case-sensitive, as Parse also treats their prefix.
bool LegacyField::IgnoreCase() const { return name.GetLen() < 4 || name.GetStr()[3] != ':'; }

bool& LegacyField::SetFields(bool& userExpressions, bool& virtualAttributes) const {
  return name.GetLen() >= 4 && name.GetStr()[3] == ':' ? userExpressions : virtualAttributes;
}

bool LegacyField::IsMatching(ValType type, const AnsiStr& propertyName) {
  // The type test also shuts out fields whose value Init cleared. Equal lengths above 3 make the
  // comparison from the fourth character on stay inside both names.
  if (value.GetType() != type || name.GetLen() != propertyName.GetLen() || name.GetLen() <= 3) return false;
  // The first three characters are left out, so a field "QRN$X" finds an existing property "QOZ$X"
  // and updates it under the name it has.
  const char* a = name.GetStr() + 3;
  const char* b = propertyName.GetStr() + 3;
  const size_t n = name.GetLen() - 3;
  if (!(IgnoreCase() ? LegacySameNoCase(a, b, n) : std::memcmp(a, b, n) == 0)) return false;
  // Remembered for IsMissing, which must not add a property the document already has, even when
  // its value could not be read or written.
  matched = true;
  return true;
}

bool LegacyField::IsDifferent(const VARIANT& current, VARIANT& next) const {
  if (value.GetType() == QivGuiBase::VAL_BOOL) {
    // A property holding another type counts as different even if it reads alike, such as the text
    // "True" for a flag.
    if (current.vt == VT_BOOL && (current.boolVal != VARIANT_FALSE) == value.GetBool()) return false;
  } else if (current.vt == VT_BSTR) {
    const QivGuiBase::WideStr wide(value.GetStr());
    // SysStringLen gives 0 for a null string, so null and empty compare equal, and the length test
    // below keeps memcmp away from the null pointer.
    const UINT length = SysStringLen(current.bstrVal);
    if (length == wide.GetLen() &&
        (length == 0 || std::memcmp(current.bstrVal, wide.GetStr(), length * sizeof(char16_t)) == 0))
      return false;
  }
  // Clears next before filling it, so the caller must have called VariantInit on it.
  LegacyToVariant(value, next);
  LegacyTrace(1, QivGuiBase::FmtArgs("|legacyfield|%s| has changed", name.GetStr()));
  return true;
}

bool LegacyField::IsMissing(ValType type, VARIANT& typeArgument, VARIANT& valueArgument, AnsiStr& added) const {
  // Meaningful only after the walk over the properties has set matched; asked earlier, every field
  // of the type would seem missing.
  if (value.GetType() != type || matched) return false;
  VariantClear(&typeArgument);
  typeArgument.vt = VT_I4;
  typeArgument.lVal = type == QivGuiBase::VAL_BOOL ? kLegacyTypeBoolean : kLegacyTypeString;
  LegacyToVariant(value, valueArgument);
  added = name;
  LegacyTrace(2, QivGuiBase::FmtArgs("|legacyfield|%s| will be added", name.GetStr()));
  return true;
}

unsigned LegacyField::Parse(IDispatch* document, QivGuiBase::Array<LegacyField>& fields, long collection,
                            ValType type, bool& userExpressions, bool& virtualAttributes) {
  // An early return here leaves the switches as the caller set them, which in
  // MSO_WriteLegacyFields is off, so no string pass follows.
  if (document == nullptr || fields.GetCount() == 0) return 0;
  const bool flags = type == QivGuiBase::VAL_BOOL;
  // The flag pass starts with both switches on, and each flag it meets may turn one off. The
  // string pass takes them as they were left.
  if (flags) userExpressions = virtualAttributes = true;
  unsigned count = 0;
  IDispatch* properties = nullptr;
  // This reference is kept for the Add calls after the walk and released at the end.
  Invocation(document, collection, "CustomDocumentProperties", 0, false, kLegacyLocale).Get(&properties);
  if (properties == nullptr) return 0;
  {
    // The block ends the walk and drops its objects before new properties are added to the same
    // collection.
    AutomationObject holder(document);
    CollectionObject all(holder, collection);
    AutomationObject property;
    while (all.BindNext(property)) {
      IDispatch* p = property;
      AnsiStr propertyName;
      Invocation(p, kLegacyPropertyName, "Name", 0, false, kLegacyLocale).Get(propertyName);
      // Passes over foreign properties and those of the other type, which the other pass handles.
      if (Parse(propertyName) != type) continue;
      LegacyField* field = nullptr;
      // The first matching field takes the property, and the search stops there.
      for (unsigned k = 0; k < fields.GetCount() && field == nullptr; ++k)
        if (fields[static_cast<int>(k)].IsMatching(type, propertyName)) field = &fields[static_cast<int>(k)];
      if (field != nullptr) {
        Invocation read(p, kLegacyPropertyValue, "Value", 0, false, kLegacyLocale);
        read.Get();
        if (static_cast<long>(read) >= 0) {
          VARIANT next;
          // IsDifferent clears this before filling it, so it has to be a valid empty VARIANT.
          VariantInit(&next);
          // Flags are written whatever the switches say; a string also needs its own switch on. An
          // unchanged value is neither written nor counted.
          if (field->IsDifferent(read.Res(), next) && (flags || field->SetFields(userExpressions, virtualAttributes))) {
            Invocation write(p, kLegacyPropertyValue, "Value", 1, false, kLegacyLocale);
            // The call gets its own copy, so next is still ours to clear below.
            VariantCopy(&write.Arg(1), &next);
            write.Put();
            if (static_cast<long>(write) >= 0)
              ++count;
            else
              LegacyMessage(4, QivGuiBase::FmtArgs("|legacyfield|%s| writing failed: %s", field->name.GetStr(),
                                                   LegacyError(write).GetStr()));
          }
          VariantClear(&next);
        } else {
          LegacyMessage(4, QivGuiBase::FmtArgs("|legacyfield|%s| reading failed: %s", field->name.GetStr(),
                                               LegacyError(read).GetStr()));
        }
        // The list's value decides, even when it was equal to the document's or could not be
        // written.
        if (flags) field->CheckNo(userExpressions, virtualAttributes);
      } else if (flags) {
        // Flags already in the document switch the strings off as well.
        Invocation read(p, kLegacyPropertyValue, "Value", 0, false, kLegacyLocale);
        read.Get();
        if (static_cast<long>(read) >= 0 && read.Res().vt == VT_BOOL)
          CheckNo(propertyName, read.Res().boolVal != VARIANT_FALSE, userExpressions, virtualAttributes);
      }
    }
  }
  for (unsigned k = 0; k < fields.GetCount(); ++k) {
    LegacyField& field = fields[static_cast<int>(k)];
    // Add takes the name, whether the property is linked to content, the type, the value and a
    // link source, which stays unset.
    Invocation add(properties, kLegacyPropertiesAdd, "Add", 5, false, kLegacyLocale);
    AnsiStr addName;
    // Fills the third and fourth arguments in place. If the field is skipped here or by its
    // switch, the prepared call is dropped unused.
    if (!field.IsMissing(type, add.Arg(3), add.Arg(4), addName)) continue;
    if (!flags && !field.SetFields(userExpressions, virtualAttributes)) continue;
    add.Arg(1, addName).Arg(2, false).Call();
    if (static_cast<long>(add) >= 0) {
      // An added flag counts only once Add has succeeded, unlike one that matched an existing
      // property.
      if (flags) field.CheckNo(userExpressions, virtualAttributes);
      ++count;
    } else {
      LegacyMessage(4, QivGuiBase::FmtArgs("|legacyfield|%s| adding failed: %s", field.name.GetStr(),
                                           LegacyError(add).GetStr()));
    }
  }
  properties->Release();
  return count;
}

unsigned MSO_WriteLegacyFields(IDispatch* document, long collection, const QivGuiBase::Array<Val>& values) {
  QivGuiBase::Array<LegacyField> fields;
  QivGuiBase::Array<Val> list = values;
  for (unsigned k = 0; k < list.GetCount(); ++k) {
    LegacyField field;
    field.Init(list[static_cast<int>(k)].GetDic());
    fields.Append(field);
  }
  bool userExpressions = false;
  bool virtualAttributes = false;
  // Flags go first because their pass sets the switches for the strings. With a new true
  // QRN$NOPARSEFILE and a string QRN#A, the flag is added, both switches go off, the string pass
  // is skipped and the result is 1.
  const unsigned flags =
      LegacyField::Parse(document, fields, collection, QivGuiBase::VAL_BOOL, userExpressions, virtualAttributes);
  const unsigned strings =
      userExpressions || virtualAttributes
          ? LegacyField::Parse(document, fields, collection, QivGuiBase::VAL_STR, userExpressions, virtualAttributes)
          : 0;
  LegacyTrace(1, QivGuiBase::FmtArgs("|legacyfield|flags %u, strings %u|", flags, strings));
  return flags + strings;
}

unsigned WORD_UpdateFields(CollectionObject& fields, long type) {
  unsigned count = 0;
  AutomationObject field;
  while (fields.BindNext(field)) {
    long fieldType = 0;
    Invocation read(field, 1, "Type", 0, false, kLegacyLocale);
    read.Get(fieldType);
    // A field whose type cannot be read is passed over without ending the walk.
    if (static_cast<long>(read) < 0 || fieldType != type) continue;
    bool updated = false;
    Invocation(field, 101, "Update", 0, false, kLegacyLocale).Call().Res(updated);
    if (updated) ++count;
  }
  return count;
}

unsigned WORD_UpdateShapeFields(CollectionObject& shapes, long type, unsigned level) {
  unsigned count = 0;
  AutomationObject shape;
  while (shapes.BindNext(shape)) {
    long shapeType = 0;
    Invocation(shape, 124, "Type", 0, false, kLegacyLocale).Get(shapeType);
    // Type 6 is a group: its members are walked one level deeper. The outer count includes theirs,
    // so a group with 2 updates beside a text box with 1 traces 2 at level 2 and 3 at level 1.
    if (shapeType == 6) {
      CollectionObject members(shape, 108);
      count += WORD_UpdateShapeFields(members, type, level + 1);
      continue;
    }
    IDispatch* frame = nullptr;
    Invocation(shape, 121, "TextFrame", 0, true, kLegacyLocale).Get(&frame);
    if (frame == nullptr) continue;
    long hasText = 0;
    // Read as a number and tested against 0, since Office's true is -1.
    Invocation(frame, 5008, "HasText", 0, true, kLegacyLocale).Get(hasText);
    IDispatch* text = nullptr;
    if (hasText != 0) Invocation(frame, 1001, "TextRange", 0, true, kLegacyLocale).Get(&text);
    frame->Release();
    if (text == nullptr) continue;
    AutomationObject textHolder(text);
    // The holder must have its own reference by now, because the text range is still used through
    // it below.
    text->Release();
    CollectionObject fields(textHolder, 64);
    count += WORD_UpdateFields(fields, type);
  }
  if (count > 0)
    LegacyTrace(2, QivGuiBase::FmtArgs("|legacyfield|property update count %04u|shape level %02u|", count, level));
  return count;
}

unsigned WORD_UpdateRangeFields(AutomationObject& range, long type, long storyType, unsigned index) {
  unsigned count = 0;
  {
    CollectionObject fields(range, 64);
    count += WORD_UpdateFields(fields, type);
  }
  // The range's own fields do not include those inside shapes, so the shapes are walked
  // separately, starting at level 1.
  CollectionObject shapes(range, 311);
  count += WORD_UpdateShapeFields(shapes, type, 1);
  if (count > 0)
    LegacyTrace(1, QivGuiBase::FmtArgs("|legacyfield|property update count %04u|story %02ld-%04u|", count, storyType,
                                       index));
  return count;
}

namespace ComAddIn {

unsigned WriteLegacyFieldsForHost(long hostType, IDispatch* document, const QivGuiBase::Array<Val>& values) {
  // No null check is needed for Word, since LegacyField::Parse answers 0 for a null document;
  // Excel's branch needs its own because it reads the format first.
  if (hostType == 3) return MSO_WriteLegacyFields(document, 2, values);
  if (hostType == 4) {
    if (document == nullptr) return 0;
    long format = 0;
    Invocation read(document, 288, "FileFormat", 0, false, kLegacyLocale);
    read.Get(format);
    if (static_cast<long>(read) < 0) {
      LegacyMessage(4, QivGuiBase::FmtArgs("|legacyfield|failed to get document format|%s|", LegacyError(read).GetStr()));
      return 0;
    }
    if (format == 52 || format == 56) return MSO_WriteLegacyFields(document, 1177, values);
    LegacyTrace(2, QivGuiBase::FmtArgs("|legacyfield|unsupported document format %ld|", format));
    return 0;
  }
  LegacyTrace(1, "|legacyfield|unsupported host type|");
  return 0;
}

unsigned UpdateLegacyFieldsOf(IDispatch* document) {
  if (document == nullptr) return 0;
  // Must come before the first update, since updating fields marks a document as changed.
  CleanWordDocContext clean(document);
  unsigned count = 0;
  AutomationObject holder(document);
  CollectionObject stories(holder, 56);
  AutomationObject story;
  while (stories.BindNext(story)) {
    long storyType = 0;
    Invocation(story, 7, "StoryType", 0, false, kLegacyLocale).Get(storyType);
    // Text frames are reached through the shapes that hold them.
    if (storyType == 5) continue;
    // Index 0 is the story the collection yields; the linked ones after it count from 1 in the
    // trace.
    count += WORD_UpdateRangeFields(story, kLegacyDocProperty, storyType, 0);
    IDispatch* next = nullptr;
    Invocation(story, 320, "NextStoryRange", 0, false, kLegacyLocale).Get(&next);
    for (unsigned index = 1; next != nullptr; ++index) {
      AutomationObject linked(next);
      next->Release();
      // Reset before the next read: if that fails, next stays null and the loop ends instead of
      // using a released pointer.
      next = nullptr;
      count += WORD_UpdateRangeFields(linked, kLegacyDocProperty, storyType, index);
      Invocation(linked, 320, "NextStoryRange", 0, false, kLegacyLocale).Get(&next);
    }
  }
  return count;
}

unsigned Server::DocumentWriteLegacyFields(IDispatch* document, const QivGuiBase::Array<Val>& values) const {
  return WriteLegacyFieldsForHost(hostType_, document, values);
}

unsigned Server::DocumentUpdateLegacyFields(IDispatch* document) { return UpdateLegacyFieldsOf(document); }

}  // namespace ComAddIn

}  // namespace QivTP
