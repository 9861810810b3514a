// The module's five object counters, one per family of classes. Every object and factory of a family
// counts itself while it lives, and so does every server lock; the module may unload only while all
// five are 0. Only atomic operations change them: hosts may release objects on any thread.
#pragma once

#include <cstdint>

#include "clients/office/export.h"
#include "plat/types.h"

namespace OxAddIn {

enum Family : int32_t {
  kFamilyAddIn = 0,      // main add-in factories and objects, task-pane hosts, image loaders
  kFamilyHotSwitch = 1,  // hot-switch factories and objects
  kFamilyConverter = 2,  // mail-converter factories, objects and conversion sinks
  kFamilyMove = 3,       // move-box factories, objects and move monitors
  kFamilySync = 4,       // contact-synchronisation factories and objects
  kFamilyCount = 5,
};

OXADDIN_API void CountUp(Family family);
OXADDIN_API void CountDown(Family family);
OXADDIN_API LONG CountOf(Family family);
// The first family whose counter is above 0, in family order; kFamilyCount when none.
OXADDIN_API Family FirstCounted();

}  // namespace OxAddIn
