// A reader of CMS messages in BER (DER, or the indefinite lengths of streamed messages) that keeps
// only the message's frame in memory: the content, which may be gigabytes, stays where it is and
// is read in pieces when asked for. OpenSSL reads a message whole (d2i_CMS_bio), so it gets the
// frame without the content, as a message of detached content, and the content through a BIO.
//
// The frame of signed, enveloped and digested data is the message with the encapsulated or the
// encrypted content left out: the elements on the way to the content get definite lengths, all
// others stay byte for byte. Other types are read whole. Everything here reads outside data: every
// length is checked against what encloses it, the frame is at most kMaxFrame bytes and elements
// nest at most kMaxDepth deep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "qiv/gui/base/files/diskfile.h"
#include "qiv/gui/base/files/file.h"

namespace QivOssSec {

// Bytes of a file, read through a buffer, or of memory that the caller keeps.
class BerInput {
 public:
  BerInput() = default;
  BerInput(const BerInput&) = delete;
  BerInput& operator=(const BerInput&) = delete;

  bool OpenFile(const QivGuiBase::File& file);
  void OpenMemory(const unsigned char* data, size_t size);
  uint64_t GetSize() const { return size_; }
  uint64_t Tell() const { return position_; }
  bool Seek(uint64_t position);
  // Exactly n bytes (a null buffer skips them); false at the end or on a read error.
  bool Read(void* buffer, size_t n);
  // Up to n bytes, at least one unless the input ends.
  bool ReadSome(void* buffer, size_t n, size_t& read);

 private:
  bool Fill();

  QivGuiBase::DiskFile file_;
  bool isFile_ = false;
  const unsigned char* memory_ = nullptr;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  std::vector<unsigned char> buffer_;
  uint64_t bufferStart_ = 0;  // the input's offset of buffer_[0]
  size_t bufferLength_ = 0;
};

// One tag-length header.
struct BerHeader {
  uint64_t start = 0;      // offset of the identifier octets
  uint64_t headerSize = 0; // identifier and length octets
  uint64_t length = 0;     // of the contents, when definite
  bool indefinite = false;
  bool constructed = false;
  unsigned tagClass = 0;   // 0 universal, 1 application, 2 context, 3 private
  uint32_t tagNumber = 0;
  unsigned char identifier[6] = {};  // the identifier octets as read
  unsigned identifierSize = 0;

  uint64_t ContentStart() const { return start + headerSize; }
  uint64_t End() const { return ContentStart() + length; }  // definite only
  bool IsEnd() const { return tagClass == 0 && tagNumber == 0 && !constructed && length == 0; }
};

// The header at the input's position, whose element must end by limit (definite lengths).
bool ReadBerHeader(BerInput& input, uint64_t limit, BerHeader& header);

// The frame of a message and the place of its content.
struct BerMessage {
  static constexpr size_t kMaxFrame = 16u * 1024u * 1024u;
  static constexpr unsigned kMaxDepth = 32;

  // The last arc of a PKCS #7 type (1.2.840.113549.1.7.n), 0 for another type.
  int type = 0;
  std::vector<unsigned char> typeObject;     // the content type's OBJECT IDENTIFIER element
  std::vector<unsigned char> frame;          // what OpenSSL parses
  std::vector<unsigned char> recipientInfos; // enveloped data: the RecipientInfos element
  std::vector<unsigned char> algorithm;      // enveloped data: the content-encryption algorithm
  bool hasContent = false;
  BerHeader content;  // the OCTET STRING (or the implicit [0]) that holds the content
};

// The element byte for byte (its header read), also one of indefinite length; at most
// BerMessage::kMaxFrame bytes.
bool CopyBerElement(BerInput& input, const BerHeader& element, std::vector<unsigned char>& out);

// Reads the frame from the input's start; false (with the reason) for what is not such a message.
bool ReadBerMessage(BerInput& input, BerMessage& message);

// The content bytes of a message, from the strings and nested strings of its content element.
class BerContentReader {
 public:
  BerContentReader(BerInput& input, const BerHeader& content);
  // Up to n bytes; read 0 at the end. A null buffer skips.
  bool Read(void* buffer, size_t n, size_t& read);

 private:
  bool Next();

  struct Open {
    bool indefinite;
    uint64_t end;
  };
  BerInput& input_;
  BerHeader root_;
  bool started_ = false;
  bool done_ = false;
  uint64_t remaining_ = 0;  // of the primitive string being read
  std::vector<Open> open_;
};

}  // namespace QivOssSec
