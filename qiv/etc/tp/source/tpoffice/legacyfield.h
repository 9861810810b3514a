// Legacy fields of a live document: server values kept as custom document properties whose names
// begin with a four-character prefix, written into an open Word document or Excel workbook (the
// missing ones added), and the DOCPROPERTY fields of every story and shape of a Word document
// updated to show them. Flags in the same list, or already in the document, switch off the writing
// of the user-expression and the virtual-attribute strings.
#pragma once

#include "plat/variant.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/memory/array.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/varobj.h"
#include "qiv/gui/base/values/kvmap.h"
#include "qiv/gui/base/values/val.h"

namespace QivTP {

class QIVTP_API LegacyField {
 public:
  using AnsiStr = QivGuiBase::AnsiStr;
  using ValType = QivGuiBase::ValType;

  // From a server dictionary with "name" and "value"; a value of the wrong type or an unknown name
  // leaves the value nil, and a string's line ends become CR LF.
  void Init(const QivGuiBase::KVMap& dictionary);
  // The value type a name's prefix asks for: VAL_BOOL, VAL_STR, or VAL_NIL for any other name.
  static ValType Parse(const AnsiStr& name);
  // One pass over the document's property collection for one value type; the number written or added.
  static unsigned Parse(IDispatch* document, QivGuiBase::Array<LegacyField>& fields, long collection, ValType type,
                        bool& userExpressions, bool& virtualAttributes);
  static void CheckNo(const AnsiStr& name, bool value, bool& userExpressions, bool& virtualAttributes);
  void CheckNo(bool& userExpressions, bool& virtualAttributes) const;
  bool IgnoreCase() const;
  // The switch the field's strings obey: user expressions for a colon prefix, else virtual attributes.
  bool& SetFields(bool& userExpressions, bool& virtualAttributes) const;
  bool IsMatching(ValType type, const AnsiStr& propertyName);
  // True when next received the value to write (the caller clears it).
  bool IsDifferent(const VARIANT& current, VARIANT& next) const;
  bool IsMissing(ValType type, VARIANT& typeArgument, VARIANT& valueArgument, AnsiStr& name) const;

  AnsiStr name;
  QivGuiBase::Val value;
  bool matched = false;
};

// Writes the fields into the collection of the given DISPID (Word's 2, Excel's 1177).
QIVTP_API unsigned MSO_WriteLegacyFields(IDispatch* document, long collection,
                                         const QivGuiBase::Array<QivGuiBase::Val>& values);

// The DOCPROPERTY updates: each answers the number of fields whose Update answered true.
QIVTP_API unsigned WORD_UpdateFields(QivGuiBase::CollectionObject& fields, long type);
QIVTP_API unsigned WORD_UpdateShapeFields(QivGuiBase::CollectionObject& shapes, long type, unsigned level);
QIVTP_API unsigned WORD_UpdateRangeFields(QivGuiBase::AutomationObject& range, long type, long storyType,
                                          unsigned index);

namespace ComAddIn {
// The host decides the collection: Word's documents, Excel's workbooks of formats 52 and 56 only.
QIVTP_API unsigned WriteLegacyFieldsForHost(long hostType, IDispatch* document,
                                            const QivGuiBase::Array<QivGuiBase::Val>& values);
// Every story, linked story and shape of a Word document; a saved document stays saved.
QIVTP_API unsigned UpdateLegacyFieldsOf(IDispatch* document);
}  // namespace ComAddIn

}  // namespace QivTP
