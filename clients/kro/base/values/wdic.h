// Small configuration and state files as text and JSON: StrSource reads a whole file into a UTF-8
// text (byte-order marks handled, sizes bounded), ValSource parses a text as JSON, WellknownDic checks
// a dictionary against a static table of expected members, and StrPersist and ValPersist write such
// files back, with the UTF-8 mark in front.
//
// Nothing here throws: every failure is a text kept in the object or handed back through an error
// text. Each object belongs to the thread that builds it; readers and writers of one file are not
// coordinated here.
#pragma once

#include <cstdint>

#include "clients/kro/base/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace KroBase {

using QivGuiBase::AnsiStr;

// Member flags of a DictionaryMemberDesc.
enum : uint64_t {
  // A missing member gives nil (an empty vector for an array member) without error; an empty array
  // member is no error.
  MEMBER_OPTIONAL = 1,
  // The member is a vector whose elements have the expected type.
  MEMBER_ARRAY = 2,
  // A missing member gives the type's zero value (a one-element vector of it for an array member)
  // without error.
  MEMBER_DEFAULTED = 4,
  // A single member given as a non-empty vector takes the vector's first element.
  MEMBER_FIRST = 8,
};

// One entry of a static member table; a table ends with an entry whose name is null or empty.
struct DictionaryMemberDesc {
  const char* name;
  uint64_t flags;
  QivGuiBase::ValType type;
};

// The text of one file. At most one of text and error is non-empty; both are empty for an empty file
// and for a missing optional file. The file is read through one read-only mapping, which is released
// before the constructor returns.
class KROBASE_API StrSource {
 public:
  // Reads directory\name; without mustExist a missing file is no error.
  StrSource(const QivGuiBase::Directory& directory, const char* name, bool mustExist);
  // Reads the file; a missing file is an error.
  explicit StrSource(const QivGuiBase::File& file);
  ~StrSource();
  StrSource(const StrSource&) = delete;
  StrSource& operator=(const StrSource&) = delete;

  QivGuiBase::MemoryFile memory;  // used only while reading
  QivGuiBase::File file;
  AnsiStr text;
  AnsiStr error;

 private:
  void Read(bool mustExist);
  void Decode(const unsigned char* bytes, unsigned long long size);
};

// A text parsed as JSON: the value is nil when parsing failed, and the error says why.
class KROBASE_API ValSource {
 public:
  explicit ValSource(const AnsiStr& source);
  // Takes over the source's error, else parses its text.
  explicit ValSource(const StrSource& source);
  ~ValSource();

  AnsiStr text;
  QivGuiBase::Val value;
  AnsiStr error;

 private:
  void Parse();
};

// A dictionary checked against a member table: values holds one value per table entry, in table
// order (at worst the entry's default), errors the distinct error texts. Callers look at the errors
// first and then read the members by their table index.
class KROBASE_API WellknownDic {
 public:
  WellknownDic(const ValSource& source, const DictionaryMemberDesc* members);
  WellknownDic(const QivGuiBase::KVMap& dictionary, const DictionaryMemberDesc* members);
  ~WellknownDic();

  // Adds "name[number-1]: <format with the type's name> required" (without the brackets for number
  // 0) to the errors, unless an equal text is there already. The format holds one "%s".
  void AppendError(const char* name, unsigned number, const char* format, QivGuiBase::ValType type);

  QivGuiBase::KVMap dictionary;
  QivGuiBase::Array<QivGuiBase::Val> values;
  QivGuiBase::Array<AnsiStr> errors;

 private:
  void AddError(const AnsiStr& text);
  void CheckMembers(const DictionaryMemberDesc* members);
  QivGuiBase::Val Check(const char* name, unsigned number, const QivGuiBase::Val& value, QivGuiBase::ValType type,
                        uint64_t flags);
};

// Creates or replaces the file with the UTF-8 mark EF BB BF and the text's bytes. On success the error
// is emptied and the result is true; on failure the error holds the system's message.
KROBASE_API bool StrPersist(AnsiStr& error, const AnsiStr& text, const QivGuiBase::File& file);
// The value as compact JSON through StrPersist. A value that has no JSON form writes nothing: the
// result is false and the error holds the conversion's message, which is also the thread's error
// message.
KROBASE_API bool ValPersist(AnsiStr& error, const QivGuiBase::Val& value, const QivGuiBase::File& file);

}  // namespace KroBase
