// The ribbon picture holder and its loader thread.
#include "clients/office/ribbon/ribbonimages.h"

#include <new>

#include "clients/office/calls/oxtrace.h"
#include "clients/office/counters/counters.h"
#include "plat/clock.h"
#include "plat/com.h"
#include "plat/msgqueue.h"
#include "plat/process.h"
#include "plat/winuser.h"
#include "plat/urlmon.h"
#include "qiv/etc/tp/source/tpmetadata/denotation.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/base/time/clocks.h"
#include "qiv/gui/base/time/datetime.h"

namespace OxAddIn {

namespace {

using QivGuiBase::DirectoryEntry;
using QivGuiBase::FmtArgs;

// Joined directly to serverBase_, so the base has to end in a slash. Download appends the
// denotation and ".png" to this path, but appends a PNG reference unchanged to kProgramPictures.
constexpr const char* kObjectPictures = "qrnasp/content/tmp/a/t/";
constexpr const char* kProgramPictures = "qrnasp/content/bin/";
constexpr DWORD kImagesSpinCount = 4000;
constexpr LONG kPictureSide = 32;
// The limit is inclusive: Schedule still renders a file 7 days old and fetches one of 8 days
// again.
constexpr LONG kPictureMaxAgeDays = 7;

// Spinning only pays when the lock's owner can run on another processor meanwhile, so a
// single-processor machine gets a spin count of 0 and waits at once.
void InitImagesLock(CRITICAL_SECTION* section) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  InitializeCriticalSectionAndSpinCount(section, info.dwNumberOfProcessors > 1 ? kImagesSpinCount : 0);
}

// Holds the section for the enclosing scope, early returns included. Copying is deleted because a
// second guard on the same entry would leave the section twice.
class ImagesLockGuard {
 public:
  explicit ImagesLockGuard(CRITICAL_SECTION* section) : section_(section) { EnterCriticalSection(section_); }
  ~ImagesLockGuard() { LeaveCriticalSection(section_); }
  ImagesLockGuard(const ImagesLockGuard&) = delete;
  ImagesLockGuard& operator=(const ImagesLockGuard&) = delete;

