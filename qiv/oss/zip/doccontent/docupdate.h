// One update pass of a package: every entry of the package file is read in archive order and a new
// package is written in the temporary directory ("{package-update}" with the extension "zip"); the
// pass's handler decides entry by entry whether an entry is copied raw (unchanged), replaced or
// dropped, and may add entries before the first and after the last. The package and its file stay
// as they are; the new file belongs to the caller.
#pragma once

#include <minizip/unzip.h>

#include <cstdint>

#include "qiv/oss/zip/doccontent/docpackage.h"

namespace QivOssZip {

// One entry of the package being read.
struct QIVZIP_API UnzFileInfo {
  unz_file_info64 info;
  // The entry name's UTF-8 flag.
  bool utf8;
  // The name and comment bytes as stored.
  AnsiStr rawName;
  AnsiStr comment;
  // The name as UTF-8: rawName with the flag, else rawName read as code page 850.
  AnsiStr name;

  // Fills the record from the current entry of the reading handle source (extra fields are not
  // read); the reading side's HRESULT.
  HRESULT Init(void* source);
};

// A pass's handler. A negative result ends the pass at once, any other is success. source is null
// for a package without entries; target is the pass's PackageWriter, written through WriteFile.
// Writing an entry in ProcessEntry and setting handled replaces the entry (setting handled alone
// drops it); entries written in Prepare or Finish are added, and the step sets modified.
class QIVZIP_API IDocPackageUpdate {
 public:
  virtual HRESULT Prepare(DocPackage& package, void* source, void* target, bool& modified) = 0;
  // source stands on entry.
  virtual HRESULT ProcessEntry(DocPackage& package, void* source, void* target, const UnzFileInfo& entry,
                               bool& handled) = 0;
  virtual HRESULT Finish(DocPackage& package, void* source, void* target, bool& modified) = 0;

 protected:
  ~IDocPackageUpdate() = default;
};

// The base of the handlers, with the steps that do nothing and the three writing operations.
class QIVZIP_API DocPackageUpdateHandler : public IDocPackageUpdate {
 public:
  // Nothing to do: S_FALSE.
  HRESULT Prepare(DocPackage& package, void* source, void* target, bool& modified) override;
  HRESULT Finish(DocPackage& package, void* source, void* target, bool& modified) override;

  // Writes one new entry, deflated at the default level and stamped with the current local time, its
  // name in code page 850 where every character has a form there and in UTF-8 (with the flag)
  // otherwise; the content is the text, the mapped file (at most 0xFFFFFFFE bytes), or both.
  static HRESULT WriteFile(void* target, const AnsiStr& name, const AnsiStr& comment, const AnsiStr* content,
                           const File* file);
  // Rewrites the current entry (the content-type part, or an ODF manifest) so that it declares the
  // names with the types, paired by position. E_FAIL, with nothing written, when the entry gives no
  // complete text.
  static HRESULT AddContentType(const DocPackage& package, void* source, void* target, const UnzFileInfo& entry,
                                const Store<AnsiStr>& names, const Store<AnsiStr>& types);
  // Rewrites the current entry (a relationship part) with one more relationship; E_FAIL as above.
  static HRESULT AddRelation(void* source, void* target, const UnzFileInfo& entry, const AnsiStr& relationTarget,
                             const AnsiStr& type);

 protected:
  ~DocPackageUpdateHandler() = default;
};

}  // namespace QivOssZip
