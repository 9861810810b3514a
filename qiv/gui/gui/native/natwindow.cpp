#include "qiv/gui/gui/native/natwindow.h"

#include <cstdio>
#include <cstring>

#include "plat/clock.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/base/values/quote.h"
#include "qiv/gui/gui/native/caption.h"
#include "qiv/gui/gui/native/natcmdline.h"
#include "qiv/gui/gui/native/native.h"
#include "qiv/gui/gui/native/nattrack.h"

namespace QivGuiGui {

using QivGuiBase::AnsiStr;
using NatInternal::Trace;

namespace {

constexpr NatKnownAppWindow kSnapshotApps[] = {
    {"LAUNCHWINAPP", "ApplicationFrameWindow", ""},
    {"TWINUI", "ApplicationFrameWindow", ""},
    {"NOTEPAD", "Notepad", ""},
    {"MSOHTMED", "FrontPageExplorerWindow%, OpusApp", ""},
    {"SCHDPL32", "rctrl_renwnd32", ""},
    {"EXCHNG32", "ML_ReadNote, ML_Report%", ""},
    {"EXPLORER", "CabinetWClass, ExploreWClass", ""},
    {"PHOTOVIEWER", "Photo_Lightweight_Viewer", ""},
    {"IEXPLORE", "IEFrame", ""},
    {"MSINFO32", "MMCMainFrame", ""},
    {"FREEMIND", "SunAwtFrame", ""},
    {"YED", "SunAwtFrame", ""},
    {"THUNDERBIRD", "MozillaUIWindowClass, MozillaWindowClass", ""},
    {"ONENOTE", "Framework::CFrame", ""},
    {"ARCHICAD STARTER", "DGFrameWindow", ""},
    {"SWRITER", "SALFRAME", ""},
    {"SCALC", "SALFRAME", ""},
    {"SIMPRESS", "SALFRAME", ""},
    {"SDRAW", "SALFRAME", ""},
    {"SMATH", "SALFRAME", ""},
    {"SBASE", "SALFRAME", ""},
    {"SUBLIME_TEXT", "PX_WINDOW_CLASS", ""},
    {"XPSRCHVW", "MUSHYBAR", ""},
    {"PHOTOSHOP", "Photoshop", ""},
    {"PDFREADER", "Afx:%", ""},
    {"CODE", "Chrome_WidgetWin_1", ""},
    {"ROAMER", "WindowsForms10.Window.%", "%Autodesk Navisworks%"},
    {"PBIDesktop", "WindowsForms10.Window.%", "%Power BI Desktop%"},
    {"Microsoft.MicrosoftPowerBIDesktop", "WindowsForms10.Window.%", "%Power BI Desktop%"},
};
constexpr NatKnownAppWindow kPlainApps[] = {
    {"WINWORD", "OpusApp", ""},
    {"EXCEL", "XLMAIN", ""},
    {"POWERPNT", "PP%FrameClass", ""},
    {"VISIO", "VISIOA", ""},
    {"WINPROJ", "JWinproj-WhimperMainClass", ""},
    {"MSPUB", "MSWinPub", ""},
    {"Microsoft.Windows.Photos", "ApplicationFrameWindow", ""},
    {"PHOTOED", "MSPhotoEditor32MainClass", ""},
    {"FPEDITOR", "FrontPageEditorWindow", ""},
    {"FPXPRESS", "FrontPageExpressWindow", ""},
    {"FRONTPG", "FrontPageExplorerWindow%", ""},
    {"WPWIN", "WordPerfect", ""},
    {"123W", "123WParent", ""},
    {"AMIPRO", "AmiProWndA", ""},
    {"HGW", "pmrtMain", ""},
    {"PM4", "VWClass400", ""},
    {"PM5", "VWClass500", ""},
    {"PM6", "VWClass600", ""},
    {"PM7", "VWClass700", ""},
    {"PM8", "VWClass800", ""},
    {"PM9", "VWClass900", ""},
    {"FLW", "FLWApp", ""},
    {"ORGANIZE", "TZ_PORG", ""},
    {"DESIGNER", "MGX_DESIGNER", ""},
    {"DESKEDIT", "NEditFrame", ""},
    {"PBRUSH", "MSPaintApp", ""},
    {"ACRORD32", "AcrobatSDIWindow, AdobeAcrobat", ""},
    {"ACROBAT", "AcrobatSDIWindow, AdobeAcrobat", ""},
    {"ILLUSTRATOR", "illustrator, OWL.DocumentWindow", ""},
    {"SBASE", "SALFRAME", ""},
    {"ACLAUNCHER", "AfxMDIFrame%, Afx:%", "Autodesk AutoCAD%, AutoCAD%"},
    {"ACAD", "AfxMDIFrame%, Afx:%", "Autodesk AutoCAD%, AutoCAD%"},
    {"PSPAD", "TfPSPad.UnicodeClass", ""},
    {"UEDIT32", "Afx:%", ""},
    {"PDFXCVIEW", "DSUI:PDFXCViewer", ""},
    {"INDESIGN", "indesign", ""},
    {"CORELDRW", "CorelDRAW%", ""},
    {"PDFXEdit", "PXE:%", ""},
    {"DEVENV", "HwndWrapper%", "%Microsoft Visual Studio"},
    {"NOTEPAD++", "Notepad++", ""},
    {"ARCHITECT", "pdf-ui-engine-wnd-class", ""},
    {"ANB", "Analyst%", ""},
    {"NOTES", "SWT_Window0", ""},
    {"KEEPASS", "WindowsForms10.Window.%", "%KeePass"},
    {"POWERPDF", "Afx:%", "%Kofax Power%"},
    {"VISVIEW_NG", "Afx:%", "JT2Go%"},
};
constexpr NatKnownDocWindowClass kDocClasses[] = {
    {"LAUNCHWINAPP", {"ApplicationFrameWindow", "", "", "", ""}},
    {"TWINUI", {"ApplicationFrameWindow", "", "", "", ""}},
    {"Microsoft.Windows.Photos", {"ApplicationFrameWindow", "", "", "", ""}},
    {"NOTEPAD", {"Notepad", "", "", "", ""}},
    {"WINWORD", {"OpusApp", "OpusDesk", "OpusMwd", "", ""}},
    {"WINWORD", {"OpusApp", "_Ww[BF]", "_WwB", "", ""}},
    {"MSOHTMED", {"OpusApp", "_Ww[BF]", "_WwB", "", ""}},
    {"EXCEL", {"XLMAIN", "XLDESK", "EXCEL%", "", ""}},
    {"EXCEL", {"MsoSplash", "", "", "", ""}},
    {"POWERPNT", {"PPApplicationClass", "MDIClient", "mdiClass", "", ""}},
    {"POWERPNT", {"Microsoft PowerPoint", "ppDocWin", "", "", ""}},
    {"POWERPNT", {"PP11FrameClass", "MDIClient", "mdiClass", "", ""}},
    {"POWERPNT", {"PP12FrameClass", "MDIClient", "mdiClass", "", ""}},
    {"POWERPNT", {"PPTFrameClass", "", "", "", ""}},
    {"MSACCESS", {"OMain", "", "", "", ""}},
    {"MSACCESS", {"OMain", "MDIClient", "ODb", "", ""}},
    {"VISIO", {"VISIOA", "MDIClient", "VISIOS", "", ""}},
    {"PHOTOVIEWER", {"Photo_Lightweight_Viewer", "", "", "", ""}},
    {"PHOTOED", {"MSPhotoEditor32MainClass", "MDIClient", "MSPhotoEditor32WsClass", "", ""}},
    {"FPEDITOR", {"FrontPageEditorWindow", "MDIClient", "Afx:%", "", ""}},
    {"FPXPRESS", {"FrontPageExpressWindow", "MDIClient", "Afx:%", "", ""}},
    {"FRONTPG", {"FrontPageExplorerWindow%", "AfxMDIFrame%", "AfxWnd%", "", ""}},
    {"MSOHTMED", {"FrontPageExplorerWindow%", "AfxMDIFrame%", "AfxWnd%", "", ""}},
    {"MSWORKS", {"MSWorks_.Main", "MDIClient", "MSWorks_.Doc.%", "", ""}},
    {"IMGCOMP", {"Afx:%", "MDIClient", "DALICLASSWND", "", ""}},
    {"WINPROJ", {"JWinproj-WhimperMainClass", "MDIClient", "JWinproj-WhimperClass", "", ""}},
    {"WINPROJ", {"JWinproj-WhimperMainClass", "MDIClient", "Winproj-DocWindowClass", "", ""}},
    {"CORELPNT", {"ZSPubMainWindow", "MDIClient", "ZSPubPaint", "", ""}},
    {"CORELCHT", {"GatoFrameClass", "MDIClient", "GatoGraphClass", "", ""}},
    {"CORELSHW", {"ShowWClass", "MDIClient", "SHOWMDIChild", "", ""}},
    {"DREAM3D", {"MDIFrame", "MDIClient", "Document", "", ""}},
    {"DEPTH", {"MDIFrame", "MDIClient", "Document", "", ""}},
    {"WPWIN", {"WordPerfect", "MDIClient", "WpDocFrame", "", ""}},
    {"123W", {"123WParent", "123WMDIClient", "123WSheet", "", ""}},
    {"AMIPRO", {"AmiProWndA", "MDIClient", "MDIChild", "", ""}},
    {"HGW", {"pmrtMain", "pmrtSubCachePS", "", "", ""}},
    {"PM4", {"VWClass400", "VWClass400", "VWClass4%", "", ""}},
    {"PM5", {"VWClass500", "VWClass500", "VWClass5%", "", ""}},
    {"PM6", {"VWClass600", "VWClass600", "VWClass6%", "", ""}},
    {"PM7", {"VWClass700", "VWClass700", "VWClass7%", "", ""}},
    {"PM8", {"VWClass800", "VWClass800", "VWClass8%", "", ""}},
    {"PM9", {"VWClass900", "VWClass900", "VWClass9%", "", ""}},
    {"FLW", {"FLWApp", "MDIClient", "FLWMdiPres", "", ""}},
    {"FH3", {"Mesa", "MesaExtra", "ToolDoc", "", ""}},
    {"AI4", {"Picasso", "MDIClient", "Artwork", "", ""}},
    {"IMAGEIN", {"IMAGE-IN_FRAME", "MDIClient", "IMAGE-IN_DOC", "", ""}},
    {"DESKEDIT", {"NEditFrame", "MDIClient", "NEditDocument", "", ""}},
    {"ACRORD32", {"AdobeAcrobat", "MDIClient", "AcrobatMDIWindow, AcrobatMDIChildWnd", "", ""}},
    {"ACROBAT", {"AdobeAcrobat", "MDIClient", "AcrobatMDIWindow, AcrobatMDIChildWnd", "", ""}},
    {"ACRORD32", {"AcrobatSDIWindow", "", "", "", ""}},
    {"ACROBAT", {"AcrobatSDIWindow", "", "", "", ""}},
    {"ILLUSTRATOR", {"illustrator, OWL.DocumentWindow", "OWL.Dock", "OWL.TabPane", "OWL.TabGroup", "OWL.Document"}},
    {"FREEMIND", {"SunAwtFrame", "", "", "", ""}},
    {"QUIKVIEW", {"FileViewer", "", "", "", ""}},
    {"PSPAD", {"TfPSPad.UnicodeClass", "MDIClient", "TfChildEdit.UnicodeClass", "", ""}},
    {"UEDIT32", {"Afx:%", "MDIClient", "Afx:%", "", ""}},
    {"PDFXCVIEW", {"DSUI:PDFXCViewer", "MDIClient", "DSUI:ChildFrame", "", ""}},
    {"CORELDRW", {"CorelDRAW%", "MDIClient", "Afx:%", "", ""}},
    {"CORELPP", {"Afx:%", "", "", "", ""}},
    {"CORELDRW", {"Afx:%", "", "", "", ""}},
    {"ACLAUNCHER", {"AfxMDIFrame%, Afx:%", "MDIClient", "Afx:%", "", ""}},
    {"ACAD", {"AfxMDIFrame%, Afx:%", "MDIClient", "Afx:%", "", ""}},
    {"SWRITER", {"SALFRAME", "", "", "", ""}},
    {"SCALC", {"SALFRAME", "", "", "", ""}},
    {"SIMPRESS", {"SALFRAME", "", "", "", ""}},
    {"SDRAW", {"SALFRAME", "", "", "", ""}},
    {"SMATH", {"SALFRAME", "", "", "", ""}},
    {"SBASE", {"SALFRAME", "", "", "", ""}},
    {"ARCHITECT", {"pdf-ui-engine-wnd-class", "pdf-ui-engine-child-wnd-class", "pdf-render-wnd-class", "", ""}},
    {"KEEPASS", {"WindowsForms10.Window.%", "WindowsForms10.SysTabControl32.%", "WindowsForms10.Window.%", "", ""}},
    {"PDFREADER", {"Afx:%", "", "", "", ""}},
    {"POWERPDF", {"Afx:%", "AfxFrameOrView%", "BCGPTabWnd%", "AfxFrameOrView%", ""}},
    {"VISVIEW_NG", {"Afx:%", "MDIClient", "AfxFrameOrView%", "", ""}},
    {"THUNDERBIRD", {"MozillaUIWindowClass, MozillaWindowClass", "", "", "", ""}},
    {"ANB", {"Analyst%", "MDIClient", "i2 LNB Child Frame Class%", "", ""}},
    {"NOTES", {"SWT_Window0", "", "", "", ""}},
    {"CODE", {"Chrome_WidgetWin_1", "", "", "", ""}},
    {"ROAMER", {"WindowsForms10.Window.%", "", "", "", ""}},
    {"PBIDesktop", {"WindowsForms10.Window.%", "", "", "", ""}},
    {"Microsoft.MicrosoftPowerBIDesktop", {"WindowsForms10.Window.%", "", "", "", ""}},
};

constexpr unsigned kTextUnits = 256;
constexpr unsigned kStepMilliseconds = 10;

AnsiStr Setting(const AnsiStr& configId, const AnsiStr& name, const char* def) {
  if (configId.GetLen() == 0) return AnsiStr(def);
  return QivGuiBase::Registry(QivGuiBase::RegistryCompany, "Process Parameters")
      .Append(configId)
      .Read(AnsiStr(), name, AnsiStr(def));
}

// The preparation thread may simply sleep; the caller's thread keeps its windows painted.
void WaitStep(bool ownThread) {
  if (ownThread)
    Sleep(kStepMilliseconds);
  else
    QivGuiBase::App::Wait(false, kStepMilliseconds);
}

bool IsPlainTopLevel(HWND window) {
  return IsWindowVisible(window) && (static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)) & WS_CHILD) == 0;
}

