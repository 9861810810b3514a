/*
 * Keeps one folder's record in step with its state directory on disk. Changes go into the
 * dictionary first, KeepState writes it to a file, and the members take the new identity or
 * workspace only after the write succeeded; ReadState goes the other way. The readers build on one
 * another, from file to dictionary to typed value, and pass their reason up through error.
 * ReadEntryState sorts the listed files, and the two forms of DropServerState remove one item or
 * the whole directory. Sinks are reference counted and shared between copies of a record.
 */
#include "clients/office/mailbox/boxfolder.h"

#include "clients/office/calls/oxtrace.h"
#include "plat/error.h"
#include "qiv/gui/base/strings/format.h"

namespace OxAddIn {

namespace {

// File and line in the trace are those of this helper, so the text has to say which step failed.
void BoxLastError(const AnsiStr& text) {
  QivGuiTrace::TraceLastError(0x1000, 4, kTraceModule, __FILE__, __LINE__, text.GetStr());
}

// The text of the thread's last system error.
AnsiStr BoxSystemError() {
  // Read before anything else, since later calls may replace the thread's error code.
  const DWORD code = GetLastError();
  char buffer[512] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                                 sizeof buffer, nullptr);
  AnsiStr text = n != 0 ? AnsiStr(buffer, n) : QivGuiBase::FmtArgs("error %lu", static_cast<unsigned long>(code));
  // System messages usually end in a line break, which would split an error line: "Access is
  // denied.\r\n" loses its last two characters in two rounds.
  while (text.GetLen() != 0 && (text.GetStr()[text.GetLen() - 1] == '\n' || text.GetStr()[text.GetLen() - 1] == '\r'))
    text = AnsiStr(text.GetStr(), text.GetLen() - 1);
  return text;
}

// Bytes are compared, so case counts: "{d}.msg.SAVE" does not end in ".save". The length test
// comes first and keeps the comparison from starting before the name.
bool BoxEndsWith(const AnsiStr& name, const char* ending) {
  const unsigned n = static_cast<unsigned>(std::char_traits<char>::length(ending));
  return name.GetLen() >= n && std::char_traits<char>::compare(name.GetStr() + name.GetLen() - n, ending, n) == 0;
}

// A file removed with its read-only attribute cleared; a missing one counts as removed.
bool BoxRemoveFile(const QivGuiBase::File& file) {
  if (!file.Exists()) return true;
  return file.Remove(true);
}

// The caller's pointer is cleared before the sink is called, so code that reaches the record
// during Disconnect or Release finds no sink and cannot release it twice.
void BoxTakeSink(ListSink*& sink, bool disconnect) {
  ListSink* taken = sink;
  sink = nullptr;
  if (taken == nullptr) return;
  if (disconnect) taken->Disconnect();
  taken->Release();
}

}  // namespace

bool CheckValType(AnsiStr& error, const QivGuiBase::Val& value, QivGuiBase::ValType type, const char* name) {
  if (value.GetType() == type) return true;
  error = QivGuiBase::FmtArgs("%s is %s, should be %s", name, AnsiStr(QivGuiBase::ValType2Str(value.GetType())).GetStr(),
                              AnsiStr(QivGuiBase::ValType2Str(type)).GetStr());
  return false;
}

bool ReadDicSource(AnsiStr& error, const KroBase::ValSource& source, QivGuiBase::KVMap& dictionary) {
  // Emptied first, so a failed read leaves no entries of an earlier file behind.
  dictionary.Clear();
  if (source.error.GetLen() != 0) {
    error = source.error;
    return false;
  }
  if (!CheckValType(error, source.value, QivGuiBase::VAL_DIC, "json")) return false;
  dictionary = source.value.GetDic();
  return true;
}

bool ReadDicFile(AnsiStr& error, const QivGuiBase::Directory& directory, const AnsiStr& name,
                 QivGuiBase::KVMap& dictionary) {
  const KroBase::StrSource text(directory, name.GetStr(), true);
  const KroBase::ValSource json(text);
  if (ReadDicSource(error, json, dictionary)) return true;
  // The file is added to the reason, as in "json is VAL_VEC, should be VAL_DIC
  // [directory\this.folder]".
  error = QivGuiBase::FmtArgs("%s [%s\\%s]", error.GetStr(), directory.GetName().GetStr(), name.GetStr());
  return false;
}

