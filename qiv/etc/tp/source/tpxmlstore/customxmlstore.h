// The fields part of a document open in Word, read through Word's custom XML objects (IDispatch by
// DISPID): parts found and deleted by namespace, the root's attributes, and the part's records and
// displays with their values, choices and the XPath texts that select them again.
#pragma once

#include <cstdint>

#include "plat/variant.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/memory/array.h"
#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/values/kvmap.h"

namespace QivTP {

// One element of the part: a field (its xpath selects the value attribute), or a record or display
// (its xpath selects the element).
class QIVTP_API CustomXmlNode {
 public:
  // Word's content-control types that show a value.
  enum : int32_t { TypeRichText = 0, TypePlainText = 1, TypeDropDown = 4, TypeDate = 6, TypeCheckBox = 8 };

  // Reads the element (null: an empty node with the parent's XPath).
  CustomXmlNode(const QivGuiBase::AnsiStr& parentXPath, IDispatch* element);
  CustomXmlNode(const CustomXmlNode&) = delete;
  CustomXmlNode& operator=(const CustomXmlNode&) = delete;

  const QivGuiBase::AnsiStr& GetXPath() const { return xpath_; }
  const QivGuiBase::WideStr& GetReference() const { return reference_; }
  uint32_t GetIndex() const { return index_; }
  int32_t GetType() const { return type_; }
  bool IsMultiline() const { return multiline_; }
  bool IsPackage() const { return package_; }
  bool IsEdit() const { return edit_; }
  bool IsDateOnly() const { return dateonly_; }
  const QivGuiBase::Array<QivGuiBase::AnsiStr>& GetChoiceDisplays() const { return choiceDisplays_; }
  const QivGuiBase::Array<QivGuiBase::AnsiStr>& GetChoiceValues() const { return choiceValues_; }
  const QivGuiBase::WideStr& GetText() const { return text_; }
  const QivGuiBase::WideStr& GetRegExp() const { return regexp_; }
  // "item", "date", "bool" or "text": the attribute that carries the value of this type.
  const char* GetTypedAttributeName() const;

  // The XPath string literal that denotes text exactly: in apostrophes, in double quotes when it
  // holds an apostrophe, or a concat() when it holds both.
  static QivGuiBase::AnsiStr Literal(const QivGuiBase::AnsiStr& text);

  // The content control that shows this node: added at the document's selection, or assigned
  // (tag, type, multi-line, colour, caption, date formats, entries, mapping on the fields part).
  // The caption node is the display field whose label the control carries (null: this node's own
  // text in parentheses); number, when not 0, is shown as " [number]" after the label.
  long InsertControl(IDispatch* part, IDispatch* document, CustomXmlNode* caption, uint32_t number);
  long AssignControl(IDispatch* part, IDispatch* control, CustomXmlNode* caption, uint32_t number);
  QivGuiBase::AnsiStr GetCaption(const CustomXmlNode* caption, uint32_t number) const;
  void UpdateControlCaption(IDispatch* control, CustomXmlNode* caption, uint32_t number);
  void UpdateControlType(IDispatch* control, bool& changed);
  void UpdateDateTimeControl(IDispatch* control, CustomXmlNode* caption);
  void UpdateDropDownControl(IDispatch* control, CustomXmlNode* caption, bool* changed);
  // Maps the control onto this node's value (caption node given) or removes its mapping; with
  // onlyWhenWrong a control already mapped into a fields part is left alone.
  long RebindControl(IDispatch* part, IDispatch* control, CustomXmlNode* caption, bool onlyWhenWrong);
  // The field element of the bound-fields part: ref, inx, the typed value and the set flags.
  void AddAttributes(QivGuiBase::AnsiStrBuilder& builder) const;

 private:
  void AcceptAttribute(const QivGuiBase::AnsiStr& name, const QivGuiBase::AnsiStr& value);
  void AcceptSubelement(IDispatch* item);

