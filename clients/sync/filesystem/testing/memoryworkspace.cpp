// Test helper: the workspace store over server objects in memory.
#include "clients/sync/filesystem/testing/memoryworkspace.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>

#include "qiv/gui/base/time/datetext.h"

namespace TyvoTest {
namespace {

// Time 0 means no time is known and gives a fixed date, so the request texts hold a well-formed
// time in that case too.
std::string IsoOrDefault(int64_t time) {
  if (time == 0) return "2000-01-01T12:00:00Z";
  return QivGuiBase::TimeStamp2ISOStr(static_cast<uint64_t>(time), true).GetStr();
}

// The size and modification time an upload compares at its end, as the desktop client's store does
// after every piece it sends.
struct UploadFileMark {
  // Stays false when the file can't be examined. Two such marks compare equal, so equality alone
  // doesn't prove that there is a file; Upload opens it separately.
  bool read = false;
  off_t size = 0;
  struct timespec modified{};
  // Times are compared down to the nanoseconds, so a rewrite of the same length within the same
  // second can still be told apart.
  bool operator==(const UploadFileMark& other) const {
    return read == other.read && size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

UploadFileMark MarkUploadFile(const char* path) {
  UploadFileMark mark;
  struct stat st{};
  if (stat(path, &st) != 0) return mark;
  mark.read = true;
  mark.size = st.st_size;
  mark.modified = st.st_mtim;
  return mark;
}

// Puts a comma before every element but the first: W1 and W2 give ["W1","W2"], and an empty list
// gives [].
std::string JsonList(const Tyvo::TextList& texts) {
  std::string list = "[";
  for (unsigned i = 0; i < texts.GetCount(); ++i) list += (i ? ",\"" : "\"") + std::string(texts[i].GetStr()) + "\"";
  return list + "]";
}

}  // namespace

// Writes only the server's side of the entry and leaves its file-system fields alone, which lets
// CreateObject and Upload apply it straight to the caller's entry. Anything but a document gets
// blob size and blob time 0.
void MemoryWorkspace::Describe(const Object& object, SEntry& entry) {
  entry.wsid = object.wsid.c_str();
  entry.wsname = object.name.c_str();
  entry.wstype = object.type;
  entry.wschangedat = object.changedAt;
  entry.wsblobchangedat = object.type == Tyvo::TYPE_DOCUMENT ? object.changedAt : 0;
  entry.wsblobsize = object.type == Tyvo::TYPE_DOCUMENT ? static_cast<int64_t>(object.content.size()) : 0;
  entry.wsmeta1 = object.meta.c_str();
  entry.SetReadonlyWS(object.readonly);
}

// Records the text for GetLastRed and hands the result back, so that an operation can fail in a
// single return statement.
HRESULT MemoryWorkspace::Fail(HRESULT result, const std::string& text) {
  SetLast(Tyvo::RED_BLOCKING, text);
  return result;
}

// Asked by the operations before they touch any object; on true the caller must return result at
// once. A scripted failure goes before the unreachable switch and leaves the flag alone. An
// operation with an unreachable flag then gets the flag and S_FALSE, which is a success code, so
// its caller has to look at the flag. One that passes null gets ERROR_NOT_CONNECTED instead.
bool MemoryWorkspace::Refused(const char* operation, HRESULT& result, bool* unreachable) {
  result = TakeFailure(operation);
  if (result != S_OK) return true;
  if (!unreachable_) return false;
  SetLast(Tyvo::RED_BLOCKING, "the server cannot be reached");
  if (unreachable != nullptr) {
    *unreachable = true;
    result = S_FALSE;
  } else {
    result = HRESULT_FROM_WIN32(ERROR_NOT_CONNECTED);
  }
  return true;
}

// Moves no data: it asks for a cancel once per step, standing for the pieces of a real transfer.
// With 0 steps a cancel is not noticed here, and a null thread can't be cancelled.
HRESULT MemoryWorkspace::Transfer(Tyvo::ISyncRunning* thread) {
  for (unsigned step = 0; step < transferSteps_; ++step) {
    if (thread != nullptr && thread->IsCancelled()) return Fail(E_ABORT, "the transfer was cancelled");
  }
  return S_OK;
}

// Affects transfers that reach Gate() from now on; one already past it runs on.
void MemoryWorkspace::HoldTransfers() {
  std::lock_guard<std::mutex> hold(gateLock_);
  held_ = true;
}

void MemoryWorkspace::ReleaseTransfers() {
  std::lock_guard<std::mutex> hold(gateLock_);
  held_ = false;
  gateChanged_.notify_all();
}

// Lets a test wait until that many transfers stand at the gate at the same moment, as those that
// left no longer count. Gives false after 20 seconds, so a transfer that never arrives fails the
// test instead of hanging it.
bool MemoryWorkspace::AwaitHeld(unsigned count) {
  std::unique_lock<std::mutex> hold(gateLock_);
  return gateChanged_.wait_for(hold, std::chrono::seconds(20), [&] { return waiting_ >= count; });
}

// Must be called without opLock_. A transfer waiting here with that lock would block every
// operation that needs it, and a second transfer could not get in to be counted. It returns
// without saying whether it was released or cancelled; Transfer() asks for the cancel again.
void MemoryWorkspace::Gate(Tyvo::ISyncRunning* thread) {
  std::unique_lock<std::mutex> hold(gateLock_);
  // An open gate is passed without being counted, so AwaitHeld sees only transfers that really
  // wait.
  if (!held_) return;
  ++waiting_;
  gateChanged_.notify_all();
  // The cancel comes from the thread's own flag, which is not this lock's to signal: it is asked.
  while (held_ && !(thread != nullptr && thread->IsCancelled()))
    gateChanged_.wait_for(hold, std::chrono::milliseconds(1));
  --waiting_;
  gateChanged_.notify_all();
}

// Collects the child ids first, because the recursion erases from objects_ and would invalidate
// the loop's iterator. The ids are copies, so the name passed down stays valid while its object is
// erased.
void MemoryWorkspace::RemoveTree(const std::string& wsid) {
  std::vector<std::string> children;
  for (const auto& [id, object] : objects_) {
    if (object.parent == wsid) children.push_back(id);
  }
  for (const std::string& child : children) RemoveTree(child);
  objects_.erase(wsid);
}

// Only a scripted failure can make this fail: the unreachable switch isn't asked, so a store can
// be initialized while its server is out of reach.
HRESULT MemoryWorkspace::Initialize(const AnsiStr& rootContext, const Tyvo::WSInformation& root) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("Initialize " + std::string(rootContext.GetStr()) + " " + root.GetWsid().GetStr());
  return TakeFailure("Initialize");
}

// The state is the same on every call and only the text varies, so the caller has to ask after a
// failure, not to find out whether there was one.
HRESULT MemoryWorkspace::GetLastRed(int32_t& red, AnsiStr& text) {
  red = Tyvo::RED_BLOCKING;
  text = LastText().c_str();
  return S_OK;
}

HRESULT MemoryWorkspace::Reconnect(MonTransaction*, const AnsiStr& user, const AnsiStr&, const Tyvo::WSInformation& root,
                                   Tyvo::WSInformation& newRoot, AnsiStr& text, Tyvo::TextList& inclusions,
                                   Tyvo::TextList& exclusions) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("Reconnect " + std::string(user.GetStr()) + " " + root.GetWsid().GetStr());
  HRESULT result;
  if (Refused("Reconnect", result, nullptr)) return result;
  const std::string wsid = root.GetWsid().GetStr();
  if (!Has(wsid)) return Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "no server object " + wsid);
  // The new root is the old one with the server's present name in its fourth text, which is how a
  // rename on the server reaches the caller.
  newRoot = root;
  newRoot.texts[3] = Get(wsid).name.c_str();
  text = reconnectRootText_.c_str();
  // Cleared first, so that ids from an earlier connection don't stay in the caller's lists.
  inclusions.Clear();
  exclusions.Clear();
  std::string joined;
  for (const std::string& id : inclusions_) {
    if (!inclusions.Add(AnsiStr(id.c_str()))) return E_OUTOFMEMORY;
    joined += (joined.empty() ? "" : ",") + id;
  }
  for (const std::string& id : exclusions_) {
    if (!exclusions.Add(AnsiStr(id.c_str()))) return E_OUTOFMEMORY;
  }
  // Only the inclusions go into the line: ids A and B under root W1 give "|PINS| inclusion
  // |W1|{A,B}", and none give "{}".
  lines_.push_back("|PINS| inclusion |" + wsid + "|{" + joined + "}");
  return S_OK;
}

