// The connection of an Outlook folder to a server workspace (request 604 from the target selection),
// the folder's stash folder into which its mails are moved while they are filed, opened in the
// folder's server copy when the local folder refuses it, and the end of a connection that the desktop
// client gave up. The request comes from another process of the same user only: the window layer
// takes no message of another user's process.
#include <string>

#include "clients/kro/base/text/texthelpers.h"
#include "clients/office/calls/oxtrace.h"
#include "clients/office/mailbox/mapimove.h"
#include "clients/office/mailbox/moveinvoke.h"
#include "plat/mapi.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/iterators.h"
#include "qiv/gui/base/strings/widestr.h"

namespace OxAddIn {

namespace {

// A text argument of a late-bound call; cleared by the caller.
VARIANT ConnectText(const AnsiStr& text) {
  // The BSTR belongs to the VARIANT, so VariantClear in the caller frees it; without that call
  // each lookup would leak one string.
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(QivGuiBase::WideStr(text).GetStr());
  return v;
}

// The collection's member of that name, or its reason.
IDispatch* ConnectNamed(IDispatch* collection, DISPID id, const AnsiStr& name, AnsiStr& error) {
  VARIANT argument = ConnectText(name);
  IDispatch* node = nullptr;
  // Both flags are passed because a collection may offer the member as a method or as a property.
  // EnsureStashNode uses this path to look a child up as well as to create one.
  MoveCalls::GetObject(collection, id, node, error, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &argument, 1);
  VariantClear(&argument);
  return node;
}

// The native object behind an object-model object (its MAPIOBJECT), or null.
IUnknown* ConnectNative(IDispatch* object) {
  VARIANT result;
  AnsiStr ignored;
  IUnknown* native = nullptr;
  if (SUCCEEDED(MoveCalls::Call(object, 0xF100, DISPATCH_PROPERTYGET, ignored, result)) &&
      (result.vt == VT_UNKNOWN || result.vt == VT_DISPATCH) && result.punkVal != nullptr) {
    native = result.punkVal;
    // VariantClear below gives up the variant's own reference, so the caller's pointer needs one
    // of its own, which the caller later releases.
    native->AddRef();
  }
  VariantClear(&result);
  return native;
}

AnsiStr ConnectCleanError(HRESULT hr) { return KroBase::GetCleanErrorMessage(hr, '.'); }

// The folder's binary entry id read natively; empty with the reason on failure.
std::string ReadNativeEntryId(AnsiStr& error, IMAPIProp* properties) {
  SPropTagArray tags{1, {PR_ENTRYID}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  // GetProps may report success with a warning and put an error tag where the requested one
  // belongs. That is why the tag is compared before the binary value is read.
  const HRESULT hr = properties->GetProps(&tags, MAPI_UNICODE, &count, &values);
  // The id is binary and may hold zero bytes, so it is copied with its length into a string that
  // outlives the MAPI buffer freed below.
  std::string entry;
  if (FAILED(hr))
    error = ConnectCleanError(hr);
  else if (values == nullptr || count == 0)
    error = AnsiStr("no entry id");
  else if (values[0].ulPropTag != PR_ENTRYID)
    error = QivGuiBase::FmtArgs("%08lX != %08lX", static_cast<unsigned long>(values[0].ulPropTag),
                                static_cast<unsigned long>(PR_ENTRYID));
  else if (values[0].Value.bin.cb == 0 || values[0].Value.bin.lpb == nullptr)
    error = AnsiStr("no entry id");
  else
    entry.assign(reinterpret_cast<const char*>(values[0].Value.bin.lpb), values[0].Value.bin.cb);
  if (values != nullptr) MAPIFreeBuffer(values);
  return entry;
}

// The i-th value of the request, or empty.
AnsiStr ConnectValue(const std::vector<AnsiStr>& values, size_t i) { return i < values.size() ? values[i] : AnsiStr(); }

// Whether an Outlook folder holds no item at all; an unreadable count counts as not empty.
bool ConnectFolderEmpty(IDispatch* folder) {
  IDispatch* items = nullptr;
  AnsiStr ignored;
  if (FAILED(MoveCalls::GetObject(folder, 0x3100, items, ignored))) return false;
  // Starting at -1 keeps a count that was not filled in from passing for zero, which would let
  // RemoveStashNode delete a stash that still holds mails.
  LONG count = -1;
  MoveCalls::GetLong(items, 0x50, count, ignored);
  items->Release();
  return count == 0;
}

}  // namespace

// Takes up to four quoted values by position: the first is the directory, the third the source
// dictionary and the fourth the target; the second is not used. On false, what and detail hold the
// two parts of the report.
bool ReadConnectionRequest(const AnsiStr& text, ConnectionRequest& request, AnsiStr& what, AnsiStr& detail) {
  // Clears whatever the caller's structure held, so an optional value absent from this text cannot
  // survive from an earlier request.
  request = ConnectionRequest();
  std::vector<AnsiStr> values;
  QivGuiBase::StrValueIterator it(text, '"', 0, '\\');
  while (values.size() < 4 && it.ToNext()) values.push_back(it.GetStrValue());
  request.directory = ConnectValue(values, 0);
  const AnsiStr source = ConnectValue(values, 2), target = ConnectValue(values, 3);
  // A target is required, and beside it either a directory or a source. The text "","","{}","{}"
  // gets past this test because "{}" is not empty; its dictionaries are judged below.
  if (target.GetLen() == 0 || (request.directory.GetLen() == 0 && source.GetLen() == 0)) {
    what = AnsiStr("connection refused");
    detail = AnsiStr(target.GetLen() == 0 ? "no target" : "no source");
    return false;
  }
  // Without a source the entry id stays empty, and SetupConnection takes that as the sign to look
  // the folder up by its directory.
  if (source.GetLen() != 0) {
    QivGuiBase::KVMap dictionary;
    if (!ReadDicSource(detail, KroBase::ValSource(source), dictionary) ||
        !ReadDicString(detail, dictionary, request.entryId, "entryId") ||
        !ReadDicString(detail, dictionary, request.storeId, "storeId")) {
      what = AnsiStr("invalid source");
      return false;
    }
  }
  QivGuiBase::KVMap dictionary;
  if (!ReadDicSource(detail, KroBase::ValSource(target), dictionary) ||
      !ReadDicString(detail, dictionary, request.workspace, "wsid")) {
    what = AnsiStr("invalid target");
    return false;
  }
  // Reasons for the two optional values go into a text nobody reads: a missing flag leaves the
  // default, and a missing name falls back to the workspace id.
  AnsiStr optional;
  ReadDicBool(optional, dictionary, request.encrypted, "wsenc");
  if (!ReadDicString(optional, dictionary, request.workspaceName, "wsname")) request.workspaceName = request.workspace;
  return true;
}

// Returns 0 on every path, so the sender cannot tell success from failure; the outcome is found in
// the error reports and in the state of the record.
LRESULT MapiMove::SetupConnection(const AnsiStr& text) {
  ConnectionRequest request;
  AnsiStr what, error;
  if (!ReadConnectionRequest(text, request, what, error)) {
    Error(what, error);
    return 0;
  }
  const AnsiStr &directory = request.directory, &entry = request.entryId, &store = request.storeId;
  // When a request carries both, the entry id decides and the directory is not consulted.
  const bool bySource = entry.GetLen() != 0;
  unsigned boxIndex = 0, folderIndex = 0;
  const bool found = bySource ? LookupBoxFolder(entry, entry, store, boxIndex, folderIndex)
                              : LookupBoxFolderByDir(directory, boxIndex, folderIndex);
  if (!found) {
    Error(AnsiStr("missing"), bySource ? AnsiStr("source folder") : directory);
    return 0;
  }
  // Both references point into vectors, so nothing between here and the end may add or remove
  // boxes or folders.
  BoxContext& box = boxes_[boxIndex];
  BoxFolder& record = box.folders[folderIndex];
  // A transaction needs the box's module and context, so the errors before this point are reported
  // without one.
  const Monitoring::MonTransaction transaction(box.transactionModule, box.context, nullptr);
  IDispatch* folder = nullptr;
  if (!GetSpecificDocumentNode(&folder, error, record.state, false, 0) || folder == nullptr) {
    Error(transaction, kEventInitConnection, AnsiStr("failed to access source folder"), error);
    return 0;
  }
  // The order matters: the connection is recorded first, then the stash is prepared, and the sinks
  // are attached only when there is a stash to receive the arriving mails.
  if (!record.Connect(error, request.workspace, request.encrypted, request.workspaceName)) {
    Error(transaction, kEventInitConnection, AnsiStr("failed to finalize move connection"), error);
  } else if (IDispatch* stash = PrepareNode(transaction, record, folder, GetStashNodeName(box), true)) {
    record.AttachSinks(window_, folder);
    // The pending cycle is stopped and the shorter check timer armed in its place, so the desktop
    // client is asked about the new connection first.
    CancelCycle();
    ScheduleCheck();
    stash->Release();
  }
  folder->Release();
  return 0;
}

IDispatch* MapiMove::PrepareNode(const Monitoring::MonTransaction& transaction, BoxFolder& record, IDispatch* folder,
                                 const AnsiStr& name, bool describe) {
  IDispatch* stash = EnsureStashNode(transaction, record, folder, name, describe);
  // The server copy is opened only when the folder at hand gave no stash, which spares the native
  // MAPI calls in the usual case.
  if (stash != nullptr) return stash;
  AnsiStr error;
  IDispatch* server = GetMoveBoxLater().OpenServerFolder(*this, error, folder);
  if (server == nullptr) {
    Error(transaction, kEventPrepareStash, AnsiStr("failed to open server based node"), error);
    return nullptr;
  }
  // The second attempt describes its parent whatever the caller asked for, since falling back to
  // the server copy is worth a trace. The stash has a reference of its own, so the server folder
  // can be released at once.
  stash = EnsureStashNode(transaction, record, server, name, true);
  server->Release();
  return stash;
}

IDispatch* MapiMove::EnsureStashNode(const Monitoring::MonTransaction& transaction, BoxFolder& record, IDispatch* parent,
                                     const AnsiStr& name, bool describe) {
  IDispatch* children = nullptr;
  AnsiStr error;
  if (FAILED(MoveCalls::GetObject(parent, 0x2103, children, error))) {
    Error(transaction, kEventPrepareStash, AnsiStr("failed to get source children at stash level"), error);
    return nullptr;
  }
  IDispatch* node = ConnectNamed(children, 0x51, name, error);
  if (node == nullptr || describe) DescribeFolder(transaction, kEventPrepareStash, record, parent);
  if (node == nullptr) {
    // A stash not found is reported before its creation is tried, so a first connection leaves
    // this record even when the next call succeeds.
    Error(transaction, kEventPrepareStash, QivGuiBase::FmtArgs("failed to access node %s", name.GetStr()), error);
    node = ConnectNamed(children, 0x5F, name, error);
    if (node == nullptr)
      Error(transaction, kEventPrepareStash, QivGuiBase::FmtArgs("failed to create node %s", name.GetStr()), error);
  }
  children->Release();
  // Fired for a stash that was found as well as for one just created; the record says that it is
  // ready, not that it is new.
  if (node != nullptr) transaction.Fire(EventModule(), kEventPrepareStash, 0, 0, name);
  return node;
}

IDispatch* MapiMove::OpenServerFolder(AnsiStr& error, IDispatch* folder) {
  IDispatch* store = nullptr;
  AnsiStr reason;
  if (FAILED(MoveCalls::GetObject(folder, 0xFAD9, store, reason))) {
    error = QivGuiBase::FmtArgs("failed to get store from folder %s", reason.GetStr());
    return nullptr;
  }
  IUnknown* nativeFolder = ConnectNative(folder);
  // The store is asked only if the folder gave its native object; the chain below tests the folder
  // first and so names the right one in the error.
  IUnknown* nativeStore = nativeFolder != nullptr ? ConnectNative(store) : nullptr;
  IMAPIProp* properties = nullptr;
  IMsgStore* messageStore = nullptr;
  IDispatch* result = nullptr;
  if (nativeFolder == nullptr) {
    error = AnsiStr("no native folder interface");
  } else if (nativeStore == nullptr) {
    error = AnsiStr("no native store interface");
  } else if (FAILED(nativeFolder->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(&properties)))) {
    // The pointer is set back to null after a failed query, because the common release block at
    // the end treats every non-null pointer as owned.
    properties = nullptr;
    error = AnsiStr("no native property interface");
  } else if (FAILED(nativeStore->QueryInterface(IID_IMsgStore, reinterpret_cast<void**>(&messageStore)))) {
    messageStore = nullptr;
    error = AnsiStr("no native store interface");
  } else {
    std::string entry = ReadNativeEntryId(error, properties);
    // An empty id needs no message here, since ReadNativeEntryId has already put its reason into
    // error.
    if (!entry.empty()) {
      ULONG type = 0;
      IUnknown* opened = nullptr;
      // MAPI_NO_CACHE asks for the object on the server and not the cached local copy, which is
      // the point of this method; MAPI_BEST_ACCESS takes the highest rights that the user has.
      const HRESULT hr = messageStore->OpenEntry(static_cast<ULONG>(entry.size()), reinterpret_cast<LPENTRYID>(entry.data()),
                                                 nullptr, MAPI_BEST_ACCESS | MAPI_NO_CACHE, &type, &opened);
      if (FAILED(hr) || opened == nullptr) {
        // A call that succeeds without an object has no failure code of its own, so E_POINTER
        // supplies one for the message.
        error = ConnectCleanError(FAILED(hr) ? hr : E_POINTER);
      } else {
        if (FAILED(opened->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&result)))) {
          result = nullptr;
          error = AnsiStr("no object model for server based folder");
        }
        opened->Release();
      }
    }
  }
  if (messageStore != nullptr) messageStore->Release();
  if (properties != nullptr) properties->Release();
  if (nativeStore != nullptr) nativeStore->Release();
  if (nativeFolder != nullptr) nativeFolder->Release();
  store->Release();
  return result;
}

