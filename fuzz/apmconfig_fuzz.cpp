// The server's monitoring configuration answer, read into an application's sessions and log level:
// whatever the text, every kept session has a non-zero id and lower-case filters, and a context made
// and released afterwards leaves its create and release records readable in the ring.
#include <cstdint>
#include <cstring>
#include <string>

#include "clients/monitoring/agent/apmagent.h"
#include "fuzz/fuzzcheck.h"

using namespace Monitoring;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  ApmAgent& agent = ApmAgent::Instance();
  static const uint32_t app = agent.RegisterApplication("fuzz", "d", "k", "FZ");
  ApmApplicationRecord* record = nullptr;
  agent.WithApplication(app, [&](ApmApplicationRecord& r) { record = &r; });
  FUZZ_CHECK(record != nullptr);
  agent.ApplyConfiguration(*record, reinterpret_cast<const char*>(data), size);
  int highest = static_cast<uint8_t>(record->logLevel);
  for (const ApmSession& session : record->sessions) {
    FUZZ_CHECK(session.id != 0);
    for (const std::string& filter : session.filters) {
      for (char c : filter) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    }
    if (session.filters.empty() && session.level > highest) highest = session.level;
  }
  uint64_t context = agent.CreateContext(0, app, "Fuzz.User");
  FUZZ_CHECK(agent.ContextLevel(context) >= highest);
  FUZZ_CHECK(agent.ReleaseContext(context) == 0);
  agent.WithApplication(app, [&](ApmApplicationRecord& r) {
    auto records = ApmRingRecords(*r.ringHeader, r.ringData);
    FUZZ_CHECK(records.size() == 2);
    FUZZ_CHECK(records[0].compare(0, 2, "8,") == 0);
    FUZZ_CHECK(records[1].compare(0, 2, "9,") == 0);
    // The next input starts with an empty ring again.
    r.ringHeader->read = r.ringHeader->write = r.handedOut = 0;
  });
  return 0;
}
