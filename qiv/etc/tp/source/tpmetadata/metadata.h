// The metadata tree: the fields of one server object as a document stores them. The root holds the
// records of field values (one per object of a list, inx 0 the global record) and the displays that
// group the fields by their context for the user; a display field lists its choice items.
//
// A tree is built from values (field update) or by a reader that hands it the elements and
// attributes of a stored fields part, and is then written as the fields part (XML or JSON) or
// turned into a transport: the list of field values that goes back to the server. Nodes come from
// the particle allocator; a node that cannot be had is left out and the rest goes on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace QivTP {

class QIVTP_API MetadataNode {
 public:
  // Single bits, because the writers choose attributes by masks of them.
  enum Type : uint32_t {
    TypeDocument = 1,
    TypeRecord = 2,
    TypeDisplay = 4,
    TypeField = 8,
    TypeDisplayField = 16,
    TypeItem = 32,
  };
  enum Kind : uint32_t {
    KindNone = 0,
    KindText = 1,
    KindDate = 2,
    KindItem = 3,  // an integer choice value
    KindBool = 4,
  };

  explicit MetadataNode(Type type);
  // edit is kept only when the text holds no control character (a field with one is read-only).
  MetadataNode(Type type, const char* ref, Kind kind, const QivGuiBase::AnsiStr& text,
               const QivGuiBase::AnsiStr& alternateText, bool package, bool multiline, bool edit);
  MetadataNode(const MetadataNode&) = delete;
  MetadataNode& operator=(const MetadataNode&) = delete;
  virtual ~MetadataNode();

  // The attribute step of a reader, on the node that Append(elementName) returned.
  virtual void Init(const QivGuiBase::AnsiStr& name, const QivGuiBase::AnsiStr& value);
  virtual void CreateTransport(QivGuiBase::Array<QivGuiBase::Val>& transport);
  virtual void CreateObjectUpdateTransport(QivGuiBase::Array<QivGuiBase::Val>& transport, bool includeUnchanged);
  virtual void XmlSerialize(QivGuiBase::AnsiStrBuilder& builder, bool packageTexts, bool displaysOnly);
  // Writes the node's object, after a comma and a line feed when count is not 0, and counts it.
  virtual void JsonSerialize(QivGuiBase::AnsiStrBuilder& builder, uint32_t& count, bool displaysOnly);

  // The element step of a reader: the node that takes the element's attributes, or null when the
  // element has no place in the format (or no node could be had).
  MetadataNode* Append(const QivGuiBase::AnsiStr& elementName);
  // Appends a node made elsewhere as the last child and returns it; null is not appended.
  MetadataNode* Append(MetadataNode* node);
  // Element callbacks of a data-store scan: the context is unused, node is the scan's context.
  static MetadataNode* AppendElement(void* context, const QivGuiBase::AnsiStr& elementName, MetadataNode* node);
  // Reads no more than the root's attributes: only "fields" is given a node.
  static MetadataNode* AppendFieldsRoot(void* context, const QivGuiBase::AnsiStr& elementName, MetadataNode* node);

  // The transport entry of one record field (a dictionary "ref", "inx", "kind", "text", "type").
  void AppendTransport(QivGuiBase::Array<QivGuiBase::Val>& transport, int64_t inx, bool includeReadOnly,
                       bool includeUnchanged);
  void AppendObjectUpdateTransport(QivGuiBase::Array<QivGuiBase::Val>& transport, int64_t inx,
                                   bool includeUnchanged);

  // Sorts the children of the root and of every display by their texts in the thread's collation
  // (not stable: see Store::Sort); records have no text and come first.
  void SortChildren();

  void SetVal(int64_t val) { val_ = val; }
  void SetDateOnly(bool dateOnly) { dateonly_ = dateOnly; }
  void SetRegExp(const QivGuiBase::AnsiStr& regexp) { regexp_ = regexp; }
  const QivGuiBase::AnsiStr& GetText() const { return text_; }
  bool IsFull() const { return children_.IsFull(); }
  // "date", "item" or "bool" for those kinds, null for the others.
  const char* GetValueName() const;

  Type GetType() const { return type_; }
  Kind GetKind() const { return kind_; }
  const QivGuiBase::AnsiStr& GetRef() const { return ref_; }
  const QivGuiBase::AnsiStr& GetAlternateText() const { return alternate_; }
  int64_t GetVal() const { return val_; }
  bool IsPackage() const { return package_; }
  bool IsMultiline() const { return multiline_; }
  bool IsEdit() const { return edit_; }
  bool IsDateOnly() const { return dateonly_; }
  bool IsDirty() const { return dirty_; }
  const QivGuiBase::AnsiStr& GetRegExp() const { return regexp_; }
  unsigned GetChildCount() const { return children_.GetCount(); }
  // The n-th child counted from 1; null beyond the end.
  MetadataNode* GetChild(unsigned n) const { return children_.GetValue(n); }

