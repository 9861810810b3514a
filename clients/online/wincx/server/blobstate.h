// The small files that let a blob download of the sync side resume or be reused: the names of the
// data, validator and clean-point files of one item, the clean-point file that describes a finished
// download, and the answer's "Content-Range" value. Both the file and the header come from outside
// (a file any process may have written, a server's or a peer's header): they are read with bounds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// A "Content-Range" that does not read (MK_E_SYNTAX).
inline constexpr HRESULT kContentRangeSyntax = static_cast<HRESULT>(0x800401E4L);

// "bytes <first>-<last>/<total>" and nothing else, each number at most 20 decimal digits that fit
// 64 bits, first not above last and last below total.
bool ParseContentRange(const QivGuiBase::AnsiStr& value, uint64_t& first, uint64_t& last, uint64_t& total);
bool ParseContentRange(const char* value, size_t length, uint64_t& first, uint64_t& last, uint64_t& total);

// What a finished download leaves beside its data file: the expected size and blob time it was given,
// the hash text, and the content and last-changed dates of the answer.
struct CleanPoint {
  uint64_t size = 0;
  QivGuiBase::AnsiStr hash;
  uint64_t blobTime = 0;
  QivGuiBase::AnsiStr contentDate;
  QivGuiBase::AnsiStr lastChanged;
};

// The file's bytes: the size (8 bytes, little-endian), the hash and a zero byte, the blob time, the
// content date and a zero byte, the last-changed date and a zero byte. Reading fails with
// ERROR_INVALID_DATA when a field runs past the end; texts longer than 64 KiB are refused the same way.
HRESULT ParseCleanPoint(const unsigned char* bytes, size_t size, CleanPoint& point);
// S_OK or the HRESULT of the system error.
HRESULT WriteCleanPoint(const QivGuiBase::File& file, const CleanPoint& point);
// A download's small state file (its clean point, its validator) made anew with these bytes in one
// write: a file that grows through a mapping reserves room on the volume far beyond its few bytes,
// and giving that back when the file goes holds the caller while the volume is busy with the
// download's own data. S_OK or the HRESULT of the system error.
HRESULT WriteDownloadStateFile(const QivGuiBase::File& file, const void* bytes, size_t size);
HRESULT ReadCleanPoint(const QivGuiBase::File& file, CleanPoint& point);

// The state name of an item in the "Sync" folder: the item key with ':' as '-' (or the key's hex
// SHA-256 when that is no plain name, see SyncStateKey), "-" and the local id.
QivGuiBase::AnsiStr DownloadStateName(const QivGuiBase::AnsiStr& itemKey, uint64_t localId);

}  // namespace CX