 private:
  CRITICAL_SECTION* section_;
};

void ImageTrace(unsigned level, const AnsiStr& text) { OxTrace(level, text); }

// The part after the last slash or backslash.
AnsiStr LastPathPart(const AnsiStr& reference) {
  // When there is no separator, last stays at the start and the whole text is returned. A text
  // ending in a separator gives an empty result, which RibbonImageKey passes on as an invalid key.
  const char* text = reference.GetStr();
  const char* last = text;
  for (const char* p = text; *p != 0; ++p)
    if (*p == '/' || *p == '\\') last = p + 1;
  return AnsiStr(last);
}

bool EndsWithPng(const AnsiStr& reference, bool ignoreCase) {
  const unsigned length = reference.GetLen();
  // Keeps the pointer below from starting ahead of the text. A bare ".png" passes this test, but
  // its key is empty once the ending is cut, so callers still have to check the key.
  if (length < 4) return false;
  return AnsiStr::Compare(reference.GetStr() + length - 4, ".png", ignoreCase) == 0;
}

// Parsing also normalises the numbers, so "QOZ.001.1001.1.17" and "QOZ.1.1001.1.17" end up under
// one key. Text that is no denotation, such as "!!!", gives an empty string.
AnsiStr DenotationOf(const AnsiStr& reference) {
  const QivTP::ObjectDenotation denotation(reference.GetStr());
  return denotation.denotation;
}

AnsiStr LowerImageText(const AnsiStr& text) {
  AnsiStr lower(text);
  lower.ToLower();
  return lower;
}

// A time stamp (nanoseconds since 1601) as ISO 8601 universal time.
AnsiStr StampText(uint64_t stamp) {
  // The file time counts units of 100 nanoseconds, hence the division. The fraction is taken from
  // the undivided stamp: 1500000000 gives 1601-01-01T00:00:01.500000000Z, while a whole second is
  // written without a fraction.
  const datetime when = QivGuiBase::FileTime2DateTime(QivGuiBase::UHyper2FileTime(stamp / 100));
  const unsigned nanoseconds = static_cast<unsigned>(stamp % 1000000000ull);
  AnsiStr text = FmtArgs("%04d-%02d-%02dT%02d:%02d:%02d", when.year, when.month, when.day, when.hour, when.minute,
                         when.second);
  if (nanoseconds != 0) text += FmtArgs(".%09u", nanoseconds);
  text += 'Z';
  return text;
}

// Drops the time of day, so Schedule counts calendar days: a file written late on the 1st is 8
// days old, and so expired, from the first minute of the 9th.
date StampDate(uint64_t stamp) {
  const datetime when = QivGuiBase::FileTime2DateTime(QivGuiBase::UHyper2FileTime(stamp / 100));
  return date{when.year, when.month, when.day};
}

// The name is left out because Schedule has already matched it. Comparing the size as well catches
// a picture replaced by another with the same time stamp.
bool SameFileState(const DirectoryEntry::Data& a, const DirectoryEntry::Data& b) {
  return a.indexNumber == b.indexNumber && a.creationTime == b.creationTime &&
         a.modificationTime == b.modificationTime && a.size == b.size;
}

// The HTTP status of a response head as the progressor keeps it (the status line is a header
// without a value); 0 when there is none.
int ResponseStatus(const QivGuiBase::KVMap& headers) {
  QivGuiBase::Array<AnsiStr> keys = headers.GetKeys();
  for (unsigned i = 0; i < keys.GetCount(); ++i) {
    const AnsiStr& name = keys.Get(static_cast<int>(i));
    // The prefix is compared without regard to case, and the first name that matches decides the
    // result, even if no number follows it.
    if (AnsiStr::NCompare(name.GetStr(), "HTTP/", 5, true) != 0) continue;
    const char* p = name.GetStr();
    while (*p != 0 && *p != ' ') ++p;
    int status = 0;
    while (*p == ' ') ++p;
    // At most three digits are read, so the number cannot overflow. "HTTP/1.1 404 Not Found" gives
    // 404; a status line without a number gives 0, which the caller's 200 to 299 test rejects.
    for (int digits = 0; digits < 3 && *p >= '0' && *p <= '9'; ++digits, ++p) status = status * 10 + (*p - '0');
    return status;
  }
  return 0;
}

}  // namespace

bool IsRibbonPngReference(const AnsiStr& reference) { return EndsWithPng(reference, true); }

AnsiStr RibbonImageKey(const AnsiStr& reference) {
  if (!IsRibbonPngReference(reference)) return LowerImageText(DenotationOf(reference));
  // The ending is cut before the path is split: "Pics/Logo.PNG" becomes "Pics/Logo", then "Logo",
  // then "logo".
  const AnsiStr base(reference.GetStr(), reference.GetLen() - 4);
  return LowerImageText(LastPathPart(base));
}

// ---- RibbonImage ----

RibbonImage::RibbonImage(const AnsiStr& k, const AnsiStr& s, const WideStr& referrer) : key(k), source(s) {
  referrers.push_back(referrer);
}

RibbonImage::RibbonImage(const AnsiStr& k, const AnsiStr& s, const DirectoryEntry::Data& state, bool hasState)
    : key(k), source(s), fileState(state), hasFileState(hasState) {}

// Leaves out the bitmap and the referrers, which stay with the holder. The file state goes along
// because Schedule compares it with the directory to see whether the holder's bitmap is still
// current.
RibbonImage RibbonImage::BookingCopy() const { return RibbonImage(key, source, fileState, hasFileState); }

// The file state moves together with the bitmap, so the holder's entry describes the very file its
// bitmap was rendered from. Without a bitmap in the other image nothing changes, and an earlier
// picture is kept.
bool RibbonImage::TakeDelivery(RibbonImage& other) {
  if (!other.bitmap) return false;
  bitmap = other.bitmap;
  fileState = other.fileState;
  hasFileState = other.hasFileState;
  other.bitmap.Clear();
  return true;
}

void RibbonImage::TrSource(const DirectoryEntry::Data& state, const char* label) {
  ImageTrace(2, FmtArgs("| OX |image      |%s [%s][%s|%s] mtime %s, size %lld", label, state.name.GetStr(),
                        DirectoryEntry::IndexNumber2Str(state.indexNumber).GetStr(),
                        StampText(state.creationTime).GetStr(), StampText(state.modificationTime).GetStr(),
                        static_cast<long long>(state.size)));
}