bool MapiMove::DropConnection(const Monitoring::MonTransaction& transaction, BoxFolder& record, const AnsiStr& name,
                              bool dropped) {
  // The sinks go first, so that the record no longer listens while its folders are renamed or
  // deleted.
  record.DropSinks(true);
  IDispatch* folder = nullptr;
  AnsiStr error;
  bool renamed = false;
  const bool found = GetSpecificDocumentNode(&folder, error, record.state, false, 0) && folder != nullptr;
  if (found) {
    ConcludeNode(transaction, record, folder, name, dropped, renamed);
    folder->Release();
  }
  // The connection is over whatever became of the folders: the desktop client gave it up.
  record.DropServerState();
  // Reported only after the state is dropped. False means that the folder was not reached; a stash
  // that could not be renamed or deleted still ends in true.
  if (!found) {
    Error(transaction, kEventDropConnection, QivGuiBase::FmtArgs("failed to drop connection %s", name.GetStr()), error);
    return false;
  }
  if (renamed) transaction.Fire(EventModule(), kEventDropConnection, 0, 0, name);
  return true;
}

void MapiMove::ConcludeNode(const Monitoring::MonTransaction& transaction, BoxFolder& record, IDispatch* folder,
                            const AnsiStr& name, bool dropped, bool& renamed) {
  renamed = false;
  // A hit in the local folder ends the work. Otherwise the server copy gets the same treatment,
  // and its result reaches the caller through renamed alone.
  if (RemoveStashNode(transaction, record, folder, name, dropped, renamed)) return;
  AnsiStr error;
  IDispatch* server = GetMoveBoxLater().OpenServerFolder(*this, error, folder);
  if (server == nullptr) {
    Error(transaction, kEventConcludeStash, AnsiStr("failed to open server based node"), error);
    return;
  }
  RemoveStashNode(transaction, record, server, name, dropped, renamed);
  server->Release();
}