  QivGuiBase::AnsiStr xpath_;
  QivGuiBase::WideStr reference_;
  uint32_t index_ = 0;
  int32_t type_ = TypePlainText;
  bool multiline_ = false;
  bool package_ = false;
  bool edit_ = false;
  bool dateonly_ = false;
  QivGuiBase::Array<QivGuiBase::AnsiStr> choiceDisplays_;
  QivGuiBase::Array<QivGuiBase::AnsiStr> choiceValues_;
  QivGuiBase::WideStr text_;
  QivGuiBase::WideStr regexp_;
};

// A record or display element with its field nodes (each reference once, the first one read).
class QIVTP_API CustomXmlRecord : public CustomXmlNode {
 public:
  CustomXmlRecord(const QivGuiBase::AnsiStr& parentXPath, IDispatch* element) : CustomXmlNode(parentXPath, element) {}
  ~CustomXmlRecord();

  // Reads the field element into a node; false (and nothing kept) when its reference is taken.
  bool Enter(IDispatch* fieldElement);
  // Orders the nodes by their text (collation of the thread's locale).
  void Sort();
  unsigned GetCount() const { return nodes_.GetCount(); }
  // The node at position n, counted from 0; null past the end.
  CustomXmlNode* GetNode(unsigned n) const { return n < nodes_.GetCount() ? nodes_.GetValue(n + 1) : nullptr; }
  CustomXmlNode* FindNode(const QivGuiBase::WideStr& reference) const;

  // The controls of this display's fields: brought up to date after opening (captions without
  // number; mappings renewed only where wrong or changed), assigned anew after a change of record
  // (the global record's fields only when forced), or one inserted at the selection.
  void OpenNodeControls(IDispatch* part, IDispatch* document, CustomXmlRecord* current, CustomXmlRecord* global);
  void BindNodeControls(IDispatch* part, IDispatch* document, CustomXmlRecord* current, CustomXmlRecord* global,
                        bool force);
  long InsertControl(IDispatch* part, IDispatch* document, CustomXmlRecord* current, CustomXmlRecord* global,
                     uint32_t fieldPosition);
  // Appends this record's element of the bound-fields part (the fields that a control shows) and
  // collects the references that no control shows; the number of controls found.
  long AddBoundFields(QivGuiBase::AnsiStrBuilder& builder, IDispatch* document,
                      QivGuiBase::Array<QivGuiBase::AnsiStr>& unbound);
  long AddBoundFields(QivGuiBase::AnsiStrBuilder& builder, IDispatch* document);

 private:
  QivGuiBase::PtrStore<CustomXmlNode> nodes_;
};

// The records (merged by index, sorted by index) or the displays (sorted by text) of a part.
class QIVTP_API CustomXmlRecords {
 public:
  CustomXmlRecords(IDispatch* part, bool displays);
  ~CustomXmlRecords();
  CustomXmlRecords(const CustomXmlRecords&) = delete;
  CustomXmlRecords& operator=(const CustomXmlRecords&) = delete;

  unsigned GetCount() const { return records_.GetCount(); }
  // The record at position n, counted from 0; null past the end.
  CustomXmlRecord* Get(unsigned n) const { return n < records_.GetCount() ? records_.GetValue(n + 1) : nullptr; }

 private:
  CustomXmlRecord* FindIndex(uint32_t index) const;
  QivGuiBase::PtrStore<CustomXmlRecord> records_;
};

class QIVTP_API CustomXmlStore {
 public:
  // Every caller passes this as the DISPID of the document's CustomXMLParts.
  static constexpr long kPartsDispid = 521;
  // Positions of GetRecord beside the counted ones.
  static constexpr uint32_t kGlobalRecord = 0xFFFFFFFFu;
  static constexpr uint32_t kNoRecord = 0xFFFFFFFEu;

  CustomXmlStore() = default;
  ~CustomXmlStore() { CloseFields(); }
  CustomXmlStore(const CustomXmlStore&) = delete;
  CustomXmlStore& operator=(const CustomXmlStore&) = delete;

  void OpenFields(QivGuiBase::AnsiStr& message, IDispatch* document, long partsDispid,
                  QivGuiBase::KVMap& attributes);
  void OpenFields(IDispatch* document, long partsDispid, QivGuiBase::KVMap& attributes);
  void CloseFields();

  static QivGuiBase::KVMap ReadTopAttributes(IDispatch* part);
  QivGuiBase::KVMap ReadTopAttributes() const;

