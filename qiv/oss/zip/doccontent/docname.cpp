/*
 * Turns part names into folder segments plus a last name, joins them back into text, and resolves
 * relationship targets between parts. Raw text enters through DocPath::Init, which reads "." and
 * ".." while it splits; DocIdentifier combines that path with the name it inherits and caches the
 * texts and hashes built from both. Resolving replays the segments of two identifiers into a third
 * by the same segment rule, so the receiving identifier has to start out empty. DocTarget keeps
 * the written and the resolved form side by side.
 */
#include "qiv/oss/zip/doccontent/docname.h"

#include <cstring>
#include <new>

namespace QivOssZip {

using QivGuiBase::Directory;
using QivGuiBase::File;
using QivGuiBase::OutsideName;

namespace {

constexpr char kRelsSuffix[] = ".rels";
constexpr unsigned kRelsSuffixLength = 5;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool EndsWithRels(const AnsiStr& text) {
  const unsigned length = text.GetLen();
  // A shorter text has to leave here: the pointer built below would otherwise lie before its first
  // character.
  if (length < kRelsSuffixLength) return false;
  return AnsiStr::IsEqual(text.GetStr() + length - kRelsSuffixLength, kRelsSuffix, true);
}

}  // namespace

// ---- DocName ----

DocName::~DocName() = default;

AnsiStr DocName::GetRels() const { return AnsiStr(name_).Append(kRelsSuffix); }

bool DocName::IsRels() const { return EndsWithRels(name_); }

// ---- DocPath ----

DocPath::DocPath(const char* text, DocName& name) { Init(text, name); }

DocPath::~DocPath() {
  Segment* segment = head_;
  while (segment != nullptr) {
    // The link is read before the delete, because it is stored in the segment that goes away.
    Segment* next = segment->next;
    delete segment;
    segment = next;
  }
}

void DocPath::Init(const char* text, DocName& name) {
  if (text == nullptr) return;
  const char* start = text;
  for (const char* p = text; *p != 0; ++p) {
    if (!IsSeparator(*p)) continue;
    const size_t length = static_cast<size_t>(p - start);
    // The last segment of a name is never checked for "." or "..": only pieces that end at a
    // separator are folder segments.
    if (!(length == 1 && start[0] == '.')) {
      if (length == 2 && start[0] == '.' && start[1] == '.' && CanClimb())
        RemoveLast();
      else
        Append(start, static_cast<uint32_t>(length));
    }
    start = p + 1;
  }
  // What follows the last separator runs to the end of the text, so it needs no length. A text
  // that ends with a separator leaves an empty name.
  name.Init(start);
}

void DocPath::Init(const char* segment, uint32_t length) {
  // A null pointer counts as the empty segment whatever length came with it, so nothing is read
  // through it.
  if (segment == nullptr) length = 0;
  if (length == 1 && segment[0] == '.') return;
  if (length == 2 && segment[0] == '.' && segment[1] == '.' && CanClimb()) {
    RemoveLast();
    return;
  }
  Append(segment != nullptr ? segment : "", length);
}

// A ".." that stays because nothing was left to remove is not removed by the next "..": both stay,
// so that ../../x.xml keeps climbing twice.
bool DocPath::CanClimb() const { return last_ != nullptr && !last_->text.IsEqual(AnsiStr("..")); }

void DocPath::Append(const char* segment, uint32_t length) {
  auto* node = new (std::nothrow) Segment{nullptr, AnsiStr(segment, length)};
  if (node == nullptr) return;
  if (last_ != nullptr)
    last_->next = node;
  else
    head_ = node;
  last_ = node;
  ++count_;
}

void DocPath::RemoveLast() {
  if (last_ == nullptr) return;
  Segment* before = nullptr;
  // The list is linked forwards only, so the new last segment is found by walking from the head.
  // For a single segment before stays null, and both ends are reset.
  for (Segment* s = head_; s != last_; s = s->next) before = s;
  delete last_;
  last_ = before;
  if (before != nullptr)
    before->next = nullptr;
  else
    head_ = nullptr;
  --count_;
}

AnsiStr DocPath::GetText() const {
  QivGuiBase::AnsiStrBuilder text;
  for (const Segment* s = head_; s != nullptr; s = s->next) text.Append(s->text).Append('/');
  return text.GetStr();
}

AnsiStr DocPath::GetRels() const { return GetText().Append("_rels/"); }

bool DocPath::IsRels() const { return last_ != nullptr && last_->text.IsEqual("_rels", true); }

AnsiStr DocPath::GetRelativeText(const DocPath& base) const {
  const Segment* mine = head_;
  const Segment* theirs = base.head_;
  // Lengths are compared first, so memcmp stays within both texts. The comparison respects case:
  // Word and word count as different folders.
  while (mine != nullptr && theirs != nullptr && mine->text.GetLen() == theirs->text.GetLen() &&
         std::memcmp(mine->text.GetStr(), theirs->text.GetStr(), mine->text.GetLen()) == 0) {
    mine = mine->next;
    theirs = theirs->next;
  }
  QivGuiBase::AnsiStrBuilder text;
  // From word/ to customXml/ nothing is shared: the one segment left in base gives "../", then
  // "customXml/" follows.
  for (; theirs != nullptr; theirs = theirs->next) text.Append("../");
  for (; mine != nullptr; mine = mine->next) text.Append(mine->text).Append('/');
  return text.GetStr();
}

// ---- DocIdentifier ----

DocIdentifier::DocIdentifier(const char* text) { path_.Init(text, *this); }

DocIdentifier::~DocIdentifier() = default;

AnsiStr DocIdentifier::GetText() const {
  if (text_.IsInvalid()) text_ = path_.GetText().Append(name_);
  return text_;
}

AnsiStr DocIdentifier::GetRels() const {
  if (relsText_.IsInvalid()) relsText_ = path_.GetRels().Append(name_).Append(kRelsSuffix);
  return relsText_;
}

uint32_t DocIdentifier::Hash(const AnsiStr& text) {
  AnsiStr lower(text);
  lower.ToLower();
  // "ab" gives 97, then 97 * 31 + 98 = 3105. The cast to signed char makes the result independent
  // of whether plain char is signed on the platform.
  uint32_t h = 0;
  const char* p = lower.GetStr();
  for (unsigned i = 0, n = lower.GetLen(); i < n; ++i)
    h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(p[i])));
  return h;
}