  // Line ends as LF: every CR LF and every lone CR become one LF.
  static QivGuiBase::AnsiStr Normalize(const QivGuiBase::AnsiStr& text);
  // A byte from 1 to 31 other than TAB, LF and CR.
  static bool ContainsControlChar(const QivGuiBase::AnsiStr& text);

  // Nodes live in particles; a failed allocation gives null, never an exception.
  static void* operator new(size_t size) noexcept { return QivGuiBase::AllocParticle(size); }
  static void operator delete(void* block, size_t size) { QivGuiBase::FreeParticle(size, block); }

 protected:
  // The writer steps; each does nothing unless the node's type is in mask.
  void XmlStart(QivGuiBase::AnsiStrBuilder& builder, const char* element) const;
  void XmlText(QivGuiBase::AnsiStrBuilder& builder, const char* name, const QivGuiBase::AnsiStr& text, bool convert,
               uint32_t mask) const;
  void XmlInt(QivGuiBase::AnsiStrBuilder& builder, const char* name, int64_t value, int64_t defaultValue,
              uint32_t mask) const;
  void XmlBool(QivGuiBase::AnsiStrBuilder& builder, const char* name, bool value, bool defaultValue,
               uint32_t mask) const;
  static void AddAttr(QivGuiBase::AnsiStrBuilder& builder, const char* name, const QivGuiBase::AnsiStr& ready);
  void XmlSub(QivGuiBase::AnsiStrBuilder& builder, bool packageTexts, bool displaysOnly);
  void XmlEnd(QivGuiBase::AnsiStrBuilder& builder, const char* element) const;
  static void JsonStart(QivGuiBase::AnsiStrBuilder& builder, uint32_t& count);
  void JsonText(QivGuiBase::AnsiStrBuilder& builder, uint32_t& members, const char* name,
                const QivGuiBase::AnsiStr& text, bool convert, uint32_t mask) const;
  void JsonInt(QivGuiBase::AnsiStrBuilder& builder, uint32_t& members, const char* name, int64_t value,
               int64_t defaultValue, uint32_t mask) const;
  void JsonBool(QivGuiBase::AnsiStrBuilder& builder, uint32_t& members, const char* name, bool value,
                bool defaultValue, uint32_t mask) const;
  static void AddMember(QivGuiBase::AnsiStrBuilder& builder, uint32_t& members, const char* name,
                        const QivGuiBase::AnsiStr& ready);
  void JsonSub(QivGuiBase::AnsiStrBuilder& builder, uint32_t& members, Type childType, const char* arrayName,
               bool displaysOnly);
  static void JsonEnd(QivGuiBase::AnsiStrBuilder& builder);
  static QivGuiBase::AnsiStr EscapeXMLEx(const QivGuiBase::AnsiStr& text);
  // A JSON string literal of text; text that is not valid UTF-8 is written with U+FFFD in place
  // of each bad byte, so the member always has a value.
  static QivGuiBase::AnsiStr QuoteJSON(const QivGuiBase::AnsiStr& text);

  // The flat Word package of a package field's text: one paragraph per line in the field's style.
  QivGuiBase::AnsiStr Lines2WordXML(const QivGuiBase::AnsiStr& text) const;
  void Line2WordML(QivGuiBase::AnsiStrBuilder& builder, const QivGuiBase::AnsiStr& line,
                   const QivGuiBase::AnsiStr& style) const;
  void Run2WordML(QivGuiBase::AnsiStrBuilder& builder, const QivGuiBase::AnsiStr& text, bool tab) const;

  // The element name of the node's type in the fields part.
  const char* GetElementName() const;
  MetadataNode* AppendChild(MetadataNode* node);

  QivGuiBase::Store<MetadataNode*> children_;
  Type type_;
  QivGuiBase::AnsiStr ref_;
  int64_t val_ = 0;
  Kind kind_ = KindNone;
  QivGuiBase::AnsiStr text_;
  QivGuiBase::AnsiStr alternate_;
  bool package_ = false;
  bool multiline_ = false;
  bool edit_ = false;
  bool dateonly_ = false;
  QivGuiBase::AnsiStr regexp_;
  bool dirty_ = false;
};

class QIVTP_API RecordNode : public MetadataNode {
 public:
  RecordNode() : RecordNode(0) {}
  explicit RecordNode(int64_t inx) : MetadataNode(TypeRecord), inx_(inx) {}