  // The number of parts with the namespace; matches gets them (or null). parts is fetched from the
  // document when null and stays with the caller, as do the matches.
  static long LookupBySchema(QivGuiBase::AnsiStr& message, IDispatch* document, long partsDispid,
                             const QivGuiBase::AnsiStr& namespaceUri, IDispatch*& parts, IDispatch*& matches);
  // The first part with the namespace into part (written only when there is one); 1 when none.
  static long LookupStore(QivGuiBase::AnsiStr& message, IDispatch* document, long partsDispid,
                          const QivGuiBase::AnsiStr& namespaceUri, IDispatch*& parts, IDispatch*& part);
  static long LookupStore(IDispatch* document, long partsDispid, const QivGuiBase::AnsiStr& namespaceUri,
                          IDispatch*& part);
  // Deletes every part with the namespace, last first; 1 when there was none.
  static long DeleteBySchema(QivGuiBase::AnsiStr& message, IDispatch* document, long partsDispid,
                             const QivGuiBase::AnsiStr& namespaceUri, IDispatch*& parts);

  CustomXmlRecords* GetList(bool displays);
  uint32_t GetRecordCount(bool displays);
  CustomXmlRecord* GetRecord(bool displays, uint32_t n);
  CustomXmlRecord* GetGlobalRecord();
  uint32_t GetIndex() const { return index_; }
  uint32_t FindIndex(uint32_t index) const;

  // Makes the indexed record at the position current and re-binds the controls; the index after.
  uint32_t SetIndex(IDispatch* application, uint32_t position);
  uint32_t SetIndex(IDispatch* application, IDispatch* document, uint32_t position);
  // A selection inside a content control is widened to enclose the control.
  void CheckSelection(IDispatch* application);
  // A control for one display field at the selection of the active document; 1 when nothing was
  // inserted or after an insertion.
  long Insert(IDispatch* application, uint32_t displayPosition, uint32_t fieldPosition);
  // The node whose reference the control's mapped field carries, or null.
  CustomXmlNode* FindBoundNode(bool displays, IDispatch* control);

  // Replaces the fields part by the XML text and assigns the controls of every display field.
  void WriteFields(QivGuiBase::AnsiStr& message, IDispatch* document, long partsDispid, const QivGuiBase::AnsiStr& xml,
                   QivGuiBase::KVMap& attributes);
  void WriteFields(IDispatch* document, long partsDispid, const QivGuiBase::AnsiStr& xml,
                   QivGuiBase::KVMap& attributes);
  // Writes the bound-fields part of the global and current records and removes the fields that no
  // control shows from every record of the fields part (the whole part when no control shows any);
  // the number of controls that show a field. xml gets the fields part as it was before.
  long RemoveUnboundFields(QivGuiBase::AnsiStr& message, IDispatch* document, long partsDispid,
                           QivGuiBase::AnsiStr& xml);
  long WriteBoundFields(IDispatch* document, long partsDispid);
  // The linked-modules part, then (when that did not fail) the touched-linked-modules part.
  static long WriteModules(IDispatch* document, long partsDispid, const QivGuiBase::AnsiStr& domain,
                           const QivGuiBase::Array<QivGuiBase::AnsiStr>& modules,
                           const QivGuiBase::Array<QivGuiBase::AnsiStr>& touched);
  // Replaces every part of the namespace by one modules part (none for an empty list).
  static long WriteStore(IDispatch* document, long partsDispid, const QivGuiBase::AnsiStr& namespaceUri,
                         const QivGuiBase::AnsiStr& domain, const QivGuiBase::Array<QivGuiBase::AnsiStr>& ids);
  // Marks the field element that the control shows as changed (dirty="true"); 1 for no control.
  long Touch(IDispatch* control);

 private:
  IDispatch* part_ = nullptr;
  CustomXmlRecords* records_ = nullptr;
  CustomXmlRecords* displays_ = nullptr;
  uint32_t index_ = 0;
};

// The XPath texts of the fields part.
QIVTP_API extern const char kRecordsXPath[];
QIVTP_API extern const char kDisplaysXPath[];
QIVTP_API extern const char kFieldElementsXPath[];
QIVTP_API extern const char kItemElementsXPath[];

}  // namespace QivTP