bool Contains(const QivGuiBase::PtrQueue<HWND__>& windows, HWND window) {
  for (const QivGuiBase::PtrNode<HWND__>* node = windows.GetFirst(); node != nullptr; node = node->next)
    if (node->value == window) return true;
  return false;
}

bool EqualNoCase(const AnsiStr& a, const AnsiStr& b) { return AnsiStr::Compare(a.GetStr(), b.GetStr(), true) == 0; }

bool EqualsAnyName(const AnsiStr& text, const AnsiStr& path, const AnsiStr& name, const AnsiStr& base) {
  return EqualNoCase(text, path) || EqualNoCase(text, name) || EqualNoCase(text, base);
}

bool IsNameContinuation(unsigned char c) {
  if (c >= 0x80) return false;
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '~' || c == '+';
}

// The text after the last backslash or slash.
AnsiStr TailOf(const AnsiStr& text) {
  const unsigned len = text.GetLen();
  unsigned start = 0;
  for (unsigned i = 0; i < len; ++i)
    if (text[i] == '\\' || text[i] == '/') start = i + 1;
  return text.GetTail(start);
}

bool ExactlyEqual(const AnsiStr& a, const AnsiStr& b) { return std::strcmp(a.GetStr(), b.GetStr()) == 0; }

bool TryChain(unsigned long processId, AnsiStr& foundClass, const NatClassChain& chain, const AnsiStr& document,
              const AnsiStr& title, unsigned strictness, HWND& window, NatClassChain& used) {
  HWND found = NatFindDocWindow(processId, foundClass, chain, 0, document, title, strictness, nullptr);
  if (found == nullptr) return false;
  window = found;
  used = chain;
  return true;
}

}  // namespace

