// The ribbon pictures of one add-in object: the holder collects the picture references the
// generated ribbon shows, and one loader thread fetches them from the server into the add-in's
// picture directory, renders them as 32 by 32 bitmaps and hands them back to the holder, then asks
// the notification window (message 1041) to refresh the controls that show them.
//
// Threads: requests, look-ups, bookings, deliveries taken and stop come from the host's user-
// interface thread; the loader runs its loop and, inside its message-dispatching wait, the binding
// callbacks of its download. Locks: the holder lock before the bookings lock (booking), the state
// lock before the holder lock (delivery); nothing else is taken under them.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "clients/office/export.h"
#include "plat/sync.h"
#include "qiv/etc/tp/source/combind/bindprogressor.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/system/thread.h"
#include "qiv/gui/gui/graphics/bitmap.h"

namespace OxAddIn {

using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;

inline constexpr unsigned kMessageRibbonImages = 0x411;

// The key a reference is kept and stored under: for a PNG reference its last path part without
// ".png", otherwise its object denotation; lower case either way, so that a mixed-case reference
// finds the file the case-blind file system gave back. Empty when the reference is not valid.
OXADDIN_API AnsiStr RibbonImageKey(const AnsiStr& reference);
// Whether the reference names a PNG file, in any case.
OXADDIN_API bool IsRibbonPngReference(const AnsiStr& reference);

class OXADDIN_API RibbonImage {
 public:
  RibbonImage() = default;
  // A request: the key, the reference and the control that shows it.
  RibbonImage(const AnsiStr& key, const AnsiStr& source, const WideStr& referrer);
  // A listing entry or a finished download (file state empty).
  RibbonImage(const AnsiStr& key, const AnsiStr& source, const QivGuiBase::DirectoryEntry::Data& state, bool hasState);

  // Key, source and file state only.
  RibbonImage BookingCopy() const;
  // Takes the other's bitmap and file state when it holds a bitmap; the other's bitmap is cleared.
  bool TakeDelivery(RibbonImage& other);
  // Decides, from the picture directory's listing, whether the local file is rendered or fetched.
  void Schedule(const std::vector<QivGuiBase::DirectoryEntry::Data>& listing, std::vector<RibbonImage>& renderList,
                std::vector<AnsiStr>& downloadList) const;
  static void TrSource(const QivGuiBase::DirectoryEntry::Data& state, const char* label);

  AnsiStr key;
  AnsiStr source;
  QivGuiGui::Bitmap bitmap;
  std::vector<WideStr> referrers;
  QivGuiBase::DirectoryEntry::Data fileState;
  bool hasFileState = false;
};

class RibbonImageLoader;

class OXADDIN_API RibbonImages {
 public:
  RibbonImages();
  ~RibbonImages();
  RibbonImages(const RibbonImages&) = delete;
  RibbonImages& operator=(const RibbonImages&) = delete;

  void AddRequest(const AnsiStr& reference, const WideStr& referrer);
  // The delivered bitmap, or null (then the image counts as asked for).
  HBITMAP GetHandle(const AnsiStr& reference);
  void Book(RibbonImageLoader* loader);
  std::vector<WideStr> TakeDeliveries();
  bool AssignDelivery(RibbonImage& image);

  // For the user-interface thread, which alone changes the image list.
  const std::vector<RibbonImage>& GetImages() const { return images_; }
  bool IsPending();

 private:
  CRITICAL_SECTION lock_;
  std::vector<RibbonImage> images_;
  std::vector<WideStr> delivered_;
  bool pending_ = false;
};

class OXADDIN_API RibbonImageLoader final : public QivGuiBase::Thread, public QivTP::BindProgressor::NotifySink {
 public:
  // A download that produced no file is tried again this often, 1, 2 and 4 minutes apart.
  static constexpr unsigned kRetries = 3;
  static constexpr uint64_t kFirstRetryNs = 60ull * 1000000000ull;

  RibbonImageLoader(HWND window, const QivGuiBase::Directory& pictureDirectory, const AnsiStr& serverBase,
                    RibbonImages* holder);
  RibbonImageLoader(const RibbonImageLoader&) = delete;
  RibbonImageLoader& operator=(const RibbonImageLoader&) = delete;

  // From the owner, which forgets the loader first; the thread then deletes it. For a loader whose
  // thread never started the owner deletes it instead.
  void Stop();
  void UpdateBookings(const std::vector<RibbonImage>& images);
  ~RibbonImageLoader();

 protected:
  void Execute() override;

  // BindProgressor::NotifySink
  void HandleBindingProblem(QivTP::BindProgressor* progressor) override;
  void HandleAuthentication(QivTP::BindProgressor*, WCHAR**, WCHAR**) override {}
  void ResExceedsLimit(QivTP::BindProgressor*, unsigned long) override {}
  void ResIsFullyDownloaded(QivTP::BindProgressor* progressor) override;

 private:
  struct Retry {
    unsigned failures = 0;
    uint64_t dueNs = 0;
    bool armed = false;     // waiting for dueNs
    bool released = false;  // its time came: the next scheduling may fetch it
    AnsiStr source;
  };

  bool IsRunning();
  void AcceptBookings();
  void RenderImages();
  bool Download();
  void CancelTransfer();
  // Delayed bookings whose time came join the bookings; the milliseconds to the next one, or
  // INFINITE.
  DWORD ReleaseRetries();
  // Whether the loader may fetch the key now (no retry pending, not given up).
  bool MayDownload(const AnsiStr& key);
  void NoteMissingFile(const AnsiStr& key, const AnsiStr& source);

  HWND window_;
  HANDLE wake_;
  CRITICAL_SECTION bookingsLock_;
  CRITICAL_SECTION stateLock_;
  std::vector<RibbonImage> bookings_;
  std::vector<RibbonImage> renderList_;
  AnsiStr serverBase_;
  std::vector<AnsiStr> downloadList_;
  AnsiStr currentReference_;
  AnsiStr currentTarget_;
  QivTP::BindProgressor* transfer_ = nullptr;
  QivGuiBase::Directory pictureDirectory_;
  RibbonImages* holder_;
  // The loader thread's own: failed downloads by key.
  std::map<std::string, Retry> retries_;
};

}  // namespace OxAddIn
