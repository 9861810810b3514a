// Message files as the mail import reads them into their metadata dictionary: whatever the bytes,
// the reader ends, and a file it cannot open leaves the dictionary as it was while one it opened
// always gets the dictionary's keys in their order.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "clients/online/wincx/import/mailmetadata.h"
#include "fuzz/fuzzcheck.h"

using QivGuiBase::AnsiStr;

namespace {

const char* const kMailKeys[] = {"msgclass", "sent",   "received", "modified", "messageflags",
                                 "sender",   "receiver", "to",      "cc",       "bcc",
                                 "subject",  "messageid", "inreplytomessageid", "referencesmessageids",
                                 "importance", "signed", "encrypted", "keywords"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Bigger files add sectors, not paths through the reader.
  if (size > (1u << 20)) return 0;
  static const int fd = memfd_create("mailmetadata_fuzz", 0);
  if (fd < 0) return 0;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  const AnsiStr path(("/proc/self/fd/" + std::to_string(fd)).c_str());

  QivGuiBase::KVMap metadata;
  metadata.Set(AnsiStr("before"), QivGuiBase::Val(1));
  const HRESULT result = CX::ReadMailMetadata(path, AnsiStr("fuzz-owner"), metadata);
  QivGuiBase::Array<AnsiStr> keys = metadata.GetKeys();
  if (keys.GetCount() == 1) {
    // Not opened: untouched.
    FUZZ_CHECK(std::strcmp(keys.Get(0).GetStr(), "before") == 0);
    return 0;
  }
  (void)result;
  const unsigned count = keys.GetCount();
  FUZZ_CHECK(count == 18 || count == 19);
  for (unsigned i = 0; i < 18; ++i) FUZZ_CHECK(std::strcmp(keys.Get(static_cast<int>(i)).GetStr(), kMailKeys[i]) == 0);
  if (count == 19) FUZZ_CHECK(std::strcmp(keys.Get(18).GetStr(), "attachmentcount") == 0);
  return 0;
}
