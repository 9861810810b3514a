// The entry record: construction and clearing, the blue and red assignments with their counters,
// the information records, the display information and the monitoring module.
#include "clients/sync/filesystem/entry/sentry.h"

#include <atomic>
#include <mutex>

#include "clients/kro/base/assoc/assoc.h"
#include "clients/kro/base/context/domaincontext.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/monitoring/api/apm.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/time/clocks.h"

namespace Tyvo {
namespace {

// 0 means not registered. The value is atomic so that GetMonitoringModule can read it without
// taking the lock.
std::atomic<uint32_t> g_monitoringModule{0};
std::mutex g_monitoringLock;

// Feeds redseenat, where IsBlocked reads 0 as never seen.
int64_t NowNanoseconds() {
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  datetime now{};
  if (QivGuiBase::GetCurrentUniversalDateTime(day, month, year, hour, minute, second, millisecond)) {
    now = {year, month, day, hour, minute, second};
  } else {
    // now is still all zero here, so the milliseconds go too and no fraction is added to an empty
    // date.
    millisecond = 0;
  }
  // 7 milliseconds add 7,000,000 nanoseconds. The cast keeps the bits, so values past 2^63 read as
  // negative until cast back to unsigned.
  return static_cast<int64_t>(
      QivGuiBase::DateTime2Nanoseconds(now, static_cast<uint64_t>(millisecond) * 1000000ull));
}

}  // namespace

// ---- information records ----

void FSInformation::FsAssign(uint32_t newTracker, const AnsiStr& path, uint64_t newIndex, uint64_t newCreatedAt) {
  tracker = newTracker;
  name = QivGuiBase::Directory(path).GetTail();
  index = newIndex;
  createdAt = newCreatedAt;
}

void WSInformation::Clear() {
  for (AnsiStr& text : texts) text.Clear();
  for (uint64_t& value : values) value = 0;
}

void CMIS_RepositoryInfo::PatchDomainName(const AnsiStr& name, bool joinPrefix, bool preferOwn) {
  // The own name needs both preferOwn and a non-empty repositoryName; otherwise the caller's name
  // is taken.
  const AnsiStr& chosen = preferOwn && repositoryName.IsValid() ? repositoryName : name;
  domainName = KroBase::Join(joinPrefix ? productName : AnsiStr(), chosen);
}

// ---- construction and clearing ----

SEntry::SEntry(const FsSyncId& id) : fsid(id.index), fscreatedat(id.createdAt) {}

// The tracker is not carried over, and the parent ids stay 0.
SEntry::SEntry(const FSInformation& root)
    : fsid(root.index), fscreatedat(root.createdAt), fsname(root.name), fstype(TYPE_FOLDER) {}

// A root without a display name shows its WSID. fsid stays 0, so HasFSSide is false.
SEntry::SEntry(const WSInformation& root)
    : wsid(root.GetWsid()),
      wsname(root.GetDisplayName().IsValid() ? root.GetDisplayName() : root.GetWsid()),
      wstype(TYPE_FOLDER) {}

// Pinning lives in fsflags, so it is lost here together with the recreation and id map bits.
void SEntry::ClearFS() {
  fsid = fscreatedat = 0;
  fschangedat = 0;
  fstype = fsflags = 0;
  fsblobsize = 0;
  fsidtarget = fsidparent = fsixtarget = fsixparent = fsidwsheir = fsixwsheir = 0;
  fsname.Clear();
  fsmeta1.Clear();
  fsblobhash.Clear();
}

void SEntry::ClearWS() {
  wsid.Clear();
  wsname.Clear();
  wsmeta1.Clear();
  wsblobhash.Clear();
  wschangedat = 0;
  wstype = wsflags = 0;
  wsblobsize = wsblobchangedat = wscleanpoint = wsdispat = 0;
}

// Touches no counter; AssignRed0 is the variant that also lowers one.
void SEntry::ClearRed() {
  red = 0;
  redseenat = 0;
  note.Clear();
}

// Writes the columns directly, so a counter that includes their weight does not follow. Assigning
// 0 through the AssignBlue methods takes the weight off.
void SEntry::ClearBlue() {
  todo = load = move = 0;
  todoseenat = moveseenat = 0;
}

void SEntry::Clear() {
  ClearFS();
  ClearWS();
  ClearRed();
  ClearBlue();
  changeset = 0;
  partner = nullptr;
}

bool SEntry::InRescueMode(ISyncSystem*, IFSStore*) const { return true; }

// ---- blue state ----

int SEntry::TodoWeight(uint32_t bits) {
  // New, pin and unpin form one group that counts once, however many of them are set.
  int weight = (bits & 0xEu) != 0 ? 1 : 0;
  for (uint32_t bit : {0x10u, 0x20u, 0x80u, 0x100000u, 0x200000u, 0x400000u, 0x800000u}) weight += (bits & bit) != 0;
  return weight + ((bits & 0xE0000u) != 0 ? 1 : 0);
}

int SEntry::LoadWeight(uint32_t bits) {
  return ((bits & LOAD_DOWNLOAD) != 0 ? 1 : 0) + ((bits & LOAD_UPLOAD) != 0 ? 1 : 0);
}

int SEntry::MoveWeight(uint32_t bits) {
  // Source and target count once together, so the weight runs from 0 to 3.
  return ((bits & 0xC000000u) != 0 ? 1 : 0) + ((bits & MOVE_FS_GONE) != 0 ? 1 : 0) +
         ((bits & MOVE_WS_GONE) != 0 ? 1 : 0);
}

void SEntry::AssignBlueTodo(uint32_t bits, int& count) {
  count += TodoWeight(bits) - TodoWeight(todo);
  todo = bits;
}

void SEntry::AssignBlueLoad(uint32_t bits, int& count) {
  count += LoadWeight(bits) - LoadWeight(load);
  load = bits;
}

void SEntry::AssignBlueMove(uint32_t bits, int& count) {
  count += MoveWeight(bits) - MoveWeight(move);
  move = bits;
}

bool SEntry::MergeBlueTodo(uint32_t bits, int& count) {
  // One overlapping bit refuses the whole request: with 0x10 set, 0x12 fails and 0x2 is not added.
  // A request of 0 passes and changes nothing.
  if ((todo & bits) != 0) return false;
  AssignBlueTodo(todo | bits, count);
  return true;
}

bool SEntry::MergeBlueLoad(uint32_t bits, int& count) {
  if ((load & bits) != 0) return false;
  AssignBlueLoad(load | bits, count);
  return true;
}

bool SEntry::MergeBlueMove(uint32_t bits, int& count) {
  if ((move & bits) != 0) return false;
  AssignBlueMove(move | bits, count);
  return true;
}

// ---- red state ----

void SEntry::AssignRed(int32_t state, const AnsiStr& text, int& workable, int& blocked) {
  // Read before red and redseenat change, because IsBlocked depends on both.
  const bool wasBlocked = IsBlocked();
  red = state;
  note = text;
  redseenat = NowNanoseconds();
  const bool isBlocked = IsBlocked();
  // Only the counter of the class entered goes up; the one left is not lowered here. Clean to
  // retrying stays within workable and moves neither.
  if (wasBlocked && !isBlocked) ++workable;
  if (!wasBlocked && isBlocked) ++blocked;
}

void SEntry::AssignRed0(int& workable, int& blocked) {
  // The class must be read before the fields are zeroed. An entry that was never seen counts as
  // workable.
  if (IsBlocked())
    --blocked;
  else
    --workable;
  red = 0;
  note.Clear();
  redseenat = 0;
}

// ---- display and monitoring ----

void SEntry::GetDisplayInfo(AnsiStr& name, AnsiStr& typeText) const {
  // One folder side is enough to show the item as a folder, even when the other side has no type.
  if (fstype != TYPE_FOLDER && wstype != TYPE_FOLDER) {
    // The name prefers the server side and the type the local side, each falling back to the other
    // when empty.
    name = KroBase::GetWSDisplayname(wsname.IsValid() ? wsname : fsname);
    typeText = KroBase::GetFSAssociation(fsname.IsValid() ? fsname : wsname);
  } else {
    name = wsname.IsValid() ? wsname : fsname;
    typeText = "/";
  }
}

void SEntry::InitMonitoring() {
  // Held across the whole registration, so two threads cannot both find 0 and register.
  std::lock_guard<std::mutex> hold(g_monitoringLock);
  if (g_monitoringModule.load() != 0) return;
  const uint32_t module = APMRegisterModule("KRO SY (FS)");
  // The stored number stays 0, so a later call tries again.
  if (module == 0) return;
  APMModuleRegisterEvent(module, 1002, "FS|load|", nullptr);
  APMModuleRegisterEvent(module, 1003, "FS|data|", nullptr);
  APMModuleRegisterEvent(module, 1001, "FS|work|", nullptr);
  // Stored last, so whoever reads a number other than 0 gets a module whose events have been
  // registered.
  g_monitoringModule.store(module);
}

uint32_t SEntry::GetMonitoringModule() { return g_monitoringModule.load(); }

}  // namespace Tyvo
