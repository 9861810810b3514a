// The cycle of the mail-move worker: the move-box folders that the Office add-in writes below the
// move root, one per connected Outlook folder, each with "this.folder" (the connection) and a
// description "<x>.meta" ("data", "name") per mail waiting beside its data file. A cycle asks for
// the credentials of the Outlook folder connections once, uploads every waiting mail as "moved.<ext>"
// into its folder's server target, renames the description to "<x>.done", marks folders whose target
// is gone ("this.gone") or whose connection the user dropped ("this.drop"), and tells the add-in's
// move sink window how many mails it filed. It deletes nothing.
//
// A mail whose done name exists already is left for a later cycle: the add-in still holds the
// record of an earlier mail under that name, which a rename over it would lose.
#pragma once

#include <vector>

#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/gui/messbox/messbox.h"

namespace CX {

class HttpInvocation;
class QrnUserContext;
class UserContextMoveWorker;

inline constexpr UINT kMoveBoxFiled = 0x461;

// One waiting mail; data is empty when it cannot be filed.
struct MsgFile {
  QivGuiBase::AnsiStr name;
  QivGuiBase::AnsiStr data;
  QivGuiBase::AnsiStr meta;

  // Reads folder\file. Without a "data" that names an existing file of the folder itself (one plain
  // name) the mail is skipped: all three fields empty.
  static MsgFile Load(const QivGuiBase::Directory& folder, const QivGuiBase::AnsiStr& file);
  // The description becomes "<base>.done" of the same folder, never replacing a file: 0 when moved,
  // S_FALSE with nothing to do (no description; or it is gone and the done file exists), else the
  // system's failure with its text in error.
  HRESULT MarkDone(QivGuiBase::AnsiStr& error) const;
  QivGuiBase::AnsiStr DoneName() const;
};

// One move-box folder as one cycle reads it.
struct MsgFolder {
  QivGuiBase::AnsiStr name;
  bool connecting = false;
  QivGuiBase::Directory directory;
  std::vector<MsgFile> files;
  QivGuiBase::AnsiStr wsid;
  bool wsenc = false;
  QivGuiBase::AnsiStr wsname;
  // "this.drop" or "this.gone" is there: no mail of it is read and it connects nothing.
  bool marked = false;

  static MsgFolder Load(const QivGuiBase::Directory& directory);
};

// Whether a name ends in ".meta" (letter case counts; ".meta" alone counts).
bool IsMoveDescriptionName(const QivGuiBase::AnsiStr& name);
// The server target's path segment of a folder: "[wsid]" with its closing brackets doubled, URL-escaped.
QivGuiBase::AnsiStr MoveTargetSegment(const QivGuiBase::AnsiStr& wsid);

// An empty marker file ("this.drop", "this.gone") in the folder; an existing one stays.
void MarkFolder(const MsgFolder& folder, const char* marker);
// The error text for the user once per arming by the add-in (message 1120).
void ReportMoveFailure(QrnUserContext& cx, const QivGuiBase::AnsiStr& error);
// A depth-0 PROPFIND of no property.
void PrepareFolderPropfind(HttpInvocation& call);

// The credentials step of a cycle: the context's first DAV request of the Outlook folder
// connections. reply comes in as the preset and goes out as the user's choice.
class IMoveBoxCredentials {
 public:
  virtual ~IMoveBoxCredentials() = default;
  virtual HRESULT InitialRequest(QrnUserContext& cx, QivGuiBase::AnsiStr& error,
                                 const QivGuiBase::Array<QivGuiBase::AnsiStr>& names, QivGuiGui::StdReply& reply,
                                 bool connecting, HttpInvocation& call, const QivGuiBase::AnsiStr& url,
                                 QivGuiBase::AnsiStr& user, QivGuiBase::AnsiStr& secret);
};
// Null: the default.
void SetMoveBoxCredentials(IMoveBoxCredentials* credentials);

// One cycle of the worker over its move root.
void RunMoveBoxCycle(UserContextMoveWorker& worker, QrnUserContext& cx);

}  // namespace CX
