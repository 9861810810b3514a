/*
 * Builds the File view markup by joining fixed XML fragments in a set order. Most fragments are
 * not well formed alone: one opens a tab down to a task, group fragments fill that task, and a
 * shared end fragment closes all that is open. The Office version picks one of two null-terminated
 * lists, and the result is wrapped in a single backstage element. The callbacks named in the
 * markup supply labels, images and visibility at run time, so the text itself does not depend on
 * the document.
 */
#include "clients/office/ribbon/backstage.h"

namespace OxAddIn {

namespace {

// Office compares these pieces with nothing, but the golden files hold them character for
// character, spacing included, so every change shows.
constexpr const char* kBackstageOpenButton =
    "<button  id='Bopenbrowse'  insertAfterMso='FileOpen'  getVisible='GetVisible'  getImage='GetImage'  "
    "getLabel='GetLabel'  onAction='OnAction'/>";

// Leaves tab, firstColumn, taskFormGroup, category and task open; kBackstageRecent3 closes the
// last two and kBackstageTabEnd the rest.
constexpr const char* kBackstageRecent1 =
    "<tab idMso='TabRecent'>  <firstColumn>    <taskFormGroup idMso='GroupOpenPlaces'>      <category        "
    "id='Copen'        insertBeforeMso='ButtonCategoryRecentDocuments'        >        <task          id='Topen'  "
    "        insertAfterMso='ButtonTaskRecentDocuments'          getVisible='GetVisible'          "
    "getImage='GetImage'          getLabel='GetLabel'          >";
// Reuses the id Bopenbrowse of kBackstageOpenButton. Ids must be unique within a customUI
// document, so the two pieces must not go into the same list.
constexpr const char* kBackstageRecent2 =
    "<group  id='Gopen'  getLabel='GetLabel'  getHelperText='GetScreentip'  >  <topItems>    <labelControl      "
    "id='Sopenbrowse'      label=' '    />    <labelControl      id='Sopenerror'      getLabel='GetLabel'      "
    "getVisible='GetVisible'    />    <button      id='Bopenbrowse'      style='large'      getImage='GetImage'  "
    "    getLabel='GetLabel'      onAction='OnAction'    />  </topItems></group>";
// Closes the add-in's own task and category, then opens Office's built-in ones by idMso, so the
// group that follows lands among the recent documents.
constexpr const char* kBackstageRecent3 =
    "        </task>      </category>      <category idMso='ButtonCategoryRecentDocuments'>        <task "
    "idMso='ButtonTaskRecentDocuments'>";
// Placed inside the built-in task that kBackstageRecent3 opened, ahead of Office's own group
// there.
constexpr const char* kBackstageRecent4 =
    "<group  id='dG'  insertBeforeMso='GroupRecentDocuments'  getVisible='GetVisible'  getLabel='GetLabel'  "
    "getHelperText='GetScreentip'  >  <topItems>    <labelControl      id='d0'      getVisible='GetVisible'      "
    "label=' '    />    <button      id='d1'      style='borderless'      getVisible='GetVisible'      "
    "imageMso='FileSaveAsWordDocx'      getLabel='GetLabel'      onAction='OnAction'    />    <button      "
    "id='d2'      style='borderless'      getVisible='GetVisible'      imageMso='FileSaveAsWordDocx'      "
    "getLabel='GetLabel'      onAction='OnAction'    />  </topItems></group>";
// Closes exactly five levels: task, category, taskFormGroup, firstColumn and tab. Every piece that
// opens a tab must leave just these open by the time this one follows.
constexpr const char* kBackstageTabEnd = "        </task>      </category>    </taskFormGroup>  </firstColumn></tab>";

constexpr const char* kBackstageShare1 =
    "<tab idMso='TabShare'>  <firstColumn>    <taskFormGroup idMso='GroupShare'>      <category        "
    "id='Csave'        insertBeforeMso='Share'        >        <task          id='Tsave'          "
    "getVisible='GetVisible'          getImage='GetImage'          getLabel='GetLabel'          >";
// Differs from kBackstageShare1 only in the built-in tab, group and category it attaches to. Both
// use the ids Csave and Tsave, so a list may hold one of them but not both.
constexpr const char* kBackstageSaveAs1 =
    "<tab idMso='TabSave'>  <firstColumn>    <taskFormGroup idMso='SaveGroup'>      <category        "
    "id='Csave'        insertBeforeMso='Save'        >        <task          id='Tsave'          "
    "getVisible='GetVisible'          getImage='GetImage'          getLabel='GetLabel'          >";
// A complete group, valid only inside an open task. The edit box stops input at 250 characters and
// reports changes through OnChange.
constexpr const char* kBackstageNameBox =
    "<group  id='Gsaveas'  getLabel='GetLabel'  getHelperText='GetScreentip'  >  <topItems>    <labelControl      "
    "id='Ssaveasname'      label=' '    />    <editBox      id='Esaveasname'      expand='horizontal'      "
    "maxLength='250'      getLabel='GetLabel'      getText='GetText'      onChange='OnChange'    />    "
    "<labelControl      id='Ssaveaserror'      getLabel='GetLabel'      getVisible='GetVisible'    />  "
    "</topItems></group>";
// Also a complete group. Its buttons have a getEnabled callback, unlike the open buttons, so they
// can be shown but disabled.
constexpr const char* kBackstageFolders =
    "<group  id='Gsaveto'  getLabel='GetLabel'  getHelperText='GetScreentip'  >  <topItems>    <labelControl      "
    "id='f0'      getVisible='GetVisible'      label=' '    />    <button      id='f1'      style='borderless'      "
    "getVisible='GetVisible'      getEnabled='GetEnabled'      imageMso='Folder'      getLabel='GetLabel'      "
    "onAction='OnAction'    />    <button      id='f2'      style='borderless'      getVisible='GetVisible'      "
    "getEnabled='GetEnabled'      imageMso='Folder'      getLabel='GetLabel'      onAction='OnAction'    />    "
    "<labelControl      id='Ssavetobrowse'      label=' '    />    <button      id='Bsavetobrowse'      "
    "style='large'      getEnabled='GetEnabled'      getImage='GetImage'      getLabel='GetLabel'      "
    "onAction='OnAction'    />  </topItems></group>";

}  // namespace

QivGuiBase::WideStr GenerateBackstage(uint32_t version, uint32_t typeIndex, uint32_t typeCount) {
  QivGuiBase::WideStr out;
  // Version 12 is Office 2007. With a type count of 0 every index is refused, since both numbers
  // are unsigned.
  if (version <= 12 || typeIndex >= typeCount) return out;
  out += QivGuiBase::WideStr("<backstage onShow='OnShow' onHide='OnHide'>");
  const char* const* pieces = nullptr;
  static const char* const kOffice2010[] = {kBackstageOpenButton, kBackstageShare1, kBackstageNameBox,
                                            kBackstageFolders, kBackstageTabEnd, nullptr};
  // Holds two tabs, each with its own kBackstageTabEnd: the first five pieces make the Recent tab,
  // the other four the Save As tab.
  static const char* const kOffice2013[] = {kBackstageRecent1, kBackstageRecent2, kBackstageRecent3,
                                            kBackstageRecent4, kBackstageTabEnd,  kBackstageSaveAs1,
                                            kBackstageNameBox, kBackstageFolders, kBackstageTabEnd,
                                            nullptr};
  // 14 is Office 2010, the last version to get the Share tab; 15 and above take the longer list.
  pieces = version <= 14 ? kOffice2010 : kOffice2013;
  // Stops at the null pointer, so each list must end with one; without it the loop would read past
  // the array.
  for (; *pieces != nullptr; ++pieces) out += QivGuiBase::WideStr(*pieces);
  out += QivGuiBase::WideStr("</backstage>");
  return out;
}

}  // namespace OxAddIn
