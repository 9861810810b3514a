// The customUI document Office asks for once per ribbon, and the small menu documents of the dynamic
// menus it asks for when one opens. Both are built from the ribbon model as it stands and change
// nothing in it; the only lasting effect is the image requests recorded in the ribbon images.
//
// The text is UTF-16 and exact to the character: Office accepts no element it does not know, so the
// attribute order and the fixed fragments below are part of the contract with the callbacks, which
// read the identifiers back (customui.h). Every text a user or the server gave passes EscapeXML, a
// label EscapeLabel first, so no configuration can add elements or attributes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "clients/office/export.h"
#include "clients/office/ribbon/customui.h"
#include "qiv/gui/base/registry/registry.h"

namespace OxAddIn {

class RibbonImages;

// The two customUI schemas: Office 2007 knows only the first, later versions take the second.
inline constexpr const char16_t* kCustomUiNamespace2006 = u"http://schemas.microsoft.com/office/2006/01/customui";
inline constexpr const char16_t* kCustomUiNamespace2009 = u"http://schemas.microsoft.com/office/2009/07/customui";
OXADDIN_API const char16_t* CustomUiNamespace(uint32_t version);

// A failed module operation the ribbon offers to explain: the undo-entry name, the box's title and
// text, the label of the causes and the causes as a sequence of quoted values.
struct ModificationProblem {
  AnsiStr key;
  AnsiStr title;
  AnsiStr text;
  AnsiStr causesLabel;
  AnsiStr causes;
};

// One display of the document's fields part: its caption, whose levels " > " separates, and its
// fields as caption and name (UTF-8).
struct RibbonFieldGroup {
  AnsiStr caption;
  std::vector<std::pair<AnsiStr, AnsiStr>> fields;
};
// The displays of the store in its order; none without a store.
OXADDIN_API std::vector<RibbonFieldGroup> FieldGroupsOf(QivTP::CustomXmlStore* store);

// A growing UTF-16 text with a ceiling: a reservation that would pass it fails and the caller leaves
// out what it wanted to wrap, so a runaway configuration gives a shorter ribbon, never an exhausted
// host. Appends past the ceiling are dropped and mark the text as failed.
class OXADDIN_API UiText {
 public:
  static constexpr size_t kDefaultCeiling = 16u * 1024u * 1024u;  // code units
  explicit UiText(size_t ceiling = kDefaultCeiling) : ceiling_(ceiling) {}

  bool Reserve(size_t more);
  UiText& Ascii(const char* text);
  UiText& Utf8(const AnsiStr& text);
  UiText& Wide(const char16_t* text, size_t length);
  UiText& Wide(const WideStr& text) { return Wide(text.GetStr(), text.GetLen()); }
  UiText& Text(const UiText& other) { return Wide(other.text_.data(), other.text_.size()); }
  UiText& Number(uint64_t value);
  // EscapeXML of UTF-8 text; of a label after EscapeLabel.
  UiText& Xml(const AnsiStr& text);
  UiText& XmlLabel(const AnsiStr& text);

  size_t Length() const { return text_.size(); }
  bool Empty() const { return text_.empty(); }
  bool Failed() const { return failed_; }
  size_t Ceiling() const { return ceiling_; }
  const std::u16string& Get() const { return text_; }
  WideStr ToWide() const { return WideStr(text_.data(), static_cast<unsigned>(text_.size())); }

 private:
  bool Fits(size_t more);
  std::u16string text_;
  size_t ceiling_;
  bool failed_ = false;
};

// What one generation reads besides the model. The configuration key gives the branding picture;
// the backstage, built elsewhere, is asked for with the version and the type index.
struct CustomUiInputs {
  bool outlook = false;
  uint32_t version = 0;
  std::vector<int64_t> typeIds;
  std::vector<int64_t> posIds;
  std::vector<uint8_t> readFlags;
  RibbonImages* images = nullptr;
  QivGuiBase::Registry configKey;
  const std::vector<RibbonFieldGroup>* fieldGroups = nullptr;
  AnsiStr categorySources;
  const std::vector<ModificationProblem>* problems = nullptr;
  std::function<WideStr(uint32_t version, uint32_t typeIndex)> backstage;
  size_t ceiling = UiText::kDefaultCeiling;
};

// The generation flags of one ribbon (all, edit, read).
struct UiFlags {
  bool all = false;
  bool edit = false;
  bool read = false;
};
OXADDIN_API UiFlags GenerationFlags(const CustomUiInputs& inputs, uint32_t posIndex);

// The whole document for one ribbon after the model's lookup in the ribbon data directory; empty
// when the lookup finds no configuration for the two indexes (or the text outgrew its ceiling).
OXADDIN_API WideStr GenerateCustomUi(CustomUI& model, const QivGuiBase::Directory& data, const CustomUiInputs& inputs,
                                     uint32_t typeIndex, uint32_t posIndex);
// The parts of it, on an already initialised model.
OXADDIN_API void GenerateRibbon(CustomUI& model, const CustomUiInputs& inputs, uint32_t typeIndex, uint32_t posIndex,
                                UiText& out);
OXADDIN_API void GenerateContextMenus(CustomUI& model, const CustomUiInputs& inputs, uint32_t typeIndex,
                                      uint32_t posIndex, UiText& out);

// The menu document of a dynamic menu's top-level control (its identifier), by the control's kind.
OXADDIN_API WideStr GenerateMenu(const RibbonControl& control, const CustomUiInputs& inputs, const AnsiStr& id);
// The three kinds of menu content on their own, behind their parent's identifier.
OXADDIN_API void GenerateFieldMenu(const std::vector<RibbonFieldGroup>& groups, const AnsiStr& categorySources,
                                   UiText& out);
OXADDIN_API void GenerateContextList(const AnsiStr& parent, UiText& out);
OXADDIN_API void GenerateProblemMenu(const std::vector<ModificationProblem>& problems, const AnsiStr& parent,
                                     UiText& out);

}  // namespace OxAddIn
