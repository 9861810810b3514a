// The user context's clipboard: the texts and files the web application gives, placed either as the
// client's data object through OLE (when server objects are copied) or straight on the session's
// clipboard; and which of the web application's types the clipboard now holds.
//
// Called on the user context's window thread under its clipboard lock, the thread that built the
// object and initialised OLE for it.
#pragma once

#include <utility>
#include <vector>

#include "clients/common/ownership/ownerkey.h"
#include "clients/kro/base/context/domaincontext.h"
#include "clients/online/wincx/context/cxinterfaces.h"
#include "plat/oledata.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The eight types of the web application, spelled exactly so.
bool IsClipboardTypeName(const QivGuiBase::AnsiStr& name);
// The names with "\n" between them.
QivGuiBase::AnsiStr JoinTypeNames(const std::vector<QivGuiBase::AnsiStr>& names);
// The page's HTML as "HTML Format": after a "<body>" of any letter case and before the first
// lower-case "</body>", wrapped.
QivGuiBase::AnsiStr MakeClipboardHtml(const QivGuiBase::AnsiStr& html);
// The CF_HDROP block of the paths (wide names), in movable memory; null when none could be had.
HGLOBAL MakeFileDropBlock(const std::vector<QivGuiBase::AnsiStr>& paths);

class CNatClipboard;

// What the clipboard needs of its server-object data object.
struct IClipDataObject {
  // One of "Text", "RtfText", "HtmlText" (already "HTML Format"), "Objlist", "DomainHref", "UserId".
  virtual void SetTypeData(const char* type, const QivGuiBase::AnsiStr& data) = 0;
  virtual IDataObject* GetDataObject() = 0;
  // It renders no content from now on.
  virtual void Detach() = 0;
  virtual void ReleaseObject() = 0;

 protected:
  ~IClipDataObject() = default;
};

// Makes the data object of one object-mode publish; the default traces that it waits and makes none.
struct IClipDataObjectMaker {
  virtual IClipDataObject* MakeClipDataObject(CNatClipboard& clipboard, IUserContextMain* main,
                                              const KroBase::WsContext& workspace);

 protected:
  ~IClipDataObjectMaker() = default;
};
void SetClipDataObjectMaker(IClipDataObjectMaker* maker);

class CNatClipboard {
 public:
  CNatClipboard(const CXCommon::FileOwnerKey& owner, bool& unbuilt);
  ~CNatClipboard();
  CNatClipboard(const CNatClipboard&) = delete;
  CNatClipboard& operator=(const CNatClipboard&) = delete;

  // Drops the stored texts and files and empties the clipboard (OLE lets go of an earlier object).
  int Clear();
  // 0 for an empty text or an unknown type. A text is kept only while its type has none yet; any
  // data that names an existing file or folder joins the files as that path.
  int SetFormatData(const QivGuiBase::AnsiStr& type, const QivGuiBase::AnsiStr& data);
  // placed: the types placed, joined with "\n"; empty when nothing could be placed.
  void Publish(IUserContextMain* main, const KroBase::WsContext& workspace, QivGuiBase::AnsiStr& placed);
  // Lets go of the data object; flush: flushed first while still the clipboard's, then OLE ends.
  void HandleRelease(bool flush);
  // The types whose formats the clipboard offers, joined with "\n".
  static void ReadTypes(QivGuiBase::AnsiStr& types);

  // The user context's temporary-file owner key, under which the data objects register their files.
  const QivGuiBase::AnsiStr& GetOwnerKeyText() const { return owner_; }
  IClipDataObject* GetDataObject() const { return dataObject_; }
  // The stored texts in the types' order, and the files.
  std::vector<std::pair<QivGuiBase::AnsiStr, QivGuiBase::AnsiStr>> GetFormats() const;
  const std::vector<QivGuiBase::AnsiStr>& GetFiles() const { return files_; }

 private:
  bool PublishObjects(IUserContextMain* main, const KroBase::WsContext& workspace,
                      std::vector<QivGuiBase::AnsiStr>& placed);
  bool PublishToClipboard(std::vector<QivGuiBase::AnsiStr>& placed);

  bool built_;
  QivGuiBase::AnsiStr owner_;
  IClipDataObject* dataObject_ = nullptr;
  HRESULT oleState_ = CO_E_RELEASED;
  QivGuiBase::AnsiStr text_, rtf_, html_, objlist_, domainHref_, userId_;
  std::vector<QivGuiBase::AnsiStr> files_;
};

}  // namespace CX