const NatKnownAppWindow* NatKnownAppWindows(bool snapshotPass, unsigned& count) {
  if (snapshotPass) {
    count = sizeof(kSnapshotApps) / sizeof(kSnapshotApps[0]);
    return kSnapshotApps;
  }
  count = sizeof(kPlainApps) / sizeof(kPlainApps[0]);
  return kPlainApps;
}

const NatKnownDocWindowClass* NatKnownDocWindowClasses(unsigned& count) {
  count = sizeof(kDocClasses) / sizeof(kDocClasses[0]);
  return kDocClasses;
}

NatClassChain NatFallbackDocChain() {
  NatClassChain chain;
  chain.levels[0] = "Afx:%";
  chain.levels[1] = "MDIClient";
  chain.levels[2] = "Afx:%";
  return chain;
}

bool NatMatchPatternList(const AnsiStr& text, const AnsiStr& patterns) {
  const AnsiStr list = QivGuiBase::CleanStr(patterns);
  const unsigned len = list.GetLen();
  if (len == 0) return false;
  unsigned start = 0;
  while (start <= len) {
    unsigned end = list.Find(',', start);
    const AnsiStr item = QivGuiBase::CleanStr(list.Copy(start, end - start));
    if (item.GetLen() == 0) return true;
    if (QivGuiBase::MatchStr(text.GetStr(), item.GetStr(), false, true, '_', '%', false)) return true;
    start = end + 1;
  }
  return false;
}

