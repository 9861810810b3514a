// The printer dialog: the explorer browser's view of the printers folder in dialog 2200 of the
// program, with its select and cancel buttons. A double click in the view (the view's default
// command, which the site service turns into message 1097) and the select button take the selected
// printer's name as the result and end the dialog; Cancel and closing end it with an empty result.
// When the printers folder cannot be shown (no print scheduler, no explorer browser) the dialog is
// hidden with an empty result while it is made, and Show returns at once instead of waiting on it.
//
// The site service answers the browser's IServiceProvider and, for IID_ICommDlgBrowser, its
// ICommDlgBrowser2: every object is listed, the context menu's default entry reads like the select
// button (S_FALSE when the caption does not fit the buffer with its end), and the view's context-menu
// notifications are traced "|PFOL|ctx menu|>>>|" and "|PFOL|ctx menu|<<<|".
#pragma once

#include "plat/explorerbrowser.h"
#include "plat/winuser.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/gui/control/control.h"
#include "qiv/gui/gui/window/family.h"

namespace CX {

// Posted to the dialog when the view's default command runs.
inline constexpr UINT kMsgPrinterSelected = 1097;
// The dialog's template among the program's resources.
inline constexpr unsigned short kPrinterDialogResource = 2200;

// The site service for a dialog window and its select caption (one reference for the caller);
// E_OUTOFMEMORY.
HRESULT CreatePrinterFolderSiteService(HWND dialog, const QivGuiBase::WideStr& selectCaption, IServiceProvider** service);

class PrinterFolderHostDialog : public QivGuiGui::DialogWindow {
 public:
  PrinterFolderHostDialog(const QivGuiBase::AnsiStr& selectCaption, const QivGuiBase::AnsiStr& cancelCaption);
  ~PrinterFolderHostDialog();
  PrinterFolderHostDialog(const PrinterFolderHostDialog&) = delete;
  PrinterFolderHostDialog& operator=(const PrinterFolderHostDialog&) = delete;

  bool IsKindOf(unsigned kind) const override {
    return kind == 10 || kind == 20 || kind == 40 || kind == 50 || kind == 60;
  }
  unsigned GetKind() const override { return 60; }
  long long GenericEvent(QivGuiGui::Event& e) override;
  void ButtonClk(QivGuiGui::ControlEvt& e) override;

  // Modal; at once when the printers folder could not be shown.
  int Show();
  // Takes the view's selected printer as the result and ends the dialog.
  void PrinterSelected();
  // The chosen printer's name; empty when none was chosen.
  const QivGuiBase::WideStr& GetPrinter() const { return result_; }
  // The browser the dialog hosts, null when it could not be shown (for tests of the view).
  IExplorerBrowser* GetBrowser() const { return browser_; }

 private:
  void AttachBrowser();
  void TakeItemName(IShellItem2* item);
  void DetachBrowser();

  QivGuiGui::DefPushButton select_;
  QivGuiGui::PushButton cancel_;
  IExplorerBrowser* browser_ = nullptr;
  IServiceProvider* service_ = nullptr;
  QivGuiBase::WideStr result_;
};

}  // namespace CX