HRESULT MemoryWorkspace::RegisterDevice(MonTransaction*, const AnsiStr& dataLocation) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("RegisterDevice " + std::string(dataLocation.GetStr()));
  HRESULT result;
  if (Refused("RegisterDevice", result, nullptr)) return result;
  std::ifstream in(std::string(dataLocation.GetStr()) + "/deviceid");
  // The extra parentheses keep this from being read as a function declaration. A file that can't
  // be opened yields an empty text, just like an empty file, so both end in the failure below.
  const std::string id((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (id.empty()) return Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "no device id");
  requests_.push_back("registerdevice/" + id);
  return S_OK;
}

HRESULT MemoryWorkspace::SetOffline(MonTransaction*, const SEntry& entry, bool pinned, bool& unreachable) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("SetOffline " + std::string(entry.wsid.GetStr()) + (pinned ? " 1" : " 0"));
  unreachable = false;
  // Comes before Refused(), so a scripted failure stays armed for a later call. This S_FALSE
  // leaves unreachable false, which sets it apart from the one for a server out of reach.
  if (objectRoot_) return S_FALSE;
  HRESULT result;
  if (Refused("SetOffline", result, &unreachable)) return result;
  requests_.push_back("setoffline/" + std::string(entry.wsid.GetStr()) + (pinned ? "/1" : "/0"));
  return S_OK;
}

