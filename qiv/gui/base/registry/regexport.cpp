// Registry export into registry files, their import, and copying and moving keys through them.
#include <cstring>
#include <new>

#include "plat/windows.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/faststream.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/registry/regfile.h"
#include "qiv/gui/base/registry/regkeys_internal.h"
#include "qiv/gui/base/registry/regpath_internal.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/base/strings/utf.h"
#include "qiv/gui/base/values/escape.h"

namespace QivGuiBase {

namespace {

constexpr unsigned kWrapColumn = 76;
// The system's own limit of key nesting; it also bounds the export's recursion.
constexpr unsigned kMaxDepth = 512;

// Well-formed UTF-16 units without NUL as UTF-8; false otherwise.
bool Convert(const char16_t* units, unsigned count, AnsiStr& out) {
  // Cleared first, so that the early failures below leave out empty.
  out.Clear();
  // An empty text is valid and must be settled here, because a measured length of 0 below means
  // failure.
  if (count == 0) return true;
  for (unsigned i = 0; i < count; ++i)
    if (units[i] == 0) return false;
  // Two passes: the call without a buffer measures, the second one fills that many bytes. The
  // string is made one byte longer for the NUL set by hand.
  const unsigned bytes = UTF16toUTF8(units, count, nullptr, 0);
  if (bytes == 0) return false;
  char* buffer = nullptr;
  AnsiStr text(bytes + 1, buffer);
  if (buffer == nullptr) return false;
  UTF16toUTF8(units, count, buffer, bytes);
  buffer[bytes] = '\0';
  out = text;
  return out.GetLen() == bytes;
}

// strpbrk stops at the first NUL, which is enough for texts from Convert, since that refuses NUL
// units.
bool HasAny(const AnsiStr& text, const char* characters) { return strpbrk(text.GetStr(), characters) != nullptr; }

// Adds the outer quotes and a backslash before each inner quote and backslash: B"q\s becomes
// "B\"q\\s".
AnsiStr Quoted(const AnsiStr& text) { return ExtendedEscapeQuote(text, '"', '"', '\\'); }

// Whether REG_SZ data reads back unchanged from its quoted text: one final NUL and no other, no
// line end inside, well-formed UTF-16.
bool TextForm(const unsigned char* data, DWORD size, AnsiStr& text) {
  // The smallest text is the two bytes of a lone NUL, written as "". Three bytes, or abc in six
  // bytes without a NUL, are refused here, and Value then writes them as a byte list that keeps
  // them exactly.
  if (size < 2 || size % 2 != 0) return false;
  const unsigned units = size / 2;
  const char16_t* wide = reinterpret_cast<const char16_t*>(data);
  if (wide[units - 1] != 0) return false;
  if (!Convert(wide, units - 1, text)) return false;
  return !HasAny(text, "\r\n");
}

// One stream and one counter serve the whole recursion of Key. Two kinds of trouble stay apart:
// false means that writing failed and ends the export, while a key or value that cannot be read or
// represented raises passedOver_ and the export goes on.
class Exporter {
 public:
  explicit Exporter(FastWriteStream& out) : out_(out) {}

  unsigned PassedOver() const { return passedOver_; }
  bool Put(const AnsiStr& text) { return out_.Put(text.GetStr()); }
  bool Line(const AnsiStr& text) { return Put(text) && out_.Put("\r\n"); }

  // The block of key (withOwnBlock) and the blocks below it; false only when writing fails.
  bool Key(const RegPath& key, bool withOwnBlock, bool top, unsigned depth = 0);

 private:
  bool Value(const char16_t* name, DWORD nameLength, DWORD type, const unsigned char* data, DWORD size);
  bool Bytes(AnsiStr line, const unsigned char* data, DWORD size);