uint32_t DocIdentifier::GetTextHash() const {
  // Zero stands for "not computed yet". A text whose hash is zero is hashed again on each call,
  // with the same result.
  if (textHash_ == 0) textHash_ = Hash(GetText());
  return textHash_;
}

uint32_t DocIdentifier::GetRelsHash() const {
  if (relsHash_ == 0) relsHash_ = Hash(GetRels());
  return relsHash_;
}

// The qualified call checks the suffix; an unqualified IsRels() would call this method again
// without end.
bool DocIdentifier::IsRels() const { return path_.IsRels() && DocName::IsRels(); }

void DocIdentifier::Init(const DocIdentifier& base, const DocIdentifier& relative) {
  const DocPath::Segment* segment = relative.path_.First();
  // "/word/document.xml" keeps an empty first segment for its leading separator: such a target is
  // written from the root, as other writers' packages do.
  const bool absolute = segment != nullptr && segment->text.IsInvalid();
  if (absolute) {
    segment = segment->next;
  } else {
    for (const DocPath::Segment* s = base.path_.First(); s != nullptr; s = s->next)
      path_.Init(s->text.GetStr(), s->text.GetLen());
  }
  // Going through path_.Init lets a leading ".." remove folders taken from base: word, "..",
  // customXml ends as customXml.
  for (; segment != nullptr; segment = segment->next) path_.Init(segment->text.GetStr(), segment->text.GetLen());
  name_ = relative.name_;
  // Texts asked for before resolution would otherwise survive it: GetRels() on the empty
  // identifier has already stored _rels/.rels.
  text_.Clear();
  relsText_.Clear();
  textHash_ = relsHash_ = 0;
}

AnsiStr DocIdentifier::GetRelativeText(const DocIdentifier& from) const {
  return path_.GetRelativeText(from.path_).Append(name_);
}

File DocIdentifier::GetFile(const Directory& directory) const {
  Directory folder(directory);
  // Descends one folder per segment and stops at the first that is refused, so no later segment is
  // applied to an invalid folder.
  for (const DocPath::Segment* s = path_.First(); s != nullptr && folder.IsValid(); s = s->next)
    folder = Directory(folder, s->text, OutsideName);
  if (!folder.IsValid()) return File();
  return File(folder, name_, OutsideName);
}

// ---- DocTarget ----

DocTarget::DocTarget(const AnsiStr& target, const AnsiStr& type, const AnsiStr& id)
    : written_(target.GetStr()), type_(type), id_(id) {}

DocTarget::~DocTarget() = default;

void DocTarget::Init(const DocIdentifier& source) {
  // Resolution appends to the identifier: a second source must not stack its folders on the first.
  if (resolvedOnce_) return;
  resolvedOnce_ = true;
  resolved_.Init(source, written_);
}

}  // namespace QivOssZip
