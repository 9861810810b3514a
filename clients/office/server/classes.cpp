/*
 * Defines the constant table that ties each class identifier to its ProgID suffix, display name,
 * Office key, object family and window class. The identifiers are parsed at compile time, except
 * the pane's, which is the same constant the task-pane code uses, so the two cannot drift apart.
 * Rows are found by position as well as by content, so their order matters.
 */
#include "clients/office/server/classes.h"

#include "clients/office/ribbon/taskpanes.h"

namespace OxAddIn {

namespace {

constexpr const char* kWordKey = "Software\\Microsoft\\Office\\Word\\AddIns";
constexpr const char* kExcelKey = "Software\\Microsoft\\Office\\Excel\\AddIns";
constexpr const char* kPowerPointKey = "Software\\Microsoft\\Office\\PowerPoint\\AddIns";
// Visio's key has no "Office" part in its path, unlike the other four.
constexpr const char* kVisioKey = "Software\\Microsoft\\Visio\\AddIns";
constexpr const char* kOutlookKey = "Software\\Microsoft\\Office\\Outlook\\AddIns";

}  // namespace

// The pane must stay at index 13, because kPaneRow names it by number; a row added before it means
// raising kPaneRow and kClassCount together. A surplus row fails to compile, but a missing one
// would leave a zeroed row at the end. The first row's suffix gives the ProgID "ZorelKT23.OxWord".
// The window column cannot be derived from the family: the pane shares kFamilyAddIn with the five
// extensions yet has a window class of its own, and its null key means no Office add-in entry.
const ClassRow kClasses[kClassCount] = {
    {ParseGuid("F4D1BDB3-11FF-4288-A7D5-43723E19AEDF"), ".OxWord", "Word Extension", kWordKey, kFamilyAddIn, kWindowAddIn, false},
    {ParseGuid("0C416242-F70A-4838-B7EA-9D33CDD27EC8"), ".OxExcel", "Excel Extension", kExcelKey, kFamilyAddIn, kWindowAddIn, false},
    {ParseGuid("4F82ED7D-CC5E-4959-B3E6-CB2A2A7F0962"), ".OxPowerPoint", "PowerPoint Extension", kPowerPointKey, kFamilyAddIn,
     kWindowAddIn, false},
    {ParseGuid("1054B570-6E29-4000-872E-9F4A7079FC0F"), ".OxVisio", "Visio Extension", kVisioKey, kFamilyAddIn, kWindowAddIn, false},
    {ParseGuid("875B1DDE-83CA-42E2-B248-B8B5D1538812"), ".OxOutlook", "Outlook Extension", kOutlookKey, kFamilyAddIn, kWindowAddIn,
     false},
    {ParseGuid("F3C88CA7-1535-4BDC-9662-B97C162A01D6"), ".HsWord", "Domain Hot-Switch", kWordKey, kFamilyHotSwitch, kWindowHotSwitch,
     false},
    {ParseGuid("5F06A35E-8914-4A4E-BE6D-7A169A02A15A"), ".HsExcel", "Domain Hot-Switch", kExcelKey, kFamilyHotSwitch,
     kWindowHotSwitch, false},
    {ParseGuid("7187A87B-F76D-4F25-9475-6DA44BFE9534"), ".HsPowerPoint", "Domain Hot-Switch", kPowerPointKey, kFamilyHotSwitch,
     kWindowHotSwitch, false},
    {ParseGuid("379C5825-1613-4EDD-BC3A-10A92C457E31"), ".HsVisio", "Domain Hot-Switch", kVisioKey, kFamilyHotSwitch,
     kWindowHotSwitch, false},
    {ParseGuid("04DE3DAD-F577-4A98-8CE8-523BABFD1B52"), ".HsOutlook", "Domain Hot-Switch", kOutlookKey, kFamilyHotSwitch,
     kWindowHotSwitch, false},
    {ParseGuid("2045E326-3CDD-4DDB-91B3-74955693A1B0"), ".AddInMapiConv", "Mail Converter", kOutlookKey, kFamilyConverter,
     kWindowConverter, false},
    {ParseGuid("72F1C396-BBC6-45A3-AB98-3D8C932F82BD"), ".AddInMapiMove", "Mail Move Box", kOutlookKey, kFamilyMove, kWindowMove,
     false},
    {ParseGuid("E3D05617-8CD3-4ADD-B557-7BD4CA7A4AA3"), ".AddInMapiSync", "Contact Synchronization", kOutlookKey, kFamilySync,
     kWindowSync, false},
    {kPaneClassId, ".vAppPane", "vApp Host Pane", nullptr, kFamilyAddIn, kWindowPane, true},
};

}  // namespace OxAddIn
