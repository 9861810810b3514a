// The target of an action in a synchronised folder's "actions.json" as the shell extension's online
// menu reads a "file" URI: a drive path, escapes resolved, or nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "clients/online/shellx/objects/onlinemenu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The menu reads "actions.json" through its bounded text source; an address is far smaller.
  if (size > 65536) return 0;
  const std::string uri(reinterpret_cast<const char*>(data), size);
  const std::string path = SxExt::LocalTargetPath(uri);
  if (path.empty()) return 0;
  if (path.size() < 3 || path[1] != ':' || path[2] != '\\') abort();
  if (path.find('\0') != std::string::npos || path.find('/') != std::string::npos) abort();
  // Each character of the path comes from the address, at most three for one.
  if (path.size() > uri.size()) abort();
  return 0;
}