HRESULT MemoryWorkspace::CreateChangeSubscription(MonTransaction*, AnsiStr& answer) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("CreateChangeSubscription");
  HRESULT result;
  if (Refused("CreateChangeSubscription", result, nullptr)) return result;
  // The counter is shared with object ids and download names, so a number is not used twice among
  // them. With the counter at 7 and no reference time the answer is
  // {"subscription":"S7","changedat":"2000-01-01T12:00:00Z"}.
  const std::string id = "S" + std::to_string(nextId_++);
  subscriptions_[id] = true;
  answer = ("{\"subscription\":\"" + id + "\",\"changedat\":\"" + IsoOrDefault(referenceTime_) + "\"}").c_str();
  return S_OK;
}

// Each successful call hands out one prepared batch, oldest first, and an empty queue is a success
// with empty lists. The known ids and the latest change go only into the recorded request and
// don't filter the batch.
HRESULT MemoryWorkspace::GetChangedObjects(MonTransaction*, const AnsiStr& subscription, int64_t latestChange,
                                           const Tyvo::TextList& known, Tyvo::TextList& changed,
                                           Tyvo::TimeList& changedAt, uint64_t& requestSize) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("GetChangedObjects " + std::string(subscription.GetStr()));
  HRESULT result;
  if (Refused("GetChangedObjects", result, nullptr)) return result;
  const std::string request = "{\"subscription\":\"" + std::string(subscription.GetStr()) +
                              "\",\"objects\":" + JsonList(known) + ",\"refdate\":\"" + IsoOrDefault(latestChange) +
                              "\"}";
  requests_.push_back(request);
  // Adds to the caller's sum rather than setting it. The request counts even if the subscription
  // turns out to be unknown, since it is recorded before that check.
  requestSize += request.size();
  if (!subscriptions_.count(subscription.GetStr())) return Fail(E_FAIL, "unknown subscription");
  changed.Clear();
  changedAt.Clear();
  if (changes_.empty()) return S_OK;
  // A copy, because pop_front destroys the original before the loop reads it.
  const std::vector<Change> next = changes_.front();
  changes_.pop_front();
  for (const Change& change : next) {
    // The two lists run in parallel: the time at an index belongs to the id at the same index.
    if (!changed.Add(AnsiStr(change.wsid.c_str())) || !changedAt.Add(change.changedAt)) return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT MemoryWorkspace::UpdateChangeSubscriptionObjects(MonTransaction*, const AnsiStr& subscription,
                                                         int64_t& referenceTime, const Tyvo::TextList& wsids,
                                                         uint64_t& requestSize) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("UpdateChangeSubscriptionObjects " + std::string(subscription.GetStr()));
  HRESULT result;
  if (Refused("UpdateChangeSubscriptionObjects", result, nullptr)) return result;
  const std::string request = "{\"subscription\":\"" + std::string(subscription.GetStr()) + "\",\"add\":" +
                              JsonList(wsids) + ",\"changedat\":\"" + IsoOrDefault(referenceTime) +
                              "\",\"reset\":false}";
  requests_.push_back(request);
  requestSize += request.size();
  if (!subscriptions_.count(subscription.GetStr())) return Fail(E_FAIL, "unknown subscription");
  // The request above carried the caller's time; only now is it replaced by the store's. A failed
  // call leaves it as it was.
  referenceTime = referenceTime_;
  return S_OK;
}