bool ReadDicString(AnsiStr& error, const QivGuiBase::KVMap& dictionary, AnsiStr& text, const char* key) {
  text = AnsiStr();
  const QivGuiBase::Val* value = dictionary.GetPtr(AnsiStr(key));
  if (value == nullptr) {
    error = QivGuiBase::FmtArgs("missing %s", key);
    return false;
  }
  if (!CheckValType(error, *value, QivGuiBase::VAL_STR, key)) return false;
  const AnsiStr found = value->GetStr();
  if (found.GetLen() == 0) {
    error = QivGuiBase::FmtArgs("empty %s", key);
    return false;
  }
  text = found;
  return true;
}

bool ReadDicBool(AnsiStr& error, const QivGuiBase::KVMap& dictionary, bool& flag, const char* key) {
  flag = false;
  const QivGuiBase::Val* value = dictionary.GetPtr(AnsiStr(key));
  if (value == nullptr) {
    error = QivGuiBase::FmtArgs("missing %s", key);
    return false;
  }
  if (!CheckValType(error, *value, QivGuiBase::VAL_BOOL, key)) return false;
  flag = value->GetBool();
  return true;
}

// Every copy holds its own reference on each sink and gives it back in its destructor. The class
// declares no move, so the vector in BoxContext comes through here whenever it grows.
BoxFolder::BoxFolder(const BoxFolder& other)
    : folderSink(other.folderSink),
      leafSink(other.leafSink),
      entryId(other.entryId),
      storeId(other.storeId),
      name(other.name),
      wsid(other.wsid),
      wsname(other.wsname),
      state(other.state),
      stateDirectory(other.stateDirectory) {
  if (folderSink != nullptr) folderSink->AddRef();
  if (leafSink != nullptr) leafSink->AddRef();
}

BoxFolder& BoxFolder::operator=(const BoxFolder& other) {
  if (this == &other) return *this;
  // Releasing first cannot destroy a sink that both records share, as the other record still holds
  // its reference.
  DropSinks(false);
  folderSink = other.folderSink;
  leafSink = other.leafSink;
  if (folderSink != nullptr) folderSink->AddRef();
  if (leafSink != nullptr) leafSink->AddRef();
  entryId = other.entryId;
  storeId = other.storeId;
  name = other.name;
  wsid = other.wsid;
  wsname = other.wsname;
  state = other.state;
  stateDirectory = other.stateDirectory;
  return *this;
}

// Disconnecting here would cut off a sink that another copy still uses, for example after the
// vector has copied its records to a larger block.
BoxFolder::~BoxFolder() { DropSinks(false); }

// The workspace name is not asked for, as a workspace with an empty name still counts as
// connected.
bool BoxFolder::IsConnected() const { return entryId.GetLen() != 0 && storeId.GetLen() != 0 && wsid.GetLen() != 0; }

AnsiStr BoxFolder::Describe() const {
  return QivGuiBase::FmtArgs("{%s}%s{%s}%s", name.GetStr(), wsid.GetStr(), wsname.GetStr(),
                             stateDirectory.IsValid() ? stateDirectory.GetTail().GetStr() : "");
}

bool BoxFolder::IsEqual(const AnsiStr& entry, const AnsiStr& serverEntry, const AnsiStr& store) const {
  return (entryId == entry || entryId == serverEntry) && storeId == store;
}

void BoxFolder::DropSinks(bool disconnect) {
  BoxTakeSink(folderSink, disconnect);
  BoxTakeSink(leafSink, disconnect);
}

