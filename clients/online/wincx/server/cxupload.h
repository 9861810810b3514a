// The resumable upload of a synchronised file: its state file, kept between the chunks of an
// upload so that an interrupted one resumes where the server stopped confirming, and the file's name.
#pragma once

#include <cstdint>

#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/files/memoryfile.h"

namespace CX {

inline constexpr uint64_t kUploadChunkSize = 4194304;

// Appends the number in the machine's order, growing the mapping by 8 bytes when needed; false when
// it cannot grow (ERROR_INVALID_DATA when the position would overflow).
bool MemoryFileAppendUHyper(QivGuiBase::MemoryFile& file, uint64_t value);

// The state: the upload id and a zero byte, the blob size, the confirmed offset, the lock token and
// a zero byte, the file's last-write time. 0 or the HRESULT of the system error.
HRESULT PersistUploadState(const QivGuiBase::File& file, const QivGuiBase::AnsiStr& uploadId, uint64_t blobSize,
                           uint64_t offset, const QivGuiBase::AnsiStr& lockToken, uint64_t modified);
// A field that runs past the end of the file is ERROR_INVALID_DATA.
HRESULT ReadUploadState(const QivGuiBase::File& file, QivGuiBase::AnsiStr& uploadId, uint64_t& blobSize,
                        uint64_t& offset, QivGuiBase::AnsiStr& lockToken, uint64_t& modified);
// The same on bytes in memory (the state file's content).
HRESULT ParseUploadState(const unsigned char* bytes, size_t size, QivGuiBase::AnsiStr& uploadId, uint64_t& blobSize,
                         uint64_t& offset, QivGuiBase::AnsiStr& lockToken, uint64_t& modified);

// The key itself when it is at most 100 letters, digits, ".", "-", "_" and "$"; otherwise its hex
// SHA-256, so that no state name of the "Sync" folder leaves its folder or grows without bound.
QivGuiBase::AnsiStr SyncStateKey(const QivGuiBase::AnsiStr& key);
// "^<address>-<index>" when the address is at most 100 letters, digits, ".", "-", "_" and "$";
// otherwise the hex SHA-256 of the address takes its place, so that no name leaves its folder.
QivGuiBase::AnsiStr UploadStateName(const QivGuiBase::AnsiStr& objectAddress, uint64_t indexNumber);

}  // namespace CX
