// The frame and content reader of CMS messages: see berreader_internal.h.
#include "qiv/oss/sec/cms/berreader_internal.h"

#include <algorithm>
#include <cstring>

#include "qiv/gui/base/strings/format.h"
#include "qiv/oss/sec/asn1/openssl_internal.h"

namespace QivOssSec {
namespace {

// File reads smaller than this go through the buffer; from this size on they bypass it when the
// position lies outside the buffered range.
constexpr size_t kBufferSize = 64 * 1024;
// Bounds the stack of open strings in BerContentReader, whose depth the input decides.
constexpr unsigned kMaxStringDepth = 8;
// 1.2.840.113549.1.7, the arc of the PKCS #7 content types.
constexpr unsigned char kPkcs7Arc[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07};

bool Malformed(const char* what) { return Fail(QivGuiBase::FmtArgs("Not a CMS message: %s", what)); }

bool IsUniversal(const BerHeader& h, uint32_t number) { return h.tagClass == 0 && h.tagNumber == number; }
bool IsContext(const BerHeader& h, uint32_t number) { return h.tagClass == 2 && h.tagNumber == number; }

// Writes a definite length in its shortest form: 5 becomes 05, and 300 (0x12C) becomes 82 01 2C.
// The loop collects the bytes lowest first, so they are written out backwards.
void AppendLength(std::vector<unsigned char>& out, uint64_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<unsigned char>(length));
    return;
  }
  unsigned char bytes[8];
  unsigned n = 0;
  for (uint64_t rest = length; rest != 0; rest >>= 8) bytes[n++] = static_cast<unsigned char>(rest);
  out.push_back(static_cast<unsigned char>(0x80 | n));
  while (n > 0) out.push_back(bytes[--n]);
}

// Walks from the outer SEQUENCE down to the content and builds the frame: the message without its
// content element. Elements on that path are rebuilt with definite lengths, since removing the
// content changes their size; their other children are copied byte for byte. The content itself is
// only checked and its place noted, so its size doesn't count against the frame limit.
class FrameReader {
 public:
  FrameReader(BerInput& input, BerMessage& message) : input_(input), message_(message) {}

  bool Read() {
    BerHeader outer;
    if (!ReadBerHeader(input_, input_.GetSize(), outer)) return false;
    if (!IsUniversal(outer, 16) || !outer.constructed) return Malformed("it does not begin with a SEQUENCE");
    // An indefinite element has no end of its own yet, so only the end of the input bounds its
    // children.
    const uint64_t limit = outer.indefinite ? input_.GetSize() : outer.End();
    BerHeader type;
    if (!ReadBerHeader(input_, limit, type)) return false;
    if (!IsUniversal(type, 6) || type.constructed || type.indefinite || type.length == 0 || type.length > 64)
      return Malformed("no content type");
    if (!Copy(type, 1, message_.typeObject)) return false;
    const std::vector<unsigned char>& object = message_.typeObject;
    const size_t arc = sizeof(kPkcs7Arc);
    // typeObject holds the element with its header, hence the offset. The object 06 09 2A 86 48 86
    // F7 0D 01 07 02 has 9 content bytes, the first 8 match the arc, and the last gives type 2.
    if (type.length == arc + 1 && std::memcmp(object.data() + type.headerSize, kPkcs7Arc, arc) == 0)
      message_.type = object[type.headerSize + arc];
    // In PKCS #7 these are signed (2), enveloped (3) and digested data (5), the types whose
    // structure Decide knows.
    if (message_.type != 2 && message_.type != 3 && message_.type != 5) {
      // Other types are small or not read: the whole message is the frame.
      if (input_.GetSize() > BerMessage::kMaxFrame) return Fail(AnsiStr("CMS message of this type is too large"));
      message_.frame.resize(static_cast<size_t>(input_.GetSize()));
      // Reading the headers has moved the input, so it goes back to the start first.
      return input_.Seek(0) && input_.Read(message_.frame.data(), message_.frame.size());
    }
    // The frame's children begin with the type object, and Descend appends the rebuilt [0] element
    // behind it.
    std::vector<unsigned char> children = message_.typeObject;
    BerHeader explicitContent;
    if (!ReadBerHeader(input_, limit, explicitContent)) return false;
    if (!IsContext(explicitContent, 0) || !explicitContent.constructed) return Malformed("no content");
    if (!Descend(explicitContent, 1, 2, limit, children)) return false;
    // Nothing may follow the [0] element inside the outer SEQUENCE. For an indefinite one this
    // also consumes the end mark.
    if (!Close(outer, limit)) return false;
    message_.frame.clear();
    message_.frame.push_back(outer.identifier[0]);
    AppendLength(message_.frame, children.size());
    message_.frame.insert(message_.frame.end(), children.begin(), children.end());
    return true;
  }

