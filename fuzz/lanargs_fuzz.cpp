// The argument text of a LAN message as the client UI process writes it into a shared buffer: every
// argument taken is a dictionary, the reader always consumes, its fields written again as texts read
// back unchanged, and the URL and ETag made of them keep their forms.
#include <cstdint>
#include <cstring>
#include <string>

#include "clients/online/wincx/lan/lanprotocol.h"
#include "fuzz/fuzzcheck.h"

using QivGuiBase::AnsiStr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.find('\0') != std::string::npos) return 0;
  AnsiStr rest(input.c_str());
  for (size_t round = 0; round <= size && rest.GetLen() > 0; ++round) {
    const unsigned before = rest.GetLen();
    QivGuiBase::KVMap fields;
    const bool taken = CX::NextJsonArgument(rest, fields);
    FUZZ_CHECK(rest.GetLen() <= before);
    if (taken) {
      FUZZ_CHECK(fields.IsValid());
      // What a writer of the protocol sends of it: its fields as texts, read back unchanged.
      QivGuiBase::KVMap texts;
      for (const char* name : {"wsid", "date", "addr", "selfaddr", "token", "port"})
        texts.Set(AnsiStr(name), QivGuiBase::Val(CX::LanField(fields, name)));
      AnsiStr again;
      CX::AppendCommandLineValue(again, QivGuiBase::Val(texts));
      QivGuiBase::KVMap read;
      FUZZ_CHECK(CX::NextJsonArgument(again, read));
      for (const char* name : {"wsid", "date", "addr", "selfaddr", "token", "port"})
        FUZZ_CHECK(CX::LanField(read, name) == CX::LanField(fields, name));
      const AnsiStr url = CX::MakeLanPeerUrl(CX::LanField(fields, "addr"), CX::LanField(fields, "port"), "get",
                                             CX::LanField(fields, "wsid"), CX::LanField(fields, "date"));
      FUZZ_CHECK(std::strncmp(url.GetStr(), "https://", 8) == 0);
      const AnsiStr etag = CX::MakeLanETag(CX::LanField(fields, "wsid"), CX::LanField(fields, "date"));
      FUZZ_CHECK(etag.GetLen() == 0 || (etag.GetLen() == 42 && etag[0u] == '"' && etag[41u] == '"'));
    }
    if (rest.GetLen() == before) break;
  }
  return 0;
}