void RibbonImage::Schedule(const std::vector<DirectoryEntry::Data>& listing, std::vector<RibbonImage>& renderList,
                           std::vector<AnsiStr>& downloadList) const {
  // The key is lower case, but the file may have been stored in another case, so the search below
  // ignores case.
  const AnsiStr fileName = key + ".png";
  const DirectoryEntry::Data* entry = nullptr;
  for (const DirectoryEntry::Data& candidate : listing)
    if (candidate.isFile && AnsiStr::Compare(candidate.name.GetStr(), fileName.GetStr(), true) == 0) {
      entry = &candidate;
      break;
    }
  // A missing file and an expired one both lead to a fetch. An expired file is not rendered in the
  // meantime; its picture comes with the new copy.
  bool fetch = entry == nullptr;
  if (!fetch) {
    LONG day = 0, month = 0, year = 0;
    QivGuiBase::GetCurrentUniversalDate(day, month, year);
    if (QivGuiBase::CountDays(StampDate(entry->modificationTime), date{year, month, day}) > kPictureMaxAgeDays) {
      TrSource(*entry, "expired");
      fetch = true;
    }
  }
  if (!fetch) {
    // The same file has already been rendered and delivered, so neither list grows. This makes it
    // cheap to book the whole image list again and again.
    if (hasFileState && SameFileState(fileState, *entry)) return;
    if (hasFileState) {
      TrSource(fileState, "old");
      TrSource(*entry, "new");
    }
    ImageTrace(2, FmtArgs("| OX |image      |%s|has to be rendered", key.GetStr()));
    // The entry's state travels with the render job and returns to the holder on delivery, where
    // the next booking picks it up for the comparison above.
    renderList.push_back(RibbonImage(key, source, *entry, true));
    return;
  }
  ImageTrace(2, FmtArgs("| OX |image      |%s|has to be downloaded", key.GetStr()));
  // A reference can still be queued from an earlier pass, since Download takes one per pass. This
  // compares the reference with its case, because the server's path keeps it.
  for (const AnsiStr& queued : downloadList)
    if (AnsiStr::Compare(queued.GetStr(), source.GetStr()) == 0) return;
  downloadList.push_back(source);
}

// ---- RibbonImages ----

RibbonImages::RibbonImages() { InitImagesLock(&lock_); }

// The loader keeps a plain pointer to this holder, so it has to be stopped before the holder is
// destroyed.
RibbonImages::~RibbonImages() {
  ImageTrace(1, FmtArgs("| OX |image      |holder shuts down, %u images referenced",
                        static_cast<unsigned>(images_.size())));
  delivered_.clear();
  images_.clear();
  DeleteCriticalSection(&lock_);
}

// Several references with one key share one image and thus one download; each further control only
// joins its referrers. Joining does not set pending_, because GetHandle does so when the bitmap
// turns out to be missing.
void RibbonImages::AddRequest(const AnsiStr& reference, const WideStr& referrer) {
  const AnsiStr key = RibbonImageKey(reference);
  if (!key.IsValid()) {
    ImageTrace(1, FmtArgs("| OX |image      |id [%s] not valid", reference.GetStr()));
    return;
  }
  for (RibbonImage& image : images_) {
    if (AnsiStr::Compare(image.key.GetStr(), key.GetStr()) != 0) continue;
    for (const WideStr& known : image.referrers)
      if (known == referrer) return;
    // The search above runs without the lock because only this thread changes the list and its
    // referrers. The change needs it, since AssignDelivery reads the referrers from the loader
    // thread.
    ImagesLockGuard guard(&lock_);
    image.referrers.push_back(referrer);
    return;
  }
  ImageTrace(2, FmtArgs("| OX |image      |%s|referenced by [%ls]", key.GetStr(), referrer.GetStr()));
  ImagesLockGuard guard(&lock_);
  images_.push_back(RibbonImage(key, reference, referrer));
  pending_ = true;
}