  // An element of indefinite length is copied from the input's current position, so the input must
  // stand right behind its header. For a definite length, Copy seeks by itself.
  bool CopyElement(const BerHeader& element, std::vector<unsigned char>& out) { return Copy(element, 1, out); }

 private:
  enum Action { kCopy, kDescend, kRecipients, kAlgorithm, kImplicitContent, kExplicitContent };

  // What the child of an element on the way to the content is.
  bool Decide(unsigned level, const BerHeader& child, unsigned& sequences, Action& action) {
    // Level 1 is the inside of the [0] wrapper, level 2 the SEQUENCE in it, level 3 the SEQUENCE
    // that describes the content. What no rule picks out is copied.
    const int type = message_.type;
    action = kCopy;
    if (level == 1) {
      // The wrapper holds exactly one SEQUENCE; a second child of whatever kind is an error.
      if (!IsUniversal(child, 16) || !child.constructed || sequences++ != 0) return Malformed("unexpected element");
      action = kDescend;
    } else if (level == 2) {
      // Digested data has its digest algorithm as a SEQUENCE before the content's, so there the
      // second one leads on; for the other types it is the first. The count goes on rising, so
      // later SEQUENCEs are copied.
      if (IsUniversal(child, 16) && child.constructed && ++sequences == (type == 5 ? 2u : 1u)) action = kDescend;
      else if (type == 3 && IsUniversal(child, 17) && message_.recipientInfos.empty()) action = kRecipients;
    } else if (level == 3) {
      // Enveloped data has the encrypted content directly under the tag [0], while the other types
      // wrap an OCTET STRING in [0].
      if (type == 3 && IsUniversal(child, 16) && sequences++ == 0) action = kAlgorithm;
      else if (type == 3 && IsContext(child, 0)) action = kImplicitContent;
      else if (type != 3 && IsContext(child, 0)) action = kExplicitContent;
    }
    // The message has room for one content place; a second would overwrite the first. Having none
    // is allowed and leaves hasContent unset.
    if ((action == kImplicitContent || action == kExplicitContent) && message_.hasContent)
      return Malformed("a second content");
    if (action == kExplicitContent && !child.constructed) return Malformed("content that is not wrapped");
    return true;
  }

  // Reads the children of the element (its header read) and appends it with a definite length.
  bool Descend(const BerHeader& element, unsigned level, unsigned depth, uint64_t outerLimit,
               std::vector<unsigned char>& out) {
    if (depth > BerMessage::kMaxDepth) return Malformed("elements nest too deep");
    // An indefinite element takes over the bound of what encloses it, so its children can't reach
    // past an outer definite end.
    const uint64_t limit = element.indefinite ? outerLimit : element.End();
    std::vector<unsigned char> children;
    unsigned sequences = 0;
    for (;;) {
      // The position can't jump over the end, because ReadBerHeader refuses a child that reaches
      // beyond limit. Equality is therefore enough.
      if (!element.indefinite && input_.Tell() == element.End()) break;
      BerHeader child;
      if (!ReadBerHeader(input_, limit, child)) return false;
      if (child.IsEnd()) {
        if (!element.indefinite) return Malformed("an end mark inside a definite length");
        break;
      }
      Action action;
      if (!Decide(level, child, sequences, action)) return false;
      switch (action) {
        case kCopy:
          if (!Copy(child, depth + 1, children)) return false;
          break;
        case kRecipients:
        case kAlgorithm: {
          // These elements are kept twice, on their own in the message and in their place in the
          // frame.
          std::vector<unsigned char>& kept = action == kRecipients ? message_.recipientInfos : message_.algorithm;
          kept.clear();
          if (!Copy(child, depth + 1, kept)) return false;
          children.insert(children.end(), kept.begin(), kept.end());
          break;
        }
        case kDescend:
          if (!child.constructed) return Malformed("a primitive where a SEQUENCE belongs");
          if (!Descend(child, level + 1, depth + 1, limit, children)) return false;
          break;
        case kImplicitContent:
          // Nothing is appended to children here, so the content element vanishes from the frame
          // together with its header.
          if (!TakeContent(child)) return false;
          break;
        case kExplicitContent: {
          // The string's header is read within the wrapper, and Close then makes sure that the
          // wrapper held this one string and nothing else.
          const uint64_t inner = child.indefinite ? limit : child.End();
          BerHeader string;
          if (!ReadBerHeader(input_, inner, string)) return false;
          if (!IsUniversal(string, 4)) return Malformed("content that is not an OCTET STRING");
          if (!TakeContent(string) || !Close(child, inner)) return false;
          break;
        }
      }
    }
    // The 16 covers the header added below: at most 5 identifier bytes and 9 length bytes.
    if (copied_ + children.size() + 16 > BerMessage::kMaxFrame) return Fail(AnsiStr("CMS message frame is too large"));
    out.insert(out.end(), element.identifier, element.identifier + element.identifierSize);
    AppendLength(out, children.size());
    out.insert(out.end(), children.begin(), children.end());
    return true;
  }

