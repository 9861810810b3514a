// The names of a document package's parts: the last segment (DocName), the folder segments
// (DocPath), a whole part name with its cached texts and hashes (DocIdentifier), and one relationship
// with its written and resolved target (DocTarget).
//
// Texts are UTF-8 without a leading slash: the main part of a word-processing package is
// word/document.xml, the package root is the empty text. Both "/" and a backslash separate segments.
#pragma once

#include <cstdint>

#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/oss/zip/export.h"

namespace QivOssZip {

using QivGuiBase::AnsiStr;
using QivGuiBase::AnsiSubStr;

class QIVZIP_API DocName {
 public:
  DocName() = default;
  explicit DocName(const char* text) : name_(text) {}
  ~DocName();
  void Init(const char* text) { name_ = text; }

  AnsiStr GetText() const { return name_; }
  // The name followed by ".rels".
  AnsiStr GetRels() const;
  // The name ends with ".rels", without regard to case.
  bool IsRels() const;

 protected:
  AnsiStr name_;
};

class QIVZIP_API DocPath {
 public:
  DocPath() = default;
  // Parses text by the part-name rule: the folder segments are appended to this path, the rest after
  // the last separator becomes name. A null text leaves both as they are.
  DocPath(const char* text, DocName& name);
  ~DocPath();
  DocPath(const DocPath&) = delete;
  DocPath& operator=(const DocPath&) = delete;

  void Init(const char* text, DocName& name);
  // One segment: "." is dropped, ".." removes the last segment when there is one other than "..",
  // anything else (such a "..", and the empty segment) is appended.
  void Init(const char* segment, uint32_t length);

  // Every segment followed by "/".
  AnsiStr GetText() const;
  // GetText() followed by "_rels/".
  AnsiStr GetRels() const;
  // The last segment is "_rels", without regard to case.
  bool IsRels() const;
  // This folder written relative to the folder base: "../" for each segment of base past the common
  // start, then this path's remaining segments.
  AnsiStr GetRelativeText(const DocPath& base) const;

  uint32_t GetCount() const { return count_; }
  // The segments in order from the root, linked by next.
  struct Segment {
    Segment* next;
    AnsiStr text;
  };
  const Segment* First() const { return head_; }

 private:
  void Append(const char* segment, uint32_t length);
  void RemoveLast();
  bool CanClimb() const;

  Segment* head_ = nullptr;
  Segment* last_ = nullptr;
  uint32_t count_ = 0;
};

class QIVZIP_API DocIdentifier : public DocName {
 public:
  DocIdentifier() = default;
  // Parses text into the folder segments and the name.
  explicit DocIdentifier(const char* text);
  ~DocIdentifier();
  DocIdentifier(const DocIdentifier&) = delete;
  DocIdentifier& operator=(const DocIdentifier&) = delete;

  // The path's text followed by the name; kept after the first call.
  AnsiStr GetText() const;
  // The path's relationship folder, the name and ".rels" (_rels/.rels for the root); kept.
  AnsiStr GetRels() const;
  // The hashes of the lower-cased texts: h = h * 31 + b over the bytes taken as signed, 32 bits.
  uint32_t GetTextHash() const;
  uint32_t GetRelsHash() const;
  // A "_rels" folder and a name that ends with ".rels".
  bool IsRels() const;

  // On an empty identifier: relative resolved against the folder of base (the name of base is not
  // used). A relative name that begins with a separator is absolute within the package and resolves
  // from the root.
  void Init(const DocIdentifier& base, const DocIdentifier& relative);
  // This part's name relative to the folder of from; resolving it against from gives this part.
  AnsiStr GetRelativeText(const DocIdentifier& from) const;
  // The file below directory that this part is extracted to. Each segment and the name must be a
  // single valid file name; a part whose name would leave the directory (a "..", an empty segment)
  // gives the empty File.
  QivGuiBase::File GetFile(const QivGuiBase::Directory& directory) const;

  const DocPath& GetPath() const { return path_; }
  const DocName& GetName() const { return *this; }

  static uint32_t Hash(const AnsiStr& text);

 private:
  DocPath path_;
  mutable AnsiStr text_;
  mutable AnsiStr relsText_;
  mutable uint32_t textHash_ = 0;
  mutable uint32_t relsHash_ = 0;
};

// One relationship: the "Target" as written, the target resolved against the source part's folder
// (empty until Init), the "Type" and the "Id".
class QIVZIP_API DocTarget {
 public:
  DocTarget(const AnsiStr& target, const AnsiStr& type, const AnsiStr& id);
  ~DocTarget();
  DocTarget(const DocTarget&) = delete;
  DocTarget& operator=(const DocTarget&) = delete;

  // Resolves the written target against source (DocIdentifier::Init); once.
  void Init(const DocIdentifier& source);

  const DocIdentifier& GetWritten() const { return written_; }
  const DocIdentifier& GetResolved() const { return resolved_; }
  const AnsiStr& GetType() const { return type_; }
  const AnsiStr& GetId() const { return id_; }

 private:
  DocIdentifier written_;
  DocIdentifier resolved_;
  AnsiStr type_;
  AnsiStr id_;
  bool resolvedOnce_ = false;
};

}  // namespace QivOssZip
