// The event names and parameter names the sinks answer to GetIDsOfNames: the published event
// interfaces of the hosts, each host's section in the host's own DISPIDs. The sink dispatches by
// DISPID; a DISPID in its host's section that it does not translate is acknowledged.
#include "qiv/etc/tp/source/tpoevent/officesink.h"

namespace QivTP::Office {

namespace {

using Names = QivGuiBase::TypeWithoutInfo::Names;
using HostType = ComAddIn::Server::HostType;

const Names kApplicationNames[] = {
    // Outlook's application
    {61442, u"ItemSend", {u"Item", u"Cancel", u""}},
    {61443, u"NewMail", {u""}},
    {61444, u"Reminder", {u"Item", u""}},
    {61445, u"OptionsPagesAdd", {u"Pages", u""}},
    {61446, u"Startup", {u""}},
    {61447, u"Quit", {u""}},
    {64106, u"AdvancedSearchComplete", {u"SearchObject", u""}},
    {64107, u"AdvancedSearchStopped", {u"SearchObject", u""}},
    {64144, u"MAPILogonComplete", {u""}},
    {64181, u"NewMailEx", {u"EntryIDCollection", u""}},
    {64318, u"AttachmentContextMenuDisplay", {u"CommandBar", u"Attachments", u""}},
    {64320, u"FolderContextMenuDisplay", {u"CommandBar", u"Folder", u""}},
    {64321, u"StoreContextMenuDisplay", {u"CommandBar", u"Store", u""}},
    {64322, u"ShortcutContextMenuDisplay", {u"CommandBar", u"Shortcut", u""}},
    {64323, u"ViewContextMenuDisplay", {u"CommandBar", u"View", u""}},
    {64324, u"ItemContextMenuDisplay", {u"CommandBar", u"Selection", u""}},
    {64422, u"ContextMenuClose", {u"ContextMenu", u""}},
    {64423, u"ItemLoad", {u"Item", u""}},
    {64513, u"BeforeFolderSharingDialog", {u"FolderToShare", u"Cancel", u""}},
    // Word's application
    {1, u"Startup", {u""}},
    {2, u"Quit", {u""}},
    {3, u"DocumentChange", {u""}},
    {4, u"DocumentOpen", {u"Doc", u""}},
    {6, u"DocumentBeforeClose", {u"Doc", u"Cancel", u""}},
    {7, u"DocumentBeforePrint", {u"Doc", u"Cancel", u""}},
    {8, u"DocumentBeforeSave", {u"Doc", u"SaveAsUI", u"Cancel", u""}},
    {9, u"NewDocument", {u"Doc", u""}},
    {10, u"WindowActivate", {u"Doc", u"Wn", u""}},
    {11, u"WindowDeactivate", {u"Doc", u"Wn", u""}},
    {12, u"WindowSelectionChange", {u"Sel", u""}},
    {13, u"WindowBeforeRightClick", {u"Sel", u"Cancel", u""}},
    {14, u"WindowBeforeDoubleClick", {u"Sel", u"Cancel", u""}},
    // Excel's application
    {1565, u"NewWorkbook", {u"Wb", u""}},
    {1558, u"SheetSelectionChange", {u"Sh", u"Target", u""}},
    {1537, u"SheetBeforeDoubleClick", {u"Sh", u"Target", u"Cancel", u""}},
    {1538, u"SheetBeforeRightClick", {u"Sh", u"Target", u"Cancel", u""}},
    {1561, u"SheetActivate", {u"Sh", u""}},
    {1562, u"SheetDeactivate", {u"Sh", u""}},
    {279, u"SheetCalculate", {u"Sh", u""}},
    {1564, u"SheetChange", {u"Sh", u"Target", u""}},
    {1567, u"WorkbookOpen", {u"Wb", u""}},
    {1568, u"WorkbookActivate", {u"Wb", u""}},
    {1569, u"WorkbookDeactivate", {u"Wb", u""}},
    {1570, u"WorkbookBeforeClose", {u"Wb", u"Cancel", u""}},
    {1571, u"WorkbookBeforeSave", {u"Wb", u"SaveAsUI", u"Cancel", u""}},
    {1572, u"WorkbookBeforePrint", {u"Wb", u"Cancel", u""}},
    {1573, u"WorkbookNewSheet", {u"Wb", u"Sh", u""}},
    {1574, u"WorkbookAddinInstall", {u"Wb", u""}},
    {1575, u"WorkbookAddinUninstall", {u"Wb", u""}},
    {1554, u"WindowResize", {u"Wb", u"Wn", u""}},
    {1556, u"WindowActivate", {u"Wb", u"Wn", u""}},
    {1557, u"WindowDeactivate", {u"Wb", u"Wn", u""}},
    {1854, u"SheetFollowHyperlink", {u"Sh", u"Target", u""}},
    {2157, u"SheetPivotTableUpdate", {u"Sh", u"Target", u""}},
    {2160, u"WorkbookPivotTableCloseConnection", {u"Wb", u"Target", u""}},
    {2161, u"WorkbookPivotTableOpenConnection", {u"Wb", u"Target", u""}},
    {2289, u"WorkbookSync", {u"Wb", u"SyncEventType", u""}},
    {2290, u"WorkbookBeforeXmlImport", {u"Wb", u"Map", u"Url", u"IsRefresh", u"Cancel", u""}},
    {2291, u"WorkbookAfterXmlImport", {u"Wb", u"Map", u"IsRefresh", u"Result", u""}},
    {2292, u"WorkbookBeforeXmlExport", {u"Wb", u"Map", u"Url", u"Cancel", u""}},
    {2293, u"WorkbookAfterXmlExport", {u"Wb", u"Map", u"Url", u"Result", u""}},
    {2611, u"WorkbookRowsetComplete", {u"Wb", u"Description", u"Sheet", u"Success", u""}},
    {2612, u"AfterCalculate", {u""}},
    {2895, u"SheetPivotTableAfterValueChange", {u"Sh", u"TargetPivotTable", u"TargetRange", u""}},
    {2896, u"SheetPivotTableBeforeAllocateChanges",
     {u"Sh", u"TargetPivotTable", u"ValueChangeStart", u"ValueChangeEnd", u"Cancel", u""}},
    {2897, u"SheetPivotTableBeforeCommitChanges",
     {u"Sh", u"TargetPivotTable", u"ValueChangeStart", u"ValueChangeEnd", u"Cancel", u""}},
    {2898, u"SheetPivotTableBeforeDiscardChanges",
     {u"Sh", u"TargetPivotTable", u"ValueChangeStart", u"ValueChangeEnd", u""}},
    {2899, u"ProtectedViewWindowOpen", {u"Pvw", u""}},
    {2901, u"ProtectedViewWindowBeforeEdit", {u"Pvw", u"Cancel", u""}},
    {2902, u"ProtectedViewWindowResize", {u"Pvw", u""}},
    {2903, u"ProtectedViewWindowActivate", {u"Pvw", u""}},
    {2904, u"ProtectedViewWindowDeactivate", {u"Pvw", u""}},
    {2905, u"WorkbookAfterSave", {u"Wb", u"Success", u""}},
    {2906, u"ProtectedViewWindowBeforeClose", {u"Pvw", u"Reason", u"Cancel", u""}},
    // PowerPoint's application
    {2001, u"WindowSelectionChange", {u"Sel", u""}},
    {2002, u"WindowBeforeRightClick", {u"Sel", u"Cancel", u""}},
    {2003, u"WindowBeforeDoubleClick", {u"Sel", u"Cancel", u""}},
    {2004, u"PresentationClose", {u"Pres", u""}},
    {2005, u"PresentationSave", {u"Pres", u""}},
    {2006, u"PresentationOpen", {u"Pres", u""}},
    {2007, u"NewPresentation", {u"Pres", u""}},
    {2008, u"PresentationNewSlide", {u"Sld", u""}},
    {2009, u"WindowActivate", {u"Pres", u"Wn", u""}},
    {2010, u"WindowDeactivate", {u"Pres", u"Wn", u""}},
    {2011, u"SlideShowBegin", {u"Wn", u""}},
    {2012, u"SlideShowNextBuild", {u"Wn", u""}},
    {2013, u"SlideShowNextSlide", {u"Wn", u""}},
    {2014, u"SlideShowEnd", {u"Pres", u""}},
    {2015, u"PresentationPrint", {u"Pres", u""}},
    {2016, u"SlideSelectionChanged", {u"SldRange", u""}},
    {2017, u"ColorSchemeChanged", {u"SldRange", u""}},
    {2018, u"PresentationBeforeSave", {u"Pres", u"Cancel", u""}},
    {2019, u"SlideShowNextClick", {u"Wn", u"nEffect", u""}},
    {2020, u"AfterNewPresentation", {u"Pres", u""}},
    {2021, u"AfterPresentationOpen", {u"Pres", u""}},
    {2022, u"PresentationSync", {u"Pres", u"SyncEventType", u""}},
    {2023, u"SlideShowOnNext", {u"Wn", u""}},
    {2024, u"SlideShowOnPrevious", {u"Wn", u""}},
    {2025, u"PresentationBeforeClose", {u"Pres", u"Cancel", u""}},
    {2026, u"ProtectedViewWindowOpen", {u"ProtViewWindow", u""}},
    {2027, u"ProtectedViewWindowBeforeEdit", {u"ProtViewWindow", u"Cancel", u""}},
    {2028, u"ProtectedViewWindowBeforeClose", {u"ProtViewWindow", u"ProtectedViewCloseReason", u"Cancel", u""}},
    {2029, u"ProtectedViewWindowActivate", {u"ProtViewWindow", u""}},
    {2030, u"ProtectedViewWindowDeactivate", {u"ProtViewWindow", u""}},
    {2031, u"PresentationCloseFinal", {u"Pres", u""}},
    {2032, u"AfterDragDropOnSlide", {u"Sld", u"X", u"Y", u""}},
    {2033, u"AfterShapeSizeChange", {u"shp", u""}},
    // Visio's application
    {4097, u"AppActivated", {u"app", u""}},
    {4098, u"AppDeactivated", {u"app", u""}},
    {4100, u"AppObjActivated", {u"app", u""}},
    {4104, u"AppObjDeactivated", {u"app", u""}},
    {16385, u"BeforeQuit", {u"app", u""}},
    {16386, u"BeforeDocumentClose", {u"doc", u""}},
    {16387, u"BeforeStyleDelete", {u"Style", u""}},
    {16388, u"BeforeMasterDelete", {u"Master", u""}},
    {16392, u"BeforePageDelete", {u"Page", u""}},
    {16400, u"BeforeShapeDelete", {u"Shape", u""}},
    {16416, u"BeforeSelectionDelete", {u"Selection", u""}},
    {16448, u"BeforeWindowClosed", {u"Window", u""}},
    {2, u"DocumentOpened", {u"doc", u""}},
    {3, u"DocumentSaved", {u"doc", u""}},
    {4, u"DocumentSavedAs", {u"doc", u""}},
    {5, u"DocumentChanged", {u"doc", u""}},
    {6, u"QueryCancelDocumentClose", {u"doc", u""}},
    {8, u"DocumentCreated", {u"doc", u""}},
    {9, u"BeforeDocumentSave", {u"doc", u""}},
    {10, u"DocumentCloseCanceled", {u"doc", u""}},
    {11, u"BeforeDocumentSaveAs", {u"doc", u""}},
    {12, u"QueryCancelQuit", {u"app", u""}},
    {13, u"QuitCanceled", {u"app", u""}},
    {32769, u"StyleAdded", {u"Style", u""}},
    {32770, u"StyleChanged", {u"Style", u""}},
    {32776, u"MasterAdded", {u"Master", u""}},
    {32784, u"MasterChanged", {u"Master", u""}},
    {32800, u"PageAdded", {u"Page", u""}},
    {32832, u"PageChanged", {u"Page", u""}},
    {32896, u"ShapeAdded", {u"Shape", u""}},
    {8200, u"CellChanged", {u"Cell", u""}},
    {8196, u"FormulaChanged", {u"Cell", u""}},
    {8256, u"ShapeChanged", {u"Shape", u""}},
    {8320, u"TextChanged", {u"Shape", u""}},
    {4224, u"WindowActivated", {u"Window", u""}},
    {4160, u"WindowOpened", {u"Window", u""}},
    {8193, u"WindowChanged", {u"Window", u""}},
    {4352, u"WindowTurnedToPage", {u"Window", u""}},
    {4608, u"SelectionChanged", {u"Window", u""}},
    {4112, u"MarkerEvent", {u"app", u"SequenceNum", u"ContextString", u""}},
    {4128, u"NoEventsPending", {u"app", u""}},
    {4256, u"VisioIsIdle", {u"app", u""}},
    {4288, u"MustFlushScopeBeginning", {u"app", u""}},
    {4289, u"MustFlushScopeEnded", {u"app", u""}},
    {4290, u"RunModeEntered", {u"doc", u""}},
    {4291, u"DesignModeEntered", {u"doc", u""}},
    {4292, u"BeforeDocumentClose2", {u"doc", u""}},
    {4293, u"EnterScope", {u"app", u"nScopeID", u"bstrDescription", u""}},
    {4294, u"ExitScope", {u"app", u"nScopeID", u"bstrDescription", u"bErrOrCancelled", u""}},
    {4295, u"QueryCancelSuspend", {u"app", u""}},
    {4296, u"SuspendCanceled", {u"app", u""}},
    {4297, u"BeforeSuspend", {u"app", u""}},
    {4298, u"AfterResume", {u"app", u""}},
    {4299, u"OnKeystrokeMessageForAddon", {u"MSG", u""}},
    {4300, u"MouseDown", {u"Button", u"KeyButtonState", u"x", u"y", u"CancelDefault", u""}},
    {4301, u"MouseMove", {u"Button", u"KeyButtonState", u"x", u"y", u"CancelDefault", u""}},
    {4302, u"MouseUp", {u"Button", u"KeyButtonState", u"x", u"y", u"CancelDefault", u""}},
    {4303, u"KeyDown", {u"KeyCode", u"KeyButtonState", u"CancelDefault", u""}},
    {4304, u"KeyPress", {u"KeyAscii", u"CancelDefault", u""}},
    {4305, u"KeyUp", {u"KeyCode", u"KeyButtonState", u"CancelDefault", u""}},
    {4306, u"QueryCancelSelectionDelete", {u"Selection", u""}},
    {4307, u"SelectionDeleteCanceled", {u"Selection", u""}},
    {4308, u"ConnectionsAdded", {u"Connects", u""}},
    {4309, u"ConnectionsDeleted", {u"Connects", u""}},
    {4310, u"ShapeParentChanged", {u"Shape", u""}},
    {4311, u"BeforeShapeTextEdit", {u"Shape", u""}},
    {4312, u"ShapeExitedTextEdit", {u"Shape", u""}},
    {4313, u"ShapeLinkAdded", {u"Shape", u"DataRecordsetID", u"DataRowID", u""}},
    {4314, u"ShapeLinkDeleted", {u"Shape", u"DataRecordsetID", u"DataRowID", u""}},
    {4315, u"ShapeDataGraphicChanged", {u"Shape", u""}},
    {4316, u"AfterRemoveHiddenInformation", {u"doc", u""}},
    {4317, u"ContainerRelationshipAdded", {u"ShapePair", u""}},
    {4318, u"ContainerRelationshipDeleted", {u"ShapePair", u""}},
    {4319, u"CalloutRelationshipAdded", {u"ShapePair", u""}},
    {4320, u"CalloutRelationshipDeleted", {u"ShapePair", u""}},
    {4321, u"QueryCancelUngroup", {u"Selection", u""}},
    {4322, u"UngroupCanceled", {u"Selection", u""}},
    {4323, u"QueryCancelConvertToGroup", {u"Selection", u""}},
    {4324, u"ConvertToGroupCanceled", {u"Selection", u""}},
    {4325, u"QueryCancelGroup", {u"Selection", u""}},
    {4326, u"GroupCanceled", {u"Selection", u""}},
    {4327, u"BeforeDataRecordsetDelete", {u"DataRecordset", u""}},
    {4328, u"DataRecordsetChanged", {u"DataRecordsetChanged", u""}},
    {4329, u"DataRecordsetAdded", {u"DataRecordset", u""}},
    {4330, u"QueryCancelReplaceShapes", {u"replaceShapes", u""}},
    {4331, u"ReplaceShapesCanceled", {u"replaceShapes", u""}},
    {4332, u"BeforeReplaceShapes", {u"replaceShapes", u""}},
    {4333, u"QueryCancelPageDelete", {u"Page", u""}},
    {4334, u"PageDeleteCanceled", {u"Page", u""}},
    {4335, u"QueryCancelMasterDelete", {u"Master", u""}},
    {4336, u"MasterDeleteCanceled", {u"Master", u""}},
    {4337, u"QueryCancelStyleDelete", {u"Style", u""}},
    {4338, u"StyleDeleteCanceled", {u"Style", u""}},
    {4339, u"WindowCloseCanceled", {u"Window", u""}},
    {4340, u"QueryCancelWindowClose", {u"Window", u""}},
    {4341, u"ViewChanged", {u"Window", u""}},
    {4342, u"BeforeWindowSelDelete", {u"Window", u""}},
    {4343, u"BeforeWindowPageTurn", {u"Window", u""}},
    {4344, u"OnKeystrokeMessageForAddon2", {u"MSG", u""}},
    {4345, u"AfterResumeEvents", {u"app", u""}},
    {4346, u"BeforeSuspendEvents", {u"app", u""}},
    {4347, u"ShapeAddedToContainer", {u"Shape", u""}},
    {4348, u"RuleSetValidated", {u"RuleSet", u""}},
    {4349, u"QueryCancelDocumentClose2", {u"doc", u""}},
    {914, u"AfterReplaceShapes", {u"sel", u""}},
    {0, u"", {u""}},
};

const Names kDocumentNames[] = {
    // Outlook's explorer
    {61441, u"Activate", {u""}},
    {61442, u"FolderSwitch", {u""}},
    {61443, u"BeforeFolderSwitch", {u"NewFolder", u"Cancel", u""}},
    {61444, u"ViewSwitch", {u""}},
    {61445, u"BeforeViewSwitch", {u"NewView", u"Cancel", u""}},
    {61446, u"Deactivate", {u""}},
    {61447, u"SelectionChange", {u""}},
    {61448, u"Close", {u""}},
    {64017, u"BeforeMaximize", {u"Cancel", u""}},
    {64018, u"BeforeMinimize", {u"Cancel", u""}},
    {64019, u"BeforeMove", {u"Cancel", u""}},
    {64020, u"BeforeSize", {u"Cancel", u""}},
    {64014, u"BeforeItemCopy", {u"Cancel", u""}},
    {64015, u"BeforeItemCut", {u"Cancel", u""}},
    {64016, u"BeforeItemPaste", {u"ClipboardContent", u"Target", u"Cancel", u""}},
    {64633, u"AttachmentSelectionChange", {u""}},
    {64652, u"InlineResponse", {u"Item", u""}},
    {64662, u"InlineResponseClose", {u""}},
    {64663, u"NewExplorer", {u"Explorer", u""}},
    {64664, u"DisplayModeChange", {u""}},
    // Word's document
    {4, u"New", {u""}},
    {5, u"Open", {u""}},
    {6, u"Close", {u""}},
    {7, u"Sync", {u"SyncEventType", u""}},
    {8, u"XMLAfterInsert", {u"NewXMLNode", u"InUndoRedo", u""}},
    {9, u"XMLBeforeDelete", {u"DeletedRange", u"OldXMLNode", u"InUndoRedo", u""}},
    {12, u"ContentControlAfterAdd", {u"NewContentControl", u"InUndoRedo", u""}},
    {13, u"ContentControlBeforeDelete", {u"OldContentControl", u"InUndoRedo", u""}},
    {14, u"ContentControlOnExit", {u"ContentControl", u"Cancel", u""}},
    {15, u"ContentControlOnEnter", {u"ContentControl", u""}},
    {16, u"ContentControlBeforeStoreUpdate", {u"ContentControl", u"Content", u""}},
    {17, u"ContentControlBeforeContentUpdate", {u"ContentControl", u"Content", u""}},
    {18, u"BuildingBlockInsert", {u"Range", u"Name", u"Category", u"BlockType", u"Template", u""}},
    {0, u"", {u""}},
};

// Where a host's section of the application table begins and ends: from its first entry up to the
// next host's first entry.
struct Section {
  HostType host;
  DISPID first;
  const char16_t* name;
};
constexpr Section kSections[] = {
    {ComAddIn::Server::kHostOutlook, 61442, u"ItemSend"},
    {ComAddIn::Server::kHostWord, 1, u"Startup"},
    {ComAddIn::Server::kHostExcel, 1565, u"NewWorkbook"},
    {ComAddIn::Server::kHostPowerPoint, 2001, u"WindowSelectionChange"},
    {ComAddIn::Server::kHostVisio, 4097, u"AppActivated"},
};

bool SameName(const char16_t* a, const char16_t* b) {
  for (; *a != 0 && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

size_t IndexOf(const Section& section) {
  size_t i = 0;
  for (; kApplicationNames[i].name[0] != 0; ++i)
    if (kApplicationNames[i].id == section.first && SameName(kApplicationNames[i].name, section.name)) break;
  return i;
}

}  // namespace

const QivGuiBase::TypeWithoutInfo::Names* Sink::GetNames(SourceType source) {
  return source == kSourceApplication ? kApplicationNames : kDocumentNames;
}

bool Sink::NamesHold(SourceType source, HostType host, DISPID id) {
  if (source != Sink::kSourceApplication) {
    for (const Names* n = kDocumentNames; n->name[0] != 0; ++n)
      if (n->id == id) return true;
    return false;
  }
  constexpr size_t sections = sizeof(kSections) / sizeof(kSections[0]);
  for (size_t s = 0; s < sections; ++s) {
    if (kSections[s].host != host) continue;
    const size_t begin = IndexOf(kSections[s]);
    size_t end = begin;
    while (kApplicationNames[end].name[0] != 0) ++end;
    if (s + 1 < sections) end = IndexOf(kSections[s + 1]);
    for (size_t i = begin; i < end; ++i)
      if (kApplicationNames[i].id == id) return true;
  }
  return false;
}

}  // namespace QivTP::Office