  // Passes over the content, checking its strings, and notes where it is.
  bool TakeContent(const BerHeader& content) {
    // Runs a content reader without a buffer, which moves the input along and checks the string
    // headers but copies nothing. Afterwards the input stands behind the content, where Descend
    // goes on. The stored header is what a later BerContentReader needs to start from.
    message_.hasContent = true;
    message_.content = content;
    BerContentReader reader(input_, content);
    for (;;) {
      size_t skipped = 0;
      if (!reader.Read(nullptr, size_t{1} << 30, skipped)) return false;
      // As the requested size isn't 0, a count of 0 can only mean the end of the content.
      if (skipped == 0) return true;
    }
  }

  // After the last child: the element's end is here.
  bool Close(const BerHeader& element, uint64_t limit) {
    // A definite element must end exactly at the current position; an indefinite one must show its
    // end mark here, which is consumed.
    if (!element.indefinite) return input_.Tell() == element.End() ? true : Malformed("unexpected element");
    BerHeader end;
    if (!ReadBerHeader(input_, limit, end)) return false;
    return end.IsEnd() ? true : Malformed("unexpected element");
  }

  // The element byte for byte.
  bool Copy(const BerHeader& element, unsigned depth, std::vector<unsigned char>& out) {
    // The nesting comes from the input, so the limit bounds the recursion.
    if (depth > BerMessage::kMaxDepth) return Malformed("elements nest too deep");
    if (!element.indefinite) {
      const uint64_t size = element.headerSize + element.length;
      // Testing size alone first keeps the sum with copied_ from overflowing, and both come before
      // the resize, so a claimed length can't force a large allocation.
      if (size > BerMessage::kMaxFrame || copied_ + size > BerMessage::kMaxFrame)
        return Fail(AnsiStr("CMS message frame is too large"));
      copied_ += size;
      const size_t at = out.size();
      out.resize(at + static_cast<size_t>(size));
      // The header has already been read, so the copy goes back to the element's start.
      return input_.Seek(element.start) && input_.Read(out.data() + at, static_cast<size_t>(size));
    }
    // The end of an indefinite element is found only by reading its children, so it is copied
    // piece by piece. The 80 and the closing 00 00 are written again, which keeps the copy in the
    // indefinite form.
    copied_ += element.headerSize;
    out.insert(out.end(), element.identifier, element.identifier + element.identifierSize);
    out.push_back(0x80);
    for (;;) {
      BerHeader child;
      if (!ReadBerHeader(input_, input_.GetSize(), child)) return false;
      if (child.IsEnd()) {
        out.push_back(0);
        out.push_back(0);
        copied_ += 2;
        return true;
      }
      if (!Copy(child, depth + 1, out)) return false;
    }
  }

  BerInput& input_;
  BerMessage& message_;
  // Bytes copied by this reader so far, summed over the separate elements, so that many small ones
  // together still meet the frame limit.
  uint64_t copied_ = 0;
};

}  // namespace

bool BerInput::OpenFile(const QivGuiBase::File& file) {
  isFile_ = true;
  memory_ = nullptr;
  // A buffer length of 0 marks the buffer as empty, so bytes from an earlier file can't be served
  // for the new one.
  position_ = bufferStart_ = 0;
  bufferLength_ = 0;
  if (!file_.Open(file)) return false;
  size_ = static_cast<uint64_t>(file_.GetSize());
  buffer_.resize(kBufferSize);
  return true;
}

// Keeps the pointer and copies nothing: the data must outlive its use through this input.
void BerInput::OpenMemory(const unsigned char* data, size_t size) {
  file_.Close();
  isFile_ = false;
  memory_ = data;
  size_ = size;
  position_ = 0;
}

// The position just behind the last byte is allowed. Only the number changes here; the file itself
// is moved when a read needs it.
bool BerInput::Seek(uint64_t position) {
  if (position > size_) return Malformed("a length beyond the end");
  position_ = position;
  return true;
}

