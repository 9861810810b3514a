// Window matching: recognising, among the desktop's windows, the main window of a started
// application and the window inside it (or beside it) that shows one document, and telling whether a
// caption still names that document. Applications offer no interface for this, so the decisions rest
// on class names (stable per application and version) and on the many forms in which captions name a
// document. Known applications are built-in rows; "Process Parameters\<configuration id>" settings
// override them.
#pragma once

#include "qiv/gui/base/export.h"
#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/strings/ansistr.h"

struct HWND__;

namespace QivGuiGui {

class NatNotify;

// Class pattern lists of up to five nesting levels: [0] a top-level window of the process, [1] a child
// of it, and so on. An empty level or "NULL" ends the chain.
struct NatClassChain {
  QivGuiBase::AnsiStr levels[5];
};

// A row of the application-window tables: configuration id, class and caption patterns.
struct NatKnownAppWindow {
  const char* configId;
  const char* classPatterns;
  const char* windowPatterns;
};

// A row of the document-window class chains; several rows may share a configuration id.
struct NatKnownDocWindowClass {
  const char* configId;
  const char* levels[5];
};

// The built-in rows: the snapshot pass's or the plain pass's application windows, and the
// document-window chains, in table order; count receives the number of rows.
QIVGUI_API const NatKnownAppWindow* NatKnownAppWindows(bool snapshotPass, unsigned& count);
QIVGUI_API const NatKnownDocWindowClass* NatKnownDocWindowClasses(unsigned& count);
// The chain tried when no row of the application applies: "Afx:%", "MDIClient", "Afx:%".
QIVGUI_API NatClassChain NatFallbackDocChain();

// Comma-separated patterns, each trimmed; % matches any run, _ one character, letters without case.
// An empty list matches nothing; an empty item inside a list matches anything.
QIVGUI_API bool NatMatchPatternList(const QivGuiBase::AnsiStr& text, const QivGuiBase::AnsiStr& patterns);
// The patterns as the traces and events show them: each class item trimmed in "[" "]", then each
// caption item in "<" ">".
QIVGUI_API QivGuiBase::AnsiStr NatBracketList(const QivGuiBase::AnsiStr& classPatterns,
                                              const QivGuiBase::AnsiStr& windowPatterns);
// True for an empty level or "NULL" (any case).
QIVGUI_API bool NatIsChainEnd(const QivGuiBase::AnsiStr& level);
// The five configured chains of the application ("Class-j-k"; chain 0 falls back to "Classk").
QIVGUI_API void NatReadClassChains(const QivGuiBase::AnsiStr& configId, NatClassChain (&chains)[5]);

// With an empty title the command is emptied and the document returned; else the command becomes the
// quoted document and the result is "*" and the title.
QIVGUI_API QivGuiBase::AnsiStr NatEncodeTitle(QivGuiBase::AnsiStr& command, const QivGuiBase::AnsiStr& document,
                                              const QivGuiBase::AnsiStr& title);
// The reverse: a text beginning with "*" gives the title and an empty document.
QIVGUI_API QivGuiBase::AnsiStr NatDecodeTitle(const QivGuiBase::AnsiStr& text, QivGuiBase::AnsiStr& title);

// The window's caption and class name (at most 256 UTF-16 units) in UTF-8; empty when it has none.
QIVGUI_API QivGuiBase::AnsiStr NatGetWindowText(HWND__* window);
QIVGUI_API QivGuiBase::AnsiStr NatGetWindowClass(HWND__* window);
QIVGUI_API bool NatHasWindowClass(HWND__* window, const QivGuiBase::AnsiStr& className);
QIVGUI_API bool NatIsProcessWindow(HWND__* window, unsigned long processId);

QIVGUI_API bool NatMatchAppWindowPatterns(HWND__* window, const QivGuiBase::AnsiStr& classPatterns,
                                          const QivGuiBase::AnsiStr& windowPatterns);
QIVGUI_API bool NatIsMatchingAppWindow(HWND__* window, const QivGuiBase::AnsiStr& classPatterns,
                                       const QivGuiBase::AnsiStr& windowPatterns, const QivGuiBase::AnsiStr& configId,
                                       bool snapshotPass, const QivGuiBase::PtrQueue<HWND__>& windowsBefore);
// One pass of the application-window search; window stays as it was when nothing matched.
QIVGUI_API void NatFindAppWindow(HWND__*& window, QivGuiBase::AnsiStr& classPatterns,
                                 QivGuiBase::AnsiStr& windowPatterns, const QivGuiBase::AnsiStr& configId,
                                 const QivGuiBase::PtrQueue<HWND__>& windowsBefore, bool snapshotPass,
                                 NatNotify& notify, bool ownThread);

// The comparison of a cleaned caption with the cleaned path, file name and base name: level 0 exact
// (without case), level 1 also the application's decorations around the name.
QIVGUI_API bool NatMatchTitleToFile(const QivGuiBase::AnsiStr& caption, const QivGuiBase::AnsiStr& path,
                                    const QivGuiBase::AnsiStr& name, const QivGuiBase::AnsiStr& base,
                                    unsigned level);
// The caption test for levels 0 to strictness, against the document file and, when given, its title.
QIVGUI_API bool NatIsDocumentCaption(const QivGuiBase::AnsiStr& caption, const QivGuiBase::AnsiStr& document,
                                     const QivGuiBase::AnsiStr& title, unsigned strictness);
QIVGUI_API bool NatIsDocumentWindow(HWND__* window, const QivGuiBase::AnsiStr& document,
                                    const QivGuiBase::AnsiStr& title, unsigned strictness);
// The window of the process along the chain from level index that shows the document; foundClass
// receives the class name of the last window whose class matched a level.
QIVGUI_API HWND__* NatFindDocWindow(unsigned long processId, QivGuiBase::AnsiStr& foundClass,
                                    const NatClassChain& chain, unsigned levelIndex,
                                    const QivGuiBase::AnsiStr& document, const QivGuiBase::AnsiStr& title,
                                    unsigned strictness, HWND__* parent);

// What the document-window search asks of the tracked application on every step: whether its process
// still runs and still owns its window.
class NatAliveTest {
 public:
  virtual bool IsAlive() = 0;

 protected:
  ~NatAliveTest() = default;
};

// The document-window search over the progress range of notify. True with window, the found class and
// the chain that led to it when a window showing the document was found.
QIVGUI_API bool NatSearchDocWindow(unsigned long processId, const QivGuiBase::AnsiStr& configId,
                                   const QivGuiBase::AnsiStr& document, const QivGuiBase::AnsiStr& title,
                                   NatNotify& notify, NatAliveTest& alive, bool ownThread, HWND__*& window,
                                   QivGuiBase::AnsiStr& foundClass, NatClassChain& chain);

}  // namespace QivGuiGui