  FastWriteStream& out_;
  unsigned passedOver_ = 0;
};

// Wraps after a comma once the line is longer than 76 characters. "@=hex:" has 6 and each byte
// with its comma 3, so the first line ends at 78 after 24 bytes; later lines start at 2 and end at
// 77 after 25. The comma is added only before a further byte, so the last byte has neither comma
// nor backslash, and empty data gives just the head.
bool Exporter::Bytes(AnsiStr line, const unsigned char* data, DWORD size) {
  for (DWORD i = 0; i < size; ++i) {
    if (i != 0) {
      line += ',';
      if (line.GetLen() > kWrapColumn) {
        line += '\\';
        if (!Line(line)) return false;
        line = "  ";
      }
    }
    line += HexByte(data[i]);
  }
  return Line(line);
}

bool Exporter::Value(const char16_t* name, DWORD nameLength, DWORD type, const unsigned char* data, DWORD size) {
  AnsiStr line;
  // The default value has an empty name and is written as a bare @. A value really named @ is
  // quoted and so stays distinct.
  if (nameLength == 0) {
    line = "@";
  } else {
    AnsiStr text;
    // Unlike data, a name has no byte form to fall back on, so one that cannot be written as a
    // line of text is counted and left out.
    if (!Convert(name, nameLength, text) || HasAny(text, "\r\n")) {
      ++passedOver_;
      return true;
    }
    line = Quoted(text);
  }
  line += '=';
  AnsiStr text;
  // A REG_SZ that fails TextForm falls through to the byte list as hex(1), and a REG_DWORD that is
  // not four bytes long as hex(4).
  if (type == REG_SZ && TextForm(data, size, text)) {
    line += Quoted(text);
    return Line(line);
  }
  if (type == REG_DWORD && size == 4) {
    DWORD value;
    memcpy(&value, data, 4);
    line += "dword:";
    line += HexDword(value);
    return Line(line);
  }
  // The reader keeps no more than this of a byte list.
  if (size > kRegFileMaxBinary) {
    ++passedOver_;
    return true;
  }
  if (type == REG_BINARY) {
    line += "hex:";
  } else {
    static const char kDigits[] = "0123456789abcdef";
    char digits[9];
    unsigned n = 0;
    DWORD rest = type;
    // Collects the digits lowest first, and the loop below takes them out in reverse: type 11
    // gives hex(b). The do-while still yields one digit for type 0, hence hex(0).
    do {
      digits[n++] = kDigits[rest & 0xF];
      rest >>= 4;
    } while (rest != 0);
    line += "hex(";
    while (n > 0) line += digits[--n];
    line += "):";
  }
  return Bytes(line, data, size);
}

bool Exporter::Key(const RegPath& key, bool withOwnBlock, bool top, unsigned depth) {
  // The starting key has depth 0, so level 512 is still written; level 513 is passed over with
  // everything below it and counts once.
  if (depth > kMaxDepth) {
    ++passedOver_;
    return true;
  }
  bool owned = false;
  HKEY handle = OpenRegKey(owned, key, KeyAccess::Read);
  if (handle == nullptr) {
    // A named key that does not exist is no loss; a key that exists but cannot be read is.
    if (!top || GetLastError() != ERROR_FILE_NOT_FOUND) ++passedOver_;
    return true;
  }
  // Closes an owned handle on every return below. The name and data buffers are not covered and
  // must be deleted by hand.
  struct Closer {
    HKEY key;
    bool owned;
    ~Closer() {
      if (owned) RegCloseKey(key);
    }
  } closer{handle, owned};

  DWORD subKeys = 0, maxSubKey = 0, values = 0, maxName = 0, maxData = 0;
  if (RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values, &maxName, &maxData,
                       nullptr, nullptr) != ERROR_SUCCESS) {
    ++passedOver_;
    return true;
  }