// Looks up only what AddRequest has registered. An unknown key gives null without setting
// pending_, as there is no image that Book could pass on.
HBITMAP RibbonImages::GetHandle(const AnsiStr& reference) {
  const AnsiStr key = RibbonImageKey(reference);
  if (!key.IsValid()) {
    ImageTrace(1, FmtArgs("| OX |image      |id [%s] not valid", reference.GetStr()));
    return nullptr;
  }
  ImagesLockGuard guard(&lock_);
  for (RibbonImage& image : images_) {
    if (AnsiStr::Compare(image.key.GetStr(), key.GetStr()) != 0) continue;
    if (image.bitmap) {
      ImageTrace(2, FmtArgs("| OX |image      |%s|found", key.GetStr()));
      return image.bitmap.GetHandle();
    }
    ImageTrace(1, FmtArgs("| OX |image      |%s|not yet delivered", key.GetStr()));
    // Makes the next Book send the images again, so a picture that failed or was dropped gets
    // another chance when the ribbon asks for it.
    pending_ = true;
    return nullptr;
  }
  return nullptr;
}

void RibbonImages::Book(RibbonImageLoader* loader) {
  ImagesLockGuard guard(&lock_);
  // Without a loader pending_ stays set, and the request is booked once there is one.
  if (!pending_ || loader == nullptr) return;
  // Passes on the whole list, not just the new images, so files that changed in the directory are
  // noticed too. It runs under the holder lock and takes the bookings lock inside, an order that
  // must not be reversed elsewhere.
  loader->UpdateBookings(images_);
  pending_ = false;
}

std::vector<WideStr> RibbonImages::TakeDeliveries() {
  ImagesLockGuard guard(&lock_);
  std::vector<WideStr> taken;
  // Swapping empties the list under the lock, so each delivery is reported to the caller once.
  taken.swap(delivered_);
  return taken;
}

bool RibbonImages::IsPending() {
  ImagesLockGuard guard(&lock_);
  return pending_;
}

// Runs on the loader thread with the state lock already held. It returns false, and leaves
// delivered_ alone, when the key is unknown or the image carries no bitmap.
bool RibbonImages::AssignDelivery(RibbonImage& image) {
  ImagesLockGuard guard(&lock_);
  for (RibbonImage& mine : images_) {
    if (AnsiStr::Compare(mine.key.GetStr(), image.key.GetStr()) != 0) continue;
    if (!mine.TakeDelivery(image)) break;
    // Every control showing the picture has to be refreshed, not just the first that asked. A
    // control whose picture is delivered twice before TakeDeliveries runs is listed twice.
    delivered_.insert(delivered_.end(), mine.referrers.begin(), mine.referrers.end());
    ImageTrace(2, FmtArgs("| OX |image      |%s|delivered", mine.key.GetStr()));
    return true;
  }
  ImageTrace(1, FmtArgs("| OX |image      |%s|not delivereable", image.key.GetStr()));
  return false;
}

// ---- RibbonImageLoader ----

RibbonImageLoader::RibbonImageLoader(HWND window, const QivGuiBase::Directory& pictureDirectory,
                                     const AnsiStr& serverBase, RibbonImages* holder)
    : QivGuiBase::Thread(AnsiStr("ribbon images")),
      window_(window),
      wake_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      serverBase_(serverBase),
      pictureDirectory_(pictureDirectory),
      holder_(holder) {
  InitImagesLock(&bookingsLock_);
  InitImagesLock(&stateLock_);
  // Counted from construction, before the thread runs, and taken back in the destructor, so the
  // module is held for the loader's whole life.
  CountUp(kFamilyAddIn);
  ImageTrace(1, AnsiStr("| OX |image      |loader created"));
}

RibbonImageLoader::~RibbonImageLoader() {
  // After a normal run Execute has already dropped the transfer and this finds nothing. It has to
  // come before the state lock is deleted, because it enters that lock.
  CancelTransfer();
  if (wake_ != nullptr) CloseHandle(wake_);
  DeleteCriticalSection(&stateLock_);
  DeleteCriticalSection(&bookingsLock_);
  // The line says the loader no longer counts: whoever waits for it may unload the module.
  CountDown(kFamilyAddIn);
  ImageTrace(1, AnsiStr("| OX |image      |loader shuts down"));
}

// The holder pointer doubles as the running flag. The answer can be outdated as soon as the lock
// is left, so code that uses the holder tests the pointer again under the lock.
bool RibbonImageLoader::IsRunning() {
  ImagesLockGuard guard(&stateLock_);
  return holder_ != nullptr;
}