HRESULT MemoryWorkspace::DeleteChangeSubscription(MonTransaction*, const AnsiStr& request) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("DeleteChangeSubscription " + std::string(request.GetStr()));
  HRESULT result;
  if (Refused("DeleteChangeSubscription", result, nullptr)) return result;
  requests_.push_back(request.GetStr());
  // Drops every subscription whatever the request names, so later calls with an old id fail as
  // unknown.
  subscriptions_.clear();
  return S_OK;
}

HRESULT MemoryWorkspace::Reserved(MonTransaction*) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("Reserved");
  return S_OK;
}

// Makes the server object from the child's file-system name and type, and writes the new id and
// values back into the child. The name is not compared with those of its siblings, so only the id
// identifies an object.
HRESULT MemoryWorkspace::CreateObject(MonTransaction*, const SEntry& parent, SEntry& child, const AnsiStr&,
                                      const AnsiStr&, bool& skip) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("CreateObject " + std::string(parent.wsid.GetStr()) + " " + child.fsname.GetStr());
  skip = false;
  HRESULT result;
  if (Refused("CreateObject", result, nullptr)) return result;
  if (!Has(parent.wsid.GetStr())) return Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "no parent folder");
  Object object;
  // With the counter at 5 the id becomes W1005.
  object.wsid = "W" + std::to_string(1000 + nextId_++);
  object.parent = parent.wsid.GetStr();
  object.name = child.fsname.GetStr();
  object.type = child.fstype;
  // Not 0, because ListChildren takes a time of 0 as none. An upload counts up from here, so the
  // first one gives 2.
  object.changedAt = 1;
  Put(object);
  Describe(object, child);
  return S_OK;
}

// Removes the object with everything below it. The parent's id is only logged; it isn't checked
// against the object's real parent.
HRESULT MemoryWorkspace::Delete(MonTransaction*, const AnsiStr& parentWsid, const SEntry& entry, bool& unreachable) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("Delete " + std::string(parentWsid.GetStr()) + " " + entry.wsid.GetStr());
  unreachable = false;
  if (objectRoot_) return S_FALSE;
  HRESULT result;
  if (Refused("Delete", result, &unreachable)) return result;
  if (!Has(entry.wsid.GetStr())) return Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "no server object");
  RemoveTree(entry.wsid.GetStr());
  return S_OK;
}

HRESULT MemoryWorkspace::Move(MonTransaction*, const AnsiStr& sourceWsid, SEntry& entry, const AnsiStr& targetWsid,
                              bool unshare, bool& unreachable) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("Move " + std::string(entry.wsid.GetStr()) + " " + sourceWsid.GetStr() + " " + targetWsid.GetStr() +
       (unshare ? " unshare" : ""));
  unreachable = false;
  if (objectRoot_) return S_FALSE;
  HRESULT result;
  if (Refused("Move", result, &unreachable)) return result;
  auto found = objects_.find(entry.wsid.GetStr());
  if (found == objects_.end() || !Has(targetWsid.GetStr()))
    return Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "no server object");
  // Changing this one link moves the whole subtree, since the descendants name their own parents
  // by id. The source id serves the log and the request text, and unshare only the log.
  found->second.parent = targetWsid.GetStr();
  requests_.push_back(std::string(targetWsid.GetStr()) + "/children&sourceFolderId=" + sourceWsid.GetStr());
  return S_OK;
}

