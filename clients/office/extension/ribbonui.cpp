// The add-in object's answers to Office's requests for its user interface: the customUI document of
// a ribbon and the content of a dynamic menu, both built by the generator from the ribbon model.
#include "clients/office/extension/officeextension.h"

namespace OxAddIn {

CustomUiInputs OfficeExtension::MakeUiInputs(std::vector<RibbonFieldGroup>& fields) {
  CustomUiInputs inputs;
  inputs.outlook = GetHostType() == kHostOutlook;
  inputs.version = GetHostVersion();
  for (unsigned i = 0; i < GetObjectTypeCount(); ++i) inputs.typeIds.push_back(GetObjectType(i));
  for (unsigned i = 0; i < GetExternalTypeCount(); ++i) {
    inputs.posIds.push_back(GetExternalType(i));
    inputs.readFlags.push_back(GetReadFlag(i));
  }
  inputs.images = &images_;
  inputs.configKey = configKey_;
  inputs.fieldGroups = &fields;
  inputs.categorySources = categorySources_;
  inputs.problems = &problems_;
  inputs.backstage = [this](uint32_t version, uint32_t typeIndex) {
    return GetLater().GenerateBackstage(*this, version, typeIndex);
  };
  return inputs;
}

QivGuiBase::WideStr OfficeExtension::GetUi(unsigned typeIndex, unsigned posIndex) {
  std::vector<RibbonFieldGroup> fields;
  const CustomUiInputs inputs = MakeUiInputs(fields);
  const QivGuiBase::WideStr text = GenerateCustomUi(customUI_, ribbonDir_, inputs, typeIndex, posIndex);
  if (text.IsEmpty()) return text;
  Later& later = GetLater();
  later.BookRibbonImages(*this);
  later.ToplevelContextSwitchPossible(*this);
  later.ToplevelContextSwitchPersist(*this);
  return text;
}

QivGuiBase::WideStr OfficeExtension::GetMenuUi(const AnsiStr& id, IDispatch*) {
  customUI_.Update();
  uint32_t position = 0;
  bool objectFamily = false;
  bool openSlot = false;
  RibbonGroup* group = customUI_.LocateControl(id.GetStr(), position, objectFamily, openSlot);
  QivGuiBase::WideStr text;
  Later& later = GetLater();
  if (group != nullptr) {
    std::vector<RibbonFieldGroup> fields = FieldGroupsOf(&xmlStore_);
    const CustomUiInputs inputs = MakeUiInputs(fields);
    text = GenerateMenu(group->controls[position], inputs, id);
    // Office keeps a dynamic menu's content until the control is invalidated; the next opening
    // must ask again.
    later.InvalidateControl(*this, id);
  }
  later.BookRibbonImages(*this);
  return text;
}

}  // namespace OxAddIn
