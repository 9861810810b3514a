#include "windows/controls_internal.h"
namespace QivPlat {
void RegisterListClasses() {}
}  // namespace QivPlat