// Adds the direct children to the list without clearing it first, so the caller passes an empty
// one if it wants these alone.
HRESULT MemoryWorkspace::ListChildren(MonTransaction*, SEntry& folder, EntryList& children, bool& unreachable,
                                      bool& incomplete) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("ListChildren " + std::string(folder.wsid.GetStr()));
  unreachable = incomplete = false;
  HRESULT result;
  if (Refused("ListChildren", result, &unreachable)) return result;
  const auto own = objects_.find(folder.wsid.GetStr());
  if (own == objects_.end()) return Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "no server folder");
  // The listing brings the folder's own server values, as the server's feed does.
  SEntry described;
  // Goes into a scratch entry because the folder is to take only some of the values: its type,
  // blob fields and read-only state stay as the caller had them.
  Describe(own->second, described);
  folder.wsname = described.wsname;
  folder.wsmeta1 = described.wsmeta1;
  // An object without a time leaves the time the folder already has.
  if (described.wschangedat != 0) folder.wschangedat = described.wschangedat;
  for (const auto& [id, object] : objects_) {
    if (object.parent != folder.wsid.GetStr()) continue;
    SEntry child;
    Describe(object, child);
    if (!children.Add(child)) return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT MemoryWorkspace::Download(MonTransaction*, const AnsiStr& lanSource, const AnsiStr&, AnsiStr& temporaryFile,
                                  SEntry& entry, bool& rescue, Tyvo::ISyncRunning* thread) {
  Note("Download " + std::string(entry.wsid.GetStr()) + " " + lanSource.GetStr());
  rescue = false;
  // Waits before opLock_ is taken, so the other operations go on while a download is held.
  Gate(thread);
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  // Applies only if a peer is named, so a second try without one gets past it. A scripted failure
  // is not used up by this return.
  if (lanSource.IsValid() && lanFailure_) return Fail(E_FAIL, "the peer failed");
  HRESULT result;
  if (Refused("Download", result, nullptr)) return result;
  if (!Has(entry.wsid.GetStr())) return Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "no server document");
  if (HRESULT transfer = Transfer(thread); FAILED(transfer)) return transfer;
  // The number gives each download its own file, so transfers running together don't write over
  // one another.
  const std::string path = temporaryFolder_ + "/download-" + std::to_string(nextId_++);
  std::ofstream out(path, std::ios::binary);
  out << Get(entry.wsid.GetStr()).content;
  if (!out) return Fail(E_FAIL, "cannot write " + path);
  temporaryFile = path.c_str();
  return S_OK;
}

// The name goes from the file system to the server. The entry's server name is then set to match,
// so both sides agree and no rename is left to do. The change time isn't touched.
HRESULT MemoryWorkspace::Rename(MonTransaction*, SEntry& child, bool& skip) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("Rename " + std::string(child.wsid.GetStr()) + " " + child.fsname.GetStr());
  skip = false;
  HRESULT result;
  if (Refused("Rename", result, nullptr)) return result;
  auto found = objects_.find(child.wsid.GetStr());
  if (found == objects_.end()) return Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "no server object");
  found->second.name = child.fsname.GetStr();
  child.wsname = child.fsname;
  return S_OK;
}

HRESULT MemoryWorkspace::Upload(MonTransaction*, const AnsiStr& file, const AnsiStr&, const AnsiStr&, SEntry& entry,
                                bool& rescue, Tyvo::ISyncRunning* thread) {
  Note("Upload " + std::string(entry.wsid.GetStr()) + " " + file.GetStr());
  rescue = false;
  // Taken before the gate, so a test can hold the upload, write to the file and release it, and
  // the comparison at the end sees the difference.
  const UploadFileMark started = MarkUploadFile(file.GetStr());
  Gate(thread);
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  HRESULT result;
  if (Refused("Upload", result, nullptr)) return result;
  auto found = objects_.find(entry.wsid.GetStr());
  if (found == objects_.end()) return Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "no server document");
  if (found->second.readonly) {
    // The only case here in which rescue is set: the server won't take the local changes, and the
    // caller learns that they need saving elsewhere.
    rescue = true;
    return Fail(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "the server document is read-only");
  }
  if (HRESULT transfer = Transfer(thread); FAILED(transfer)) return transfer;
  std::ifstream in(file.GetStr(), std::ios::binary);
  if (!in) return Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "cannot read " + std::string(file.GetStr()));
  // Read into a local text first, so the object's content is replaced only after the file has
  // proved unchanged.
  std::string sent(std::istreambuf_iterator<char>(in), (std::istreambuf_iterator<char>()));
  // A file written to while it went up is not taken: the server keeps what it had.
  if (!(MarkUploadFile(file.GetStr()) == started))
    return Fail(Tyvo::kUploadFileChanged, "Awaiting file modification required.");
  found->second.content = std::move(sent);
  // The raised time goes back to the caller through Describe, so the next listing shows the value
  // the entry already has and the upload doesn't look like someone else's change.
  ++found->second.changedAt;
  Describe(found->second, entry);
  return S_OK;
}

HRESULT MemoryWorkspace::UpdateMetadata(MonTransaction*, SEntry& child, bool& skip) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("UpdateMetadata " + std::string(child.wsid.GetStr()));
  skip = false;
  HRESULT result;
  if (Refused("UpdateMetadata", result, nullptr)) return result;
  auto found = objects_.find(child.wsid.GetStr());
  if (found == objects_.end()) return Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "no server object");
  // Only the metadata text is taken over. The object's change time stays, so this doesn't look
  // like new content.
  found->second.meta = child.wsmeta1.GetStr();
  return S_OK;
}

}  // namespace TyvoTest
