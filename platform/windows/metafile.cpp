// Enhanced metafiles: recorded through the drawing contexts, kept as their bytes, written to and read
// from files, and played into a context.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kernel/pathmap.h"
#include "plat/draw.h"
#include "plat/error.h"
#include "plat/gdi.h"
#include "plat/screen.h"
#include "plat/winuser.h"
#include "windows/emfformat.h"
#include "windows/gdi_internal.h"

// Records, stores and replays enhanced metafiles as byte vectors behind opaque handles.
// CreateEnhMetaFileW sets its arguments aside under the new context, and CloseEnhMetaFile collects
// them, puts a header and an end record around the recorded data and registers the result. Bytes
// that come from a caller or a file pass CheckEnhMetafile first, and playback relies on that. The
// live handles and the open recordings share one mutex, which is not held during file access or
// drawing.
struct HENHMETAFILE__ {
  std::vector<unsigned char> bytes;
};

namespace QivPlat {
namespace {

// The arguments of CreateEnhMetaFileW, kept until the recording is closed, since the header and
// the file can be written only then. Without a frame, one is computed from the drawn bounds.
struct Pending {
  std::u16string path;
  bool hasPath = false;
  bool hasFrame = false;
  RECT frame{};
  std::u16string description;
};

struct State {
  std::mutex lock;
  // A handle is looked up here before it is followed, so a value not in the set is refused without
  // being dereferenced.
  std::unordered_set<HENHMETAFILE__*> metafiles;
  // Open recordings, keyed by the address of their context.
  std::unordered_map<uintptr_t, Pending> pending;
};

State& S() {
  static State* state = new State;  // never destroyed
  return *state;
}

HENHMETAFILE Register(std::vector<unsigned char>&& bytes) {
  // The non-throwing form turns a failed allocation of the object into a null handle with an error
  // code.
  auto* metafile = new (std::nothrow) HENHMETAFILE__;
  if (metafile == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  metafile->bytes = std::move(bytes);
  std::lock_guard<std::mutex> hold(S().lock);
  S().metafiles.insert(metafile);
  return metafile;
}

// Overwrites four bytes that must already exist, lowest byte first: 0x10000 becomes 00 00 01 00.
// Append writes the same order at the end.
void Put(std::vector<unsigned char>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(value >> (8 * i));
}
void Append(std::vector<unsigned char>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

bool WriteFileAt(const std::u16string& path, const std::vector<unsigned char>& bytes) {
  std::string host;
  if (!ToHostPath(path.c_str(), host)) return false;
  const int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    SetPathError(errno, host);
    return false;
  }
  size_t done = 0;
  // write may take fewer bytes than offered, so the loop goes on from done; an interrupted call is
  // repeated.
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool ok = done == bytes.size() && close(fd) == 0;
  if (!ok) SetLastError(ERROR_DISK_FULL);
  return ok;
}

// Device coordinates mapped from the recorded bounds onto the rectangle.
struct Mapping {
  // The products are formed in 64 bits, since coordinate times width can exceed an int. With
  // fromLeft 10, fromWidth 100, toLeft 0 and toWidth 200, X(60) is 50 * 200 / 100 = 100. The from
  // sizes must not be zero; PlayEnhMetaFile returns before mapping if they are.
  long long fromLeft, fromTop, fromWidth, fromHeight;
  long long toLeft, toTop, toWidth, toHeight;
  int X(long long x) const { return static_cast<int>(toLeft + (x - fromLeft) * toWidth / fromWidth); }
  int Y(long long y) const { return static_cast<int>(toTop + (y - fromTop) * toHeight / fromHeight); }
  // Lengths are scaled without the origin. A rectangle whose right lies left of its left gives a
  // negative toWidth, and so a negative length.
  int W(long long w) const { return static_cast<int>(w * toWidth / fromWidth); }
  int H(long long h) const { return static_cast<int>(h * toHeight / fromHeight); }
};

// A recorded blit with its source image: a top-down 32-bit image inside the record.
void PlaySourceBlit(HDC context, const unsigned char* r, uint32_t size, const Mapping& map) {
  // These reads need the full fixed part of the record, which the caller has checked against
  // kEmrStretchBltSize.
  const uint32_t offBmi = ReadWord(r + 84), cbBmi = ReadWord(r + 88), offBits = ReadWord(r + 92),
                 cbBits = ReadWord(r + 96);
  // Each offset is compared with size before it is subtracted, so the unsigned differences cannot
  // wrap. With size 200, offBits 160 and cbBits 50, only 40 bytes remain and the record is
  // skipped.
  if (offBmi < kEmrStretchBltSize || cbBmi < 40 || offBmi > size || size - offBmi < 40 || offBits > size ||
      cbBits > size - offBits)
    return;
  const unsigned char* h = r + offBmi;
  const int32_t width = ReadLong(h + 4), height = ReadLong(h + 8);
  // A negative height marks a top-down image, the only kind accepted here. The bit count is the
  // upper half of the word at 12.
  if (ReadWord(h) < 40 || width <= 0 || height >= 0 || height == INT32_MIN || (ReadWord(h + 12) >> 16) != 32) return;
  // Rows of 32-bit pixels need no padding: width 10 and height -20 take 10 * 20 * 4 = 800 bytes.
  // Computing in 64 bits keeps large sizes from wrapping before they are compared.
  const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(-static_cast<int64_t>(height)) * 4;
  if (bytes > cbBits || bytes > kEmfLimit) return;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP image = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (image == nullptr) return;
  // The section was made with the same width, height and depth, so its rows lie as in the record
  // and one copy fills it.
  std::memcpy(bits, r + offBits, static_cast<size_t>(bytes));
  HDC memory = CreateCompatibleDC(nullptr);
  HGDIOBJ old = memory != nullptr ? SelectObject(memory, image) : nullptr;
  if (old != nullptr) {
    StretchBlt(context, map.X(ReadLong(r + 24)), map.Y(ReadLong(r + 28)), map.W(ReadLong(r + 32)), map.H(ReadLong(r + 36)),
               memory, 0, 0, ReadLong(r + 100), ReadLong(r + 104), ReadWord(r + 40));
    // The image has to be out of the memory context before DeleteObject can free it.
    SelectObject(memory, old);
  }
  if (memory != nullptr) DeleteDC(memory);
  DeleteObject(image);
}

}  // namespace
}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

HDC WINAPI CreateEnhMetaFileW(HDC, LPCWSTR path, const RECT* frame, LPCWSTR description) {
  Pending pending;
  if (path != nullptr) {
    pending.path = path;
    pending.hasPath = true;
  }
  if (frame != nullptr) {
    pending.frame = *frame;
    pending.hasFrame = true;
  }
  if (description != nullptr) {
    // Two texts, each ended by a zero, then the closing zero.
    const char16_t* p = description;
    // Each step passes one text and its zero, and an empty text ends the loop early. "App", zero,
    // "Pic", zero moves p by 8; with the closing zero, 9 units are kept.
    for (int texts = 0; texts < 2 && *p != 0; ++texts) p += std::char_traits<char16_t>::length(p) + 1;
    pending.description.assign(description, p);
    pending.description.push_back(0);
  }
  HDC context = NewRecordingContext();
  if (context == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(S().lock);
  // Assignment instead of insertion, so an entry left under a reused context address is replaced.
  S().pending[reinterpret_cast<uintptr_t>(context)] = std::move(pending);
  return context;
}

HENHMETAFILE WINAPI CloseEnhMetaFile(HDC context) {
  Pending pending;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    auto found = S().pending.find(reinterpret_cast<uintptr_t>(context));
    if (found == S().pending.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    // Taken out under the lock, so a second close of the same context finds nothing and fails with
    // ERROR_INVALID_HANDLE.
    pending = std::move(found->second);
    S().pending.erase(found);
  }
  std::vector<unsigned char> records;
  RECT bounds{};
  uint32_t handles = 1;
  if (!EndRecording(context, records, bounds, handles)) return nullptr;
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  // Millimetres at 96 dots per inch, where 960 pixels are 254 mm: a width of 1920 gives 508.
  const int mmWidth = width * 254 / 960, mmHeight = height * 254 / 960;
  const size_t descriptionBytes = pending.description.size() * 2;
  // The description is padded to a multiple of four so that the records after it stay aligned: 9
  // units are 18 bytes and take up 20.
  const size_t headerSize = kEmfHeaderSize + ((descriptionBytes + 3) & ~size_t(3));
  std::vector<unsigned char> bytes(headerSize, 0);
  // The bounds are inclusive; nothing drawn gives the empty (0, 0, -1, -1).
  const RECT inclusive{bounds.left, bounds.top, bounds.right - 1, bounds.bottom - 1};
  // A frame not given is the bounds in 0.01 mm at 96 dots per inch.
  const RECT frame = pending.hasFrame ? pending.frame
                                      : RECT{bounds.left * 2540 / 96, bounds.top * 2540 / 96, bounds.right * 2540 / 96,
                                             bounds.bottom * 2540 / 96};
  Put(bytes, 0, kEmrHeader);
  Put(bytes, 4, static_cast<uint32_t>(headerSize));
  const LONG fields[8] = {inclusive.left, inclusive.top, inclusive.right, inclusive.bottom,
                          frame.left,     frame.top,     frame.right,     frame.bottom};
  // Bounds and frame are eight consecutive words from offset 8; PlayEnhMetaFile reads the bounds
  // back from 8 to 20.
  for (int i = 0; i < 8; ++i) Put(bytes, 8 + 4 * i, static_cast<uint32_t>(fields[i]));
  Put(bytes, 40, kEmfSignature);
  Put(bytes, 44, 0x10000);
  // The handle count is a 16-bit field, low byte first; playback sizes its object table from it.
  bytes[56] = static_cast<unsigned char>(handles);
  bytes[57] = static_cast<unsigned char>(handles >> 8);
  // The length is in 16-bit units, not bytes, and the offset stays zero when there is no
  // description.
  Put(bytes, 60, static_cast<uint32_t>(pending.description.size()));
  Put(bytes, 64, pending.description.empty() ? 0 : static_cast<uint32_t>(kEmfHeaderSize));
  Put(bytes, 72, static_cast<uint32_t>(width));
  Put(bytes, 76, static_cast<uint32_t>(height));
  Put(bytes, 80, static_cast<uint32_t>(mmWidth));
  Put(bytes, 84, static_cast<uint32_t>(mmHeight));
  // The screen size again, in micrometres: 508 mm becomes 508000.
  Put(bytes, 100, static_cast<uint32_t>(mmWidth * 1000));
  Put(bytes, 104, static_cast<uint32_t>(mmHeight * 1000));
  if (descriptionBytes) std::memcpy(bytes.data() + kEmfHeaderSize, pending.description.data(), descriptionBytes);
  // Records: the header, the recorded ones, the end record.
  uint32_t count = 2;
  // Starting from 2 for the header and the end record, three recorded ones give 5. A size below 8
  // stops the walk, as zero would never move it forward.
  for (size_t at = 0; at + 8 <= records.size(); ++count) {
    const uint32_t size = ReadWord(records.data() + at + 4);
    if (size < 8) break;
    at += size;
  }
  bytes.insert(bytes.end(), records.begin(), records.end());
  // Five words make the 20 bytes of the end record, whose size is stated in the second word and
  // again in the last.
  for (uint32_t v : {kEmrEof, 20u, 0u, 16u, 20u}) Append(bytes, v);
  // Total size and record count are known only now, so both header fields stayed zero until here.
  Put(bytes, 48, static_cast<uint32_t>(bytes.size()));
  Put(bytes, 52, count);
  // By now the recording has ended and its entry is gone, so a failed write loses the drawing and
  // returns no handle.
  if (pending.hasPath && !WriteFileAt(pending.path, bytes)) return nullptr;
  return Register(std::move(bytes));
}

HENHMETAFILE WINAPI CopyEnhMetaFileW(HENHMETAFILE handle, LPCWSTR path) {
  std::vector<unsigned char> bytes;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    if (!S().metafiles.count(handle)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    // Copied under the lock, so another thread may delete the original while the file is being
    // written.
    bytes = handle->bytes;
  }
  if (path != nullptr && !WriteFileAt(path, bytes)) return nullptr;
  return Register(std::move(bytes));
}

HENHMETAFILE WINAPI SetEnhMetaFileBits(UINT size, const BYTE* bytes) {
  size_t length = 0;
  if (!CheckEnhMetafile(bytes, size, length)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // Only the length reported by the check is kept; whatever the caller passed after it is dropped.
  return Register(std::vector<unsigned char>(bytes, bytes + length));
}

HENHMETAFILE WINAPI GetEnhMetaFileW(LPCWSTR path) {
  std::vector<unsigned char> bytes;
  if (path == nullptr || !ReadWholeFile(path, kEmfLimit, bytes)) return nullptr;
  const size_t done = bytes.size();
  size_t length = 0;
  if (!CheckEnhMetafile(bytes.data(), done, length)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // Cuts the data to the length found by the check, as SetEnhMetaFileBits does.
  bytes.resize(length);
  return Register(std::move(bytes));
}

UINT WINAPI GetEnhMetaFileHeader(HENHMETAFILE handle, UINT size, ENHMETAHEADER* header) {
  std::lock_guard<std::mutex> hold(S().lock);
  if (!S().metafiles.count(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // A null header asks for the size needed, so the caller can allocate first.
  if (header == nullptr) return static_cast<UINT>(kEmfHeaderSize);
  // A smaller size gets just the beginning of the header, and the result says how many bytes were
  // copied.
  const UINT n = std::min<UINT>(size, static_cast<UINT>(kEmfHeaderSize));
  std::memcpy(header, handle->bytes.data(), n);
  return n;
}

UINT WINAPI GetEnhMetaFileBits(HENHMETAFILE handle, UINT size, BYTE* buffer) {
  std::lock_guard<std::mutex> hold(S().lock);
  if (!S().metafiles.count(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const UINT total = static_cast<UINT>(handle->bytes.size());
  if (buffer == nullptr) return total;
  // Unlike the header call, this one copies everything or nothing.
  if (size < total) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, handle->bytes.data(), total);
  return total;
}

BOOL WINAPI PlayEnhMetaFile(HDC context, HENHMETAFILE handle, const RECT* rect) {
  std::vector<unsigned char> bytes;
  {
    std::lock_guard<std::mutex> hold(S().lock);
    if (!S().metafiles.count(handle)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    bytes = handle->bytes;  // checked when it was made
  }
  // Asking for the background colour doubles as a test of the context, since an invalid one gives
  // CLR_INVALID.
  if (rect == nullptr || GetBkColor(context) == CLR_INVALID) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const unsigned char* b = bytes.data();
  // The recorded bounds include their last pixel, hence the + 1: left 10 and right 109 are 100
  // wide. Empty bounds of 0 and -1 give 0, which the check below catches before any division.
  Mapping map{ReadLong(b + 8), ReadLong(b + 12), static_cast<long long>(ReadLong(b + 16)) - ReadLong(b + 8) + 1,
              static_cast<long long>(ReadLong(b + 20)) - ReadLong(b + 12) + 1,
              rect->left, rect->top, static_cast<long long>(rect->right) - rect->left,
              static_cast<long long>(rect->bottom) - rect->top};
  if (map.fromWidth <= 0 || map.fromHeight <= 0) return TRUE;  // nothing was drawn
  // Slot 0 is never filled, because keep refuses index 0; the table still has at least that one
  // entry.
  const size_t handleCount = std::max<size_t>(1, static_cast<size_t>(b[56] | b[57] << 8));
  std::vector<HGDIOBJ> objects(handleCount, nullptr);
  const COLORREF oldBk = GetBkColor(context), oldText = GetTextColor(context);
  const int oldMode = GetBkMode(context), oldRop2 = GetROP2(context);
  // The caller's objects are remembered so that the recorded ones can be deselected, which they
  // must be before they are deleted.
  HGDIOBJ oldBrush = GetCurrentObject(context, OBJ_BRUSH);
  HGDIOBJ oldPen = GetCurrentObject(context, OBJ_PEN);
  HGDIOBJ oldFont = GetCurrentObject(context, OBJ_FONT);
  // Takes ownership of the object: it is either stored for deletion at the end or, with an index
  // outside the table, deleted at once. Reusing an index frees the object that held it.
  auto keep = [&](uint32_t index, HGDIOBJ object) {
    if (index == 0 || index >= objects.size()) {
      if (object != nullptr) DeleteObject(object);
      return;
    }
    if (objects[index] != nullptr) {
      // An object still selected is put back to the one the context had before it is replaced.
      if (GetCurrentObject(context, OBJ_BRUSH) == objects[index]) SelectObject(context, oldBrush);
      if (GetCurrentObject(context, OBJ_PEN) == objects[index]) SelectObject(context, oldPen);
      if (GetCurrentObject(context, OBJ_FONT) == objects[index]) SelectObject(context, oldFont);
      DeleteObject(objects[index]);
    }
    objects[index] = object;
  };
  auto rectAt = [&](const unsigned char* at) {
    return RECT{map.X(ReadLong(at)), map.Y(ReadLong(at + 4)), map.X(ReadLong(at + 8)), map.Y(ReadLong(at + 12))};
  };
  // The first record follows the header, whose own size is at offset 4. Each step needs eight
  // bytes for type and size.
  for (size_t at = ReadWord(b + 4); at + 8 <= bytes.size();) {
    const uint32_t type = ReadWord(b + at), size = ReadWord(b + at + 4);
    const unsigned char* r = b + at;
    switch (type) {
      case kEmrSetBkColor:
        if (size >= 12) SetBkColor(context, ReadWord(r + 8));
        break;
      case kEmrSetTextColor:
        if (size >= 12) SetTextColor(context, ReadWord(r + 8));
        break;
      case kEmrCreateBrushIndirect:
        if (size >= 24) {
          // A hatch number beyond HS_DIAGCROSS, or a style not handled here, falls back to a solid
          // brush of the recorded colour.
          const uint32_t style = ReadWord(r + 12), hatch = ReadWord(r + 20);
          keep(ReadWord(r + 8), style == BS_NULL ? GetStockObject(NULL_BRUSH)
                                : style == BS_HATCHED && hatch <= HS_DIAGCROSS
                                    ? CreateHatchBrush(static_cast<int>(hatch), ReadWord(r + 16))
                                    : CreateSolidBrush(ReadWord(r + 16)));
        }
        break;
      case kEmrCreatePen:
        // The pen's width is used as recorded; the mapping does not scale it.
        if (size >= 28 && ReadWord(r + 12) <= PS_INSIDEFRAME)
          keep(ReadWord(r + 8), CreatePen(static_cast<int>(ReadWord(r + 12)), ReadLong(r + 16), ReadWord(r + 24)));
        break;
      case kEmrExtCreateFontIndirectW:
        if (size >= 12 + sizeof(LOGFONTW)) {
          LOGFONTW font;
          // Copied out, because the record's bytes need not be aligned for a LOGFONTW.
          std::memcpy(&font, r + 12, sizeof(LOGFONTW));
          keep(ReadWord(r + 8), CreateFontIndirectW(&font));
        }
        break;
      case kEmrSetBkMode:
        if (size >= 12) SetBkMode(context, static_cast<int>(ReadWord(r + 8)));
        break;
      case kEmrSetRop2:
        if (size >= 12) SetROP2(context, static_cast<int>(ReadWord(r + 8)));
        break;
      case kEmrSetPixelV:
        if (size >= 20) SetPixelV(context, map.X(ReadLong(r + 8)), map.Y(ReadLong(r + 12)), ReadWord(r + 16));
        break;
      case kEmrRectangle:
      case kEmrEllipse:
        if (size >= 24) {
          const RECT box = rectAt(r + 8);
          if (type == kEmrRectangle) Rectangle(context, box.left, box.top, box.right, box.bottom);
          else Ellipse(context, box.left, box.top, box.right, box.bottom);
        }
        break;
      case kEmrPolyline:
        if (size >= 28) {
          const uint32_t count = ReadWord(r + 24);
          // Dividing the space left avoids an overflow in count * 8. A record of 44 bytes has room
          // for (44 - 28) / 8 = 2 points.
          if (count >= 2 && count <= (size - 28) / 8) {
            std::vector<POINT> points(count);
            for (uint32_t i = 0; i < count; ++i)
              points[i] = POINT{map.X(ReadLong(r + 28 + 8 * i)), map.Y(ReadLong(r + 32 + 8 * i))};
            Polyline(context, points.data(), static_cast<int>(count));
          }
        }
        break;
      case kEmrExtTextOutW:
        if (size >= 76) {
          const uint32_t count = ReadWord(r + 44), offString = ReadWord(r + 48), options = ReadWord(r + 52);
          // The text must start after the fixed 76 bytes and end inside the record: with size 84
          // and offset 76, at most 4 units fit.
          if (count <= 0x10000 && offString >= 76 && offString <= size && count <= (size - offString) / 2) {
            std::u16string text(count, u'\0');
            if (count > 0) std::memcpy(text.data(), r + offString, static_cast<size_t>(count) * 2);
            const RECT clip = rectAt(r + 56);
            // Options other than opaque and clipped are masked off. Null spacing leaves the
            // advance of each character to the font in use.
            ExtTextOutW(context, map.X(ReadLong(r + 36)), map.Y(ReadLong(r + 40)), options & (ETO_OPAQUE | ETO_CLIPPED),
                        &clip, text.data(), count, nullptr);
          }
        }
        break;
      case kEmrStretchBlt:
        if (size >= kEmrStretchBltSize) PlaySourceBlit(context, r, size, map);
        break;
      case kEmrSelectObject:
        if (size >= 12) {
          const uint32_t index = ReadWord(r + 8);
          // The flag bit selects a stock object; other values are slots in the table. An empty
          // slot or an index past the end leaves the selection as it is.
          HGDIOBJ object = (index & kStockObjectFlag) ? GetStockObject(static_cast<int>(index & ~kStockObjectFlag))
                           : index < objects.size() ? objects[index] : nullptr;
          if (object != nullptr) SelectObject(context, object);
        }
        break;
      case kEmrBitBlt:
        if (size >= kEmrBitBltSize && ReadWord(r + 84) == 0) {  // a pattern operation: no source
          // The corner is mapped as a position but width and height as lengths, so the origin is
          // not added twice.
          PatBlt(context, map.X(ReadLong(r + 24)), map.Y(ReadLong(r + 28)), map.W(ReadLong(r + 32)),
                 map.H(ReadLong(r + 36)), ReadWord(r + 40));
        }
        break;
      default:
        break;
    }
    // The end record stops playback even if more bytes follow.
    if (type == kEmrEof) break;
    at += size;
  }
  // The old objects go back in before the loop below deletes the recorded ones, since a selected
  // object cannot be freed properly.
  if (oldBrush != nullptr) SelectObject(context, oldBrush);
  if (oldPen != nullptr) SelectObject(context, oldPen);
  if (oldFont != nullptr) SelectObject(context, oldFont);
  if (oldMode != 0) SetBkMode(context, oldMode);
  if (oldRop2 != 0) SetROP2(context, oldRop2);
  SetBkColor(context, oldBk);
  SetTextColor(context, oldText);
  for (HGDIOBJ object : objects)
    if (object != nullptr) DeleteObject(object);
  return TRUE;
}

BOOL WINAPI DeleteEnhMetaFile(HENHMETAFILE handle) {
  {
    std::lock_guard<std::mutex> hold(S().lock);
    // Only the thread whose erase succeeds goes on to delete. Other calls follow a handle only
    // while holding the lock and after finding it in the set, so the delete can run outside the
    // lock.
    if (S().metafiles.erase(handle) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  delete handle;
  return TRUE;
}

}  // extern "C"