// Returns whether the stash was found below this parent, not whether renaming or deleting worked:
// false is what sends ConcludeNode on to the server copy.
bool MapiMove::RemoveStashNode(const Monitoring::MonTransaction& transaction, BoxFolder& record, IDispatch* parent,
                               const AnsiStr& name, bool dropped, bool& renamed) {
  IDispatch* children = nullptr;
  AnsiStr error;
  if (FAILED(MoveCalls::GetObject(parent, 0x2103, children, error))) {
    Error(transaction, kEventConcludeStash, AnsiStr("failed to get source children at stash level"), error);
    return false;
  }
  IDispatch* node = ConnectNamed(children, 0x51, name, error);
  DescribeFolder(transaction, kEventConcludeStash, record, parent);
  if (node != nullptr) {
    // Set as soon as the stash is found and before the rename is tried, so a refused rename still
    // counts for the caller's record.
    renamed = true;
    const AnsiStr newName = DroppedNodeName(name);
    VARIANT argument = ConnectText(newName);
    VARIANT ignored;
    if (FAILED(MoveCalls::Call(node, 0x3001, DISPATCH_PROPERTYPUT, error, ignored, &argument, 1)))
      Error(transaction, kEventConcludeStash, QivGuiBase::FmtArgs("failed to rename node %s", name.GetStr()), error);
    else
      transaction.Fire(EventModule(), kEventConcludeStash, 0, 0, newName);
    // The result is cleared here because the delete call below writes into the same variable.
    VariantClear(&argument);
    VariantClear(&ignored);
    // Only a dropped connection deletes its stash; one that is merely gone leaves it under the new
    // name. A failed rename does not stop the deletion.
    if (dropped) {
      // Mails still waiting in the stash would go with it: a stash that holds any stays renamed.
      if (!ConnectFolderEmpty(node)) {
        OxTrace(1, QivGuiBase::FmtArgs("|MOVE|        |node %s kept, it still holds items|", newName.GetStr()));
      } else if (FAILED(MoveCalls::Call(node, 0xF045, DISPATCH_METHOD, error, ignored))) {
        Error(transaction, kEventConcludeStash, QivGuiBase::FmtArgs("failed to delete node %s", name.GetStr()), error);
      } else {
        transaction.Fire(EventModule(), kEventConcludeStash, 0, 0, name);
      }
      VariantClear(&ignored);
    }
    node->Release();
  }
  children->Release();
  // The reference was released above, so the pointer is only compared with null here and must not
  // be used for a call.
  return node != nullptr;
}