  if (withOwnBlock) {
    const AnsiStr full = key.GetFullPath();
    // The ] ends a header line, so a path holding one, or a line end, cannot be written. The
    // subkeys would carry the same path and are skipped with it, as one count.
    if (full.GetLen() == 0 || HasAny(full, "]\r\n")) {
      ++passedOver_;
      return true;
    }
    AnsiStr head("[");
    head += full;
    head += ']';
    if (!Line(head)) return false;
    // Units, so that texts are read aligned; two more bytes than the largest value.
    char16_t* data = new (std::nothrow) char16_t[maxData / 2 + 2];
    char16_t* name = new (std::nothrow) char16_t[maxName + 1];
    if (data == nullptr || name == nullptr) {
      SetLastError(ERROR_OUTOFMEMORY);
      if (values != 0) ++passedOver_;
    } else {
      for (DWORD i = 0; i < values; ++i) {
        DWORD nameLength = maxName + 1;
        DWORD type = 0;
        DWORD size = maxData + 2;
        if (RegEnumValueW(handle, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) !=
            ERROR_SUCCESS) {
          ++passedOver_;
          continue;
        }
        if (!Value(name, nameLength, type, reinterpret_cast<const unsigned char*>(data), size)) {
          delete[] data;
          delete[] name;
          return false;
        }
      }
    }
    delete[] data;
    delete[] name;
    if (!out_.Put("\r\n")) return false;
  }