namespace {
void AppendBracketed(AnsiStr& out, const AnsiStr& patterns, char open, char close) {
  const AnsiStr list = QivGuiBase::CleanStr(patterns);
  const unsigned len = list.GetLen();
  if (len == 0) return;
  for (unsigned start = 0; start <= len;) {
    const unsigned end = list.Find(',', start);
    out += open;
    out += QivGuiBase::CleanStr(list.Copy(start, end - start));
    out += close;
    start = end + 1;
  }
}
}  // namespace

AnsiStr NatBracketList(const AnsiStr& classPatterns, const AnsiStr& windowPatterns) {
  AnsiStr out;
  AppendBracketed(out, classPatterns, '[', ']');
  AppendBracketed(out, windowPatterns, '<', '>');
  return out;
}

bool NatIsChainEnd(const AnsiStr& level) {
  const AnsiStr clean = QivGuiBase::CleanStr(level);
  return clean.GetLen() == 0 || clean.IsEqual("NULL", true);
}

void NatReadClassChains(const AnsiStr& configId, NatClassChain (&chains)[5]) {
  char name[32];
  for (unsigned j = 0; j < 5; ++j) {
    for (unsigned k = 0; k < 5; ++k) {
      std::snprintf(name, sizeof(name), "Class-%u-%u", j, k);
      chains[j].levels[k] = Setting(configId, AnsiStr(name), "");
      if (j == 0 && chains[j].levels[k].GetLen() == 0) {
        std::snprintf(name, sizeof(name), "Class%u", k);
        chains[j].levels[k] = Setting(configId, AnsiStr(name), "");
      }
    }
  }
}

