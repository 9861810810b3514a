// Class identifiers as the registry's key names spell them.
#pragma once

#include <string>

#include "plat/com.h"

namespace QivPlatInternal {
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case digits.
std::u16string BracedText(const GUID& guid);
}  // namespace QivPlatInternal
