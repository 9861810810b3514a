// The version resource of a Windows program file, read from its bytes without loading it.
#pragma once

#include <cstddef>

namespace QivPlat {

// The offset of the "PE\0\0" signature that the DOS header of data names; false when data is no
// MZ image or the signature does not fit there (24 bytes of signature and file header checked).
bool FindPeHeader(const unsigned char* data, size_t size, size_t& pe);
// The machine field of the file header behind the signature at pe (checked by FindPeHeader).
unsigned PeMachine(const unsigned char* data, size_t pe);

// The bytes of the first RT_VERSION resource of the PE image in data (the whole file): its offset
// and length within data. Every header, directory and offset is checked against the data before it
// is read, and the resource tree is walked at its three fixed levels only; false for anything that
// is not a PE image with such a resource.
bool FindPeVersionResource(const unsigned char* data, size_t size, size_t& offset, size_t& length);

// The offset of the VS_FIXEDFILEINFO (52 bytes, signature 0xFEEF04BD) in a version block; false
// when the block's header, key or fixed part does not fit or is not one.
bool FindFixedFileInfo(const unsigned char* block, size_t size, size_t& offset);

}  // namespace QivPlat