  void Init(const QivGuiBase::AnsiStr& name, const QivGuiBase::AnsiStr& value) override;
  void CreateTransport(QivGuiBase::Array<QivGuiBase::Val>& transport) override;
  void CreateObjectUpdateTransport(QivGuiBase::Array<QivGuiBase::Val>& transport, bool includeUnchanged) override;
  void XmlSerialize(QivGuiBase::AnsiStrBuilder& builder, bool packageTexts, bool displaysOnly) override;
  void JsonSerialize(QivGuiBase::AnsiStrBuilder& builder, uint32_t& count, bool displaysOnly) override;

  // The record's own inx counts; the inx argument is not used.
  void AppendRecordField(const QivGuiBase::AnsiStr& ref, int64_t inx, Kind kind, const QivGuiBase::AnsiStr& text,
                         const QivGuiBase::AnsiStr& disp, bool package, bool multiline, bool edit);
  int64_t GetInx() const { return inx_; }

 private:
  int64_t inx_;
};

class QIVTP_API DisplayNode : public MetadataNode {
 public:
  DisplayNode() : MetadataNode(TypeDisplay) {}
  explicit DisplayNode(const char* caption);

  // Each ref once per display; kind and context are not used.
  void AppendDisplayField(const QivGuiBase::AnsiStr& ref, Kind kind, const QivGuiBase::AnsiStr& name,
                          const QivGuiBase::AnsiStr& context, const QivGuiBase::Array<QivGuiBase::AnsiStr>& itemTexts,
                          const QivGuiBase::Array<int64_t>& itemVals, bool dateOnly,
                          const QivGuiBase::AnsiStr& regexp);

 private:
  QivGuiBase::Set<QivGuiBase::AnsiStr> refs_;
};

class QIVTP_API DocumentNode : public MetadataNode {
 public:
  DocumentNode() : MetadataNode(TypeDocument) {}
  explicit DocumentNode(const QivGuiBase::AnsiStr& catsources) : MetadataNode(TypeDocument), catsources_(catsources) {}

  void Init(const QivGuiBase::AnsiStr& name, const QivGuiBase::AnsiStr& value) override;
  void CreateTransport(QivGuiBase::Array<QivGuiBase::Val>& transport) override;
  void CreateObjectUpdateTransport(QivGuiBase::Array<QivGuiBase::Val>& transport, bool includeUnchanged) override;
  void XmlSerialize(QivGuiBase::AnsiStrBuilder& builder, bool packageTexts, bool displaysOnly) override;
  void JsonSerialize(QivGuiBase::AnsiStrBuilder& builder, uint32_t& count, bool displaysOnly) override;

  // Adds one field to the record of inx and to the display of the context (white space trimmed,
  // "..." when nothing is left); a display takes each ref once.
  void AppendField(const QivGuiBase::AnsiStr& ref, int64_t inx, Kind kind, const QivGuiBase::AnsiStr& text,
                   const QivGuiBase::AnsiStr& disp, const QivGuiBase::AnsiStr& name, const QivGuiBase::AnsiStr& context,
                   const QivGuiBase::Array<QivGuiBase::AnsiStr>& itemTexts, const QivGuiBase::Array<int64_t>& itemVals,
                   bool package, bool multiline, bool dateOnly, const QivGuiBase::AnsiStr& regexp, bool edit);

  // The fields part as XML (after the declaration line) and as JSON. displaysOnly leaves out the
  // records; packageTexts is handed down to the writers.
  QivGuiBase::AnsiStr GetXML(bool packageTexts, bool displaysOnly);
  QivGuiBase::AnsiStr GetXML(bool packageTexts) { return GetXML(packageTexts, false); }
  QivGuiBase::AnsiStr GetJSON(bool displaysOnly);

  // Content parsing and automatic update are one flag.
  bool IsAutoUpdate() const { return autoupdate_; }
  bool IsContentParsingOn() const { return autoupdate_; }
  bool IsContentParsingOff() const { return !autoupdate_; }
  void SetAutoUpdate(bool on) { autoupdate_ = on; }
  void SetContentParsing(bool on) { autoupdate_ = on; }
  const QivGuiBase::AnsiStr& GetCatSources() const { return catsources_; }

 private:
  bool autoupdate_ = true;
  QivGuiBase::AnsiStr catsources_;
  // Indexes only: the children list owns the nodes.
  QivGuiBase::Map<int64_t, RecordNode*> records_;
  QivGuiBase::Map<QivGuiBase::AnsiStr, DisplayNode*> displays_;
};

}  // namespace QivTP
