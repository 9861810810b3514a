// The enhanced-metafile format: the records the layer writes and plays, and the check of bytes that
// come from files or callers before any record is read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QivPlat {

constexpr uint32_t kEmrHeader = 1;
constexpr uint32_t kEmrEof = 14;
constexpr uint32_t kEmrSetTextColor = 24;
constexpr uint32_t kEmrSetBkColor = 25;
constexpr uint32_t kEmrSelectObject = 37;
constexpr uint32_t kEmrCreateBrushIndirect = 39;
constexpr uint32_t kEmrDeleteObject = 40;
constexpr uint32_t kEmrBitBlt = 76;
constexpr uint32_t kEmrStretchBlt = 77;
constexpr uint32_t kEmrPolyline = 4;
constexpr uint32_t kEmrSetPixelV = 15;
constexpr uint32_t kEmrSetBkMode = 18;
constexpr uint32_t kEmrSetRop2 = 20;
constexpr uint32_t kEmrCreatePen = 38;
constexpr uint32_t kEmrEllipse = 42;
constexpr uint32_t kEmrRectangle = 43;
constexpr uint32_t kEmrExtCreateFontIndirectW = 82;
constexpr uint32_t kEmrExtTextOutW = 84;
constexpr size_t kEmrStretchBltSize = 108;
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr size_t kEmfHeaderSize = 108;
constexpr size_t kEmrBitBltSize = 100;
constexpr size_t kEmfLimit = 256u << 20;
constexpr uint32_t kStockObjectFlag = 0x80000000u;

inline uint32_t ReadWord(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline int32_t ReadLong(const unsigned char* p) { return static_cast<int32_t>(ReadWord(p)); }

// Whether size bytes are an enhanced metafile this layer can read: a header record of at least 108
// bytes with the signature, whose byte count fits the bytes, whose description fits the header, and
// records of at least 8 bytes (a multiple of 4, each inside the byte count) up to an end record.
// length receives the metafile's own byte count.
bool CheckEnhMetafile(const unsigned char* bytes, size_t size, size_t& length);

}  // namespace QivPlat