// May deliver less than n, so callers loop or go by read. True with a count of 0 means the end of
// the input, or n was 0. A null buffer advances the position without touching the file.
bool BerInput::ReadSome(void* buffer, size_t n, size_t& read) {
  read = 0;
  if (n == 0 || position_ >= size_) return true;
  const uint64_t left = size_ - position_;
  size_t want = left < n ? static_cast<size_t>(left) : n;
  if (buffer == nullptr) {
    position_ += want;
    read = want;
    return true;
  }
  if (!isFile_) {
    std::memcpy(buffer, memory_ + position_, want);
    position_ += want;
    read = want;
    return true;
  }
  if (position_ < bufferStart_ || position_ >= bufferStart_ + bufferLength_) {
    if (want >= buffer_.size()) {
      // Large reads go straight into the caller's buffer.
      unsigned got = 0;
      if (want > (1u << 30)) want = 1u << 30;
      if (!file_.Reset(static_cast<long long>(position_)) || !file_.Read(buffer, static_cast<unsigned>(want), got))
        return false;
      position_ += got;
      read = got;
      return true;
    }
    if (!Fill()) return false;
    // The file gave nothing although its size promised more; the count of 0 lets the caller report
    // an early end.
    if (bufferLength_ == 0) return true;
  }
  const size_t offset = static_cast<size_t>(position_ - bufferStart_);
  // Stops at the buffer's end. With 65,536 bytes buffered from position 0, a read of 100 at 65,530
  // gives 6, and the next call refills.
  const size_t have = std::min(want, bufferLength_ - offset);
  std::memcpy(buffer, buffer_.data() + offset, have);
  position_ += have;
  read = have;
  return true;
}

// Loads the buffer from the current position on, so the byte wanted next is its first.
bool BerInput::Fill() {
  unsigned got = 0;
  if (!file_.Reset(static_cast<long long>(position_)) ||
      !file_.Read(buffer_.data(), static_cast<unsigned>(buffer_.size()), got))
    return false;
  bufferStart_ = position_;
  bufferLength_ = got;
  return true;
}

// Delivers exactly n bytes or fails, looping over short reads. A null buffer skips n bytes and
// stays null.
bool BerInput::Read(void* buffer, size_t n) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (n > 0) {
    size_t got = 0;
    if (!ReadSome(out, n, got)) return false;
    if (got == 0) return Malformed("it ends early");
    n -= got;
    if (out != nullptr) out += got;
  }
  return true;
}

// Reads one identifier and length and leaves the input at the first content byte. The limit is an
// absolute position, the end of what encloses the element.
bool ReadBerHeader(BerInput& input, uint64_t limit, BerHeader& header) {
  header = BerHeader();
  header.start = input.Tell();
  unsigned char byte = 0;
  if (!input.Read(&byte, 1)) return false;
  header.identifier[header.identifierSize++] = byte;
  // The top two bits are the class, the next one tells constructed from primitive, and the low
  // five are the number: 30 is a constructed universal 16, A0 a constructed context tag 0.
  header.tagClass = byte >> 6;
  header.constructed = (byte & 0x20) != 0;
  header.tagNumber = byte & 0x1F;
  // Five set bits announce a longer number with 7 bits in each byte, the high bit marking that
  // more follow: 1F 81 01 gives 1 * 128 + 1 = 129. The limit of four such bytes keeps the number
  // within 28 bits and the identifier within 5 bytes.
  if (header.tagNumber == 0x1F) {
    header.tagNumber = 0;
    for (unsigned i = 0;; ++i) {
      if (i == 4) return Malformed("a tag number too large");
      if (!input.Read(&byte, 1)) return false;
      if (i == 0 && byte == 0x80) return Malformed("a tag number with a leading zero");
      header.identifier[header.identifierSize++] = byte;
      header.tagNumber = (header.tagNumber << 7) | (byte & 0x7F);
      if ((byte & 0x80) == 0) break;
    }
  }
  if (!input.Read(&byte, 1)) return false;
  if (byte == 0x80) {
    // Only a constructed element has children among which an end mark could be found.
    if (!header.constructed) return Malformed("an indefinite length on a primitive element");
    header.indefinite = true;
  } else if (byte < 0x80) {
    header.length = byte;
  } else {
    // The low bits count the length bytes that follow, highest first: 82 01 2C gives 300.
    const unsigned n = byte & 0x7F;
    if (n > 8) return Malformed("a length too large");
    unsigned char bytes[8];
    if (!input.Read(bytes, n)) return false;
    for (unsigned i = 0; i < n; ++i) {
      if (header.length >> 56 != 0) return Malformed("a length too large");
      header.length = (header.length << 8) | bytes[i];
    }
  }
  header.headerSize = input.Tell() - header.start;
  // First bytes such as 20 can also carry the universal number 0. The replacement lies above the
  // 28 bits a tag read here can have, so it matches no real tag.
  if (header.IsEnd() && header.identifier[0] != 0) header.tagNumber = 0xFFFFFFFF;  // only 00 00 ends
  // Comparing by subtraction avoids a sum that a huge length could overflow, and the first test
  // keeps the subtraction from going below 0. With content at 10 and a limit of 100, a length of
  // 90 passes and 91 fails.
  if (!header.indefinite && (header.ContentStart() > limit || header.length > limit - header.ContentStart()))
    return Malformed("a length beyond what encloses it");
  return true;
}

