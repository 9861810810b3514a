// A left-behind monitoring pair, as a later process finds it: a description snapshot and a record
// file of any content. Whatever the bytes, a rebuilt application renders documents that stay inside
// the buffer and are framed as upload documents, a commit never moves the ring outside itself, and
// its own snapshot rebuilds again.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "clients/monitoring/agent/apmrender.h"
#include "clients/monitoring/persistence/apmpersist.h"
#include "fuzz/fuzzcheck.h"

using namespace Monitoring;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 200000) return 0;
  size_t textLength = data[0] | (size_t{data[1]} << 8);
  if (textLength > size - 2) textLength = size - 2;
  const std::string text(reinterpret_cast<const char*>(data + 2), textLength);
  const size_t areaLength = size - 2 - textLength;
  // The mapped record file is page-aligned; the copy keeps the header's words aligned as well.
  std::vector<uint32_t> words((areaLength + 3) / 4 + 1, 0);
  auto* area = reinterpret_cast<uint8_t*>(words.data());
  std::memcpy(area, data + 2 + textLength, areaLength);

  ApmRecoveredApplication* app = APMWebRecoverApplication(text.data(), text.size(), area, areaLength);
  if (!app) return 0;
  const ApmRingHeader start = *app->application.ringHeader;
  std::vector<char> buffer(2048);
  for (int round = 0; round < 4; ++round) {
    uint32_t length = static_cast<uint32_t>(buffer.size());
    const int rendered = APMWebRecoverGetData(app, buffer.data(), &length);
    if (!rendered) break;
    FUZZ_CHECK(length <= buffer.size());
    FUZZ_CHECK(length >= 10);
    FUZZ_CHECK(std::memcmp(buffer.data(), "{\"apm\":[", 8) == 0);
    FUZZ_CHECK(std::memcmp(buffer.data() + length - 2, "]}", 2) == 0);
    APMWebRecoverConfirmData(app);
    const ApmRingHeader& ring = *app->application.ringHeader;
    FUZZ_CHECK(ring.capacity == start.capacity && ring.write == start.write);
    FUZZ_CHECK(ring.read < ring.capacity);
  }
  std::vector<char> snapshot(1 << 20);
  uint32_t length = 0;
  if (ApmRenderDescription(app->application, app->modules, snapshot.data(), static_cast<uint32_t>(snapshot.size()),
                           &length)) {
    ApmApplicationRecord again(0, 0, 0);
    std::map<uint32_t, ApmModuleRecord> modules;
    FUZZ_CHECK(ApmLoadDescription(again, modules, snapshot.data(), length));
    FUZZ_CHECK(modules.size() == app->modules.size());
  }
  APMWebRecoverClose(app);
  return 0;
}
