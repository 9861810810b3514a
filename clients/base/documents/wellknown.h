// The names of the files that editors write beside a document they edit (lock, owner and temporary
// files): none of them is content, so they never make a work folder changed, are never packed into
// an upload and are never synchronised.
#pragma once

#include <string_view>

namespace CX {

// Whether the last component of a path names such a file.
bool IsWellknownLocalTail(std::string_view name);

}  // namespace CX
