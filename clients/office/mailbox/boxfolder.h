// One Outlook folder of a move box: its identity, the workspace it files into, the content of its
// "this.folder" and its state directory, the only thing the add-in shares with the desktop client's
// move worker. Each mail is a data file "{subject}.msg" with one state file beside it whose last
// extension tells who owns the pair: ".save" and ".done" the add-in, ".meta" the move worker. Files
// change hands only by a rename that never replaces an existing file. Everything runs on Outlook's
// user-interface thread.
#pragma once

#include <cstdint>

#include "clients/kro/base/values/wdic.h"
#include "clients/office/contacts/mapisinks.h"
#include "clients/office/export.h"
#include "plat/com.h"
#include "plat/winuser.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/values/kvmap.h"
#include "qiv/gui/base/values/val.h"

namespace OxAddIn {

using QivGuiBase::AnsiStr;

inline constexpr const char* kThisFolder = "this.folder";
inline constexpr const char* kThisDrop = "this.drop";
inline constexpr const char* kThisGone = "this.gone";

// Checked reading of the JSON state files; each puts its reason into error and answers false.
// The file directory\name read (a missing one is an error) and parsed; it must hold a dictionary.
OXADDIN_API bool ReadDicFile(AnsiStr& error, const QivGuiBase::Directory& directory, const AnsiStr& name,
                             QivGuiBase::KVMap& dictionary);
OXADDIN_API bool ReadDicSource(AnsiStr& error, const KroBase::ValSource& source, QivGuiBase::KVMap& dictionary);
// A non-empty text; "missing %s", the type error or "empty %s" otherwise, the text then emptied.
OXADDIN_API bool ReadDicString(AnsiStr& error, const QivGuiBase::KVMap& dictionary, AnsiStr& text, const char* key);
// true or false; "missing %s" or the type error otherwise, the flag then false.
OXADDIN_API bool ReadDicBool(AnsiStr& error, const QivGuiBase::KVMap& dictionary, bool& flag, const char* key);
// "%s is %s, should be %s" when the value is of another type.
OXADDIN_API bool CheckValType(AnsiStr& error, const QivGuiBase::Val& value, QivGuiBase::ValType type,
                              const char* name);

class OXADDIN_API BoxFolder {
 public:
  using Listing = QivGuiBase::Array<QivGuiBase::DirectoryEntry::Data>;

  BoxFolder() = default;
  // A copy shares the other's sinks (one more reference on each).
  BoxFolder(const BoxFolder& other);
  BoxFolder& operator=(const BoxFolder& other);
  // The sinks are released without disconnecting them.
  ~BoxFolder();

  // Entry id, store id and workspace id all set.
  bool IsConnected() const;
  // "{name}wsid{wsname}" and the last component of the state directory, for traces and errors.
  AnsiStr Describe() const;
  // The entry id or the server entry id, and the store id, are the record's (byte for byte).
  bool IsEqual(const AnsiStr& entry, const AnsiStr& serverEntry, const AnsiStr& store) const;

  // Both sinks out of the record, each disconnected from Outlook first when asked, then released.
  void DropSinks(bool disconnect);
  // New "MOMA" sinks on the folder's Folders and Items, posting to the window; a sink or collection
  // that cannot be had leaves that side without one.
  void AttachSinks(HWND window, IDispatch* folder);
  // The sinks dropped without disconnecting, the texts and the dictionary emptied, the directory forgotten.
  void Unbind();

  // The entries of the state directory; 0 when it is not set, missing or cannot be listed (traced).
  unsigned GetContent(Listing& listing) const;
  bool HasStateFile(const AnsiStr& name) const;

  // "this.folder" into the dictionary and the members; entry id and store id are required.
  bool ReadState(AnsiStr& error);
  // The dictionary into "this.folder"; the other form writes any dictionary to a file of the state
  // directory, with the UTF-8 mark. An empty dictionary writes nothing and counts as written.
  bool KeepState(AnsiStr& error);
  bool KeepState(AnsiStr& error, const QivGuiBase::KVMap& dictionary, const AnsiStr& name) const;
  // "connecting" put back to false (and written) when it is true.
  bool ConcludeConnection(AnsiStr& error);
  // A listed entry classified: ".save" and ".done" read into the dictionary, ".meta" true without
  // reading, anything else (and directories) false without an error.
  bool ReadEntryState(AnsiStr& error, const QivGuiBase::DirectoryEntry::Data& entry, bool& save, bool& done,
                      QivGuiBase::KVMap& dictionary) const;
  // The whole state directory removed (false when it was missing or would not go); the record is
  // emptied in every case.
  bool DropServerState();
  // One item's data file and state file removed; a missing file counts as removed.
  bool DropServerState(AnsiStr& error, const AnsiStr& entry, const QivGuiBase::KVMap& dictionary) const;
  // A new record: the state directory set, the identity put into the dictionary and "this.folder"
  // written; on failure the three members stay empty.
  bool Prepare(AnsiStr& error, const QivGuiBase::Directory& directory, const AnsiStr& entry, const AnsiStr& store,
               const AnsiStr& folderName);

  // The workspace put into the dictionary with "connecting" true and written; on failure the
  // record's workspace id and name are emptied.
  bool Connect(AnsiStr& error, const AnsiStr& workspace, bool encrypted, const AnsiStr& workspaceName);

  ListSink* folderSink = nullptr;
  ListSink* leafSink = nullptr;
  AnsiStr entryId;
  AnsiStr storeId;
  AnsiStr name;
  AnsiStr wsid;
  AnsiStr wsname;
  QivGuiBase::KVMap state;
  QivGuiBase::Directory stateDirectory;
};

}  // namespace OxAddIn