  // Allocated after the value buffers are gone, so each level of the recursion holds only this
  // name buffer while its subkeys are written.
  char16_t* name = new (std::nothrow) char16_t[maxSubKey + 1];
  if (name == nullptr) {
    SetLastError(ERROR_OUTOFMEMORY);
    if (subKeys != 0) ++passedOver_;
    return true;
  }
  bool ok = true;
  for (DWORD i = 0; ok && i < subKeys; ++i) {
    DWORD length = maxSubKey + 1;
    AnsiStr text;
    if (RegEnumKeyExW(handle, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
        !Convert(name, length, text) || HasAny(text, "]\r\n")) {
      ++passedOver_;
      continue;
    }
    // With top false, a subkey that vanished after it was listed counts as passed over.
    ok = Key(RegPath(key, text.GetStr()), true, false, depth + 1);
  }
  delete[] name;
  return ok;
}

// Writes the file; names null and one null: the subkeys of base, else the named subkeys.
bool ExportFile(const RegPath& base, const File& file, const Store<AnsiStr>* names, const AnsiStr* one,
                unsigned& passedOver) {
  passedOver = 0;
  // This check and the opening of base come before the stream exists, so an unknown root or a
  // missing base key creates no file.
  if (base.root.GetLen() == 0) return false;
  {
    bool owned = false;
    HKEY key = OpenRegKey(owned, base, KeyAccess::Read);
    if (key == nullptr) return false;
    if (owned) RegCloseKey(key);
  }
  bool ok;
  {
    FastWriteStream out(file);
    Exporter exporter(out);
    ok = exporter.Line(AnsiStr("Windows Registry Editor Version 5.00")) && exporter.Line(AnsiStr());
    if (ok && names == nullptr && one == nullptr) ok = exporter.Key(base, false, true);
    if (ok && one != nullptr) ok = exporter.Key(RegPath(base, one->GetStr()), true, true);
    if (names != nullptr)
      for (const StringNode* node = names->Get(1); ok && node != nullptr; node = node->next)
        ok = exporter.Key(RegPath(base, node->value.GetStr()), true, true);
    // Close stands first so that it runs even after a failed write, and its own failure also fails
    // the export.
    ok = out.Close() && ok;
    passedOver = exporter.PassedOver();
  }
  if (!ok) {
    // Set up before the removal, so that the caller sees the error of the export and not one from
    // the cleanup.
    QivPlat::LastErrorKeeper keep;
    file.Remove(false);
  }
  return ok;
}

// True for equal paths too. Letter case is ignored, and the common part must end at a backslash,
// so Software\AB is not below Software\A.
bool Below(const AnsiStr& inner, const AnsiStr& outer) {
  const unsigned length = outer.GetLen();
  if (inner.GetLen() < length || AnsiStr::NCompare(inner.GetStr(), outer.GetStr(), length, true) != 0) return false;
  return inner.GetLen() == length || inner[length] == '\\';
}

bool Transfer(const AnsiStr& path, const AnsiStr& from, const AnsiStr& to, bool failIfExists, bool overwrite,
              bool move) {
  const RegPath source = RegPath::Resolve(path.GetStr(), from.GetStr());
  const RegPath target = RegPath::Resolve(path.GetStr(), to.GetStr());
  if (source.root.GetLen() == 0 || target.root.GetLen() == 0) return false;
  const AnsiStr sourcePath = source.GetFullPath();
  const AnsiStr targetPath = target.GetFullPath();
  // A root alone has no key name to map the file's keys onto; a move into its own subtree would
  // remove what it just wrote.
  if (sourcePath.GetLen() == 0 || targetPath.GetLen() == 0 || (move && Below(targetPath, sourcePath))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  {
    bool owned = false;
    HKEY key = OpenRegKey(owned, source, KeyAccess::Read);
    if (key == nullptr) return false;
    if (owned) RegCloseKey(key);
  }
  const Directory temporary(DirectoryTemporary);
  if (!temporary.Create(true, false)) return false;
  File copy;
  if (!temporary.CreateUnique(copy, AnsiStr("copy.reg"), nullptr, nullptr, nullptr)) return false;

  // The source is exported as a named subkey of its parent, so its own values are included and
  // each header begins with sourcePath. The import swaps that prefix: from A to B, a block for
  // A\Sub lands in B\Sub.
  RegPath parent = source;
  const AnsiStr last = parent.SplitLast();
  unsigned passedOver = 0;
  bool ok = ExportFile(parent, copy, nullptr, &last, passedOver);
  // A move deletes the source afterwards, so whatever was passed over would be lost; it stops
  // before the target is touched. A copy goes on without those items.
  if (ok && move && passedOver != 0) {
    SetLastError(ERROR_INVALID_DATA);
    ok = false;
  }
  if (ok && failIfExists) {
    bool owned = false;
    HKEY key = OpenRegKey(owned, target, KeyAccess::Read);
    if (key != nullptr) {
      if (owned) RegCloseKey(key);
      SetLastError(ERROR_ALREADY_EXISTS);
      ok = false;
    }
  }
  if (ok) {
    Store<AnsiStr> mapFrom;
    Store<AnsiStr> mapTo;
    mapFrom.Append(sourcePath);
    mapTo.Append(targetPath);
    // The export is finished before the first key is written, so a copy from A to A\Inside
    // receives A as it was and does not feed on itself.
    ok = RegImportFile(copy, &mapFrom, &mapTo, true, overwrite);
  }
  // The source goes last, and only once the import has succeeded.
  if (ok && move) ok = RemoveRegPath(source);
  QivPlat::LastErrorKeeper keep;
  copy.Remove(false);
  return ok;
}

}  // namespace

// True says that the file was written, not that it holds everything, since the count of
// passed-over items goes no further. The key's own values stay out; only its subkeys are exported.
bool Registry::Export(const File& file) const {
  unsigned passedOver = 0;
  return ExportFile(RegPath::Resolve(path_.GetStr(), nullptr), file, nullptr, nullptr, passedOver);
}

// The blocks follow the order of the list, and a name without a key adds nothing.
bool Registry::Export(const File& file, const Store<AnsiStr>& names) const {
  unsigned passedOver = 0;
  return ExportFile(RegPath::Resolve(path_.GetStr(), nullptr), file, &names, nullptr, passedOver);
}

bool Registry::Export(const File& file, const AnsiStr& name) const {
  unsigned passedOver = 0;
  return ExportFile(RegPath::Resolve(path_.GetStr(), nullptr), file, nullptr, &name, passedOver);
}

// With null lists the keys are restored under the paths written in the file.
bool Registry::Import(const File& file, const Store<AnsiStr>* from, const Store<AnsiStr>* to) {
  return RegImportFile(file, from, to, false, true);
}

bool Registry::CopyKey(const AnsiStr& from, const AnsiStr& to, bool failIfExists, bool overwrite) const {
  return Transfer(path_, from, to, failIfExists, overwrite, false);
}

bool Registry::MoveKey(const AnsiStr& from, const AnsiStr& to, bool failIfExists, bool overwrite) const {
  return Transfer(path_, from, to, failIfExists, overwrite, true);
}

}  // namespace QivGuiBase