AnsiStr NatEncodeTitle(AnsiStr& command, const AnsiStr& document, const AnsiStr& title) {
  if (title.GetLen() == 0) {
    command.Clear();
    return document;
  }
  Trace(1, "NatEncodeTitle: |doctitle|%s|", title.GetStr());
  command = QivGuiBase::SimpleQuote(document);
  return AnsiStr("*") + title;
}

AnsiStr NatDecodeTitle(const AnsiStr& text, AnsiStr& title) {
  if (text.HasPrefix('*')) {
    title = text.GetTail(1);
    return AnsiStr();
  }
  title.Clear();
  return text;
}

AnsiStr NatGetWindowText(HWND window) {
  char16_t buffer[kTextUnits] = {};
  const int n = GetWindowTextW(window, buffer, static_cast<int>(kTextUnits));
  if (n <= 0) return AnsiStr();
  return AnsiStr(buffer, static_cast<unsigned>(n));
}

AnsiStr NatGetWindowClass(HWND window) {
  char16_t buffer[kTextUnits] = {};
  const int n = GetClassNameW(window, buffer, static_cast<int>(kTextUnits));
  if (n <= 0) return AnsiStr();
  return AnsiStr(buffer, static_cast<unsigned>(n));
}

bool NatHasWindowClass(HWND window, const AnsiStr& className) {
  const AnsiStr actual = NatGetWindowClass(window);
  return actual.GetLen() != 0 && actual.IsEqual(className.GetStr(), true);
}