// Replaces the first two characters of the name with U+25CF and a space. They are counted as UTF-8
// characters, not bytes: a three-byte sign and a space before "Mail" move at from 0 to 4, and
// "Mail" is kept.
AnsiStr MapiMove::DroppedNodeName(const AnsiStr& stashName) {
  const char* bytes = stashName.GetStr() != nullptr ? stashName.GetStr() : "";
  unsigned at = 0, seen = 0;
  while (at < stashName.GetLen()) {
    // Bytes of the form 10xxxxxx continue a character and are passed over with it, so the cut
    // cannot fall inside one. A name of two characters or fewer leaves just the new prefix.
    if ((static_cast<unsigned char>(bytes[at]) & 0xC0) != 0x80) {
      if (seen == 2) break;
      ++seen;
    }
    ++at;
  }
  return AnsiStr((std::string("\xE2\x97\x8F ") + std::string(bytes + at, stashName.GetLen() - at)).c_str());
}

bool MapiMove::LookupBoxFolderByDir(const AnsiStr& directory, unsigned& box, unsigned& folder) const {
  const QivGuiBase::Directory wanted(directory);
  // A text that is no valid directory matches nothing, which SetupConnection then reports as
  // missing.
  if (!wanted.IsValid()) return false;
  for (size_t i = 0; i < boxes_.size(); ++i)
    if (boxes_[i].LookupFolderByDir(wanted, folder)) {
      // The box index is written on a hit only, and the first box that knows the directory wins.
      box = static_cast<unsigned>(i);
      return true;
    }
  return false;
}

}  // namespace OxAddIn
