// Test helper library: an exported entry point, and a constructor that writes the file named by
// QIV_CONSTRUCTOR_MARKER as soon as the library is loaded, so a test sees whether its code ran.
#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) long long QivHelperEntry() { return 42; }

namespace {
__attribute__((constructor)) void WriteMarker() {
  const char* path = getenv("QIV_CONSTRUCTOR_MARKER");
  if (path == nullptr || *path == 0) return;
  if (FILE* f = fopen(path, "w")) {
    fputs("loaded\n", f);
    fclose(f);
  }
}
}  // namespace