void RibbonImageLoader::Stop() {
  {
    // The transfer belongs to the loader thread, whose callbacks it calls: the thread drops it when
    // it sees the holder gone, and no callback reaches the holder after this point.
    ImagesLockGuard guard(&stateLock_);
    holder_ = nullptr;
  }
  SetEvent(wake_);
}

// Called by Book under the holder lock. A key that is already booked is not added twice, but it
// still wakes the loader if its picture is missing; every new key wakes it, even one with a
// bitmap, so that its file is checked.
void RibbonImageLoader::UpdateBookings(const std::vector<RibbonImage>& images) {
  if (images.empty()) return;
  ImageTrace(1, FmtArgs("| OX |image      |loader checks %u images", static_cast<unsigned>(images.size())));
  bool wake = false;
  {
    ImagesLockGuard guard(&bookingsLock_);
    for (const RibbonImage& image : images) {
      bool booked = false;
      for (const RibbonImage& known : bookings_)
        if (AnsiStr::Compare(known.key.GetStr(), image.key.GetStr()) == 0) {
          booked = true;
          break;
        }
      if (booked) {
        if (!image.bitmap) wake = true;
        continue;
      }
      bookings_.push_back(image.BookingCopy());
      wake = true;
    }
  }
  if (wake) SetEvent(wake_);
}

void RibbonImageLoader::Execute() {
  ImageTrace(1, AnsiStr("| OX |image      |loader started"));
  // The apartment model ties the binding's callbacks to this thread, where they arrive while the
  // wait below dispatches messages. They therefore never run in the middle of a pass over the
  // lists.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  while (IsRunning()) {
    // Delayed bookings whose time came set the wake event here; a time-out brings the loop back.
    const DWORD timeout = ReleaseRetries();
    const bool woken = timeout == INFINITE ? QivGuiBase::App::Wait(true, wake_)
                                           : QivGuiBase::App::Wait(true, wake_, static_cast<unsigned>(timeout));
    // A time-out does no work by itself: the next ReleaseRetries finds the retry due, books it and
    // sets the event.
    if (!woken) continue;
    ImageTrace(1, AnsiStr("| OX |image      |loader woke up"));
    if (!IsRunning()) break;
    // Reset before the bookings are read, so a booking added later sets the event again. In the
    // reverse order its wake-up could be lost.
    ResetEvent(wake_);
    // One download runs at a time, and a valid target marks it. The bookings stay queued, and
    // ResIsFullyDownloaded sets the event again after clearing the target.
    if (currentTarget_.IsValid()) {
      ImageTrace(1, AnsiStr("| OX |image      |download pending ..."));
      continue;
    }
    if (IsRunning()) AcceptBookings();
    if (IsRunning()) RenderImages();
    if (IsRunning() && Download()) ImageTrace(1, AnsiStr("| OX |image      |download phase ..."));
  }
  CancelTransfer();
  // No member may be touched from here on; com is a local, so the COM call can still be balanced.
  delete this;
  if (SUCCEEDED(com)) CoUninitialize();
}

DWORD RibbonImageLoader::ReleaseRetries() {
  const uint64_t now = QivPlat::MonotonicNanoseconds();
  uint64_t next = UINT64_MAX;
  for (auto& [key, retry] : retries_) {
    if (!retry.armed) continue;
    if (retry.dueNs <= now) {
      retry.armed = false;
      retry.released = true;
      ImageTrace(1, FmtArgs("| OX |image      |%s|tried again", key.c_str()));
      ImagesLockGuard guard(&bookingsLock_);
      DirectoryEntry::Data none;
      // Added without looking for an earlier booking of the key, because AcceptBookings skips
      // repeats. The empty file state lets the picture be rendered as soon as a file exists.
      bookings_.push_back(RibbonImage(AnsiStr(key.c_str()), retry.source, none, false));
      SetEvent(wake_);
      continue;
    }
    if (retry.dueNs < next) next = retry.dueNs;
  }
  if (next == UINT64_MAX) return INFINITE;
  // Rounded up to whole milliseconds: 1 nanosecond left gives 1 ms. Rounding down would give 0 and
  // keep the loop spinning until the retry is due.
  const uint64_t ms = (next - now + 999999ull) / 1000000ull;
  // INFINITE is an ordinary DWORD value that means no time-out, so a very long delay is capped
  // just below it.
  return ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
}

