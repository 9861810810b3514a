// The named-property mapping of message files: whatever the GUID, entry, name and bucket streams
// hold, a lookup stays inside them, and what it finds is an entry of the set and the kind asked for.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/etc/tp/source/tpmsgfile/nameid.h"

namespace {

QivGuiBase::Blob TakeBlob(fuzz::Bytes& in) {
  const size_t n = in.Byte() * 4u;
  const size_t take = n < in.Left() ? n : in.Left();
  QivGuiBase::Blob blob;
  if (take > 0) blob.Create(in.Here(), static_cast<unsigned>(take));
  for (size_t i = 0; i < take; ++i) in.Byte();
  return blob;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  fuzz::Bytes in(data, size);
  const QivGuiBase::Blob guids = TakeBlob(in);
  const QivGuiBase::Blob entries = TakeBlob(in);
  const QivGuiBase::Blob strings = TakeBlob(in);
  const QivGuiBase::Blob bucket = TakeBlob(in);
  const uint16_t id = static_cast<uint16_t>(in.U32());
  const bool named = in.Flag();
  const std::string set = in.Text();
  const std::string name = in.Rest();
  QivTP::NamedPropertyMatch match;
  const QivGuiBase::WideStr wide = named ? QivGuiBase::WideStr(name.c_str()) : QivGuiBase::WideStr();
  if (!QivTP::FindNamedEntry(guids, entries, strings, set.c_str(), wide, id, match)) return 0;
  FUZZ_CHECK(match.bucket < 31);
  FUZZ_CHECK(((match.kind & 1) != 0) == (wide.GetLen() > 0));
  if ((match.kind & 1) == 0) FUZZ_CHECK(match.first == id);
  const uint16_t tag = QivTP::FindInBucket(bucket, match);
  FUZZ_CHECK(tag == 0 || tag >= 0x8000);
  return 0;
}
