// Property sets as they are kept in a stream: the stream's header, its sections (one format
// identifier each) and the typed values, names (the dictionary) and code page of a section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "plat/storage.h"

namespace QivPlatInternal {

// One section. Values stay in the stream's own form (the type, then the value padded to 4 bytes) so
// that a value of a type the layer does not interpret is written back exactly as it was read.
struct PropertySection {
  FMTID fmtid{};
  uint16_t codePage = CP_WINUNICODE;
  std::vector<std::pair<PROPID, std::u16string>> names;  // the dictionary, in the stream's order
  std::map<PROPID, std::vector<unsigned char>> values;   // neither the dictionary nor the code page
  // A section the layer only carries along (not the one opened) keeps its bytes as they were.
  std::vector<unsigned char> raw;
  bool parsed = false;
};

struct PropertySetImage {
  uint16_t version = 0;
  uint32_t osVersion = 0x00020006u;
  CLSID clsid{};
  std::vector<PropertySection> sections;
};

// Sizes beyond these are damage: a set of this many bytes or values is far beyond what documents hold.
constexpr size_t kMaxPropertySetSize = 16u << 20;
constexpr uint32_t kMaxSections = 64;

// Reads a property-set stream. Only the section numbered interpret is read into names and values
// (each value checked to lie wholly inside it); the others are kept as bytes. STG_E_INVALIDHEADER
// for anything malformed, HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION) for names in a code page
// the layer cannot convert.
HRESULT ParsePropertySet(const unsigned char* bytes, size_t size, size_t interpret, PropertySetImage& image);
// Writes the stream back; false when it would exceed kMaxPropertySetSize or a name cannot be
// converted to the section's code page.
bool WritePropertySet(const PropertySetImage& image, std::vector<unsigned char>& out);

// The type of a value in the stream's form.
VARTYPE StoredType(const std::vector<unsigned char>& stored);
// Whether the layer reads values of this type into a PROPVARIANT.
bool InterpretedType(VARTYPE type);
// A value of the stream's form as a PROPVARIANT; values of types not interpreted read as VT_EMPTY.
// STG_E_INVALIDHEADER when the bytes do not hold a value of their type.
HRESULT DecodeValue(const std::vector<unsigned char>& stored, uint16_t codePage, PROPVARIANT& value);
// Checks a stored value without making it.
HRESULT CheckValue(const std::vector<unsigned char>& stored, uint16_t codePage);
// A PROPVARIANT in the stream's form; STG_E_INVALIDPARAMETER for types a set cannot hold.
HRESULT EncodeValue(const PROPVARIANT& value, uint16_t codePage, std::vector<unsigned char>& stored);
// Frees what a value holds (PropVariantClear); DISP_E_BADVARTYPE for a type it does not know.
HRESULT ClearValue(PROPVARIANT& value);

// The stream that holds the set of fmtid: the names of the well-known sets, else "\x05" and the
// identifier in 26 characters of base 32.
std::u16string PropertySetStreamName(const FMTID& fmtid);

// The property sets of a storage (its IPropertySetStorage); holds a reference to the storage.
IPropertySetStorage* MakePropertySetStorage(IStorage* storage);

}  // namespace QivPlatInternal