// A key with no failures on record may always be fetched. After a failure one fetch is allowed per
// release, and asking uses it up; a key that is waiting or given up is refused.
bool RibbonImageLoader::MayDownload(const AnsiStr& key) {
  auto found = retries_.find(std::string(key.GetStr(), key.GetLen()));
  if (found == retries_.end()) return true;
  if (!found->second.released) return false;
  found->second.released = false;
  return true;
}

void RibbonImageLoader::NoteMissingFile(const AnsiStr& key, const AnsiStr& source) {
  Retry& retry = retries_[std::string(key.GetStr(), key.GetLen())];
  retry.source = source;
  retry.released = false;
  ++retry.failures;
  // The record is kept with both flags off, which makes MayDownload refuse the key for the rest of
  // this loader's life. Erasing it here would start the tries afresh.
  if (retry.failures > kRetries) {
    retry.armed = false;
    ImageTrace(1, FmtArgs("| OX |image      |%s|no file after %u tries, left until the next context",
                          key.GetStr(), retry.failures));
    return;
  }
  // Doubles with each failure: 1 minute shifted by 0, 1 and 2 gives 1, 2 and 4 minutes, and the
  // fourth failure has already returned above.
  const uint64_t delay = kFirstRetryNs << (retry.failures - 1);
  retry.dueNs = QivPlat::MonotonicNanoseconds() + delay;
  retry.armed = true;
  ImageTrace(1, FmtArgs("| OX |image      |%s|no file, tried again in %u minutes", key.GetStr(),
                        static_cast<unsigned>(delay / kFirstRetryNs)));
}

void RibbonImageLoader::AcceptBookings() {
  QivGuiBase::Array<DirectoryEntry::Data> content;
  // The directory is read before the bookings lock is taken, so a slow disk does not hold up the
  // user-interface thread in Book. If reading fails, the bookings stay for the next wake-up.
  if (!pictureDirectory_.GetContent(content)) {
    const DWORD error = GetLastError();
    ImageTrace(4, FmtArgs("| OX |image      |source [%s] not readable|%u", pictureDirectory_.GetName().GetStr(),
                          static_cast<unsigned>(error)));
    return;
  }
  std::vector<DirectoryEntry::Data> listing;
  listing.reserve(content.GetCount());
  for (unsigned i = 0; i < content.GetCount(); ++i) listing.push_back(content.Get(static_cast<int>(i)));
  ImagesLockGuard guard(&bookingsLock_);
  ImageTrace(1, FmtArgs("| OX |image      |loader accepts %u bookings", static_cast<unsigned>(bookings_.size())));
  renderList_.clear();
  for (size_t at = 0; at < bookings_.size(); ++at) {
    const RibbonImage& booking = bookings_[at];
    bool again = false;
    for (size_t before = 0; before < at && !again; ++before)
      again = AnsiStr::Compare(bookings_[before].key.GetStr(), booking.key.GetStr()) == 0;
    if (again) continue;
    // Schedule adds at most one reference. Comparing the count shows whether it did, so that the
    // pop below removes this booking's entry and not one queued earlier.
    const size_t queued = downloadList_.size();
    booking.Schedule(listing, renderList_, downloadList_);
    // A picture whose fetch produced no file waits for its next try, or for the next context.
    if (downloadList_.size() > queued && !MayDownload(booking.key)) downloadList_.pop_back();
  }
  bookings_.clear();
  ImageTrace(1, FmtArgs("| OX |image      |loader will render %u images, %u downloads pending",
                        static_cast<unsigned>(renderList_.size()), static_cast<unsigned>(downloadList_.size())));
}