void BoxFolder::AttachSinks(HWND window, IDispatch* folder) {
  // Comes before the null test, so a call without a folder ends the listening and leaves both
  // sides empty.
  DropSinks(true);
  if (folder == nullptr) return;
  const struct {
    DISPID collection;
    bool leaf;
    ListSink** sink;
  } sides[] = {{0x2103, false, &folderSink}, {0x3100, true, &leafSink}};
  for (const auto& side : sides) {
    ListSink* made = new (std::nothrow) ListSink("MOMA", window, side.leaf, false);
    if (made == nullptr) continue;
    *side.sink = made;
    VARIANT list;
    // Made empty before the call, so VariantClear has a valid value even when Invoke fails; after
    // a success it releases the reference on the collection.
    VariantInit(&list);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (SUCCEEDED(folder->Invoke(side.collection, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &list,
                                 nullptr, nullptr)) &&
        list.vt == VT_DISPATCH && list.pdispVal != nullptr)
      made->Connect(list.pdispVal);
    VariantClear(&list);
  }
}

void BoxFolder::Unbind() {
  DropSinks(false);
  entryId = AnsiStr();
  storeId = AnsiStr();
  name = AnsiStr();
  wsid = AnsiStr();
  wsname = AnsiStr();
  state.Clear();
  stateDirectory.Clear();
}

unsigned BoxFolder::GetContent(Listing& listing) const {
  listing = Listing();
  if (!stateDirectory.IsValid() || !stateDirectory.Exists()) return 0;
  if (!stateDirectory.GetContent(listing)) {
    BoxLastError(QivGuiBase::FmtArgs("|MOVE| failed to read %s", stateDirectory.GetName().GetStr()));
    listing = Listing();
    return 0;
  }
  // An empty directory gives 0 just as a failed listing does, so a caller cannot tell the two
  // apart by the count.
  return listing.GetCount();
}

bool BoxFolder::HasStateFile(const AnsiStr& fileName) const {
  return stateDirectory.IsValid() && QivGuiBase::File(stateDirectory, fileName).Exists();
}

bool BoxFolder::ReadState(AnsiStr& error) {
  if (!ReadDicFile(error, stateDirectory, AnsiStr(kThisFolder), state)) return false;
  if (!ReadDicString(error, state, entryId, "entryId") || !ReadDicString(error, state, storeId, "storeId")) return false;
  // A failure in these three is no error: a folder without a workspace has no "wsid",
  // ReadDicString then leaves the member empty and IsConnected answers false.
  AnsiStr ignored;
  ReadDicString(ignored, state, name, "name");
  ReadDicString(ignored, state, wsid, "wsid");
  ReadDicString(ignored, state, wsname, "wsname");
  error = AnsiStr();
  return true;
}

bool BoxFolder::KeepState(AnsiStr& error) { return KeepState(error, state, AnsiStr(kThisFolder)); }

bool BoxFolder::KeepState(AnsiStr& error, const QivGuiBase::KVMap& dictionary, const AnsiStr& fileName) const {
  // Tested before the directory, so an empty dictionary succeeds even when no state directory is
  // set.
  if (!dictionary.IsValid()) return true;
  if (!stateDirectory.IsValid()) {
    // No system call has failed at this point, so the code is set by hand for BoxSystemError to
    // turn into text.
    SetLastError(ERROR_PATH_NOT_FOUND);
    error = BoxSystemError();
    return false;
  }
  if (!stateDirectory.Exists() && !stateDirectory.Create(true, false)) {
    error = BoxSystemError();
    return false;
  }
  return KroBase::ValPersist(error, QivGuiBase::Val(dictionary), QivGuiBase::File(stateDirectory, fileName));
}

bool BoxFolder::ConcludeConnection(AnsiStr& error) {
  bool connecting = false;
  AnsiStr ignored;
  // A missing "connecting", or one that is not a boolean, counts as not connecting, and nothing is
  // written.
  if (!ReadDicBool(ignored, state, connecting, "connecting") || !connecting) return true;
  state.Set(AnsiStr("connecting"), QivGuiBase::Val(false));
  return KeepState(error);
}