bool NatIsProcessWindow(HWND window, unsigned long processId) {
  if (window == nullptr || !IsWindow(window)) return false;
  if (processId == 0) return true;
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  return owner == static_cast<DWORD>(processId);
}

bool NatMatchAppWindowPatterns(HWND window, const AnsiStr& classPatterns, const AnsiStr& windowPatterns) {
  if (window == nullptr || !IsWindow(window) || !IsPlainTopLevel(window)) return false;
  if (classPatterns.GetLen() != 0) {
    const AnsiStr className = NatGetWindowClass(window);
    if (className.GetLen() == 0 || !NatMatchPatternList(className, classPatterns)) return false;
  }
  if (windowPatterns.GetLen() != 0) {
    const AnsiStr caption = NatGetWindowText(window);
    if (caption.GetLen() == 0 || !NatMatchPatternList(caption, windowPatterns)) return false;
  }
  return true;
}

bool NatIsMatchingAppWindow(HWND window, const AnsiStr& classPatterns, const AnsiStr& windowPatterns,
                            const AnsiStr& configId, bool snapshotPass, const QivGuiBase::PtrQueue<HWND__>& windowsBefore) {
  if (!NatMatchAppWindowPatterns(window, classPatterns, windowPatterns)) return false;
  if (!snapshotPass || !Contains(windowsBefore, window)) return true;
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  Trace(3, "[%s], process %lu/0x%lX, app window %s = %p \"%s\" skipped", configId.GetStr(),
        static_cast<unsigned long>(owner), static_cast<unsigned long>(owner),
        NatBracketList(classPatterns, windowPatterns).GetStr(), static_cast<void*>(window),
        NatGetWindowText(window).GetStr());
  return false;
}

void NatFindAppWindow(HWND& window, AnsiStr& classPatterns, AnsiStr& windowPatterns, const AnsiStr& configId,
                      const QivGuiBase::PtrQueue<HWND__>& windowsBefore, bool snapshotPass, NatNotify& notify,
                      bool ownThread) {
  classPatterns.Clear();
  windowPatterns.Clear();
  unsigned count = 0;
  const NatKnownAppWindow* rows = NatKnownAppWindows(snapshotPass, count);
  const char* defaultClass = "";
  const char* defaultWindow = "";
  bool known = false;
  for (unsigned i = 0; i < count && !known; ++i) {
    if (!configId.IsEqual(rows[i].configId, true)) continue;
    known = true;
    defaultClass = rows[i].classPatterns;
    defaultWindow = rows[i].windowPatterns;
  }
  if (!known) {
    const bool snap = NatInternal::ReadProcessDword(configId, "Snap", 0) != 0;
    if (snap != snapshotPass) return;
  }
  const AnsiStr cls = Setting(configId, AnsiStr("Class"), defaultClass);
  const AnsiStr win = Setting(configId, AnsiStr("Window"), defaultWindow);
  if (cls.GetLen() == 0 && win.GetLen() == 0) return;
  const DWORD self = GetCurrentProcessId();
  for (unsigned round = 0; round < notify.GetRounds(); ++round) {
    const unsigned limit = notify.GetLimit();
    notify.SetPosition(limit);
    const unsigned raised = limit + notify.GetStep();
    notify.SetLimit(raised < notify.GetMaximum() ? raised : notify.GetMaximum());
    notify.Progress();
    HWND candidate = nullptr;
    for (;;) {
      notify.SetPosition(notify.GetPosition() + 1);
      if (!notify.Progress()) break;
      HWND front = GetForegroundWindow();
      if (front == nullptr) front = GetTopWindow(nullptr);
      DWORD owner = 0;
      if (front != nullptr && IsWindowVisible(front) && GetWindowThreadProcessId(front, &owner) != 0 &&
          owner != self) {
        candidate = front;
        break;
      }
      WaitStep(ownThread);
    }
    if (notify.IsCanceled()) return;
    HWND result = nullptr;
    if (candidate != nullptr && NatIsMatchingAppWindow(candidate, cls, win, configId, snapshotPass, windowsBefore)) {
      result = candidate;
    } else {
      for (HWND w = GetTopWindow(nullptr); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
        if (NatIsMatchingAppWindow(w, cls, win, configId, snapshotPass, windowsBefore)) {
          result = w;
          break;
        }
      }
    }
    if (result != nullptr) {
      window = result;
      classPatterns = cls;
      windowPatterns = win;
      return;
    }
    WaitStep(ownThread);
  }
}

