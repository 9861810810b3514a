#include "windows/controls_internal.h"
namespace QivPlat {
void RegisterAnimateClass() {}
}  // namespace QivPlat