void RibbonImageLoader::RenderImages() {
  bool delivered = false;
  for (RibbonImage& image : renderList_) {
    if (!IsRunning()) break;
    const QivGuiBase::File file(pictureDirectory_, image.fileState.name);
    // Rendering is done without a lock, as it may take a while and the holder must stay usable. A
    // file that gives no bitmap is skipped and the rest go on.
    QivGuiGui::Bitmap bitmap(QivGuiBase::Dimension(kPictureSide, kPictureSide), file.GetName());
    if (!bitmap) {
      RibbonImage::TrSource(image.fileState, "rendering failed");
      continue;
    }
    image.bitmap = bitmap;
    // Held across the delivery, so Stop cannot clear the holder between the test and its use. The
    // holder's own lock is taken inside this one.
    ImagesLockGuard guard(&stateLock_);
    if (holder_ != nullptr && holder_->AssignDelivery(image)) delivered = true;
  }
  renderList_.clear();
  // One message covers the whole batch; the receiver collects the controls with TakeDeliveries.
  if (delivered && window_ != nullptr) PostMessageW(window_, kMessageRibbonImages, 0, 0);
}

void RibbonImageLoader::CancelTransfer() {
  QivTP::BindProgressor* transfer = nullptr;
  {
    // Taking the pointer out under the lock makes a second call find null, so the loader's
    // reference is released once.
    ImagesLockGuard guard(&stateLock_);
    transfer = transfer_;
    transfer_ = nullptr;
  }
  if (transfer == nullptr) return;
  transfer->HandsOffSink();
  // Its stop would be posted to this thread, which is about to end: the binding, its worker and the
  // progressor would never be let go.
  transfer->AbortBinding();
  transfer->Release();
}

// Takes one reference from the end of the list and starts its transfer. True means an entry was
// taken, not that a transfer is running: an unusable reference and a failed start return true too.
bool RibbonImageLoader::Download() {
  if (downloadList_.empty()) return false;
  const AnsiStr reference = downloadList_.back();
  AnsiStr address;
  currentReference_ = AnsiStr();
  currentTarget_ = AnsiStr();
  const AnsiStr key = RibbonImageKey(reference);
  if (!IsRibbonPngReference(reference)) {
    const AnsiStr denotation = DenotationOf(reference);
    if (!denotation.IsValid()) {
      ImageTrace(1, FmtArgs("| OX |image      |id [%s] not valid", reference.GetStr()));
    } else {
      address = serverBase_ + kObjectPictures + denotation + ".png";
    }
  } else {
    // The reference keeps its directories and case in the address, while the local file is named
    // after the key: "Pics/Logo.PNG" is asked for as written and stored as logo.png.
    address = serverBase_ + kProgramPictures + reference;
  }
  if (address.IsValid() && key.IsValid()) {
    // The local name comes from the server's configuration: only a plain name in the picture
    // directory is taken.
    const QivGuiBase::File target(pictureDirectory_, key + ".png", QivGuiBase::OutsideName);
    if (target.IsValid()) {
      currentReference_ = reference;
      currentTarget_ = target.GetName();
    } else {
      ImageTrace(1, FmtArgs("| OX |image      |id [%s] not valid", reference.GetStr()));
    }
  }
  downloadList_.pop_back();
  CancelTransfer();
  if (!currentTarget_.IsValid()) return true;
  ImageTrace(2, FmtArgs("| OX |image      |id relative [%s]", currentReference_.GetStr()));
  const WideStr wideAddress(address);
  ImageTrace(2, FmtArgs("| OX |image      |id absolute [%ls]", wideAddress.GetStr()));
  ImageTrace(2, FmtArgs("| OX |image      |download to [%s]", currentTarget_.GetStr()));
  auto* transfer = new (std::nothrow) QivTP::BindProgressor(window_, this, QivTP::BindProgressor::kDefaultLimit,
                                                            nullptr, QivGuiBase::KVMap(), nullptr,
                                                            QivTP::BindProgressor::ReqGet);
  HRESULT hr = transfer != nullptr ? S_OK : E_OUTOFMEMORY;
  if (SUCCEEDED(hr)) {
    // Set before the bind starts, so that both the failure path and the completion callback find
    // the transfer to let go of.
    ImagesLockGuard guard(&stateLock_);
    transfer_ = transfer;
  }
  IBindCtx* context = nullptr;
  IMoniker* moniker = nullptr;
  if (SUCCEEDED(hr)) hr = CreateAsyncBindCtx(0, transfer, nullptr, &context);
  if (SUCCEEDED(hr)) hr = CreateURLMonikerEx(nullptr, wideAddress.GetStr(), &moniker, URL_MK_UNIFORM);
  if (SUCCEEDED(hr)) {
    IStream* stream = nullptr;
    // The bind is asynchronous: success means it has started, usually without a stream, and the
    // answer arrives through the progressor's callbacks.
    hr = moniker->BindToStorage(context, nullptr, IID_IStream, reinterpret_cast<void**>(&stream));
    if (stream != nullptr) stream->Release();
  }
  if (moniker != nullptr) moniker->Release();
  if (context != nullptr) context->Release();
  if (FAILED(hr)) {
    ImageTrace(1, FmtArgs("| OX |image      |%s|download not started|%08x", reference.GetStr(),
                          static_cast<unsigned>(hr)));
    CancelTransfer();
    // A target left set would make Execute take the download for pending and put off every later
    // pass.
    currentReference_ = AnsiStr();
    currentTarget_ = AnsiStr();
  }
  return true;
}