bool NatMatchTitleToFile(const AnsiStr& caption, const AnsiStr& path, const AnsiStr& name, const AnsiStr& base,
                         unsigned level) {
  if (level == 0) return EqualsAnyName(caption, path, name, base);
  AnsiStr tail = TailOf(caption);
  const unsigned cut = static_cast<unsigned>(std::strcspn(tail.GetStr(), "?*<>|\":\\/"));
  tail.Trunc(cut);
  const AnsiStr s = QivGuiBase::CleanStr(tail);
  if (EqualNoCase(s, name) || EqualNoCase(s, base)) return true;
  const unsigned baseLen = base.GetLen();
  if (baseLen != 0 && s.GetLen() > baseLen && !IsNameContinuation(static_cast<unsigned char>(s[baseLen])) &&
      EqualNoCase(s.Copy(baseLen), base))
    return true;
  AnsiStr reduced = caption;
  bool changed = RemoveCaptionSuffix(reduced, false);
  if (changed && EqualsAnyName(reduced, path, name, base)) return true;
  if (RemoveCaptionPrefix(reduced, false)) {
    changed = true;
    if (EqualsAnyName(reduced, path, name, base)) return true;
  }
  if (caption.GetLen() > 10 && baseLen != 0) {
    const AnsiStr needle = AnsiStr(" - ") + base + " : ";
    if (caption.Find(needle.GetStr(), 10, true) < caption.GetLen()) return true;
  }
  const unsigned nameLen = name.GetLen();
  return changed && reduced.GetLen() > nameLen + 3 && std::strncmp(reduced.GetStr() + nameLen, " - ", 3) == 0;
}

bool NatIsDocumentCaption(const AnsiStr& raw, const AnsiStr& document, const AnsiStr& title, unsigned strictness) {
  if (raw.GetLen() == 0) return false;
  const AnsiStr caption = QivGuiBase::CleanStr(raw);
  const AnsiStr path = QivGuiBase::CleanStr(document);
  const AnsiStr fileName = TailOf(document);
  const AnsiStr name = QivGuiBase::CleanStr(fileName);
  const unsigned dot = fileName.FindLast('.');
  const AnsiStr base = QivGuiBase::CleanStr(dot < fileName.GetLen() ? fileName.Copy(dot) : fileName);
  for (unsigned s = 0; s <= strictness; ++s) {
    if (NatMatchTitleToFile(caption, path, name, base, s)) return true;
    if (title.GetLen() == 0) continue;
    if (s == 0) {
      if (ExactlyEqual(raw, title)) return true;
      continue;
    }
    AnsiStr copy = raw;
    RemoveCaptionSuffix(copy, true);
    if (ExactlyEqual(copy, title)) return true;
    RemoveCaptionWhitefix(copy, true);
    if (ExactlyEqual(copy, title)) return true;
    AnsiStr whitefixed = raw;
    RemoveCaptionWhitefix(whitefixed, true);
    if (ExactlyEqual(whitefixed, title)) return true;
  }
  return false;
}

