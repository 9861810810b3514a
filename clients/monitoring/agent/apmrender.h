// The two JSON texts made of an application: the upload document, written straight into the
// caller's fixed buffer with the room checked before every write, and the description snapshot kept
// beside the record ring; and the rebuilding of an application from such a snapshot.
#pragma once

#include "clients/monitoring/export.h"

#include <cstddef>
#include <cstdint>
#include <map>

#include "clients/monitoring/agent/apmrecords.h"

namespace Monitoring {

// A full document carries every module, definition and filter value again; after this many seconds
// since the last one, the next document is full.
constexpr uint64_t kApmFullResendSeconds = 600;

enum class ApmRenderResult {
  kRendered,  // the document is in the buffer
  kNoRoom,    // it did not fit; the length is unchanged
};

// The upload document of the application over the module table (the agent's or a recovered one's).
// now and frequency are the agent's clock; utcText the current UTC time as the header shows it.
MONITORING_API ApmRenderResult ApmRenderUpload(ApmApplicationRecord& application,
                                               std::map<uint32_t, ApmModuleRecord>& modules, uint64_t now,
                                               uint64_t frequency, const char* utcText, char* buffer,
                                               uint32_t* length);

// The description snapshot into buffer (size bytes); false when it does not fit. Changes no mark.
MONITORING_API bool ApmRenderDescription(const ApmApplicationRecord& application,
                                         const std::map<uint32_t, ApmModuleRecord>& modules, char* buffer,
                                         uint32_t size, uint32_t* length);

// The hash of the change times that decides whether the snapshot must be written again.
MONITORING_API uint64_t ApmDescriptionHash(const ApmApplicationRecord& application,
                                           const std::map<uint32_t, ApmModuleRecord>& modules);

// Fills the application's texts, token, GUID, values and filter values and the module table from a
// snapshot; false for any text that is not one.
MONITORING_API bool ApmLoadDescription(ApmApplicationRecord& application, std::map<uint32_t, ApmModuleRecord>& modules,
                                       const char* text, size_t length);

// The current UTC time as "2024-01-31T12:34:56.789".
MONITORING_API void ApmUtcText(char (&out)[48]);

}  // namespace Monitoring