// Only traces. The current target and the transfer stay as they are; ResIsFullyDownloaded clears
// them and judges the result.
void RibbonImageLoader::HandleBindingProblem(QivTP::BindProgressor*) {
  ImageTrace(1, FmtArgs("| OX |image      |%s|failed to download", currentReference_.GetStr()));
}

void RibbonImageLoader::ResIsFullyDownloaded(QivTP::BindProgressor* transfer) {
  // After a stop the transfer is left alone here; CancelTransfer at the end of Execute releases
  // it.
  if (!IsRunning()) return;
  const QivGuiBase::File target(currentTarget_);
  // Only a whole answer of the server becomes the picture file: an error page kept under the
  // picture's name would stand in for it for a week.
  const int status = ResponseStatus(transfer->GetResHeaders());
  // Both tests are needed: a 404 page can arrive without a transfer error, and a transfer can
  // break off after a 200.
  const bool answered = SUCCEEDED(transfer->GetStopResult()) && status >= 200 && status < 300;
  bool written = false;
  if (answered) {
    // The progressor writes over the file without shortening it: an expired copy longer than the
    // new one would keep its tail.
    if (target.ExistsAsFile()) target.Remove(true);
    written = SUCCEEDED(transfer->SwitchResBodyToFile(target, 0));
  } else {
    transfer->SwitchResBodyToFile(QivGuiBase::File(), 0);
    ImageTrace(1, FmtArgs("| OX |image      |%s|failed to download|%d|%08x", currentReference_.GetStr(), status,
                          static_cast<unsigned>(transfer->GetStopResult())));
  }
  const AnsiStr key = RibbonImageKey(currentReference_);
  if (written && target.ExistsAsFile()) {
    LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    QivGuiBase::GetCurrentUniversalDateTime(day, month, year, hour, minute, second, millisecond);
    // Schedule reckons the age from this time, so the days have to start at the download whatever
    // time the file got when it was written.
    target.SetModificationTime(datetime{year, month, day, hour, minute, second});
    ImageTrace(2, FmtArgs("| OX |image      |%s|downloaded to [%s]", currentReference_.GetStr(),
                          currentTarget_.GetStr()));
    // A success clears the failure count, so a later failure starts again with the one-minute
    // delay.
    retries_.erase(std::string(key.GetStr(), key.GetLen()));
  } else {
    NoteMissingFile(key, currentReference_);
  }
  // Copied because the member is cleared next, while the new booking below still needs the
  // reference.
  const AnsiStr reference = currentReference_;
  currentReference_ = AnsiStr();
  currentTarget_ = AnsiStr();
  // The binding holds its own reference to the progressor until this callback has returned.
  {
    ImagesLockGuard guard(&stateLock_);
    if (transfer_ == transfer) transfer_ = nullptr;
  }
  transfer->HandsOffSink();
  transfer->Release();
  ImagesLockGuard guard(&bookingsLock_);
  DirectoryEntry::Data none;
  bool booked = false;
  for (const RibbonImage& known : bookings_)
    if (AnsiStr::Compare(known.key.GetStr(), key.GetStr()) == 0) booked = true;
  // The file is not rendered here: the booking sends it through the next pass, which finds it in
  // the listing. After a failure nothing is booked, since the retry record does that when its time
  // comes.
  if (written && !booked) bookings_.push_back(RibbonImage(key, reference, none, false));
  // Needed after a failure too, for the bookings made during the download and the references still
  // queued.
  SetEvent(wake_);
}

}  // namespace OxAddIn
