// A document the user already has open, whatever its application: found in the running-object
// table, its host type (2 Outlook, 3 Word, 4 Excel, 5 PowerPoint, 6 Visio; 1 while none is known)
// chooses the members of every operation; any other type makes every operation do nothing. Outlook
// "documents" are windows: they are saved only into a directory, as exported items. Destroying the
// object leaves the document open.
#pragma once

#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/varobj.h"
#include "qiv/gui/gui/graphics/metafile.h"

namespace QivTP {

class QIVTP_API RunningDoc : public QivGuiBase::AutomationObject {
 public:
  RunningDoc() = default;
  ~RunningDoc() override { Leave(0); }
  // The document (or Outlook window) of the item, of any known type.
  RunningDoc& FromRunning(const char* item);
  // With a path: saved there (Outlook: the items exported into that directory, the flag choosing
  // attachments and the number the item, as the export takes them); without one saved in place
  // (Outlook: nothing).
  RunningDoc& Save(const QivGuiBase::AnsiStr& path, bool flag = false, long number = -1);
  // As PDF; a last page of 0 exports every page.
  RunningDoc& Export(const char* file, unsigned first, unsigned last);
  RunningDoc& Close();
  // Releases the document, which stays open for the user; with exit mode 2 its window comes first.
  RunningDoc& Leave(int mode);
  // True for unsaved changes, also when invalid; unlike the document classes a failed read of the
  // saved flag leaves this object failed.
  bool GetDirtyFlag();
  RunningDoc& SetDirtyFlag(bool dirty);
  QivGuiBase::File GetFile();
  QivGuiBase::AnsiStr GetName();
  bool GetApplication(IDispatch** application);
  // Word only: the first page that can be pictured; empty otherwise.
  QivGuiGui::Metafile GetPage();
  // Outlook only: the attachments of the item the window edits taken away.
  RunningDoc& RemoveAttachments();
  // Word only: the server fragment of the text linked in at the selection (asProperty: as a
  // document property field); out is the reason of a failure, empty on success.
  RunningDoc& LinkFragment(QivGuiBase::AnsiStr& out, const QivGuiBase::AnsiStr& text, bool asProperty);
  int GetHostType() const { return host_; }

 private:
  bool IsOffice() const { return host_ >= 3 && host_ <= 6; }
  int host_ = 1;
};

}  // namespace QivTP
