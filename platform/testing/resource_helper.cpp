// A library that carries resources (testing/data/resources/resource_helper.res) and whose constructor
// leaves a marker file where RESOURCE_HELPER_MARKER names one: loading it as data must not run it.
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void LeaveMarker() {
  const char* path = std::getenv("RESOURCE_HELPER_MARKER");
  if (path == nullptr || *path == 0) return;
  if (FILE* f = std::fopen(path, "w")) std::fclose(f);
}

}  // namespace