// Appends the element to out. The fresh reader starts its byte count at 0, so the frame limit
// applies to this element alone; the message is there only because the reader needs one.
bool CopyBerElement(BerInput& input, const BerHeader& element, std::vector<unsigned char>& out) {
  BerMessage unused;
  FrameReader reader(input, unused);
  return reader.CopyElement(element, out);
}

// Starts from a cleared message and the beginning of the input. After a failure the message may be
// partly filled.
bool ReadBerMessage(BerInput& input, BerMessage& message) {
  message = BerMessage();
  if (!input.Seek(0)) return false;
  if (input.GetSize() == 0) return Malformed("it is empty");
  FrameReader reader(input, message);
  return reader.Read();
}

BerContentReader::BerContentReader(BerInput& input, const BerHeader& content) : input_(input), root_(content) {}

// Hands out at most the rest of one primitive string per call, so a short count is normal and only
// 0 means the end. n must not be 0, since an empty read counts as content that ends early. The
// reader goes on from the input's own position, so nothing else may move the input between calls.
bool BerContentReader::Read(void* buffer, size_t n, size_t& read) {
  read = 0;
  while (!done_) {
    if (remaining_ > 0) {
      const size_t want = remaining_ < n ? static_cast<size_t>(remaining_) : n;
      size_t got = 0;
      if (!input_.ReadSome(buffer, want, got)) return false;
      if (got == 0) return Malformed("its content ends early");
      remaining_ -= got;
      read = got;
      return true;
    }
    if (!Next()) return false;
  }
  return true;
}

// Moves to the next primitive string that isn't empty and sets remaining_, or sets done_. For a
// constructed content of 04 03 "abc", 04 00, 04 02 "de", Read gives 3 bytes, then 2, then 0.
bool BerContentReader::Next() {
  if (!started_) {
    started_ = true;
    if (!input_.Seek(root_.ContentStart())) return false;
    // A primitive content is a single run of bytes, whatever its tag; only a constructed one needs
    // the stack.
    if (!root_.constructed) {
      remaining_ = root_.length;
      if (remaining_ == 0) done_ = true;
      return true;
    }
    // The stack holds the constructed strings that are still open. An indefinite one has no known
    // end, and its 0 is not looked at.
    open_.push_back(Open{root_.indefinite, root_.indefinite ? 0 : root_.End()});
  }
  while (!open_.empty()) {
    const Open top = open_.back();
    if (!top.indefinite && input_.Tell() == top.end) {
      // Several strings can end at the same position, so the loop looks at the next outer one
      // before it reads another header.
      open_.pop_back();
      continue;
    }
    uint64_t limit = input_.GetSize();
    // The innermost string may be indefinite, so the nearest definite end among the open ones is
    // the bound.
    for (const Open& open : open_)
      if (!open.indefinite) limit = std::min(limit, open.end);
    BerHeader string;
    if (!ReadBerHeader(input_, limit, string)) return false;
    if (string.IsEnd()) {
      if (!top.indefinite) return Malformed("an end mark inside a definite length");
      open_.pop_back();
      continue;
    }
    if (!IsUniversal(string, 4)) return Malformed("its content holds an element that is no OCTET STRING");
    if (string.constructed) {
      if (open_.size() >= kMaxStringDepth) return Malformed("its content strings nest too deep");
      open_.push_back(Open{string.indefinite, string.indefinite ? 0 : string.End()});
      continue;
    }
    remaining_ = string.length;
    // An empty string is passed over, because a count of 0 from Read would look like the end of
    // the content.
    if (remaining_ != 0) return true;
  }
  done_ = true;
  return true;
}

}  // namespace QivOssSec