bool NatIsDocumentWindow(HWND window, const AnsiStr& document, const AnsiStr& title, unsigned strictness) {
  return NatIsDocumentCaption(NatGetWindowText(window), document, title, strictness);
}

HWND NatFindDocWindow(unsigned long processId, AnsiStr& foundClass, const NatClassChain& chain, unsigned levelIndex,
                      const AnsiStr& document, const AnsiStr& title, unsigned strictness, HWND parent) {
  if (levelIndex > 4) return nullptr;
  const bool descend = levelIndex + 1 <= 4 && !NatIsChainEnd(chain.levels[levelIndex + 1]);
  const unsigned last = descend ? 0 : strictness;
  const AnsiStr& patterns = chain.levels[levelIndex];
  for (unsigned s = 0; s <= last; ++s) {
    HWND w = parent == nullptr ? GetTopWindow(nullptr) : GetWindow(parent, GW_CHILD);
    for (; w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
      if (parent == nullptr && (!NatIsProcessWindow(w, processId) || !IsPlainTopLevel(w))) continue;
      const AnsiStr className = NatGetWindowClass(w);
      if (className.GetLen() == 0 || !NatMatchPatternList(className, patterns)) continue;
      foundClass = className;
      if (descend) {
        HWND found = NatFindDocWindow(processId, foundClass, chain, levelIndex + 1, document, title, strictness, w);
        if (found != nullptr) return found;
      } else if (NatIsProcessWindow(w, processId) && NatHasWindowClass(w, foundClass) &&
                 NatIsDocumentWindow(w, document, title, s)) {
        return w;
      }
    }
  }
  return nullptr;
}

bool NatSearchDocWindow(unsigned long processId, const AnsiStr& configId, const AnsiStr& document, const AnsiStr& title,
                        NatNotify& notify, NatAliveTest& alive, bool ownThread, HWND& window, AnsiStr& foundClass,
                        NatClassChain& chain) {
  NatClassChain configured[5];
  NatReadClassChains(configId, configured);
  unsigned secure = notify.GetSecureRounds();
  notify.SetPosition(notify.GetPosition() + 1);
  bool goesOn = notify.Progress();
  unsigned rowCount = 0;
  const NatKnownDocWindowClass* rows = NatKnownDocWindowClasses(rowCount);
  while (goesOn && alive.IsAlive()) {
    foundClass.Clear();
    const unsigned strictness = secure == 0 ? 1 : 0;
    bool found = false;
    if (!NatIsChainEnd(configured[0].levels[0])) {
      for (unsigned j = 0; j < 5 && !found; ++j) {
        if (NatIsChainEnd(configured[j].levels[0])) continue;
        found = TryChain(processId, foundClass, configured[j], document, title, strictness, window, chain);
      }
    } else {
      for (unsigned r = 0; r < rowCount && !found; ++r) {
        if (!configId.IsEqual(rows[r].configId, true)) continue;
        NatClassChain row;
        for (unsigned k = 0; k < 5; ++k) row.levels[k] = rows[r].levels[k];
        found = TryChain(processId, foundClass, row, document, title, strictness, window, chain);
      }
      if (!found) found = TryChain(processId, foundClass, NatFallbackDocChain(), document, title, strictness, window, chain);
    }
    if (found) return true;
    if (foundClass.GetLen() == 0) {
      // No window of the expected classes: the application is not the one we look for, or shows
      // nothing yet; give up sooner than when its windows just do not name the document.
      const unsigned d = notify.GetMainRounds() > 0 ? notify.GetMainRounds() - 1 : 0;
      const unsigned limit = notify.GetLimit();
      const unsigned position = notify.GetPosition();
      for (unsigned divisor : {10u, 20u, 40u}) {
        const unsigned cut = d / divisor;
        if (limit >= cut && limit - cut > position) {
          notify.SetLimit(limit - cut);
          break;
        }
      }
    } else if (secure > 0) {
      --secure;
    }
    WaitStep(ownThread);
    notify.SetPosition(notify.GetPosition() + 1);
    goesOn = notify.Progress();
  }
  return false;
}

}  // namespace QivGuiGui