bool BoxFolder::Connect(AnsiStr& error, const AnsiStr& workspace, bool encrypted, const AnsiStr& workspaceName) {
  state.Set(AnsiStr("wsid"), QivGuiBase::Val(workspace));
  state.Set(AnsiStr("wsenc"), QivGuiBase::Val(encrypted));
  state.Set(AnsiStr("wsname"), QivGuiBase::Val(workspaceName));
  state.Set(AnsiStr("connecting"), QivGuiBase::Val(true));
  // When the write fails the emptied workspace id makes IsConnected answer false, so the folder is
  // not taken for one that files into a workspace.
  if (!KeepState(error)) {
    wsid = AnsiStr();
    wsname = AnsiStr();
    return false;
  }
  wsid = workspace;
  wsname = workspaceName;
  return true;
}

bool BoxFolder::ReadEntryState(AnsiStr& error, const QivGuiBase::DirectoryEntry::Data& entry, bool& save, bool& done,
                               QivGuiBase::KVMap& dictionary) const {
  save = false;
  done = false;
  if (entry.isDirectory) return false;
  // The content belongs to the move worker and is left unread. A caller knows this case by true
  // with save and done both false; the dictionary stays as it was passed in.
  if (BoxEndsWith(entry.name, ".meta")) return true;
  save = BoxEndsWith(entry.name, ".save");
  done = BoxEndsWith(entry.name, ".done");
  if (!save && !done) return false;
  // The flags are set by now, so a damaged ".done" gives false with done true and a reason in
  // error, whereas an unrelated file gives false with no reason.
  return ReadDicFile(error, stateDirectory, entry.name, dictionary);
}

bool BoxFolder::DropServerState() {
  bool removed = false;
  if (stateDirectory.IsValid() && stateDirectory.Exists()) {
    removed = stateDirectory.Remove(true, true);
    if (removed)
      OxTrace(1, QivGuiBase::FmtArgs("|MOVE| removed %s", stateDirectory.GetName().GetStr()));
    else
      BoxLastError(QivGuiBase::FmtArgs("|MOVE| failed to remove [%s]", stateDirectory.GetName().GetStr()));
  }
  // Comes last because the traces above still need the directory's name, which Unbind forgets.
  Unbind();
  return removed;
}

bool BoxFolder::DropServerState(AnsiStr& error, const AnsiStr& entry, const QivGuiBase::KVMap& dictionary) const {
  AnsiStr data;
  if (!ReadDicString(error, dictionary, data, "data")) return false;
  // The name is read from the item's dictionary; one that leads out of the state directory, such
  // as "..\keep.txt", gives an invalid file and ends the call before anything is removed.
  const QivGuiBase::File dataFile(stateDirectory, data, QivGuiBase::OutsideName);
  if (!dataFile.IsValid()) {
    error = QivGuiBase::FmtArgs("invalid data %s", data.GetStr());
    return false;
  }
  // The data file goes before its state file: if it cannot be removed, the state file stays and
  // still names it for another attempt. Such a repeat passes over files that are already gone.
  if (!BoxRemoveFile(dataFile)) {
    error = BoxSystemError();
    return false;
  }
  OxTrace(2, QivGuiBase::FmtArgs("|MOVE| purged |%s|", dataFile.GetName().GetStr()));
  const QivGuiBase::File stateFile(stateDirectory, entry);
  if (!stateFile.Exists()) return true;
  if (!BoxRemoveFile(stateFile)) {
    error = BoxSystemError();
    return false;
  }
  OxTrace(2, QivGuiBase::FmtArgs("|MOVE| purged |%s|", stateFile.GetName().GetStr()));
  return true;
}

bool BoxFolder::Prepare(AnsiStr& error, const QivGuiBase::Directory& directory, const AnsiStr& entry,
                        const AnsiStr& store, const AnsiStr& folderName) {
  stateDirectory = directory;
  state.Set(AnsiStr("entryId"), QivGuiBase::Val(entry));
  state.Set(AnsiStr("storeId"), QivGuiBase::Val(store));
  state.Set(AnsiStr("name"), QivGuiBase::Val(folderName));
  // The members take the ids only after the write, so LookupFolder does not find a folder by ids
  // that could not be stored.
  if (!KeepState(error)) {
    entryId = AnsiStr();
    storeId = AnsiStr();
    name = AnsiStr();
    return false;
  }
  entryId = entry;
  storeId = store;
  name = folderName;
  return true;
}

}  // namespace OxAddIn
